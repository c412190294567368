/*
 * Builds a tree of folders with file counts from the found files' folder paths and looks nodes up
 * by path. The constructor first counts files per distinct folder string, then splits each
 * distinct folder at '/' and adds its count to the root and to every node along the way, creating
 * nodes as needed. Find walks a path the same way. Empty components, such as from a leading or
 * doubled '/', are skipped in both.
 */
#include "FolderIndex.h"

#include <string_view>
#include <unordered_map>

FolderIndex::FolderIndex(const std::vector<FoundFile*>& files) {
    m_root.name.assign(1, '/');
    m_root.path.assign(1, '/');
    // Many files share a folder: each folder is counted first, and only the
    // distinct folders are taken apart.
    std::unordered_map<std::string_view, std::size_t> perFolder;
    for (const FoundFile* file : files) {
        if (file->folder)
            ++perFolder[*file->folder];
        else
            ++m_unknown;
    }
    // For "/Fotos/Urlaub 2024" with a count of 3, the root, "Fotos" (path "/Fotos") and "Urlaub
    // 2024" (path "/Fotos/Urlaub 2024") each gain 3.
    for (const auto& [folder, count] : perFolder) {
        Node* node = &m_root;
        node->files += count;
        std::size_t start = 0;
        while (start < folder.size()) {
            std::size_t end = folder.find('/', start);
            if (end == std::string_view::npos) end = folder.size();
            if (end > start) {
                const std::string_view component = folder.substr(start, end - start);
                // The transparent comparator of `children` lets a string_view be looked up without
                // building a string.
                auto child = node->children.find(component);
                if (child == node->children.end()) {
                    auto made = std::make_unique<Node>();
                    made->name.assign(component);
                    made->path.assign(folder.substr(0, end));
                    // The key is the node's own copy of the name, not the view, so it stays valid
                    // after `folder` is gone.
                    child = node->children.emplace(made->name, std::move(made)).first;
                }
                node = child->second.get();
                node->files += count;
            }
            start = end + 1;
        }
    }
}

// An empty path or "/" gives the root. The first component with no child ends the walk with null.
const FolderIndex::Node* FolderIndex::Find(const std::string& path) const {
    const Node* node = &m_root;
    std::size_t start = 0;
    while (node && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const auto child = node->children.find(path.substr(start, end - start));
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        start = end + 1;
    }
    return node;
}
