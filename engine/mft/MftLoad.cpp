#include "mft/MftLoad.h"

#include "core/CheckedMath.h"
#include "core/Log.h"
#include "mft/MFTRecord.h"
#include "ntfs/Attribute.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace kalvero {

namespace {

// The steps of LoadMft, over one volume.
class MftLoader {
public:
    MftLoader(platform::VolumeSource& volume, const VolumeGeometry& geometry, std::uint64_t recordSize,
              const MftProgressFn& progress)
        : m_volume(volume), m_geometry(geometry), m_recordSize(recordSize), m_progress(progress) {}

    Status ReadRecordZero(std::uint64_t mftCluster, std::vector<std::uint8_t>& record0) const;
    Status Locate(std::span<const std::uint8_t> record0, CMFTRecord& record) const;
    std::uint64_t ImageBytes(const CMFTRecord& record, Status& error) const;
    Status MakeImage(CMFTRecord& record, std::uint64_t imageSize, std::unique_ptr<MftImage>& image) const;

private:
    platform::VolumeSource& m_volume;
    VolumeGeometry m_geometry;
    std::uint64_t m_recordSize;
    const MftProgressFn& m_progress;
};

Status MftLoader::ReadRecordZero(std::uint64_t mftCluster, std::vector<std::uint8_t>& record0) const {
    auto mftOffset = CheckedMulAdd(mftCluster, m_geometry.bytesPerCluster, m_geometry.volumeStart);
    if (!mftOffset || (m_volume.Size() != 0 && *mftOffset >= m_volume.Size())) {
        log::Error("Unable to Set File Pointer - check disk access rights");
        return ERROR_INVALID_PARAMETER_CODE;
    }
    record0.assign(static_cast<std::size_t>(m_recordSize), 0);
    Status rc = platform::ReadExactly(m_volume, *mftOffset, record0);
    if (rc != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", rc));
        return rc;
    }
    if (!ApplyRecordFixups(record0)) return ERROR_INVALID_PARAMETER_CODE;
    return 0;
}

Status MftLoader::Locate(std::span<const std::uint8_t> record0, CMFTRecord& record) const {
    // Extension records of the $MFT itself live in the MFT: find them on the
    // volume through the runs record 0 holds. They may hold its name, its
    // times and the rest of its runs.
    std::vector<DataRun> bootstrapRuns;
    {
        AttributeWalker walker(record0);
        while (auto h = walker.Next()) {
            if (h->type == ATTR_DATA && h->IsUnnamed() && h->nonResident && h->firstVcn == 0) {
                // The runs before the damage are whole and still lead to
                // what they hold; past it nothing is guessed.
                if (!DecodeRunList(h->runList, 0, bootstrapRuns))
                    log::Error("The MFT's run list is damaged; only the records its runs before the damage hold are read.");
                break;
            }
        }
    }
    const DataStreamer streamer(&m_volume, m_geometry);
    std::vector<std::uint8_t> extension;
    auto lookup = [&](std::uint64_t n) {
        auto offset = CheckedMul(n, m_recordSize);
        extension.assign(static_cast<std::size_t>(m_recordSize), 0);
        if (!offset || streamer.ReadAt(bootstrapRuns, *offset, extension) != 0 || !ApplyRecordFixups(extension))
            return RecordRead::Bad();
        return RecordRead::Good(extension);
    };
    record.SetDriveHandle(&m_volume);
    if (Status rc = record.SetRecordInfo(m_geometry.volumeStart, static_cast<std::uint32_t>(m_recordSize),
                                         m_geometry.bytesPerCluster);
        rc != 0)
        return rc;
    record.SetVolumeClusters(m_geometry.totalClusters);
    record.SetRecordLookup(lookup, 0);
    Status rc = record.Parse(record0.data(), record0.size(), ParseDepth::Data);
    record.SetRecordLookup(nullptr, 0);
    if (rc != 0) return rc;
    if (record.fileNameValue.name.compare(0, 4, "$MFT") != 0) return ERROR_BAD_DEVICE_CODE;
    if (!record.data.found || record.data.resident) return ERROR_INVALID_PARAMETER_CODE;
    // The MFT is never compressed: a flag saying so is damage, read as stored.
    record.data.compressed = false;
    return 0;
}

std::uint64_t MftLoader::ImageBytes(const CMFTRecord& record, Status& error) const {
    // The MFT is never sparse, so it can't be larger than the volume.
    const std::uint64_t claimedSize = record.data.dataSize;
    const std::uint64_t volumeBytes = m_geometry.totalClusters * m_geometry.bytesPerCluster;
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
        auto bytes = end ? CheckedMul(*end, m_geometry.bytesPerCluster) : std::nullopt;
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

Status MftLoader::MakeImage(CMFTRecord& record, std::uint64_t imageSize, std::unique_ptr<MftImage>& image) const {
    const std::uint32_t bytesPerCluster = m_geometry.bytesPerCluster;
    // Whether the runs hold the whole image on the source, so that any
    // record can be read through them.
    bool located = imageSize == record.data.dataSize && record.data.complete && record.data.initializedSize >= imageSize;
    std::uint64_t position = 0;
    for (const DataRun& run : record.data.runs) {
        if (!located) break;
        const std::optional<std::uint64_t> begin = CheckedMul(run.vcn, bytesPerCluster);
        if (!begin || *begin >= imageSize) break;
        const std::uint64_t start = *begin;
        if (start != position) located = false;
        const std::uint64_t length =
            std::min(CheckedMul(run.length, bytesPerCluster).value_or(~std::uint64_t{0}), imageSize - start);
        if (!run.sparse) {
            auto range = ResolveRun(run, m_geometry);
            if (!range || (m_volume.Size() != 0 && (range->offset > m_volume.Size() ||
                                                    length > m_volume.Size() - range->offset)))
                located = false;
        }
        position = start + length;
    }
    if (position != imageSize) located = false;

    DataStreamer streamer(&m_volume, m_geometry);
    Status rc = 0;
    // On a source that is cheap to read again (an image file, whose pages
    // the system caches) the records stay where they are and are read as
    // needed: nothing to copy, no fresh memory to clear for a walk that
    // passes over each record once (on virtual machines that clearing alone
    // cost more than the whole walk), and a volume with millions of files
    // needs no memory the size of its MFT.
    if (located && m_volume.RereadIsCheap()) {
        if (m_progress) m_progress(imageSize, imageSize);
        image = MftInPlace(streamer, record.data.runs, m_recordSize, imageSize);
        return 0;
    }
    if (located) {
        image = LoadMftIntoMemory(streamer, record.data.runs, m_recordSize, imageSize, m_progress, rc);
    } else {
        if (m_progress) streamer.SetProgressCallback(m_progress);
        streamer.SetKernelCopy(false);
        image = StreamMftIntoMemory(streamer, record.data, m_recordSize, imageSize, rc);
    }
    return image ? 0 : rc;
}

}  // namespace

Status LoadMft(platform::VolumeSource& volume, const VolumeGeometry& geometry, std::uint64_t recordSize,
               std::uint64_t mftCluster, const MftProgressFn& progress, std::unique_ptr<MftImage>& image) {
    image.reset();
    const MftLoader loader(volume, geometry, recordSize, progress);
    std::vector<std::uint8_t> record0;
    Status rc = loader.ReadRecordZero(mftCluster, record0);
    if (rc != 0) return rc;
    CMFTRecord record;
    rc = loader.Locate(record0, record);
    if (rc != 0) return rc;
    const std::uint64_t imageSize = loader.ImageBytes(record, rc);
    if (rc != 0) return rc;
    return loader.MakeImage(record, imageSize, image);
}

std::unique_ptr<MftImage> LoadMftFile(platform::VolumeSource& file, std::uint64_t recordSize,
                                      std::uint64_t recordCount, const MftProgressFn& progress, Status& error) {
    error = 0;
    // The file is the MFT from its first record on: one run of
    // record-sized clusters from its start.
    const VolumeGeometry geometry{0, static_cast<std::uint32_t>(recordSize), recordCount};
    const std::vector<DataRun> runs{{0, recordCount, 0, false}};
    const std::uint64_t imageSize = recordCount * recordSize;
    const DataStreamer streamer(&file, geometry);
    std::unique_ptr<MftImage> image;
    // A device is read into memory once, so that a failing one is not asked
    // again. Past kMaxMftFileInMemory that would cost its whole size (a
    // device counts as an $MFT file when it merely starts with one, however
    // large it is): it is read in bounded pieces as the walk goes instead.
    if (file.RereadIsCheap() || imageSize > kMaxMftFileInMemory)
        image = MftInPlace(streamer, runs, recordSize, imageSize);
    else
        image = LoadMftIntoMemory(streamer, runs, recordSize, imageSize, progress, error);
    if (image && progress) progress(imageSize, imageSize);
    return image;
}

}  // namespace kalvero
