// Where a deleted file was: its folder path from the volume root, built
// from the parent references of $FILE_NAME through live and deleted folders.
// A parent whose record is gone, is no folder, or was reused since (its
// sequence number moved on) makes the file an orphan: its folder is
// unknown, and never guessed from a record that now belongs to another.
#pragma once

#include "mft/MftWalk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvero {

inline constexpr std::uint64_t kRootFolderRecord = 5;

class FolderPaths {
public:
    // `folders` in any order; each folder's path is built once, when first asked.
    explicit FolderPaths(std::vector<FolderRecord> folders);

    // The folder a $FILE_NAME's parent reference names: "/" for the root,
    // "/a/b" below it; nothing for an orphan. Cycles and absurd depths in a
    // hostile MFT end as orphans.
    std::optional<std::string> PathOf(std::uint64_t parentReference);
    // The same without a copy: the cached path, or nullptr for an orphan.
    // Valid as long as this object.
    const std::string* Find(std::uint64_t parentReference);

    std::size_t FolderCount() const { return m_folders.size(); }

private:
    enum class Known : std::uint8_t { No, Visiting, Orphan, Path };
    // Index of the folder `reference` names (sequence checked), or -1.
    std::ptrdiff_t IndexOf(std::uint64_t reference) const;
    void Resolve(std::size_t index);

    std::vector<FolderRecord> m_folders;   // by record number
    std::vector<Known> m_known;
    std::vector<std::string> m_paths;
    std::vector<std::size_t> m_chain;      // reused by Resolve
};

}  // namespace kalvero
