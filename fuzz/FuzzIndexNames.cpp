// The reader of folder indexes on arbitrary bytes: read as a bare node (an
// $INDEX_ROOT's), and as an INDX block once its header and fixups hold. Every
// name takes bytes of its own in the node, so there are never more names than
// the bytes can hold; the index of names answers for any of them.
#include "deep/IndexNames.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kalvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The smallest name: a $FILE_NAME of one UTF-16 unit.
    constexpr std::size_t kSmallestName = 0x44;
    std::vector<std::uint8_t> block(data, data + size);
    std::vector<deep::IndexEntryName> names;
    deep::ReadIndexNode(block, names);
    if (names.size() > size / kSmallestName) std::abort();
    if (deep::FixIndexBlock(block)) {
        if (block.size() != deep::IndexBlockSize(block) || block.size() < 512) std::abort();
        const std::size_t before = names.size();
        deep::ReadIndexNode(std::span(block).subspan(0x18), names);
        if (names.size() - before > size / kSmallestName) std::abort();
    }
    deep::IndexNames index;
    for (const deep::IndexEntryName& e : names) {
        if (e.name.empty()) std::abort();
        index.Add(e);
    }
    for (const deep::IndexEntryName& e : names) {
        if (auto found = index.UniqueName(e.realSize, "jpg"))
            if (!deep::ExtensionFits(found->name, "jpg")) std::abort();
    }
    return 0;
}
