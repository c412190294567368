// A deleted file's folder as a link into the folders its scan found. Each
// folder keeps its own name and a link to its parent, and a path is put
// together only when it is shown or written: a chain of thousands of nested
// folders costs memory in proportion to their names, never to the square of
// their depth.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero {

// Folder paths longer than this are shown cut. Windows' longest path is
// 32,767 characters, so the folder of a file on a volume Windows wrote is
// cut only when its names take several bytes a character; that of a forged
// chain of folders is shown by its deepest folders after kCutFolderMark
// ("/…/c/d"), not written out whole for every file in it.
inline constexpr std::size_t kMaxShownFolderBytes = 32767;
inline constexpr std::string_view kCutFolderMark = "/\xE2\x80\xA6";   // "/…"

// A "/" inside a folder's own name (NTFS forbids it, a forged disk need
// not) is shown escaped, as control characters are, so that it never reads
// as a folder of its own; written, it is cleaned as in a file name.
inline constexpr std::string_view kShownSlash = "\\x2f";
inline std::size_t ShownNameBytes(std::string_view name) {
    return name.size() + (kShownSlash.size() - 1) * static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
}

// The folders of one scan: the root, and each folder below its parent. A
// folder is added after its parent, so its number is always the larger.
class FolderTree {
public:
    static constexpr std::uint32_t kRoot = 0;

    FolderTree();
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // Adds `name` below `parent` (a folder of this tree); its number.
    std::uint32_t Add(std::uint32_t parent, std::string name);
    std::size_t Size() const { return m_folders.size(); }
    std::uint32_t Parent(std::uint32_t folder) const { return m_folders[folder].parent; }
    const std::string& Name(std::uint32_t folder) const { return m_folders[folder].name; }
    // Bytes of the folder's whole path as shown ("/" for the root, "/a/b").
    std::uint64_t PathBytes(std::uint32_t folder) const { return m_folders[folder].pathBytes; }
    // The deepest folder on the way from `folder` up to the root (`folder`
    // itself included) whose path takes at most `bytes`; the root when none
    // does. A few steps whatever the depth, over the skip links.
    std::uint32_t DeepestWithin(std::uint32_t folder, std::uint64_t bytes) const;

private:
    struct Folder {
        std::string name;
        std::uint32_t parent = kRoot;
        // An ancestor further up (skew-binary jumps: any ancestor is
        // reached in steps logarithmic in the depth).
        std::uint32_t skip = kRoot;
        std::uint32_t depth = 0;
        std::uint64_t pathBytes = 1;
    };
    std::vector<Folder> m_folders;
};

class FolderRef {
public:
    // Unknown: an orphan's folder.
    FolderRef() = default;
    FolderRef(std::nullopt_t) {}
    // A folder given by its path ("/a/b", split at each "/"), for details
    // made by hand rather than by a scan.
    FolderRef(std::string_view path);
    FolderRef(const std::string& path) : FolderRef(std::string_view(path)) {}
    FolderRef(const char* path) : FolderRef(std::string_view(path)) {}
    FolderRef(const std::optional<std::string>& path);
    FolderRef(std::shared_ptr<const FolderTree> tree, std::uint32_t folder)
        : m_tree(std::move(tree)), m_folder(folder) {}

    bool Known() const { return m_tree != nullptr; }
    explicit operator bool() const { return Known(); }
    // "/" for the root, "/Documents/2023" below it ("" when unknown); a path
    // longer than kMaxShownFolderBytes is cut to its deepest folders that
    // fit, after kCutFolderMark.
    std::string Path() const;
    // Whether Path() is cut.
    bool Cut() const;
    // The names from the root down of the deepest folder on this one's way
    // to the root whose path takes at most `maxBytes` (this folder itself
    // when it fits); `cut` says whether that is a folder above this one.
    // Valid as long as this reference.
    std::vector<std::string_view> NamesWithin(std::uint64_t maxBytes, bool& cut) const;

private:
    std::shared_ptr<const FolderTree> m_tree;
    std::uint32_t m_folder = FolderTree::kRoot;
};

// Inline, like the rest of what the wizard reads of a file's details, so
// that code loaded into the wizard from outside (its test driver) can show
// a folder without linking the engine.
inline bool FolderRef::Cut() const { return m_tree && m_tree->PathBytes(m_folder) > kMaxShownFolderBytes; }

inline std::string FolderRef::Path() const {
    if (!m_tree) return {};
    const FolderTree& tree = *m_tree;
    if (m_folder == FolderTree::kRoot) return "/";
    // The names that fit, counted up from the folder, then written in from
    // the end: no further up than what is shown, and no copy of a parent's
    // path.
    const bool cut = Cut();
    const std::uint64_t room = cut ? kMaxShownFolderBytes - kCutFolderMark.size() : tree.PathBytes(m_folder);
    std::size_t bytes = 0;
    std::uint32_t stop = m_folder;
    while (stop != FolderTree::kRoot && bytes + 1 + ShownNameBytes(tree.Name(stop)) <= room) {
        bytes += 1 + ShownNameBytes(tree.Name(stop));
        stop = tree.Parent(stop);
    }
    std::string path(cut ? kCutFolderMark.size() + bytes : bytes, '/');
    if (cut) std::copy(kCutFolderMark.begin(), kCutFolderMark.end(), path.begin());
    std::size_t end = path.size();
    for (std::uint32_t at = m_folder; at != stop; at = tree.Parent(at)) {
        const std::string& name = tree.Name(at);
        end -= ShownNameBytes(name);
        std::size_t to = end;
        for (const char c : name) {
            if (c == '/') {
                std::copy(kShownSlash.begin(), kShownSlash.end(), path.begin() + static_cast<std::ptrdiff_t>(to));
                to += kShownSlash.size();
            } else {
                path[to++] = c;
            }
        }
        --end;   // the "/" before it
    }
    return path;
}

}  // namespace kalvero
