// The folder path builder on arbitrary folder records: each 12 bytes give a
// record number (2 bytes), a parent record number (2 bytes), the sequence
// numbers of the record and of the parent reference, an in-use flag and a
// name length. Loops, self-parents, deep chains and reused records must
// all end, and a path, when there is one, starts at the root.
#include "mft/FolderPaths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace kalvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<FolderRecord> folders;
    std::vector<std::uint64_t> references;
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint8_t* p = data + at;
        FolderRecord f;
        f.number = p[0] | (p[1] << 8);
        const std::uint64_t parent = p[2] | (p[3] << 8);
        f.sequence = p[4];
        f.parentReference = parent | (std::uint64_t{p[5]} << 48);
        f.inUse = (p[6] & 1) != 0;
        f.name.assign(static_cast<std::size_t>(p[7] % 5), static_cast<char>('a' + p[7] % 26));
        references.push_back(f.number | (std::uint64_t{p[4]} << 48));
        references.push_back(f.parentReference);
        folders.push_back(std::move(f));
    }
    FolderPaths paths(std::move(folders));
    for (std::uint64_t r : references) {
        auto path = paths.PathOf(r);
        if (path && (path->empty() || (*path)[0] != '/')) std::abort();
        // Asked again, the cached answer is the same.
        if (paths.PathOf(r) != path) std::abort();
    }
    return 0;
}
