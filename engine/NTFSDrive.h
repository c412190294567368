// The engine's handle on one NTFS volume: boot sector and geometry, the MFT
// image, enumeration of deleted files and their retrieval.
#pragma once

#include "ErrorCodes.h"
#include "FileDetail.h"
#include "Platform.h"

#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kalvero {

struct BootSectorInfo;

class CNTFSDrive {
public:
    // Called with work done and work total while a long operation runs; what
    // is counted depends on the phase.
    enum class Phase { LoadingMft, ListingFiles, Retrieving };
    using ProgressFn = std::function<void(Phase phase, std::uint64_t done, std::uint64_t total)>;
    // Called (on the calling thread) when the source can't be opened, with the
    // text and caption the user should see.
    using NotifyFn = std::function<void(const std::string& text, const std::string& caption)>;

    CNTFSDrive();
    virtual ~CNTFSDrive();
    CNTFSDrive(const CNTFSDrive&) = delete;
    CNTFSDrive& operator=(const CNTFSDrive&) = delete;

    // Opens `source` (a block device or an image file) read-only, checks the
    // boot sector and loads the MFT.
    Status ReadVolume(const std::string& source);
    // The same on a source that is already open (tests, fuzzing).
    Status ReadVolume(std::unique_ptr<platform::VolumeSource> source);

    Status LoadMFT(std::uint64_t mftCluster);
    Status GetFileDetail(std::uint32_t recordNumber, FileDetail& detail);
    Status GetFileList(DeletedFileHashMap& map);
    Status Read_File(std::uint32_t recordNumber, std::vector<std::uint8_t>& data, std::uint32_t& length);
    Status RetreiveAndWriteFileToDestination(std::uint32_t recordNumber, const std::string& outputPath,
                                             std::uint64_t* bytesWritten = nullptr);

    void SetProgressCallback(ProgressFn fn) { m_progress = std::move(fn); }
    void SetNotifyCallback(NotifyFn fn) { m_notify = std::move(fn); }

    bool IsInitialized() const { return m_initialized; }
    std::uint32_t BytesPerCluster() const { return m_bytesPerCluster; }
    std::uint32_t BytesPerSector() const { return m_bytesPerSector; }
    std::uint64_t RecordSize() const { return m_recordSize; }
    std::uint64_t MftImageSize() const { return m_mftImageSize; }
    std::uint64_t RecordCount() const { return m_recordSize ? m_mftImageSize / m_recordSize : 0; }
    // Record slots the last GetFileList skipped because they were empty or damaged.
    std::uint64_t SkippedRecords() const { return m_skippedRecords; }
    // Identity of the open source (see platform::VolumeSource::Identity).
    std::string SourceIdentity() const;
    // Record `recordNumber` with its fixups applied (in `scratch` when the
    // image is a view of the source); empty when the number is beyond the
    // image or the slot is damaged.
    std::span<const std::uint8_t> RecordBytes(std::uint64_t recordNumber, std::vector<std::uint8_t>& scratch) const;

private:
    Status FillDetail(class CMFTRecord& record, std::uint32_t recordNumber, std::span<const std::uint8_t> bytes,
                      FileDetail& detail);
    const std::uint8_t* Image() const { return m_mftView ? m_mftView.data() : m_mftImage.get(); }
    void SetupRecord(class CMFTRecord& record, std::uint64_t recordNumber) const;
    void Reset();

    std::unique_ptr<platform::VolumeSource> m_volume;
    std::uint64_t m_volumeStartSector = 0;
    bool m_initialized = false;
    std::uint32_t m_bytesPerCluster = 0;
    std::uint32_t m_bytesPerSector = 0;
    std::uint64_t m_totalClusters = 0;
    // The MFT image: read into a buffer and fixed up record by record, or a
    // view of the source's own pages, whose records are fixed up on a copy
    // when one is used.
    platform::LargeBuffer m_mftImage;
    platform::SourceView m_mftView;
    std::uint64_t m_mftImageSize = 0;
    std::vector<bool> m_damaged;          // per record slot of a read image: no FILE, failed fixup
    mutable std::vector<std::uint8_t> m_lookupScratch;
    std::uint64_t m_recordSize = 0;
    std::uint64_t m_skippedRecords = 0;
    // Every FileDetail ever handed out, in chunks so that pointers stay valid
    // and a scan of a large volume costs few allocations.
    std::vector<std::unique_ptr<FileDetail[]>> m_detailChunks;
    std::size_t m_detailsInLastChunk = 0;
    FileDetail* KeepDetail(FileDetail&& detail);
    ProgressFn m_progress;
    NotifyFn m_notify;
};

}  // namespace kalvero
