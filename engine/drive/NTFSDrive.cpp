/*
 * Reads an NTFS volume, or a bare $MFT file, and answers per-record requests: a file's details,
 * the listing of deleted files, a file's head or whole data, and writing a file out with its
 * times. Geometry comes from the boot sector, from geometry found while opening, or from the
 * backup boot sector. The MFT is then loaded, through $MFTMirr when record 0 is damaged. Every
 * record operation goes through a VolumeRecords from Records(), or from RecordsOfNoMft for loose
 * record bytes. Each entry point checks m_initialized and the record number, and Reset clears the
 * loaded state after a failed load.
 */
#include "drive/NTFSDrive.h"

#include "core/CheckedMath.h"
#include "core/Log.h"
#include "mft/DataStream.h"
#include "mft/DeletedFiles.h"
#include "mft/FileStates.h"
#include "mft/MFTRecord.h"
#include "mft/MftLoad.h"
#include "ntfs/BootSector.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"

#include <algorithm>
#include <memory>
#include <new>

namespace kalvero {

namespace {

// The clusters of a volume whose $MFT is all the source holds: there are
// none, and every read of one says so.
class NoClusters : public platform::VolumeSource {
public:
    // got is 0 and an error is returned, so reading data that lies in clusters fails instead of
    // yielding zeros.
    Status ReadAt(std::uint64_t, std::span<std::uint8_t>, std::size_t& got) override {
        got = 0;
        return ERROR_FILE_OFFLINE_CODE;
    }
    std::uint64_t Size() const override { return 0; }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "no clusters"; }
};

// Said of every file whose retrieval was tried and failed.
Status Failed(const std::string& outputPath, Status rc) {
    // Passes rc through, so a caller can log and return in one step.
    log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
    return rc;
}

}  // namespace

CNTFSDrive::CNTFSDrive() = default;
CNTFSDrive::~CNTFSDrive() = default;

// Empty when no source is open.
std::string CNTFSDrive::SourceIdentity() const { return m_volume ? m_volume->Identity() : std::string(); }

void CNTFSDrive::Reset() {
    // m_volume is left as it is; callers that must drop it reset it themselves. With m_initialized
    // false, every entry point refuses until a load succeeds.
    m_initialized = false;
    m_mftOnly = false;
    m_mft.reset();
    m_bitmap = ClusterBitmap();
    m_companions.clear();
}

// The source is the volume itself (a partition is a window of its disk), so
// the volume starts at its first byte.
VolumeGeometry CNTFSDrive::Geometry() const { return {0, m_bytesPerCluster, m_totalClusters}; }

VolumeRecords CNTFSDrive::Records() const {
    // m_mft may be null after a failed load; RecordsOfNoMft passes null on purpose, for record
    // bytes read outside the MFT.
    return {m_mft.get(), ClusterSource(), Geometry(), m_recordSize};
}

VolumeRecords CNTFSDrive::RecordsOfNoMft(std::uint64_t recordSize) const {
    return {nullptr, ClusterSource(), Geometry(), recordSize};
}

MftProgressFn CNTFSDrive::LoadProgress() const {
    // Empty when no progress callback is set; the lambda captures this, so it must not outlive the
    // drive.
    if (!m_progress) return {};
    return [this](std::uint64_t done, std::uint64_t total) { m_progress(Phase::LoadingMft, done, total); };
}

RecordRead CNTFSDrive::ReadRecord(std::uint64_t recordNumber, std::vector<std::uint8_t>& scratch) const {
    return Records().Read(recordNumber, scratch);
}

std::span<const std::uint8_t> CNTFSDrive::RecordBytes(std::uint64_t recordNumber,
                                                      std::vector<std::uint8_t>& scratch) const {
    return ReadRecord(recordNumber, scratch).bytes;
}

Status CNTFSDrive::ReadVolume(const std::string& source) {
    Status error = 0;
    auto volume = OpenSource(source, m_source, error, BootSearch::Records);
    if (!volume) {
        // Whatever the earlier volume was, its image must not be used with
        // another source.
        m_volume.reset();
        Reset();
        // A non-empty m_source.found means a source was opened but held no readable NTFS volume:
        // its own error is returned. Otherwise the open failed, and the user is told to check
        // access.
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
    // The same as the path overload, starting at offset 0 and without the user notice.
    auto volume = OpenSource(std::move(source), 0, m_source, error, BootSearch::Records);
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

// In $MFT-file mode, every cluster read goes to NoClusters and fails.
platform::VolumeSource* CNTFSDrive::ClusterSource() const { return m_mftOnly ? m_noClusters.get() : m_volume.get(); }

Status CNTFSDrive::CheckSource() const {
    if (!m_volume) return ERROR_INVALID_ACCESS_CODE;
    // Reads the first sector (at least 512 bytes) to test that the source still answers.
    std::vector<std::uint8_t> sector(std::max<std::uint32_t>(m_volume->SectorSize(), 512));
    return platform::ReadExactly(*m_volume, 0, sector);
}

Status CNTFSDrive::ReadMftFile() {
    const MftFileInfo& info = m_source.mft;
    // Both counts must be nonzero. On any failure, Reset clears m_mftOnly and m_initialized again.
    if (info.recordSize == 0 || info.recordCount == 0) return ERROR_INVALID_PARAMETER_CODE;
    m_mftOnly = true;
    m_noClusters = std::make_unique<NoClusters>();
    m_bytesPerSector = 512;
    m_recordSize = info.recordSize;
    // Only the listing's cluster counts use it: nothing is read by cluster.
    m_bytesPerCluster = info.bytesPerCluster != 0 ? info.bytesPerCluster : 4096;
    // With zero clusters, LoadClusterBitmap loads nothing for this source.
    m_totalClusters = 0;
    m_initialized = true;
    Status rc = 0;
    m_mft = LoadMftFile(*m_volume, info.recordSize, info.recordCount, LoadProgress(), rc);
    if (!m_mft) {
        Reset();
        // A load that returns no MFT but a zero code is still reported as a failure.
        return rc != 0 ? rc : ERROR_INVALID_PARAMETER_CODE;
    }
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

    BootSectorInfo info;
    Status rc = 0;
    if (m_source.geometry) {
        info = *m_source.geometry;
        log::Error("The volume's boot sector is damaged; " + BootOriginText(m_source.boot) + " was used.");
    } else if (rc = ReadBootSector(info); rc != 0) {
        return rc;
    }
    rc = LoadVolume(info);
    // The backup is tried only when the primary sector was used, and only if it differs in one of
    // the four fields that place the MFT: an identical copy would fail the same way.
    if (rc != 0 && !m_source.geometry) {
        // A boot sector that reads as sound but leads to no MFT (its numbers
        // damaged, not its signature): the copy at the volume's end may
        // still lead to it.
        const auto backup = FindBackupBootSector(*m_volume, 0, m_volume->Size());
        if (backup && (backup->mftCluster != info.mftCluster || backup->mftMirrorCluster != info.mftMirrorCluster ||
                       backup->bytesPerCluster != info.bytesPerCluster || backup->recordSize != info.recordSize) &&
            LoadVolume(*backup) == 0) {
            // m_source records the backup, so later callers see which boot sector the geometry
            // came from.
            m_source.boot = BootOrigin::Backup;
            m_source.geometry = *backup;
            log::Error("The boot sector leads to no MFT; " + BootOriginText(BootOrigin::Backup) + " was used.");
            rc = 0;
        }
    }
    // The source stays open; only the loaded state is dropped.
    if (rc != 0) {
        log::Error("Loading of MFT failed");
        Reset();
        return rc;
    }
    return 0;
}

Status CNTFSDrive::ReadBootSector(BootSectorInfo& info) {
    std::uint8_t boot[kBootSectorSize] = {};
    Status rc = platform::ReadExactly(*m_volume, 0, boot);
    if (rc != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", rc));
        return rc;
    }
    char oem[5] = {};
    // OEM ID bytes 3 to 6, with unprintable bytes shown as '?' to keep the log readable.
    for (int i = 0; i < 4; ++i) oem[i] = (boot[3 + i] >= 0x20 && boot[3 + i] < 0x7F) ? static_cast<char>(boot[3 + i]) : '?';
    log::Message(log::Format("ntfsBS.chOemID: '%s'", oem));
    if (!HasNtfsSignature(boot)) {
        log::Message("Not realy a NTFS drive");
        return ERROR_INVALID_DRIVE_CODE;
    }
    rc = ParseBootSector(boot, info);
    if (rc != 0) log::Message("The boot sector's volume geometry is invalid.");
    return rc;
}

Status CNTFSDrive::LoadVolume(const BootSectorInfo& info) {
    // The source's sector size wins; the boot sector's is used only when the source reports 0.
    m_bytesPerSector = m_volume->SectorSize() ? m_volume->SectorSize() : info.bytesPerSector;
    m_bytesPerCluster = info.bytesPerCluster;
    m_recordSize = info.recordSize;
    m_totalClusters = info.totalClusters;
    // Set before LoadMFT, which refuses to run otherwise.
    m_initialized = true;

    // The mirror is tried only for these two codes and only when it lies at another cluster; any
    // other error is returned as it is.
    Status rc = LoadMFT(info.mftCluster);
    // A damaged first MFT record hides the whole MFT; $MFTMirr holds a copy
    // of it, with the same runs.
    if ((rc == ERROR_INVALID_PARAMETER_CODE || rc == ERROR_BAD_DEVICE_CODE) && info.mftMirrorCluster != info.mftCluster &&
        LoadMFT(info.mftMirrorCluster) == 0) {
        log::Error("The MFT's first record is damaged; its copy in $MFTMirr was used.");
        rc = 0;
    }
    return rc;
}

Status CNTFSDrive::LoadMFT(std::uint64_t mftCluster) {
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    // LoadMft fills m_mft.
    return LoadMft(*m_volume, Geometry(), m_recordSize, mftCluster, LoadProgress(), m_mft);
}

void CNTFSDrive::LoadClusterBitmap() {
    m_bitmap = ClusterBitmap();
    // An $MFT-only source, or one with no clusters, keeps a default-constructed bitmap.
    if (m_totalClusters == 0 || m_mftOnly) return;
    m_bitmap = kalvero::LoadClusterBitmap(Records(), m_totalClusters);
}

Status CNTFSDrive::GetFileDetail(std::uint32_t recordNumber, FileDetail& detail) {
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    if (std::uint64_t{recordNumber} >= RecordCount()) return ERROR_NO_MORE_FILES_CODE;
    FileDetail result;
    std::vector<std::uint8_t> scratch, lookupScratch;
    CMFTRecord record;
    const VolumeRecords records = Records();
    RecordRead read = records.Read(recordNumber, scratch);
    // An unreadable record returns the source's error; a damaged one goes to FillDetail, which
    // decides.
    Status rc = read.state == RecordState::Unreadable
                    ? read.error
                    : FillDetail(record, records, recordNumber, read.bytes, result, lookupScratch);
    if (rc != 0) {
        log::Message("ExtractFile failed");
        return rc;
    }
    // m_bitmap is whatever the last GetFileList loaded, and default-constructed before that.
    JudgeState(record, m_bitmap, m_bytesPerCluster, m_mftOnly, result);
    // detail changes only on success.
    detail = std::move(result);
    return 0;
}

Status CNTFSDrive::GetFileList(DeletedFileHashMap& map) {
    if (!m_initialized) {
        log::Error("Calling GetFileList for a drive that is not initialized.");
        return ERROR_INVALID_ACCESS_CODE;
    }
    // Capped at 2^32 records, so every listed number fits the uint32_t the per-record calls take.
    const std::uint64_t count = std::min<std::uint64_t>(RecordCount(), std::uint64_t{1} << 32);
    // Counters, companions and bitmap are rebuilt on each call, so they describe this listing
    // only.
    m_skippedRecords = 0;
    m_unreadableRecords = 0;
    m_partlyUnreadableRecords = 0;
    m_companions.clear();
    LoadClusterBitmap();

    MftProgressFn progress;
    if (m_progress) progress = [this](std::uint64_t done, std::uint64_t total) { m_progress(Phase::ListingFiles, done, total); };
    const ListingContext context{Records(), &m_bitmap, m_mftOnly, m_listStreams};
    WalkResult walk;
    const Status listed = ListDeletedFiles(context, count, m_details, progress, map, m_companions, walk);
    // Counters are copied before the status is checked, so they hold even when listing fails.
    m_skippedRecords = walk.skipped;
    m_unreadableRecords = walk.unreadable;
    m_partlyUnreadableRecords = walk.partsUnreadable;
    if (listed == ERROR_NOT_ENOUGH_MEMORY_CODE) {
        log::Error("There is not enough memory to list the volume's deleted files.");
        return listed;
    }
    // A source that fails for every record is not a volume without deleted
    // files.
    if (listed != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", walk.firstError));
        log::Error("None of the MFT's records could be read from the source.");
        return listed;
    }
    // A final tick reports the work as done.
    if (m_progress) m_progress(Phase::ListingFiles, count, count);
    log::Message("No more files to add to the list");
    if (m_skippedRecords != 0)
        log::Message(log::Format("Skipped %llu empty or damaged MFT records.", static_cast<unsigned long long>(m_skippedRecords)));
    // Logged only when the MFT's load counted no unreadable records.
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
    // Precedence of errors: setup, then an unreadable record, then a damaged one, then the
    // extraction into memory (no output file).
    const Status setup = Records().Setup(record, recordNumber, lookupScratch);
    RecordRead read = ReadRecord(recordNumber, scratch);
    Status rc = setup != 0                            ? setup
                : read.state == RecordState::Unreadable ? read.error
                : !read.Ok()                          ? ERROR_INVALID_PARAMETER_CODE
                                                      : record.ExtractFile(read.bytes.data(), read.bytes.size(), false, nullptr);
    if (rc != 0) {
        log::Message("ExtractFile failed in Read_File");
        return rc;
    }
    length = static_cast<std::uint32_t>(record.dataLength);
    data = std::move(record.dataBuffer);
    // The buffer is trimmed to the reported length.
    data.resize(length);
    return 0;
}

Status CNTFSDrive::ReadFileHead(std::uint32_t recordNumber, std::size_t maxBytes, std::vector<std::uint8_t>& head,
                                std::uint64_t& fullSize, const std::string& stream) {
    // Cleared first, so every failing return leaves both empty.
    head.clear();
    fullSize = 0;
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    if (std::uint64_t{recordNumber} >= RecordCount()) return ERROR_NO_MORE_FILES_CODE;
    std::vector<std::uint8_t> scratch;
    RecordRead read = ReadRecord(recordNumber, scratch);
    if (read.state == RecordState::Unreadable) return read.error;
    if (!read.Ok()) return ERROR_INVALID_PARAMETER_CODE;
    return HeadOf(read.bytes, Records(), recordNumber, stream, maxBytes, head, fullSize);
}

Status CNTFSDrive::ReadRecordHead(std::span<const std::uint8_t> record, std::size_t maxBytes,
                                  std::vector<std::uint8_t>& head, std::uint64_t& fullSize) {
    head.clear();
    fullSize = 0;
    // A loose record's data lies in clusters, which an $MFT-only source lacks; record number 0 and
    // the main stream are used.
    if (!m_initialized || m_mftOnly) return ERROR_INVALID_ACCESS_CODE;
    return HeadOf(record, RecordsOfNoMft(record.size()), 0, {}, maxBytes, head, fullSize);
}

Status CNTFSDrive::HeadOf(std::span<const std::uint8_t> bytes, const VolumeRecords& records,
                          std::uint64_t recordNumber, const std::string& stream, std::size_t maxBytes,
                          std::vector<std::uint8_t>& head, std::uint64_t& fullSize) {
    std::vector<std::uint8_t> lookupScratch;
    CMFTRecord record;
    if (Status rc = records.Setup(record, recordNumber, lookupScratch); rc != 0) return rc;
    record.SetStreamName(stream);
    if (Status rc = record.Parse(bytes.data(), bytes.size(), ParseDepth::Data); rc != 0) return rc;
    // No data attribute: success with an empty head if the record parsed complete and undamaged,
    // corrupt otherwise.
    if (!record.data.found) return record.data.complete && !record.attributesDamaged ? 0 : ERROR_FILE_CORRUPT_CODE;
    fullSize = record.data.dataSize;
    // For example, 4096 bytes asked of a 1 MiB file reads 4096.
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
        // Runs of 3 clusters at 4096 bytes cover 12288, enough for a 4096-byte head even if the
        // whole file can't be read.
        if (CoveredBytes(record.data.runs, m_bytesPerCluster).value_or(0) >= want) rc = 0;
    }
    // A failed head is never returned in part.
    if (rc != 0) head.clear();
    return rc;
}

Status CNTFSDrive::RetreiveAndWriteFileToDestination(std::uint32_t recordNumber, const std::string& outputPath,
                                                      std::uint64_t* bytesWritten) {
    return Retrieve(recordNumber, {}, outputPath, bytesWritten);
}

Status CNTFSDrive::RetrieveStreamToDestination(std::uint32_t recordNumber, const std::string& stream,
                                               const std::string& outputPath, std::uint64_t* bytesWritten) {
    // An empty stream name means the main data in Retrieve, so it is refused here.
    if (stream.empty()) return ERROR_INVALID_PARAMETER_CODE;
    return Retrieve(recordNumber, stream, outputPath, bytesWritten);
}

Status CNTFSDrive::Retrieve(std::uint32_t recordNumber, const std::string& stream, const std::string& outputPath,
                            std::uint64_t* bytesWritten) {
    // Zeroed first, so every early return reports nothing written.
    if (bytesWritten) *bytesWritten = 0;
    if (!m_initialized) {
        log::Message(log::Format("Invalid Access during retrieving '%s'", outputPath.c_str()));
        return ERROR_INVALID_ACCESS_CODE;
    }
    if (std::uint64_t{recordNumber} >= RecordCount()) {
        log::Message("No more files");
        return ERROR_NO_MORE_FILES_CODE;
    }
    std::vector<std::uint8_t> scratch;
    RecordRead read = ReadRecord(recordNumber, scratch);
    // A record that can't be read can't yield anything: say so before
    // creating a file. An unreadable one is the source's fault, not damage.
    if (!read.Ok()) {
        if (read.state == RecordState::Unreadable)
            log::Error(log::Format("MFT record %u could not be read from the source (error code %u).", recordNumber,
                                   read.error));
        // Damage that isn't a read failure is reported as ERROR_INVALID_PARAMETER_CODE.
        return Failed(outputPath, read.state == RecordState::Unreadable ? read.error : ERROR_INVALID_PARAMETER_CODE);
    }
    return WriteOut(read.bytes, Records(), recordNumber, stream, outputPath, bytesWritten);
}

Status CNTFSDrive::RetrieveRecord(std::span<const std::uint8_t> record, const std::string& outputPath,
                                  std::uint64_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (!m_initialized || m_mftOnly) {
        log::Message(log::Format("Invalid Access during retrieving '%s'", outputPath.c_str()));
        return ERROR_INVALID_ACCESS_CODE;
    }
    // Loose record bytes, numbered 0, with the main stream.
    return WriteOut(record, RecordsOfNoMft(record.size()), 0, {}, outputPath, bytesWritten);
}

Status CNTFSDrive::WriteOut(std::span<const std::uint8_t> bytes, const VolumeRecords& records,
                            std::uint64_t recordNumber, const std::string& stream, const std::string& outputPath,
                            std::uint64_t* bytesWritten) {
    // Steps: set up the record, pick the stream, parse to data depth, and refuse data the source
    // lacks or damage. Only then are the file created, the data extracted, the times set and the
    // file closed.
    std::vector<std::uint8_t> lookupScratch;
    CMFTRecord record;
    if (Status rc = records.Setup(record, recordNumber, lookupScratch); rc != 0) return Failed(outputPath, rc);
    record.SetStreamName(stream);
    // Sizes the clusters don't back are damage, found before any file is
    // made: a 1 TiB "file" over 40 KiB of clusters would fill a destination
    // that can't hold sparse files.
    const Status parsed = record.Parse(bytes.data(), bytes.size(), ParseDepth::Data);
    // In $MFT-file mode, a record whose data lies in clusters is refused before any file exists.
    if (parsed == 0 && m_mftOnly && DataElsewhere(record)) {
        log::Error("The file's data is not in this source: an $MFT file holds only the records, and this "
                   "file's data lies in the volume's clusters.");
        return Failed(outputPath, ERROR_FILE_OFFLINE_CODE);
    }
    if (Status rc = parsed; rc == 0 && record.data.found) {
        if (std::string damage = record.DataDamage(); !damage.empty()) {
            log::Error(damage);
            return Failed(outputPath, ERROR_FILE_CORRUPT_CODE);
        }
    } else if (rc == 0 && !stream.empty()) {
        log::Error(log::Format("The file has no stream named '%s'.", stream.c_str()));
        return ERROR_FILE_NOT_FOUND_CODE;
    }
    Status rc = 0;
    std::unique_ptr<platform::OutputFile> file;
    // An over-long path is refused with ERROR_FILENAME_EXCED_RANGE_CODE without trying to create
    // it.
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
        // The callback captures this and lives as long as record.
        record.SetProgressCallback([this](std::uint64_t done, std::uint64_t total) {
            m_progress(Phase::Retrieving, done, total);
        });
    }
    // The same bytes are parsed again and their data written into file.
    rc = record.ExtractFile(bytes.data(), bytes.size(), false, file.get());
    if (rc == 0) {
        // The times it had on the volume, not the time of the rescue. A
        // destination that can't take them still has the file's bytes.
        const StandardInformation& si = record.standardInfo;
        if (Status timesRc = file->SetTimes(si.creationTime, si.modificationTime, si.accessTime); timesRc != 0)
            log::Error(log::Format("The file's times could not be set (error code %u).", timesRc));
    }
    // Close always runs; its error only replaces a success, so an extraction error stays the one
    // reported.
    Status closeRc = file->Close();
    if (rc == 0) rc = closeRc;
    // Set from dataLength even when the rescue failed.
    if (bytesWritten) *bytesWritten = record.dataLength;
    if (rc == 0) {
        log::Message("Extracted a file.");
        return 0;
    }
    return Failed(outputPath, rc);
}

}  // namespace kalvero
