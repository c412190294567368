#include "drive/NTFSDrive.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "core/Log.h"
#include "mft/DataStream.h"
#include "mft/FolderPaths.h"
#include "mft/MFTRecord.h"
#include "ntfs/Attribute.h"
#include "ntfs/BootSector.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace kalvero {

namespace {

// NTFS keeps its own files in records 0 to 23; user files begin at 24 on
// newer systems and at 27 on Windows XP.
constexpr std::uint32_t kFirstUserRecord = 24;
constexpr std::uint64_t kBitmapRecord = 6;
// $Bitmap of a volume of 2^40 clusters; anything claiming more is damage.
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 37;

// Whether the file's data lies outside its records: in clusters, or behind
// an attribute list that does (neither is in an $MFT file).
bool DataElsewhere(const CMFTRecord& record) {
    if (!record.data.found) return !record.data.complete;
    return !record.data.resident && record.data.dataSize != 0;
}

// The clusters of a volume whose $MFT is all the source holds: there are
// none, and every read of one says so.
class NoClusters : public platform::VolumeSource {
public:
    Status ReadAt(std::uint64_t, std::span<std::uint8_t>, std::size_t& got) override {
        got = 0;
        return ERROR_FILE_OFFLINE_CODE;
    }
    std::uint64_t Size() const override { return 0; }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "no clusters"; }
};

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

}  // namespace

// What the scan keeps of each record the walk hands it: the deleted files
// with their state, folders live and deleted, and Recycle Bin companions.
class CNTFSDrive::DeletedFileVisitor : public RecordVisitor {
public:
    explicit DeletedFileVisitor(CNTFSDrive& drive) : m_drive(drive) {
        m_record.SetListStreams(drive.m_listStreams);
    }

    bool WantsInUse(std::span<const std::uint8_t> raw) override { return MayBeCompanion(raw); }

    void Visit(std::uint64_t n, std::span<const std::uint8_t> rec, const RecordHeader& header, BlockFinds& finds,
               DetailStore& store) override {
        const auto number = static_cast<std::uint32_t>(n);
        const bool inUse = (header.flags & kRecordInUse) != 0;
        if (inUse && !(header.flags & kRecordIsDirectory)) {
            // Only companions are wanted among the files in use.
            m_drive.SetupRecord(m_record, number, m_lookupScratch);
            if (m_record.Parse(rec.data(), rec.size(), false, false) == 0 && m_record.hasFileName &&
                IsRecycleCompanionName(m_record.fileNameValue.name))
                finds.companions.push_back({number, m_record.fileNameValue.parentReference, true,
                                            m_record.fileNameValue.name});
            return;
        }
        FileDetail& detail = m_detail;
        if (m_drive.FillDetail(m_record, number, rec, detail, m_lookupScratch) != 0) return;
        if (m_record.isDirectory) {
            if (m_record.hasFileName)
                finds.folders.push_back({n, m_record.fileNameValue.parentReference, m_record.sequenceNumber,
                                         m_record.inUse, m_record.fileNameValue.name});
            return;
        }
        if (!detail.deleted || detail.fileName.empty()) return;
        if (IsRecycleCompanionName(detail.fileName))
            finds.companions.push_back({number, detail.parentReference, false, detail.fileName});
        if (detail.attributes & (FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_DIRECTORY | FILE_ATTR_DUP_DIRECTORY))
            return;
        detail.attributeText = MakeAttributeText(detail.attributes, detail.deleted);
        if (m_drive.m_mftOnly && DataElsewhere(m_record)) detail.attributeText += kDataNotInSourceWords;
        detail.recordNumber = number;
        m_drive.SetState(m_record, detail);
        if (!m_record.namedStreams.empty()) {
            for (const auto& s : m_record.namedStreams) detail.streams.push_back({s.name, s.size});
        }
        finds.files.push_back(store.Keep(std::move(detail)));
        detail = FileDetail{};
    }

private:
    CNTFSDrive& m_drive;
    CMFTRecord m_record;
    FileDetail m_detail;
    std::vector<std::uint8_t> m_lookupScratch;
};

CNTFSDrive::CNTFSDrive() = default;
CNTFSDrive::~CNTFSDrive() = default;

std::string CNTFSDrive::SourceIdentity() const { return m_volume ? m_volume->Identity() : std::string(); }

void CNTFSDrive::Reset() {
    m_initialized = false;
    m_mftOnly = false;
    m_volumeStartSector = 0;
    m_mft.reset();
    m_bitmap = ClusterBitmap();
    m_companions.clear();
}

VolumeGeometry CNTFSDrive::Geometry() const {
    return {m_volumeStartSector * m_bytesPerSector, m_bytesPerCluster, m_totalClusters};
}

void CNTFSDrive::SetupRecord(CMFTRecord& record, std::uint64_t recordNumber,
                             std::vector<std::uint8_t>& lookupScratch) const {
    record.SetDriveHandle(ClusterSource());
    (void)record.SetRecordInfo(m_volumeStartSector * m_bytesPerSector, static_cast<std::uint32_t>(m_recordSize),
                               m_bytesPerCluster);
    record.SetVolumeClusters(m_totalClusters);
    // Extension records are copied by the record object as soon as it has them.
    record.SetRecordLookup([this, &lookupScratch](std::uint64_t n) { return RecordBytes(n, lookupScratch); },
                           recordNumber);
}

RecordRead CNTFSDrive::ReadRecord(std::uint64_t recordNumber, std::vector<std::uint8_t>& scratch) const {
    if (!m_mft) return RecordRead::Bad();
    return m_mft->Read(recordNumber, scratch);
}

std::span<const std::uint8_t> CNTFSDrive::RecordBytes(std::uint64_t recordNumber,
                                                      std::vector<std::uint8_t>& scratch) const {
    return ReadRecord(recordNumber, scratch).bytes;
}

Status CNTFSDrive::ReadVolume(const std::string& source) {
    Status error = 0;
    auto volume = OpenSource(source, m_source, error);
    if (!volume) {
        // Whatever the earlier volume was, its image must not be used with
        // another source.
        m_volume.reset();
        Reset();
        if (!m_source.found.empty()) {
            LogRefusal(error);
            return error;
        }
        if (m_notify) m_notify("Error loading file\nCheck Access rights!", "Error");
        return ERROR_OPEN_FAILED_CODE;
    }
    return ReadOpened(std::move(volume));
}

Status CNTFSDrive::ReadVolume(std::unique_ptr<platform::VolumeSource> source) {
    Status error = 0;
    auto volume = OpenSource(std::move(source), 0, m_source, error);
    if (!volume) {
        m_volume.reset();
        Reset();
        if (!m_source.found.empty()) LogRefusal(error);
        return error;
    }
    return ReadOpened(std::move(volume));
}

void CNTFSDrive::LogRefusal(Status error) const {
    if (error == ERROR_INVALID_DRIVE_CODE) log::Message("Not realy a NTFS drive");
    log::Error("The source is not an NTFS volume that can be read: found " + m_source.found + ".");
}

platform::VolumeSource* CNTFSDrive::ClusterSource() const { return m_mftOnly ? m_noClusters.get() : m_volume.get(); }

Status CNTFSDrive::ReadMftFile() {
    const MftFileInfo& info = m_source.mft;
    if (info.recordSize == 0 || info.recordCount == 0) return ERROR_INVALID_PARAMETER_CODE;
    m_mftOnly = true;
    m_noClusters = std::make_unique<NoClusters>();
    m_bytesPerSector = 512;
    m_recordSize = info.recordSize;
    // Only the listing's cluster counts use it: nothing is read by cluster.
    m_bytesPerCluster = info.bytesPerCluster != 0 ? info.bytesPerCluster : 4096;
    m_totalClusters = 0;
    m_initialized = true;
    // The file is the MFT from its first record on: one run of
    // record-sized clusters from its start.
    const VolumeGeometry geometry{0, static_cast<std::uint32_t>(info.recordSize), info.recordCount};
    const std::vector<DataRun> runs{{0, info.recordCount, 0, false}};
    const std::uint64_t imageSize = info.recordCount * info.recordSize;
    const DataStreamer streamer(m_volume.get(), geometry);
    Status rc = 0;
    if (m_volume->RereadIsCheap()) {
        m_mft = MftInPlace(streamer, runs, m_recordSize, imageSize);
    } else {
        MftProgressFn progress;
        if (m_progress) progress = [this](std::uint64_t done, std::uint64_t total) { m_progress(Phase::LoadingMft, done, total); };
        m_mft = LoadMftIntoMemory(streamer, runs, m_recordSize, imageSize, progress, rc);
    }
    if (!m_mft) {
        Reset();
        return rc != 0 ? rc : ERROR_INVALID_PARAMETER_CODE;
    }
    if (m_progress) m_progress(Phase::LoadingMft, imageSize, imageSize);
    log::Message(log::Format("The source is an $MFT file: %llu records of %llu bytes; only data held in the records "
                             "can be recovered.",
                             static_cast<unsigned long long>(info.recordCount),
                             static_cast<unsigned long long>(info.recordSize)));
    return 0;
}

Status CNTFSDrive::ReadOpened(std::unique_ptr<platform::VolumeSource> source) {
    // An image left from an earlier volume would be read against this one's
    // clusters: drop it before anything can fail.
    Reset();
    m_volume = std::move(source);
    if (!m_volume) return ERROR_OPEN_FAILED_CODE;
    if (m_source.kind == SourceKind::MftFile) return ReadMftFile();

    std::uint8_t boot[kBootSectorSize] = {};
    Status rc = platform::ReadExactly(*m_volume, 0, boot);
    if (rc != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", rc));
        return rc;
    }
    char oem[5] = {};
    for (int i = 0; i < 4; ++i) oem[i] = (boot[3 + i] >= 0x20 && boot[3 + i] < 0x7F) ? static_cast<char>(boot[3 + i]) : '?';
    log::Message(log::Format("ntfsBS.chOemID: '%s'", oem));
    if (!HasNtfsSignature(boot)) {
        log::Message("Not realy a NTFS drive");
        return ERROR_INVALID_DRIVE_CODE;
    }
    BootSectorInfo info;
    rc = ParseBootSector(boot, info);
    if (rc != 0) {
        log::Message("The boot sector's volume geometry is invalid.");
        return rc;
    }
    m_bytesPerSector = m_volume->SectorSize() ? m_volume->SectorSize() : info.bytesPerSector;
    m_bytesPerCluster = info.bytesPerCluster;
    m_recordSize = info.recordSize;
    // The boot sector counts the sectors of the volume less the backup boot
    // sector at its end.
    m_totalClusters = info.totalSectors == 0
                          ? 0
                          : ((info.totalSectors + 1) * info.bytesPerSector + m_bytesPerCluster - 1) / m_bytesPerCluster;
    m_initialized = true;

    rc = LoadMFT(info.mftCluster);
    // A damaged first MFT record hides the whole MFT; $MFTMirr holds a copy
    // of it, with the same runs.
    if ((rc == ERROR_INVALID_PARAMETER_CODE || rc == ERROR_BAD_DEVICE_CODE) && info.mftMirrorCluster != info.mftCluster &&
        LoadMFT(info.mftMirrorCluster) == 0) {
        log::Error("The MFT's first record is damaged; its copy in $MFTMirr was used.");
        rc = 0;
    }
    if (rc != 0) {
        log::Error("Loading of MFT failed");
        Reset();
        return rc;
    }
    return 0;
}

Status CNTFSDrive::ReadMftRecordZero(std::uint64_t mftCluster, std::vector<std::uint8_t>& record0) {
    const std::uint64_t volumeStart = m_volumeStartSector * m_bytesPerSector;
    auto mftOffset = CheckedMulAdd(mftCluster, m_bytesPerCluster, volumeStart);
    if (!mftOffset || (m_volume->Size() != 0 && *mftOffset >= m_volume->Size())) {
        log::Error("Unable to Set File Pointer - check disk access rights");
        return ERROR_INVALID_PARAMETER_CODE;
    }
    record0.assign(static_cast<std::size_t>(m_recordSize), 0);
    Status rc = platform::ReadExactly(*m_volume, *mftOffset, record0);
    if (rc != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", rc));
        return rc;
    }
    if (!ApplyRecordFixups(record0)) return ERROR_INVALID_PARAMETER_CODE;
    return 0;
}

Status CNTFSDrive::LocateMft(std::span<const std::uint8_t> record0, CMFTRecord& record) {
    // Extension records of the $MFT itself live in the MFT: find them on the
    // volume through the runs record 0 holds. They may hold its name, its
    // times and the rest of its runs.
    std::vector<DataRun> bootstrapRuns;
    {
        AttributeWalker walker(record0);
        while (auto h = walker.Next()) {
            if (h->type == ATTR_DATA && h->IsUnnamed() && h->nonResident && h->firstVcn == 0) {
                DecodeRunList(h->runList, 0, bootstrapRuns);
                break;
            }
        }
    }
    const DataStreamer streamer(m_volume.get(), Geometry());
    std::vector<std::uint8_t> extension;
    auto lookup = [&](std::uint64_t n) -> std::span<const std::uint8_t> {
        auto offset = CheckedMul(n, m_recordSize);
        extension.assign(static_cast<std::size_t>(m_recordSize), 0);
        if (!offset || streamer.ReadAt(bootstrapRuns, *offset, extension) != 0 || !ApplyRecordFixups(extension))
            return {};
        return extension;
    };
    record.SetDriveHandle(m_volume.get());
    (void)record.SetRecordInfo(m_volumeStartSector * m_bytesPerSector, static_cast<std::uint32_t>(m_recordSize),
                               m_bytesPerCluster);
    record.SetVolumeClusters(m_totalClusters);
    record.SetRecordLookup(lookup, 0);
    Status rc = record.Parse(record0.data(), record0.size(), true, true);
    record.SetRecordLookup(nullptr, 0);
    if (rc != 0) return rc;
    if (record.fileNameValue.name.compare(0, 4, "$MFT") != 0) return ERROR_BAD_DEVICE_CODE;
    if (!record.data.found || record.data.resident) return ERROR_INVALID_PARAMETER_CODE;
    // The MFT is never compressed: a flag saying so is damage, read as stored.
    record.data.compressed = false;
    return 0;
}

std::uint64_t CNTFSDrive::MftImageBytes(const CMFTRecord& record, Status& error) const {
    // The MFT is never sparse, so it can't be larger than the volume.
    const std::uint64_t claimedSize = record.data.dataSize;
    const std::uint64_t volumeBytes = m_totalClusters * m_bytesPerCluster;
    if (claimedSize < m_recordSize || (volumeBytes != 0 && claimedSize > volumeBytes) ||
        claimedSize > std::numeric_limits<std::size_t>::max() / 2) {
        log::Error(log::Format("The MFT's size (%llu bytes) does not fit the volume.", static_cast<unsigned long long>(claimedSize)));
        error = ERROR_INVALID_PARAMETER_CODE;
        return 0;
    }
    if (!record.data.complete)
        log::Error("The MFT continues in records that can't be found; only its first part is read.");
    // The image holds what the runs bring in and no more: a size claimed
    // beyond them would only cost memory and hold nothing but empty slots.
    std::uint64_t covered = 0;
    for (const DataRun& run : record.data.runs) {
        auto end = CheckedAdd(run.vcn, run.length);
        auto bytes = end ? CheckedMul(*end, m_bytesPerCluster) : std::nullopt;
        covered = std::max(covered, bytes.value_or(claimedSize));
    }
    const std::uint64_t imageSize = std::min(claimedSize, covered);
    if (imageSize < m_recordSize) {
        log::Error("The MFT's runs hold none of its records.");
        error = ERROR_FILE_CORRUPT_CODE;
        return 0;
    }
    error = 0;
    return imageSize;
}

Status CNTFSDrive::MakeMftImage(CMFTRecord& record, std::uint64_t imageSize) {
    // Whether the runs hold the whole image on the source, so that any
    // record can be read through them.
    bool located = imageSize == record.data.dataSize && record.data.complete && record.data.initializedSize >= imageSize;
    std::uint64_t position = 0;
    for (const DataRun& run : record.data.runs) {
        if (!located) break;
        const std::uint64_t start = run.vcn * m_bytesPerCluster;
        if (start >= imageSize) break;
        if (start != position) located = false;
        const std::uint64_t length = std::min(run.length * std::uint64_t{m_bytesPerCluster}, imageSize - start);
        if (!run.sparse) {
            auto range = ResolveRun(run, Geometry());
            if (!range || (m_volume->Size() != 0 && (range->offset > m_volume->Size() ||
                                                     length > m_volume->Size() - range->offset)))
                located = false;
        }
        position = start + length;
    }
    if (position != imageSize) located = false;

    DataStreamer streamer(m_volume.get(), Geometry());
    Status rc = 0;
    // On a source that is cheap to read again (an image file, whose pages
    // the system caches) the records stay where they are and are read as
    // needed: nothing to copy, no fresh memory to clear for a walk that
    // passes over each record once (on virtual machines that clearing alone
    // cost more than the whole walk), and a volume with millions of files
    // needs no memory the size of its MFT.
    if (located && m_volume->RereadIsCheap()) {
        if (m_progress) m_progress(Phase::LoadingMft, imageSize, imageSize);
        m_mft = MftInPlace(streamer, record.data.runs, m_recordSize, imageSize);
        return 0;
    }
    if (located) {
        MftProgressFn progress;
        if (m_progress) progress = [this](std::uint64_t done, std::uint64_t total) { m_progress(Phase::LoadingMft, done, total); };
        m_mft = LoadMftIntoMemory(streamer, record.data.runs, m_recordSize, imageSize, progress, rc);
    } else {
        if (m_progress) {
            streamer.SetProgressCallback([this](std::uint64_t done, std::uint64_t total) {
                m_progress(Phase::LoadingMft, done, total);
            });
        }
        streamer.SetKernelCopy(false);
        m_mft = StreamMftIntoMemory(streamer, record.data.Layout(), m_recordSize, imageSize, rc);
    }
    return m_mft ? 0 : rc;
}

Status CNTFSDrive::LoadMFT(std::uint64_t mftCluster) {
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    m_mft.reset();
    std::vector<std::uint8_t> record0;
    Status rc = ReadMftRecordZero(mftCluster, record0);
    if (rc != 0) return rc;
    CMFTRecord record;
    rc = LocateMft(record0, record);
    if (rc != 0) return rc;
    const std::uint64_t imageSize = MftImageBytes(record, rc);
    if (rc != 0) return rc;
    return MakeMftImage(record, imageSize);
}

void CNTFSDrive::LoadClusterBitmap() {
    m_bitmap = ClusterBitmap();
    if (m_totalClusters == 0 || m_mftOnly) return;
    std::vector<std::uint8_t> scratch, lookupScratch;
    RecordRead read = ReadRecord(kBitmapRecord, scratch);
    if (!read.Ok()) return;
    CMFTRecord record;
    SetupRecord(record, kBitmapRecord, lookupScratch);
    if (record.Parse(read.bytes.data(), read.bytes.size(), true, true) != 0 || !record.data.found) return;
    const std::uint64_t need = (m_totalClusters + 7) / 8;
    if (record.data.dataSize < need || need > kMaxBitmapBytes || !record.DataDamage().empty()) {
        log::Error("The volume's $Bitmap does not cover it; the files' states are unknown.");
        return;
    }
    std::vector<std::uint8_t> bits;
    try {
        bits.assign(static_cast<std::size_t>(need + 8), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    BufferSink sink(std::span<std::uint8_t>(bits.data(), static_cast<std::size_t>(need)));
    if (record.ExtractDataTo(sink, need) != 0) {
        log::Error("The volume's $Bitmap can't be read; the files' states are unknown.");
        return;
    }
    m_bitmap = ClusterBitmap(std::move(bits), m_totalClusters);
}

void CNTFSDrive::SetState(const CMFTRecord& record, FileDetail& detail) const {
    const DataStreamInfo& data = record.data;
    detail.damage.clear();
    if (m_mftOnly) {
        // No $Bitmap, so no state; what the records hold is all there is.
        detail.state = FileState::Unknown;
        detail.recoverable = DataElsewhere(record) ? 0 : 100;
        return;
    }
    if (!data.found || data.resident || data.dataSize == 0) {
        // Resident data lives in the record itself; a file without data has
        // nothing to lose.
        if (!data.found && !data.complete) {
            detail.damage = "The file's data lies in parts of the MFT that are damaged or can't be found.";
            detail.recoverable = 0;
            detail.state = m_bitmap.Loaded() ? FileState::Overwritten : FileState::Unknown;
            return;
        }
        detail.recoverable = 100;
        detail.state = FileState::Excellent;
        return;
    }
    detail.damage = record.DataDamage();
    const std::uint64_t bpc = m_bytesPerCluster;
    const std::uint64_t needed = data.dataSize / bpc + (data.dataSize % bpc != 0);
    if (!m_bitmap.Loaded()) {
        detail.state = FileState::Unknown;
        detail.recoverable = 0;
        return;
    }
    ClusterShare share = IntactClusters(m_bitmap, data.runs, needed);
    // Compressed data takes fewer clusters than its size: judge it by the
    // clusters its runs hold.
    if (data.compressed) {
        share = ClusterShare{};
        for (const DataRun& run : data.runs) {
            if (run.sparse) continue;
            share.total += run.length;
            share.intact += m_bitmap.FreeIn(run.lcn, run.length);
        }
        if (share.total == 0) share.total = share.intact = 1;
    }
    if (share.intact >= share.total) {
        detail.recoverable = 100;
        detail.state = FileState::Excellent;
    } else if (share.intact == 0) {
        detail.recoverable = 0;
        detail.state = FileState::Overwritten;
    } else {
        detail.recoverable = static_cast<std::uint8_t>(
            std::min<std::uint64_t>(99, static_cast<std::uint64_t>(static_cast<double>(share.intact) * 100.0 /
                                                                   static_cast<double>(share.total))));
        detail.state = FileState::PartlyOverwritten;
    }
}

Status CNTFSDrive::FillDetail(CMFTRecord& record, std::uint32_t recordNumber, std::span<const std::uint8_t> bytes,
                              FileDetail& detail, std::vector<std::uint8_t>& lookupScratch) {
    if (bytes.empty()) return ERROR_INVALID_PARAMETER_CODE;
    SetupRecord(record, recordNumber, lookupScratch);
    // Runs are decoded for the state. Besides MFT records, only an
    // attribute list too long for its record is read, and only when the
    // base record lacks what the listing shows.
    Status rc = record.Parse(bytes.data(), bytes.size(), true, true);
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
    detail.clusterCount = m_bytesPerCluster ? detail.fileSize / m_bytesPerCluster : 0;
    if (detail.clusterCount == 0) detail.clusterCount = 1;
    detail.deleted = !record.inUse;
    detail.parentReference = record.fileNameValue.parentReference;
    return 0;
}

Status CNTFSDrive::GetFileDetail(std::uint32_t recordNumber, FileDetail& detail) {
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    if (std::uint64_t{recordNumber} >= RecordCount()) return ERROR_NO_MORE_FILES_CODE;
    FileDetail result;
    std::vector<std::uint8_t> scratch, lookupScratch;
    CMFTRecord record;
    RecordRead read = ReadRecord(recordNumber, scratch);
    Status rc = read.state == RecordState::Unreadable ? read.error
                                                      : FillDetail(record, recordNumber, read.bytes, result, lookupScratch);
    if (rc != 0) {
        log::Message("ExtractFile failed");
        return rc;
    }
    SetState(record, result);
    detail = std::move(result);
    return 0;
}

Status CNTFSDrive::GetFileList(DeletedFileHashMap& map) {
    if (!m_initialized) {
        log::Error("Calling GetFileList for a drive that is not initialized.");
        return ERROR_INVALID_ACCESS_CODE;
    }
    const std::uint64_t count = std::min<std::uint64_t>(RecordCount(), std::uint64_t{1} << 32);
    m_skippedRecords = 0;
    m_unreadableRecords = 0;
    m_companions.clear();
    LoadClusterBitmap();

    WalkResult walk;
    const std::uint64_t first = std::min<std::uint64_t>(kFirstUserRecord, count);
    std::function<void(std::uint64_t, std::uint64_t)> progress;
    if (m_progress) progress = [this](std::uint64_t done, std::uint64_t total) { m_progress(Phase::ListingFiles, done, total); };
    // Folders below the first user record (the root, $Extend) count too.
    std::vector<FolderRecord> folders;
    {
        DeletedFileVisitor visitor(*this);
        BlockFinds system;
        DetailStore unused;
        std::vector<std::uint8_t> scratch;
        for (std::uint64_t n = 0; n < first; ++n) {
            RecordRead read = ReadRecord(n, scratch);
            if (!read.Ok()) continue;
            auto header = ParseRecordHeader(read.bytes);
            if (header && header->baseRecord == 0 && (header->flags & kRecordIsDirectory) && (header->flags & kRecordInUse))
                visitor.Visit(n, read.bytes, *header, system, unused);
        }
        folders = std::move(system.folders);
    }
    WalkMft(*m_mft, first, count, [this] { return std::make_unique<DeletedFileVisitor>(*this); }, m_details, progress,
            walk);
    m_skippedRecords = walk.skipped;
    m_unreadableRecords = walk.unreadable;
    // A source that fails for every record is not a volume without deleted
    // files.
    if (walk.walked != 0 && walk.unreadable == walk.walked) {
        log::Error(log::Format("ReadRaw returned error code %u .", walk.firstError));
        log::Error("None of the MFT's records could be read from the source.");
        return walk.firstError != 0 ? walk.firstError : ERROR_IO_DEVICE_CODE;
    }

    std::size_t found = 0;
    std::size_t folderCount = folders.size();
    for (const auto& block : walk.blocks) {
        found += block.files.size();
        folderCount += block.folders.size();
    }
    folders.reserve(folderCount);
    for (auto& block : walk.blocks) {
        std::move(block.folders.begin(), block.folders.end(), std::back_inserter(folders));
        std::move(block.companions.begin(), block.companions.end(), std::back_inserter(m_companions));
        block.folders.clear();
    }
    FolderPaths paths(std::move(folders));
    map.reserve(map.size() + found);
    for (const auto& block : walk.blocks) {
        for (FileDetail* d : block.files) {
            if (const std::string* folder = paths.Find(d->parentReference)) d->folder = *folder;
            map[d->recordNumber] = d;
        }
    }
    if (m_progress) m_progress(Phase::ListingFiles, count, count);
    log::Message("No more files to add to the list");
    if (m_skippedRecords != 0)
        log::Message(log::Format("Skipped %llu empty or damaged MFT records.", static_cast<unsigned long long>(m_skippedRecords)));
    if (walk.unreadable != 0 && m_mft->UnreadableAtLoad() == 0)
        log::Error(log::Format("%llu MFT records could not be read from the source; they are skipped.",
                               static_cast<unsigned long long>(walk.unreadable)));
    return 0;
}

Status CNTFSDrive::Read_File(std::uint32_t recordNumber, std::vector<std::uint8_t>& data, std::uint32_t& length) {
    if (!m_initialized) {
        log::Error("Calling Read_File for a drive that is not initialized.");
        return ERROR_INVALID_ACCESS_CODE;
    }
    if (std::uint64_t{recordNumber} >= RecordCount()) return ERROR_NO_MORE_FILES_CODE;
    std::vector<std::uint8_t> scratch, lookupScratch;
    CMFTRecord record;
    SetupRecord(record, recordNumber, lookupScratch);
    RecordRead read = ReadRecord(recordNumber, scratch);
    Status rc = read.state == RecordState::Unreadable ? read.error
                : !read.Ok()                          ? ERROR_INVALID_PARAMETER_CODE
                                                      : record.ExtractFile(read.bytes.data(), read.bytes.size(), false, nullptr);
    if (rc != 0) {
        log::Message("ExtractFile failed in Read_File");
        return rc;
    }
    length = static_cast<std::uint32_t>(record.dataLength);
    data = std::move(record.dataBuffer);
    data.resize(length);
    return 0;
}

Status CNTFSDrive::ReadFileHead(std::uint32_t recordNumber, std::size_t maxBytes, std::vector<std::uint8_t>& head,
                                std::uint64_t& fullSize, const std::string& stream) {
    head.clear();
    fullSize = 0;
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    if (std::uint64_t{recordNumber} >= RecordCount()) return ERROR_NO_MORE_FILES_CODE;
    std::vector<std::uint8_t> scratch, lookupScratch;
    RecordRead read = ReadRecord(recordNumber, scratch);
    if (read.state == RecordState::Unreadable) return read.error;
    if (!read.Ok()) return ERROR_INVALID_PARAMETER_CODE;
    CMFTRecord record;
    SetupRecord(record, recordNumber, lookupScratch);
    record.SetStreamName(stream);
    if (Status rc = record.Parse(read.bytes.data(), read.bytes.size(), true, true); rc != 0) return rc;
    if (!record.data.found) return record.data.complete && !record.attributesDamaged ? 0 : ERROR_FILE_CORRUPT_CODE;
    fullSize = record.data.dataSize;
    const std::uint64_t want = std::min<std::uint64_t>(maxBytes, record.data.dataSize);
    try {
        head.assign(static_cast<std::size_t>(want), 0);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    BufferSink sink(head);
    Status rc = record.ExtractDataTo(sink, want);
    // Runs that stop short of the whole file may still hold its head.
    if (rc == ERROR_FILE_CORRUPT_CODE && record.data.complete) {
        auto covered = record.data.runs.empty()
                           ? std::uint64_t{0}
                           : CheckedMul(record.data.runs.back().vcn + record.data.runs.back().length, m_bytesPerCluster)
                                 .value_or(0);
        if (covered >= want) rc = 0;
    }
    if (rc != 0) head.clear();
    return rc;
}

Status CNTFSDrive::RetreiveAndWriteFileToDestination(std::uint32_t recordNumber, const std::string& outputPath,
                                                      std::uint64_t* bytesWritten) {
    return Retrieve(recordNumber, {}, outputPath, bytesWritten);
}

Status CNTFSDrive::RetrieveStreamToDestination(std::uint32_t recordNumber, const std::string& stream,
                                               const std::string& outputPath, std::uint64_t* bytesWritten) {
    if (stream.empty()) return ERROR_INVALID_PARAMETER_CODE;
    return Retrieve(recordNumber, stream, outputPath, bytesWritten);
}

Status CNTFSDrive::Retrieve(std::uint32_t recordNumber, const std::string& stream, const std::string& outputPath,
                            std::uint64_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (!m_initialized) {
        log::Message(log::Format("Invalid Access during retrieving '%s'", outputPath.c_str()));
        return ERROR_INVALID_ACCESS_CODE;
    }
    if (std::uint64_t{recordNumber} >= RecordCount()) {
        log::Message("No more files");
        return ERROR_NO_MORE_FILES_CODE;
    }
    std::vector<std::uint8_t> scratch, lookupScratch;
    RecordRead read = ReadRecord(recordNumber, scratch);
    // A record that can't be read can't yield anything: say so before
    // creating a file. An unreadable one is the source's fault, not damage.
    if (!read.Ok()) {
        if (read.state == RecordState::Unreadable)
            log::Error(log::Format("MFT record %u could not be read from the source (error code %u).", recordNumber,
                                   read.error));
        log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
        return read.state == RecordState::Unreadable ? read.error : ERROR_INVALID_PARAMETER_CODE;
    }
    CMFTRecord record;
    SetupRecord(record, recordNumber, lookupScratch);
    record.SetStreamName(stream);
    // Sizes the clusters don't back are damage, found before any file is
    // made: a 1 TiB "file" over 40 KiB of clusters would fill a destination
    // that can't hold sparse files.
    const Status parsed = record.Parse(read.bytes.data(), read.bytes.size(), true, true);
    if (parsed == 0 && m_mftOnly && DataElsewhere(record)) {
        log::Error("The file's data is not in this source: an $MFT file holds only the records, and this "
                   "file's data lies in the volume's clusters.");
        log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
        return ERROR_FILE_OFFLINE_CODE;
    }
    if (Status rc = parsed; rc == 0 && record.data.found) {
        if (std::string damage = record.DataDamage(); !damage.empty()) {
            log::Error(damage);
            log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
            return ERROR_FILE_CORRUPT_CODE;
        }
    } else if (rc == 0 && !stream.empty()) {
        log::Error(log::Format("The file has no stream named '%s'.", stream.c_str()));
        return ERROR_FILE_NOT_FOUND_CODE;
    }
    Status rc = 0;
    std::unique_ptr<platform::OutputFile> file;
    if (outputPath.size() > platform::MaxPathBytes()) {
        rc = ERROR_FILENAME_EXCED_RANGE_CODE;
    } else {
        file = platform::CreateNewFile(outputPath, rc);
    }
    if (!file) {
        log::Error(log::Format("Unable to open file \"%s\" for write.", outputPath.c_str()));
        return rc;
    }
    log::Message(log::Format("Extracting file '%s'.", outputPath.c_str()));
    if (m_progress) {
        record.SetProgressCallback([this](std::uint64_t done, std::uint64_t total) {
            m_progress(Phase::Retrieving, done, total);
        });
    }
    rc = record.ExtractFile(read.bytes.data(), read.bytes.size(), false, file.get());
    if (rc == 0) {
        // The times it had on the volume, not the time of the rescue. A
        // destination that can't take them still has the file's bytes.
        const StandardInformation& si = record.standardInfo;
        if (Status timesRc = file->SetTimes(si.creationTime, si.modificationTime, si.accessTime); timesRc != 0)
            log::Error(log::Format("The file's times could not be set (error code %u).", timesRc));
    }
    Status closeRc = file->Close();
    if (rc == 0) rc = closeRc;
    if (bytesWritten) *bytesWritten = record.dataLength;
    if (rc == 0) {
        log::Message("Extracted a file.");
        return 0;
    }
    log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
    return rc;
}

}  // namespace kalvero
