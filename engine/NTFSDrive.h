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
    // Record `recordNumber` with its fixups applied (in `scratch` when it is
    // read from the source); empty when the number is beyond the image or
    // the slot is damaged.
    std::span<const std::uint8_t> RecordBytes(std::uint64_t recordNumber, std::vector<std::uint8_t>& scratch) const;

private:
    // Keeps every FileDetail ever handed out, in chunks so that pointers
    // stay valid and a scan of a large volume costs few allocations.
    class DetailStore {
    public:
        DetailStore() = default;
        DetailStore(const DetailStore&) = delete;
        DetailStore& operator=(const DetailStore&) = delete;
        ~DetailStore();
        FileDetail* Keep(FileDetail&& detail);
        // Takes over `other`'s details; their pointers stay valid.
        void Adopt(DetailStore&& other);

    private:
        struct Chunk {
            platform::LargeBuffer memory;
            std::size_t used = 0;   // details constructed in it
        };
        std::vector<Chunk> m_chunks;
    };
    // One thread's share of the walk over the MFT.
    struct Walker;
    struct WalkPlan;
    void WalkRecords(WalkPlan& plan, Walker& walker, bool reportProgress);
    void WalkBlock(std::uint64_t first, std::uint64_t end, Walker& walker, std::vector<FileDetail*>& kept);

    Status FillDetail(class CMFTRecord& record, std::uint32_t recordNumber, std::span<const std::uint8_t> bytes,
                      FileDetail& detail, std::vector<std::uint8_t>& lookupScratch);
    void SetupRecord(class CMFTRecord& record, std::uint64_t recordNumber,
                     std::vector<std::uint8_t>& lookupScratch) const;
    // Bytes of the MFT image from `offset` on, read from the source through
    // the MFT's runs (holes read as zeros).
    Status ReadImage(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Reads the whole MFT image through m_mftExtents into `image`.
    Status ReadMftTolerantly(std::span<std::uint8_t> image);
    // ReadImage of `piece`, record by record where the whole won't come;
    // unreadable records are zeroed and counted, the first code kept.
    std::uint64_t ReadImageTolerantly(std::uint64_t offset, std::span<std::uint8_t> piece, Status& firstError) const;
    void Reset();

    std::unique_ptr<platform::VolumeSource> m_volume;
    std::uint64_t m_volumeStartSector = 0;
    bool m_initialized = false;
    std::uint32_t m_bytesPerCluster = 0;
    std::uint32_t m_bytesPerSector = 0;
    std::uint64_t m_totalClusters = 0;
    // The MFT image: read into a buffer and fixed up record by record, or,
    // on a source that is cheap to read again, left where it is and read
    // through its runs (m_mftExtents) when records are needed.
    platform::LargeBuffer m_mftImage;
    struct MftExtent {
        std::uint64_t imageOffset = 0;
        std::uint64_t sourceOffset = 0;
        std::uint64_t length = 0;
        bool hole = false;
    };
    std::vector<MftExtent> m_mftExtents;
    bool m_mftInPlace = false;
    std::uint64_t m_mftImageSize = 0;
    std::vector<bool> m_damaged;          // per record slot of a read image: no FILE, failed fixup
    std::uint64_t m_recordSize = 0;
    std::uint64_t m_skippedRecords = 0;
    DetailStore m_details;
    ProgressFn m_progress;
    NotifyFn m_notify;
};

}  // namespace kalvero
