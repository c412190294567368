#include "mft/FolderRef.h"

#include <algorithm>

namespace kalvero {

FolderTree::FolderTree() { m_folders.push_back(Folder{}); }

std::uint32_t FolderTree::Add(std::uint32_t parent, std::string name) {
    const Folder& up = m_folders[parent];
    Folder f;
    f.parent = parent;
    f.depth = up.depth + 1;
    // The root's path is "/" alone; below it each folder adds "/" and its name.
    f.pathBytes = (parent == kRoot ? 0 : up.pathBytes) + 1 + ShownNameBytes(name);
    // Jump as far as the parent's jump goes again when its two jumps are of
    // one length, else to the parent: jumps of 1, 1, 3, 1, 1, 3, 7, ...
    const Folder& skip = m_folders[up.skip];
    f.skip = (up.depth - skip.depth == skip.depth - m_folders[skip.skip].depth) ? skip.skip : parent;
    f.name = std::move(name);
    m_folders.push_back(std::move(f));
    return static_cast<std::uint32_t>(m_folders.size() - 1);
}

std::uint32_t FolderTree::DeepestWithin(std::uint32_t folder, std::uint64_t bytes) const {
    // Paths only grow downwards: jump while the folder jumped to is still too
    // long, else take one step up.
    std::uint32_t at = folder;
    while (at != kRoot && m_folders[at].pathBytes > bytes) {
        const std::uint32_t skip = m_folders[at].skip;
        at = m_folders[skip].pathBytes > bytes ? skip : m_folders[at].parent;
    }
    return at;
}

FolderRef::FolderRef(std::string_view path) {
    auto tree = std::make_shared<FolderTree>();
    std::uint32_t at = FolderTree::kRoot;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) at = tree->Add(at, std::string(path.substr(start, end - start)));
        start = end + 1;
    }
    m_tree = std::move(tree);
    m_folder = at;
}

FolderRef::FolderRef(const std::optional<std::string>& path) {
    if (path) *this = FolderRef(std::string_view(*path));
}

std::vector<std::string_view> FolderRef::NamesWithin(std::uint64_t maxBytes, bool& cut) const {
    std::vector<std::string_view> names;
    cut = false;
    if (!m_tree) return names;
    const std::uint32_t kept = m_tree->DeepestWithin(m_folder, maxBytes);
    cut = kept != m_folder;
    for (std::uint32_t at = kept; at != FolderTree::kRoot; at = m_tree->Parent(at)) names.push_back(m_tree->Name(at));
    std::reverse(names.begin(), names.end());
    return names;
}

}  // namespace kalvero
