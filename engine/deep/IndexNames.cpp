#include "deep/IndexNames.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "core/Log.h"
#include "core/TextConv.h"
#include "deep/LeftoverRecords.h"
#include "drive/NTFSDrive.h"
#include "mft/DataStream.h"
#include "mft/FolderPaths.h"
#include "ntfs/Attribute.h"
#include "ntfs/AttributeList.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace kalvero::deep {

namespace {

constexpr std::uint64_t kBoundary = 512;
constexpr std::uint32_t kMinBlock = 512;
constexpr std::uint32_t kMaxBlock = 65536;
constexpr std::uint32_t kBlockHeader = 0x18;    // where an INDX block's node begins
constexpr std::uint32_t kNodeHeader = 0x10;     // the node's own header
constexpr std::uint32_t kKeyName = 0x42;        // where a $FILE_NAME's name begins
constexpr std::uint32_t kAttributeFileName = 0x30;
constexpr std::uint32_t kDupDirectory = 0x10000000;
constexpr std::uint8_t kDosNameSpace = 2;
// A file's times lie between 1980 and 2200 (FILETIME ticks): a copy of a
// $FILE_NAME that slack keeps was written by NTFS itself, and chance bytes
// rarely hold two such times at the right places.
constexpr std::uint64_t kEarliest = 119600064000000000ull;
constexpr std::uint64_t kLatest = 189026016000000000ull;
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 48;
// What the names may hold: a volume full of forged entries must not take
// more memory (or time) than the deep scan may use. A name costs its bytes
// and what holds it (the entry, its place in the map).
constexpr std::size_t kMaxNameBytes = std::size_t{32} << 20;
constexpr std::size_t kNameOverhead = sizeof(IndexEntryName) + 32;
constexpr std::size_t kMaxPerSize = 64;
// A live folder's index read for its slack: larger ones are read this far
// (a folder of some 150,000 files).
constexpr std::uint64_t kMaxFolderIndex = std::uint64_t{16} << 20;

std::uint64_t RecordNumber(std::uint64_t reference) { return reference & 0x0000FFFFFFFFFFFFull; }

// The $FILE_NAME at `at` of `node`, ending before `limit`, when it is one
// NTFS writes for a file; nothing otherwise (a folder, a DOS name, bytes
// that only look like one).
std::optional<IndexEntryName> ReadKey(const ByteReader& node, std::uint64_t at, std::uint64_t limit,
                                      std::uint64_t* keyEnd) {
    const auto length = node.ReadU8(at + 0x40);
    const auto nameSpace = node.ReadU8(at + 0x41);
    if (!length || !nameSpace || *length == 0 || *nameSpace > 3) return std::nullopt;
    const std::uint64_t end = at + kKeyName + 2u * *length;
    if (end > limit || !node.Has(at, end - at)) return std::nullopt;
    IndexEntryName e;
    e.parentReference = *node.ReadU64LittleEndian(at);
    e.creationTime = *node.ReadU64LittleEndian(at + 0x08);
    e.modificationTime = *node.ReadU64LittleEndian(at + 0x10);
    e.mftChangeTime = *node.ReadU64LittleEndian(at + 0x18);
    e.accessTime = *node.ReadU64LittleEndian(at + 0x20);
    const std::uint64_t allocated = *node.ReadU64LittleEndian(at + 0x28);
    e.realSize = *node.ReadU64LittleEndian(at + 0x30);
    const std::uint32_t flags = *node.ReadU32LittleEndian(at + 0x38);
    if (RecordNumber(e.parentReference) < kRootFolderRecord) return std::nullopt;
    for (std::uint64_t t : {e.creationTime, e.mftChangeTime})
        if (t < kEarliest || t > kLatest) return std::nullopt;
    if (e.modificationTime > kLatest || e.accessTime > kLatest) return std::nullopt;
    if (allocated > kMaxFileSize || e.realSize > kMaxFileSize) return std::nullopt;
    // Units NTFS never writes in a name: controls, the path separator, and
    // surrogates out of pairs.
    const std::span<const std::uint8_t> name = node.Bytes().subspan(static_cast<std::size_t>(at + kKeyName),
                                                                    2u * *length);
    for (std::size_t i = 0; i < *length; ++i) {
        const std::uint16_t u = static_cast<std::uint16_t>(name[2 * i] | (name[2 * i + 1] << 8));
        if (u < 0x20 || u == '/' || u == 0xFFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == *length) return std::nullopt;
            const std::uint16_t next = static_cast<std::uint16_t>(name[2 * i + 2] | (name[2 * i + 3] << 8));
            if (next < 0xDC00 || next > 0xDFFF) return std::nullopt;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    if (keyEnd) *keyEnd = end;
    if (*nameSpace == kDosNameSpace || (flags & kDupDirectory) != 0) return std::nullopt;
    e.name = Utf16LeToUtf8(name, *length);
    return e;
}

std::string Lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
}

}  // namespace

void ReadIndexNode(std::span<const std::uint8_t> bytes, std::vector<IndexEntryName>& out) {
    const ByteReader node(bytes);
    const auto entries = node.ReadU32LittleEndian(0);
    const auto length = node.ReadU32LittleEndian(4);
    const auto allocated = node.ReadU32LittleEndian(8);
    if (!entries || !length || !allocated) return;
    const std::uint64_t end = std::min<std::uint64_t>(*allocated, node.Size());
    const std::uint64_t inUseEnd = std::min<std::uint64_t>(*length, end);

    // The entries in use, one after the other up to the last.
    std::uint64_t at = *entries;
    bool chain = at >= kNodeHeader && at % 8 == 0;
    while (chain && at + 0x10 <= inUseEnd) {
        const std::uint16_t entryLength = *node.ReadU16LittleEndian(at + 0x08);
        const std::uint16_t keyLength = *node.ReadU16LittleEndian(at + 0x0A);
        const std::uint16_t flags = *node.ReadU16LittleEndian(at + 0x0C);
        if ((flags & 2) != 0) break;
        if (entryLength < 0x10 || entryLength % 8 != 0 || at + entryLength > inUseEnd) break;
        if (keyLength >= kKeyName && 0x10u + keyLength <= entryLength)
            if (auto e = ReadKey(node, at + 0x10, at + 0x10 + keyLength, nullptr)) {
                e->inUse = true;
                out.push_back(std::move(*e));
            }
        at += entryLength;
    }

    // The slack: what removed entries left, at their 8-byte places, each
    // found by its $FILE_NAME (the entry's own header may be overwritten).
    std::uint64_t slack = std::max<std::uint64_t>(inUseEnd, kNodeHeader);
    slack += (8 - slack % 8) % 8;
    for (std::uint64_t key = slack; key + kKeyName <= end;) {
        std::uint64_t keyEnd = 0;
        auto e = ReadKey(node, key, end, &keyEnd);
        if (e) out.push_back(std::move(*e));
        key = keyEnd != 0 ? keyEnd + (8 - keyEnd % 8) % 8 : key + 8;
    }
}

std::uint32_t IndexBlockSize(std::span<const std::uint8_t> head) {
    const ByteReader r(head);
    if (!r.Equals(0, "INDX", 4)) return 0;
    const auto usaOffset = r.ReadU16LittleEndian(0x04);
    const auto usaCount = r.ReadU16LittleEndian(0x06);
    const auto entries = r.ReadU32LittleEndian(kBlockHeader);
    const auto length = r.ReadU32LittleEndian(kBlockHeader + 4);
    const auto allocated = r.ReadU32LittleEndian(kBlockHeader + 8);
    if (!usaOffset || !usaCount || !entries || !length || !allocated) return 0;
    if (*usaCount < 2 || *usaCount > kMaxBlock / kMinBlock + 1 || *usaOffset < 0x28 || (*usaOffset & 1) != 0)
        return 0;
    const std::uint32_t size = (*usaCount - 1u) * kMinBlock;
    if ((size & (size - 1)) != 0 || *allocated != size - kBlockHeader) return 0;
    if (*entries < kNodeHeader || *entries > *length || *length > *allocated) return 0;
    if (std::uint32_t{*usaOffset} + 2u * *usaCount > kBlockHeader + *entries) return 0;
    return size;
}

bool FixIndexBlock(std::span<std::uint8_t> block) {
    if (IndexBlockSize(block) != block.size()) return false;
    return ApplyFixups(block, "INDX");
}

void IndexNames::Add(IndexEntryName entry) {
    if (entry.realSize == 0 || Full()) return;
    auto [first, last] = m_bySize.equal_range(entry.realSize);
    std::size_t count = 0;
    for (auto it = first; it != last; ++it, ++count)
        if (m_names[it->second].name == entry.name) return;
    // Past this many names of one size, another changes no answer worth
    // giving: a unique name among so many is chance.
    if (count >= kMaxPerSize) return;
    m_bytes += entry.name.size() + kNameOverhead;
    m_bySize.emplace(entry.realSize, m_names.size());
    m_names.push_back(std::move(entry));
}

bool IndexNames::Full() const { return m_bytes >= kMaxNameBytes; }

namespace {
// A hash that only collides costs a name, never gives a wrong one.
std::size_t LiveKey(std::uint64_t parentReference, std::string_view name) {
    return std::hash<std::string_view>{}(name) ^ (RecordNumber(parentReference) * 0x9E3779B97F4A7C15ull);
}
}  // namespace

void IndexNames::AddLive(std::uint64_t parentReference, std::string_view name) {
    m_live.push_back(LiveKey(parentReference, name));
}

void IndexNames::EndLiveNames() {
    std::sort(m_live.begin(), m_live.end());
    m_live.erase(std::unique(m_live.begin(), m_live.end()), m_live.end());
    m_live.shrink_to_fit();
}

bool IndexNames::IsLive(const IndexEntryName& entry) const {
    return std::binary_search(m_live.begin(), m_live.end(), LiveKey(entry.parentReference, entry.name));
}

std::optional<IndexedName> IndexNames::UniqueName(std::uint64_t size, std::string_view type) const {
    const IndexEntryName* found = nullptr;
    auto [first, last] = m_bySize.equal_range(size);
    std::size_t count = 0;
    for (auto it = first; it != last; ++it, ++count) {
        const IndexEntryName& e = m_names[it->second];
        if (!ExtensionFits(e.name, type) || IsLive(e)) continue;
        if (found) return std::nullopt;
        found = &e;
    }
    if (!found || count >= kMaxPerSize) return std::nullopt;
    // Only the root keeps its number from volume to volume; any other
    // parent may be a folder of another time under the same number.
    std::optional<std::string> folder;
    if (RecordNumber(found->parentReference) == kRootFolderRecord) folder = "/";
    return IndexedName{found->name, std::move(folder), found->creationTime, found->modificationTime,
                       found->mftChangeTime, found->accessTime};
}

bool ExtensionFits(std::string_view name, std::string_view type) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || type.empty()) return false;
    const std::string extension = Lower(name.substr(dot + 1));
    const std::string wanted = Lower(type);
    if (extension == wanted) return true;
    // The other extensions files of one type are given.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAlso{{
        {"jpg", "jpeg"}, {"jpg", "jpe"}, {"jpg", "jfif"}, {"tif", "tiff"},
        {"html", "htm"}, {"tgz", "gz"}, {"gz", "gzip"}, {"mpg", "mpeg"},
    }};
    return std::any_of(kAlso.begin(), kAlso.end(),
                       [&](const auto& p) { return p.first == wanted && p.second == extension; });
}

IndexNameFinder::IndexNameFinder(const CNTFSDrive& drive) { ReadCurrentFolders(drive); }

void IndexNameFinder::AddNode(std::span<const std::uint8_t> node, bool lost) {
    m_entries.clear();
    ReadIndexNode(node, m_entries);
    for (IndexEntryName& e : m_entries) {
        if (lost) {
            m_names.Add(std::move(e));
        } else if (e.inUse) {
            m_folderLive.insert(std::hash<std::string>{}(e.name));
            m_names.AddLive(e.parentReference, e.name);
        } else if (!m_names.Full()) {
            m_folderSlack.push_back(std::move(e));
        }
    }
}

void IndexNameFinder::EndFolder() {
    // Moving entries about (a removal, a node split) leaves copies of live
    // ones in the slack too: a name the folder still lists is a live file's,
    // not a lost one's (a hash that only collides costs a name, never gives
    // a wrong one).
    for (IndexEntryName& e : m_folderSlack)
        if (!m_folderLive.contains(std::hash<std::string>{}(e.name))) m_names.Add(std::move(e));
    m_folderSlack.clear();
    m_folderLive.clear();
}

void IndexNameFinder::AddRecordRoot(std::span<const std::uint8_t> record, bool lost) {
    AttributeWalker walker(record);
    while (auto a = walker.Next()) {
        if (a->type != ATTR_INDEX_ROOT || a->nonResident) continue;
        const ByteReader root(a->value);
        if (root.ReadU32LittleEndian(0).value_or(0) != kAttributeFileName || root.Size() <= kNodeHeader) continue;
        AddNode(a->value.subspan(kNodeHeader), lost);
    }
}

void IndexNameFinder::ReadCurrentFolders(const CNTFSDrive& drive) {
    const std::uint64_t count = std::min<std::uint64_t>(drive.RecordCount(), std::uint64_t{1} << 32);
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t n = 0; n < count && !m_names.Full(); ++n) {
        const RecordRead read = drive.ReadRecord(n, scratch);
        if (!read.Ok()) continue;
        const auto header = ParseRecordHeader(read.bytes);
        if (!header || header->baseRecord != 0 || (header->flags & kRecordIsDirectory) == 0) continue;
        // A live folder's entries in use are live files; what it removed,
        // and everything a deleted folder listed, are lost ones.
        const bool lost = (header->flags & kRecordInUse) == 0;
        AddRecordRoot(read.bytes, lost);
        ReadFolderBlocks(drive, n, read.bytes, lost);
        EndFolder();
    }
    m_names.EndLiveNames();
}

namespace {

// A list's value, resident or in clusters, up to what any folder needs (a
// list of some 8,000 pieces).
constexpr std::uint64_t kMaxAttributeList = 256 * 1024;

// The runs of one piece of an $INDEX_ALLOCATION, and its size when it is
// the first piece.
struct AllocationPiece {
    std::uint64_t firstVcn = 0;
    std::vector<DataRun> runs;
    std::optional<std::uint64_t> dataSize;
};

bool TakeAllocation(const AttributeHeader& a, std::uint64_t firstVcn, std::vector<AllocationPiece>& pieces) {
    if (a.type != ATTR_INDEX_ALLOCATION || !a.nonResident || a.firstVcn != firstVcn) return false;
    AllocationPiece piece;
    piece.firstVcn = a.firstVcn;
    if (!DecodeRunList(a.runList, a.firstVcn, piece.runs)) return false;
    if (a.firstVcn == 0) piece.dataSize = a.dataSize;
    pieces.push_back(std::move(piece));
    return true;
}

}  // namespace

void IndexNameFinder::ReadFolderBlocks(const CNTFSDrive& drive, std::uint64_t folder,
                                       std::span<const std::uint8_t> record, bool lost) {
    const VolumeGeometry geometry = drive.Layout();
    platform::VolumeSource* volume = drive.VolumeClusters();
    if (!volume || geometry.bytesPerCluster == 0) return;
    DataStreamer streamer(volume, geometry);
    std::uint32_t blockSize = 0;
    std::vector<AllocationPiece> pieces;
    std::optional<AttributeHeader> list;
    AttributeWalker walker(record);
    while (auto a = walker.Next()) {
        if (a->type == ATTR_INDEX_ROOT && !a->nonResident)
            blockSize = ByteReader(a->value).ReadU32LittleEndian(0x08).value_or(0);
        else if (a->type == ATTR_ATTRIBUTE_LIST)
            list = a;
        else if (a->type == ATTR_INDEX_ALLOCATION && a->nonResident)
            TakeAllocation(*a, a->firstVcn, pieces);
    }
    if (blockSize < kMinBlock || blockSize > kMaxBlock || (blockSize & (blockSize - 1)) != 0) return;

    // A folder of many files keeps its allocation, or pieces of it, in
    // extension records its attribute list names.
    if (list) {
        std::vector<std::uint8_t> listCopy;
        std::span<const std::uint8_t> value = list->value;
        if (list->nonResident) {
            std::vector<DataRun> runs;
            listCopy.resize(static_cast<std::size_t>(std::min(list->dataSize, kMaxAttributeList)));
            if (!DecodeRunList(list->runList, 0, runs) || streamer.ReadAt(runs, 0, listCopy) != 0) listCopy.clear();
            value = listCopy;
        }
        std::vector<AttributeListEntry> entries;
        (void)ParseAttributeList(value, entries);   // the entries before any damage are used
        std::vector<std::uint8_t> scratch;
        for (const AttributeListEntry& e : entries) {
            if (e.type != ATTR_INDEX_ALLOCATION || e.recordNumber == folder) continue;
            if (std::any_of(pieces.begin(), pieces.end(), [&](const auto& p) { return p.firstVcn == e.firstVcn; }))
                continue;
            const RecordRead read = drive.ReadRecord(e.recordNumber, scratch);
            if (!read.Ok()) continue;
            const auto header = ParseRecordHeader(read.bytes);
            if (!header || ReferenceRecord(header->baseRecord) != folder) continue;
            AttributeWalker extension(read.bytes);
            while (auto a = extension.Next())
                if (TakeAllocation(*a, e.firstVcn, pieces)) break;
        }
    }

    // The pieces end to end from VCN 0; a gap ends what can be read.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.firstVcn < b.firstVcn; });
    std::vector<DataRun> runs;
    std::optional<std::uint64_t> dataSize;
    std::uint64_t nextVcn = 0;
    for (AllocationPiece& piece : pieces) {
        if (piece.firstVcn != nextVcn || piece.runs.empty()) break;
        if (piece.dataSize) dataSize = piece.dataSize;
        const DataRun& last = piece.runs.back();
        runs.insert(runs.end(), piece.runs.begin(), piece.runs.end());
        nextVcn = last.vcn + last.length;
    }
    const auto covered = CoveredBytes(runs, geometry.bytesPerCluster);
    if (!dataSize || !covered) return;
    // A block may lie across two runs (small clusters, a fragmented
    // folder): it is read through the run list, not run by run.
    const std::uint64_t streamEnd = std::min({*dataSize, *covered, kMaxFolderIndex});
    m_scratch.resize(blockSize);
    for (std::uint64_t block = 0; block + blockSize <= streamEnd; block += blockSize) {
        if (streamer.ReadAt(runs, block, m_scratch) != 0) continue;
        if (!FixIndexBlock(m_scratch)) continue;
        AddNode(std::span(m_scratch).subspan(kBlockHeader), lost);
    }
}

void IndexNameFinder::OnBlock(const PassBlock& block, PassReader& reader) {
    const std::uint64_t end = block.offset + block.bytes.size();
    std::uint64_t at = std::max(block.offset, m_skipUntil);
    if (at % kBoundary != 0) at += kBoundary - at % kBoundary;
    std::array<std::uint8_t, 1024> head{};
    for (; at + 4 <= end && !m_names.Full(); at += kBoundary) {
        const std::uint8_t* p = block.bytes.data() + (at - block.offset);
        const bool indx = std::memcmp(p, "INDX", 4) == 0;
        if (!indx && std::memcmp(p, "FILE", 4) != 0 && std::memcmp(p, "BAAD", 4) != 0) continue;
        std::span<const std::uint8_t> first;
        if (end - at >= head.size())
            first = block.bytes.subspan(static_cast<std::size_t>(at - block.offset), head.size());
        else if (reader.Read(at, head) == head.size())
            first = head;
        else
            continue;
        const std::uint32_t size = indx ? IndexBlockSize(first) : LeftoverRecordSize(first);
        if (size == 0) continue;
        m_scratch.resize(size);
        if (end - at >= size)
            std::copy_n(block.bytes.begin() + static_cast<std::ptrdiff_t>(at - block.offset), size, m_scratch.begin());
        else if (reader.Read(at, m_scratch) != size)
            continue;
        if (indx) {
            if (!FixIndexBlock(m_scratch)) continue;
            ++m_blocks;
            // Whatever an INDX block in free space listed is lost, in use
            // in its old folder or not.
            AddNode(std::span(m_scratch).subspan(kBlockHeader), true);
        } else {
            if (!FixLeftoverRecord(m_scratch)) continue;
            const auto header = ParseRecordHeader(m_scratch);
            if (!header || (header->flags & kRecordIsDirectory) == 0) {
                m_skipUntil = at + size;
                at = m_skipUntil - kBoundary;
                continue;
            }
            AddRecordRoot(m_scratch, true);
        }
        m_skipUntil = at + size;
        at = m_skipUntil - kBoundary;
    }
}

void IndexNameFinder::Collect(DetailStore& /*store*/, RecordFinds& /*out*/) {
    log::Message(log::Format("Deep scan: %zu file names kept by folder indexes (%llu INDX blocks in free space).",
                             m_names.Size(), static_cast<unsigned long long>(m_blocks)));
}

}  // namespace kalvero::deep
