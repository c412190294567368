#include "mft/FolderPaths.h"

#include "ntfs/Attribute.h"

#include <algorithm>

namespace kalvero {

namespace {
// Windows paths stop at 32,767 characters, so no real folder lies deeper
// than about 16,000 levels; anything deeper is a loop or a forgery.
constexpr std::size_t kMaxDepth = 16384;
}  // namespace

FolderPaths::FolderPaths(std::vector<FolderRecord> folders) : m_folders(std::move(folders)) {
    std::sort(m_folders.begin(), m_folders.end(),
              [](const FolderRecord& a, const FolderRecord& b) { return a.number < b.number; });
    m_known.assign(m_folders.size(), Known::No);
    m_inTree.assign(m_folders.size(), FolderTree::kRoot);
    m_tree = std::make_shared<FolderTree>();
}

std::ptrdiff_t FolderPaths::IndexOf(std::uint64_t reference) const {
    const std::uint64_t number = ReferenceRecord(reference);
    const std::uint16_t sequence = ReferenceSequence(reference);
    auto it = std::lower_bound(m_folders.begin(), m_folders.end(), number,
                               [](const FolderRecord& f, std::uint64_t n) { return f.number < n; });
    if (it == m_folders.end() || it->number != number) return -1;
    // A folder in use must carry the sequence number its children knew; a
    // deleted one had it bumped once when its record was freed. Zero
    // (references written without one) matches anything.
    if (sequence != 0 && it->sequence != sequence &&
        (it->inUse || static_cast<std::uint16_t>(sequence + 1) != it->sequence))
        return -1;
    return it - m_folders.begin();
}

void FolderPaths::Resolve(std::size_t index) {
    // Up the chain until a folder already in the tree, the root or a dead end.
    m_chain.clear();
    std::size_t at = index;
    Known ending = Known::Orphan;
    std::uint32_t base = FolderTree::kRoot;
    for (;;) {
        if (m_known[at] == Known::Visiting || m_chain.size() >= kMaxDepth) {
            ending = Known::Orphan;   // a loop, or deeper than any real volume
            break;
        }
        if (m_known[at] != Known::No) {
            ending = m_known[at];
            base = m_inTree[at];
            break;
        }
        const FolderRecord& f = m_folders[at];
        if (f.number == kRootFolderRecord) {
            m_known[at] = Known::InTree;
            m_inTree[at] = FolderTree::kRoot;
            ending = Known::InTree;
            break;
        }
        m_known[at] = Known::Visiting;
        m_chain.push_back(at);
        if (ReferenceRecord(f.parentReference) == kRootFolderRecord) {
            ending = Known::InTree;   // the root is never freed nor reused
            break;
        }
        std::ptrdiff_t parent = IndexOf(f.parentReference);
        if (parent < 0) {
            ending = Known::Orphan;
            break;
        }
        at = static_cast<std::size_t>(parent);
    }
    // Down again, each folder below its parent: its own name is all it adds.
    for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) {
        m_known[*it] = ending;
        if (ending == Known::Orphan) continue;
        base = m_tree->Add(base, std::move(m_folders[*it].name));
        m_inTree[*it] = base;
    }
}

FolderRef FolderPaths::Find(std::uint64_t parentReference) {
    if (ReferenceRecord(parentReference) == kRootFolderRecord) return FolderRef(m_tree, FolderTree::kRoot);
    std::ptrdiff_t index = IndexOf(parentReference);
    if (index < 0) return {};
    const auto i = static_cast<std::size_t>(index);
    if (m_known[i] == Known::No) Resolve(i);
    if (m_known[i] != Known::InTree) return {};
    return FolderRef(m_tree, m_inTree[i]);
}

std::optional<std::string> FolderPaths::PathOf(std::uint64_t parentReference) {
    const FolderRef folder = Find(parentReference);
    if (!folder) return std::nullopt;
    return folder.Path();
}

}  // namespace kalvero
