// Where a deleted file was: its folder path from the volume root, built
// from the parent references of $FILE_NAME through live and deleted folders.
// A parent whose record is gone, is no folder, or was reused since (its
// sequence number moved on) makes the file an orphan: its folder is
// unknown, and never guessed from a record that now belongs to another.
#pragma once

#include "mft/FolderRef.h"
#include "mft/MftWalk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvero {

inline constexpr std::uint64_t kRootFolderRecord = 5;

class FolderPaths {
public:
    // `folders` in any order; each folder joins the tree once, when first
    // asked, below its parent.
    explicit FolderPaths(std::vector<FolderRecord> folders);

    // The folder a $FILE_NAME's parent reference names, unknown for an
    // orphan. Cycles and absurd depths in a hostile MFT end as orphans. The
    // reference outlives this object.
    FolderRef Find(std::uint64_t parentReference);
    // Its path: "/" for the root, "/a/b" below it; nothing for an orphan.
    std::optional<std::string> PathOf(std::uint64_t parentReference);

    std::size_t FolderCount() const { return m_folders.size(); }

private:
    enum class Known : std::uint8_t { No, Visiting, Orphan, InTree };
    // Index of the folder `reference` names (sequence checked), or -1.
    std::ptrdiff_t IndexOf(std::uint64_t reference) const;
    void Resolve(std::size_t index);

    std::vector<FolderRecord> m_folders;   // by record number
    std::vector<Known> m_known;
    std::shared_ptr<FolderTree> m_tree;
    std::vector<std::uint32_t> m_inTree;   // each folder's number in m_tree
    std::vector<std::size_t> m_chain;      // reused by Resolve
};

}  // namespace kalvero
