// Names that folder indexes still hold for files whose records are gone.
// A folder's index ($INDEX_ROOT in its record, INDX blocks in its clusters)
// keeps a copy of each file's $FILE_NAME: name, parent, sizes and times.
// Removing a file moves the entries after it down and leaves the old bytes
// past the index's end, so an index's slack still names files removed from
// it; a deleted folder's index, and the INDX blocks of folders an older
// volume had, name every file they listed. A carve that no record names
// asks these names for the one file of its size and type.
#pragma once

#include "deep/DeepScan.h"
#include "deep/Reconcile.h"
#include "mft/DataStream.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kalvero {
class CNTFSDrive;
}

namespace kalvero::deep {

// A file's $FILE_NAME as an index entry keeps it.
struct IndexEntryName {
    std::string name;                 // UTF-8
    std::uint64_t parentReference = 0;
    std::uint64_t realSize = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint64_t mftChangeTime = 0;
    std::uint64_t accessTime = 0;
    bool inUse = false;               // an entry of the index, not one left in its slack
};

// The file names of one index node: `node` begins with the node's index
// header (entries offset, index length, allocated size, all from the
// header's start). Entries in use are followed by their lengths (`inUse`);
// the slack past the last one is searched at every 8-byte step for what
// removed entries left. Folders' own entries and short DOS names are left
// out. Every length and offset is checked against `node`; the work is
// bounded by its size.
void ReadIndexNode(std::span<const std::uint8_t> node, std::vector<IndexEntryName>& out);

// Applies the fixups of an INDX block in place and checks its header: its
// size is what its update sequence array covers (512 to 64 KiB) and its
// node lies inside it. False (the bytes may be half fixed) otherwise.
bool FixIndexBlock(std::span<std::uint8_t> block);

// The size of the INDX block whose first bytes are `head` (at least 0x28),
// as its update sequence array says; 0 when the header is not an INDX one.
std::uint32_t IndexBlockSize(std::span<const std::uint8_t> head);

// The names indexes keep for lost files, asked by size. Their memory is
// bounded: past it, names are no longer added.
class IndexNames final : public NameIndex {
public:
    // Adds one name (a name and size already held is kept once; a size
    // shared by very many names gives none).
    void Add(IndexEntryName entry);
    std::optional<IndexedName> UniqueName(std::uint64_t size, std::string_view type) const override;
    std::size_t Size() const { return m_names.size(); }
    bool Full() const;

    // A name a live folder lists: a copy of it elsewhere (an old INDX block
    // of that folder, moved or left behind) names a live file, never a lost
    // one, and is passed over. EndLiveNames after the last.
    void AddLive(std::uint64_t parentReference, std::string_view name);
    void EndLiveNames();

private:
    bool IsLive(const IndexEntryName& entry) const;

    std::vector<IndexEntryName> m_names;
    std::vector<std::size_t> m_live;   // sorted once EndLiveNames is called
    std::unordered_multimap<std::uint64_t, std::size_t> m_bySize;
    std::size_t m_bytes = 0;
};

// Whether a file called `name` can be a carve of `type` ("jpg" fits
// "x.jpeg" too); the case of the extension does not matter.
bool ExtensionFits(std::string_view name, std::string_view type);

// The finder of names in folder indexes: the current MFT's folders (a live
// folder's slack, a deleted folder's whole index) when made, INDX blocks
// and folder records the deep pass shows it.
class IndexNameFinder final : public RecordObserver {
public:
    explicit IndexNameFinder(const CNTFSDrive& drive);
    void OnBlock(const PassBlock& block, PassReader& reader) override;
    void Collect(DetailStore& store, RecordFinds& out) override;
    const NameIndex* Names() const override { return &m_names; }

    // Adds the names of one index node from a folder's record or INDX
    // block: all of them when the folder is `lost` (deleted, or found in
    // free space); else only its slack's, once EndFolder has left out those
    // the folder still lists.
    void AddNode(std::span<const std::uint8_t> node, bool lost);
    // Adds the names of a FILE record's $INDEX_ROOT (fixups applied).
    void AddRecordRoot(std::span<const std::uint8_t> record, bool lost);
    // After the last node of a live folder.
    void EndFolder();

private:
    void ReadCurrentFolders(const CNTFSDrive& drive);
    // The folder's INDX blocks through its whole run list, pieces in
    // extension records included.
    void ReadFolderBlocks(const CNTFSDrive& drive, std::uint64_t folder, std::span<const std::uint8_t> record,
                          bool lost);

    IndexNames m_names;
    std::vector<IndexEntryName> m_entries;
    // The live folder being read: hashes of the names it lists, its slack.
    std::unordered_set<std::size_t> m_folderLive;
    std::vector<IndexEntryName> m_folderSlack;
    std::vector<std::uint8_t> m_scratch;
    std::uint64_t m_skipUntil = 0;
    std::uint64_t m_blocks = 0;
};

}  // namespace kalvero::deep
