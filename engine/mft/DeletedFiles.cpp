#include "mft/DeletedFiles.h"

#include "core/ByteReader.h"
#include "core/ErrorCodes.h"
#include "mft/FileStates.h"
#include "mft/FolderPaths.h"
#include "ntfs/Attribute.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>

namespace kalvero {

namespace {

// NTFS keeps its own files in records 0 to 23; user files begin at 24 on
// newer systems and at 27 on Windows XP.
constexpr std::uint32_t kFirstUserRecord = 24;

bool IsRecycleCompanionName(const std::string& name) { return name.size() >= 2 && name[0] == '$' && name[1] == 'I'; }

// Whether a record in use may be a Recycle Bin companion: its $FILE_NAME
// starts with "$I". Read before fixups, from the attribute headers only,
// so that the walk can pass over the other files in use at little cost; a
// name that crosses a stride's end is the rare miss.
bool MayBeCompanion(std::span<const std::uint8_t> record) {
    // Type and length of each attribute only: this runs for every file in
    // use, most of a volume's records.
    ByteReader r(record);
    std::uint64_t at = r.ReadU16LittleEndian(0x14).value_or(0);
    for (int i = 0; i < 4 && at != 0; ++i) {
        auto type = r.ReadU32LittleEndian(at);
        auto length = r.ReadU32LittleEndian(at + 4);
        if (!type || !length || *length < 0x18 || *type > ATTR_FILE_NAME) return false;
        if (*type == ATTR_FILE_NAME) {
            if (r.ReadU8(at + 8).value_or(1) != 0) return false;
            const std::uint64_t value = at + r.ReadU16LittleEndian(at + 0x14).value_or(0);
            return r.ReadU8(value + 0x40).value_or(0) >= 2 && r.ReadU16LittleEndian(value + 0x42) == u'$' &&
                   r.ReadU16LittleEndian(value + 0x44) == u'I';
        }
        at += *length;
    }
    return false;
}

// What the listing keeps of each record the walk hands it: the deleted
// files with their state, folders live and deleted, and Recycle Bin
// companions.
class DeletedFileVisitor : public RecordVisitor {
public:
    explicit DeletedFileVisitor(const ListingContext& context) : m_context(context) {
        m_record.SetListStreams(context.listStreams);
    }

    bool WantsInUse(std::span<const std::uint8_t> raw) override { return MayBeCompanion(raw); }

    void Visit(std::uint64_t n, std::span<const std::uint8_t> rec, const RecordHeader& header, BlockFinds& finds,
               DetailStore& store) override {
        const auto number = static_cast<std::uint32_t>(n);
        const bool inUse = (header.flags & kRecordInUse) != 0;
        if (inUse && !(header.flags & kRecordIsDirectory)) {
            // Only companions are wanted among the files in use.
            if (m_context.records.Setup(m_record, number, m_lookupScratch) == 0 &&
                m_record.Parse(rec.data(), rec.size(), ParseDepth::Metadata) == 0 && m_record.hasFileName &&
                IsRecycleCompanionName(m_record.fileNameValue.name))
                finds.companions.push_back({number, m_record.fileNameValue.parentReference, true,
                                            m_record.fileNameValue.name});
            return;
        }
        FileDetail& detail = m_detail;
        if (FillDetail(m_record, m_context.records, number, rec, detail, m_lookupScratch) != 0) return;
        // An $MFT file holds none of the volume's clusters: a list kept
        // there was never in the source to read.
        if (m_record.partUnreadable && !m_context.mftOnly) ++finds.partsUnreadable;
        if (m_record.isDirectory) {
            if (m_record.hasFileName)
                finds.folders.push_back({n, m_record.fileNameValue.parentReference, m_record.sequenceNumber,
                                         m_record.inUse, m_record.fileNameValue.name});
            return;
        }
        if (!detail.deleted) return;
        const std::uint32_t bytesPerCluster = m_context.records.geometry.bytesPerCluster;
        if (IsRecycleCompanionName(detail.fileName))
            finds.companions.push_back({number, detail.parentReference, false, detail.fileName});
        // A deleted file that is not listed may still have been written
        // over one that is.
        if (detail.fileName.empty() ||
            (detail.attributes & (FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_DIRECTORY | FILE_ATTR_DUP_DIRECTORY))) {
            if (!m_context.mftOnly)
                ClaimClusters(m_record, header, *m_context.bitmap, bytesPerCluster, nullptr, {}, finds);
            return;
        }
        detail.attributeText = MakeAttributeText(detail.attributes, detail.deleted);
        if (m_context.mftOnly && DataElsewhere(m_record)) detail.attributeText += kDataNotInSourceWords;
        detail.recordNumber = number;
        const ClusterShare share =
            JudgeState(m_record, *m_context.bitmap, bytesPerCluster, m_context.mftOnly, detail);
        if (!m_record.namedStreams.empty()) {
            for (const auto& s : m_record.namedStreams) detail.streams.push_back({s.name, s.size});
        }
        FileDetail* kept = store.Keep(std::move(detail));
        finds.files.push_back(kept);
        if (share.total != 0) ClaimClusters(m_record, header, *m_context.bitmap, bytesPerCluster, kept, share, finds);
        detail = FileDetail{};
    }

private:
    const ListingContext& m_context;
    CMFTRecord m_record;
    FileDetail m_detail;
    std::vector<std::uint8_t> m_lookupScratch;
};

}  // namespace

Status FillDetail(CMFTRecord& record, const VolumeRecords& records, std::uint32_t recordNumber,
                  std::span<const std::uint8_t> bytes, FileDetail& detail, std::vector<std::uint8_t>& lookupScratch) {
    if (bytes.empty()) return ERROR_INVALID_PARAMETER_CODE;
    if (Status rc = records.Setup(record, recordNumber, lookupScratch); rc != 0) return rc;
    // Runs are decoded for the state. Besides MFT records, only an
    // attribute list too long for its record is read, and only when the
    // base record lacks what the listing shows.
    Status rc = record.Parse(bytes.data(), bytes.size(), ParseDepth::Data);
    if (rc != 0) return rc;
    detail = FileDetail{};
    if (record.hasFileName) detail.fileName = record.fileNameValue.name;
    detail.creationTime = record.standardInfo.creationTime;
    detail.modificationTime = record.standardInfo.modificationTime;
    detail.mftChangeTime = record.standardInfo.mftChangeTime;
    detail.accessTime = record.standardInfo.accessTime;
    // $FILE_NAME's copy of the flags goes stale (a file hidden after its
    // creation still says Archive there); $STANDARD_INFORMATION is current.
    detail.attributes = record.hasStandardInfo ? record.standardInfo.fileAttributes : record.fileNameValue.flags;
    if (record.isDirectory) detail.attributes |= FILE_ATTR_DUP_DIRECTORY;
    // $FILE_NAME's sizes are often stale too (Windows leaves many at 0).
    if (record.data.found)
        detail.fileSize = record.data.dataSize;
    else
        detail.fileSize = record.fileNameValue.realSize ? record.fileNameValue.realSize
                                                        : record.fileNameValue.allocatedSize;
    const std::uint32_t bytesPerCluster = records.geometry.bytesPerCluster;
    detail.clusterCount = bytesPerCluster ? detail.fileSize / bytesPerCluster : 0;
    if (detail.clusterCount == 0) detail.clusterCount = 1;
    detail.deleted = !record.inUse;
    detail.parentReference = record.fileNameValue.parentReference;
    return 0;
}

namespace {

Status ListAll(const ListingContext& context, std::uint64_t count, DetailStore& store, const MftProgressFn& progress,
               DeletedFileHashMap& map, std::vector<RecycleCompanion>& companions, WalkResult& walk) {
    const std::uint64_t first = std::min<std::uint64_t>(kFirstUserRecord, count);
    // Folders below the first user record (the root, $Extend) count too.
    std::vector<FolderRecord> folders;
    {
        DeletedFileVisitor visitor(context);
        BlockFinds system;
        DetailStore unused;
        std::vector<std::uint8_t> scratch;
        for (std::uint64_t n = 0; n < first; ++n) {
            RecordRead read = context.records.Read(n, scratch);
            if (!read.Ok()) continue;
            auto header = ParseRecordHeader(read.bytes);
            if (header && header->baseRecord == 0 && (header->flags & kRecordIsDirectory) && (header->flags & kRecordInUse))
                visitor.Visit(n, read.bytes, *header, system, unused);
        }
        folders = std::move(system.folders);
    }
    if (Status rc = WalkMft(*context.records.mft, first, count,
                            [&context] { return std::make_unique<DeletedFileVisitor>(context); }, store, progress, walk);
        rc != 0)
        return rc;
    if (walk.walked != 0 && walk.unreadable == walk.walked)
        return walk.firstError != 0 ? walk.firstError : ERROR_IO_DEVICE_CODE;
    if (!context.mftOnly) SettleClaims(*context.bitmap, walk.blocks);

    std::size_t found = 0;
    std::size_t folderCount = folders.size();
    for (const auto& block : walk.blocks) {
        found += block.files.size();
        folderCount += block.folders.size();
        walk.partsUnreadable += block.partsUnreadable;
    }
    folders.reserve(folderCount);
    for (auto& block : walk.blocks) {
        std::move(block.folders.begin(), block.folders.end(), std::back_inserter(folders));
        std::move(block.companions.begin(), block.companions.end(), std::back_inserter(companions));
        block.folders.clear();
    }
    FolderPaths paths(std::move(folders));
    map.reserve(map.size() + found);
    for (const auto& block : walk.blocks) {
        for (FileDetail* d : block.files) {
            d->folder = paths.Find(d->parentReference);
            map[d->recordNumber] = d;
        }
    }
    return 0;
}

}  // namespace

Status ListDeletedFiles(const ListingContext& context, std::uint64_t count, DetailStore& store,
                        const MftProgressFn& progress, DeletedFileHashMap& map,
                        std::vector<RecycleCompanion>& companions, WalkResult& walk) {
    try {
        return ListAll(context, count, store, progress, map, companions, walk);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
}

}  // namespace kalvero
