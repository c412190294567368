// The MFT as the engine sees it: records by number, fixed up, each read
// answering ok, damaged or unreadable. Two implementations: one holds the
// whole image in memory (read once from a device that may be failing), the
// other leaves the records where they are on a source that is cheap to read
// again (an image file) and reads them through the MFT's runs as needed.
#pragma once

#include "mft/DataStream.h"
#include "mft/RecordRead.h"
#include "ntfs/DataRuns.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kalvero {

// Records [first, end) made ready for a walk. `bytes` holds them end to end;
// when `fixedUp` is false the walk applies the fixups itself, in its own
// copy, and only to the records it parses.
struct RecordBlock {
    std::uint64_t first = 0;
    std::span<const std::uint8_t> bytes;
    bool fixedUp = false;
    std::vector<RecordState> states;     // per record: Ok (so far), Damaged or Unreadable
    std::vector<std::uint8_t> storage;   // the walker's own buffer, reused block after block
    Status firstError = 0;               // of the first unreadable record
};

class MftImage {
public:
    MftImage(std::uint64_t recordSize, std::uint64_t imageSize) : m_recordSize(recordSize), m_imageSize(imageSize) {}
    virtual ~MftImage() = default;
    MftImage(const MftImage&) = delete;
    MftImage& operator=(const MftImage&) = delete;

    std::uint64_t RecordSize() const { return m_recordSize; }
    std::uint64_t ImageSize() const { return m_imageSize; }
    std::uint64_t RecordCount() const { return m_imageSize / m_recordSize; }

    // Record `n` with its fixups applied (in `scratch` when it has to be
    // read); Damaged also for a number beyond the image.
    virtual RecordRead Read(std::uint64_t n, std::vector<std::uint8_t>& scratch) const = 0;
    virtual void LoadBlock(std::uint64_t first, std::uint64_t end, RecordBlock& block) const = 0;
    // Records that could not be read when the image was made (in memory).
    virtual std::uint64_t UnreadableAtLoad() const { return 0; }
    // 0, or why what was read through this image since it was made can't be
    // trusted: the source it reads in place shrank or failed under it.
    virtual Status Failure() const { return 0; }

private:
    std::uint64_t m_recordSize;
    std::uint64_t m_imageSize;
};

using MftProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Reads `imageSize` bytes of the MFT through `runs` (which must hold them)
// into memory. Users bring failing disks: a bad spot costs the records it
// holds, not the load; they are zeroed and answer Unreadable. Fails only
// when not a single record could be read.
std::unique_ptr<MftImage> LoadMftIntoMemory(const DataStreamer& streamer, std::span<const DataRun> runs,
                                            std::uint64_t recordSize, std::uint64_t imageSize,
                                            const MftProgressFn& progress, Status& error);

// Streams the MFT through `layout` into memory where its runs don't hold it
// all (cut short, incomplete, partly past the volume): what arrives is
// kept, the rest reads as empty slots. Fails when not even one record came.
std::unique_ptr<MftImage> StreamMftIntoMemory(DataStreamer& streamer, const StreamLayout& layout,
                                              std::uint64_t recordSize, std::uint64_t imageSize, Status& error);

// The MFT left on the source, read through `runs` when records are needed:
// seen in place where the source can be mapped, read in blocks elsewhere.
std::unique_ptr<MftImage> MftInPlace(const DataStreamer& streamer, std::vector<DataRun> runs, std::uint64_t recordSize,
                                     std::uint64_t imageSize);

}  // namespace kalvero
