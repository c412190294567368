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
    m_paths.resize(m_folders.size());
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
    // Up the chain until a folder whose path is known, the root or a dead end.
    m_chain.clear();
    std::size_t at = index;
    Known ending = Known::Orphan;
    std::string base;
    for (;;) {
        if (m_known[at] == Known::Visiting || m_chain.size() >= kMaxDepth) {
            ending = Known::Orphan;   // a loop, or deeper than any real volume
            break;
        }
        if (m_known[at] != Known::No) {
            ending = m_known[at];
            base = m_paths[at];
            break;
        }
        const FolderRecord& f = m_folders[at];
        if (f.number == kRootFolderRecord) {
            m_known[at] = Known::Path;
            m_paths[at] = "/";
            ending = Known::Path;
            base = "/";
            break;
        }
        m_known[at] = Known::Visiting;
        m_chain.push_back(at);
        if (ReferenceRecord(f.parentReference) == kRootFolderRecord) {
            ending = Known::Path;   // the root is never freed nor reused
            base = "/";
            break;
        }
        std::ptrdiff_t parent = IndexOf(f.parentReference);
        if (parent < 0) {
            ending = Known::Orphan;
            break;
        }
        at = static_cast<std::size_t>(parent);
    }
    // Down again, each folder's path from its parent's.
    for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) {
        if (ending == Known::Orphan) {
            m_known[*it] = Known::Orphan;
            continue;
        }
        std::string path = base == "/" ? "/" + m_folders[*it].name : base + "/" + m_folders[*it].name;
        m_known[*it] = Known::Path;
        m_paths[*it] = path;
        base = std::move(path);
    }
}

const std::string* FolderPaths::Find(std::uint64_t parentReference) {
    static const std::string kRoot = "/";
    if (ReferenceRecord(parentReference) == kRootFolderRecord) return &kRoot;
    std::ptrdiff_t index = IndexOf(parentReference);
    if (index < 0) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (m_known[i] == Known::No) Resolve(i);
    return m_known[i] == Known::Path ? &m_paths[i] : nullptr;
}

std::optional<std::string> FolderPaths::PathOf(std::uint64_t parentReference) {
    const std::string* path = Find(parentReference);
    if (!path) return std::nullopt;
    return *path;
}

}  // namespace kalvero
