// The engine's handle on one NTFS volume: it opens the source, checks the
// boot sector, has the MFT loaded, and lists and retrieves deleted files,
// leaving the work of each step to source/ and mft/.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/ClusterBitmap.h"
#include "mft/FileDetail.h"
#include "mft/MftImage.h"
#include "mft/MftWalk.h"
#include "mft/RecordRead.h"
#include "mft/VolumeRecords.h"
#include "platform/PlatformDevice.h"
#include "source/SourceOpen.h"

#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kalvero {

// The public operations keep the names the design gives them, spelling
// included (`Read_File`, `RetreiveAndWriteFileToDestination`), on purpose:
// the front ends and the design speak of them so.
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

    // Opens `source` read-only (a block device, an image file, a disk or a
    // disk image with a partition table, an image in a container format,
    // an $MFT file: see OpenSource), checks the boot sector and loads the
    // MFT. A source refused for what it holds says what that was in
    // Source().found.
    [[nodiscard]] Status ReadVolume(const std::string& source);
    // The same on a source that is already open (tests, fuzzing).
    [[nodiscard]] Status ReadVolume(std::unique_ptr<platform::VolumeSource> source);

    [[nodiscard]] Status LoadMFT(std::uint64_t mftCluster);
    [[nodiscard]] Status GetFileDetail(std::uint32_t recordNumber, FileDetail& detail);
    [[nodiscard]] Status GetFileList(DeletedFileHashMap& map);
    [[nodiscard]] Status Read_File(std::uint32_t recordNumber, std::vector<std::uint8_t>& data, std::uint32_t& length);
    [[nodiscard]] Status RetreiveAndWriteFileToDestination(std::uint32_t recordNumber, const std::string& outputPath,
                                                           std::uint64_t* bytesWritten = nullptr);
    // The same for one alternate data stream of the file (`stream` is its
    // name, as FileDetail::streams lists it).
    [[nodiscard]] Status RetrieveStreamToDestination(std::uint32_t recordNumber, const std::string& stream,
                                                     const std::string& outputPath,
                                                     std::uint64_t* bytesWritten = nullptr);
    // The first `maxBytes` bytes of the file's data (decompressed, holes and
    // bytes past the initialized size as zeros) into `head`, for a preview
    // or a small file read whole; `fullSize` gets the data's real size.
    // Reads no more from the source than those bytes need.
    [[nodiscard]] Status ReadFileHead(std::uint32_t recordNumber, std::size_t maxBytes, std::vector<std::uint8_t>& head,
                                      std::uint64_t& fullSize, const std::string& stream = {});

    // The same two for a record that is not one of the MFT's (a record left
    // over from an older MFT, found elsewhere on the volume), given with its
    // fixups applied. The extension records it names were the old MFT's and
    // are not looked for.
    [[nodiscard]] Status RetrieveRecord(std::span<const std::uint8_t> record, const std::string& outputPath,
                                        std::uint64_t* bytesWritten = nullptr);
    [[nodiscard]] Status ReadRecordHead(std::span<const std::uint8_t> record, std::size_t maxBytes,
                                        std::vector<std::uint8_t>& head, std::uint64_t& fullSize);

    // Reads the source's first sector again: fails once the source has gone
    // (a drive unplugged), where a bad sector elsewhere does not.
    [[nodiscard]] Status CheckSource() const;

    void SetProgressCallback(ProgressFn fn) { m_progress = std::move(fn); }
    void SetNotifyCallback(NotifyFn fn) { m_notify = std::move(fn); }
    // Whether GetFileList also lists each deleted file's alternate data
    // streams (FileDetail::streams). Off by default.
    void SetListStreams(bool list) { m_listStreams = list; }

    bool IsInitialized() const { return m_initialized; }
    std::uint32_t BytesPerCluster() const { return m_bytesPerCluster; }
    std::uint32_t BytesPerSector() const { return m_bytesPerSector; }
    std::uint64_t RecordSize() const { return m_recordSize; }
    std::uint64_t MftImageSize() const { return m_mft ? m_mft->ImageSize() : 0; }
    std::uint64_t RecordCount() const { return m_mft ? m_mft->RecordCount() : 0; }
    // Record slots the last GetFileList skipped because they were empty or damaged.
    std::uint64_t SkippedRecords() const { return m_skippedRecords; }
    // Record slots the last GetFileList could not read from the source.
    std::uint64_t UnreadableRecords() const { return m_unreadableRecords; }
    // Records the last GetFileList read whose attribute list or extension
    // records the source did not give.
    std::uint64_t PartlyUnreadableRecords() const { return m_partlyUnreadableRecords; }
    // Whether the volume's $Bitmap could be read (FileDetail::state is
    // Unknown without it).
    bool HasClusterBitmap() const { return m_bitmap.Loaded(); }
    // What the deep scan reads: the volume's clusters (null for an $MFT
    // file, which has none), where they lie, and which are in use.
    platform::VolumeSource* VolumeClusters() const { return m_mftOnly ? nullptr : m_volume.get(); }
    VolumeGeometry Layout() const { return Geometry(); }
    const ClusterBitmap& Bitmap() const { return m_bitmap; }
    // Where the files the drive hands out are kept, the deep scan's finds
    // among them: they live as long as the drive.
    DetailStore& Details() { return m_details; }
    // Identity of the open source (see platform::VolumeSource::Identity).
    std::string SourceIdentity() const;
    // What the last ReadVolume found the source to be.
    const SourceReport& Source() const { return m_source; }
    // Where the open volume's geometry came from: its boot sector, or (the
    // boot sector being damaged) its backup or its MFT records.
    BootOrigin BootUsed() const { return m_source.boot; }
    // Whether the source is an $MFT on its own: records without clusters,
    // so only data resident in its record can be read (the rest fails with
    // ERROR_FILE_OFFLINE) and no file has a state.
    bool IsMftOnly() const { return m_mftOnly; }
    // Record `recordNumber` with its fixups applied (in `scratch` when it is
    // read from the source); empty when the number is beyond the image or
    // the slot is damaged or unreadable (ReadRecord tells which).
    std::span<const std::uint8_t> RecordBytes(std::uint64_t recordNumber, std::vector<std::uint8_t>& scratch) const;
    RecordRead ReadRecord(std::uint64_t recordNumber, std::vector<std::uint8_t>& scratch) const;

    // Recycle Bin companions ("$I...") the last GetFileList met among all
    // records, in use or deleted.
    using Companion = RecycleCompanion;
    const std::vector<Companion>& RecycleCompanions() const { return m_companions; }

private:
    VolumeGeometry Geometry() const;
    // The records of the open volume, for a record to be set up with.
    VolumeRecords Records() const;
    // The volume without its MFT, for a record found elsewhere.
    VolumeRecords RecordsOfNoMft(std::uint64_t recordSize) const;
    // Progress of the MFT's load, as LoadingMft.
    MftProgressFn LoadProgress() const;
    // The steps of ReadOpened: the first sector's geometry, and the volume
    // loaded with a geometry from wherever it came.
    Status ReadBootSector(BootSectorInfo& info);
    Status LoadVolume(const BootSectorInfo& info);
    // $Bitmap into m_bitmap; a volume without a readable one has no states.
    void LoadClusterBitmap();
    // ReadVolume's work once the source is open: a volume, or an $MFT file.
    Status ReadOpened(std::unique_ptr<platform::VolumeSource> volume);
    Status ReadMftFile();
    void LogRefusal(Status error) const;
    // What records read clusters from: the volume, or nothing at all for
    // an $MFT file.
    platform::VolumeSource* ClusterSource() const;
    Status Retrieve(std::uint32_t recordNumber, const std::string& stream, const std::string& outputPath,
                    std::uint64_t* bytesWritten);
    // Retrieve's and ReadFileHead's work once the record's bytes are in hand.
    Status WriteOut(std::span<const std::uint8_t> bytes, const VolumeRecords& records, std::uint64_t recordNumber,
                    const std::string& stream, const std::string& outputPath, std::uint64_t* bytesWritten);
    Status HeadOf(std::span<const std::uint8_t> bytes, const VolumeRecords& records, std::uint64_t recordNumber,
                  const std::string& stream, std::size_t maxBytes, std::vector<std::uint8_t>& head,
                  std::uint64_t& fullSize);
    void Reset();

    std::unique_ptr<platform::VolumeSource> m_volume;
    std::unique_ptr<platform::VolumeSource> m_noClusters;
    SourceReport m_source;
    bool m_mftOnly = false;
    bool m_initialized = false;
    std::uint32_t m_bytesPerCluster = 0;
    std::uint32_t m_bytesPerSector = 0;
    std::uint64_t m_totalClusters = 0;
    std::unique_ptr<MftImage> m_mft;
    std::uint64_t m_recordSize = 0;
    std::uint64_t m_skippedRecords = 0;
    std::uint64_t m_unreadableRecords = 0;
    std::uint64_t m_partlyUnreadableRecords = 0;
    bool m_listStreams = false;
    ClusterBitmap m_bitmap;
    std::vector<Companion> m_companions;
    DetailStore m_details;
    ProgressFn m_progress;
    NotifyFn m_notify;
};

}  // namespace kalvero
