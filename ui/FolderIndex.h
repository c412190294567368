// The folders of the files the list could show, as a tree with counts: what
// the folder tree beside the list shows. Window-free.
#pragma once

#include "FileFilters.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class FolderIndex {
public:
    struct Node {
        std::string name;  // the last component ("Urlaub 2024"); "/" for the root
        std::string path;  // from the volume root: "/Fotos/Urlaub 2024"
        // Files in this folder and in every folder below it.
        std::size_t files = 0;
        // By name, in byte order.
        std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    };

    // The folders of `files`; those whose folder is no longer known are
    // only counted.
    explicit FolderIndex(const std::vector<FoundFile*>& files);

    const Node& Root() const { return m_root; }
    std::size_t UnknownFolderFiles() const { return m_unknown; }
    // The node of `path`, or null when no file lies there or below.
    const Node* Find(const std::string& path) const;

private:
    Node m_root;
    std::size_t m_unknown = 0;
};
