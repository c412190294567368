// From a run list to bytes: the one step that turns a run into a range of
// the source (overflow-checked and held inside the volume), and the one
// streamer over a run list that every reader of non-resident data uses:
// the $MFT bootstrap, the in-place MFT image, a file's data, a non-resident
// attribute list, a Recycle Bin companion. Compressed streams are
// decompressed here, unit by unit.
#pragma once

#include "core/ErrorCodes.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Lznt1.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvero {

// Where a volume lies on its source and how large it is.
struct VolumeGeometry {
    std::uint64_t volumeStart = 0;       // byte offset of the volume on the source
    std::uint32_t bytesPerCluster = 0;
    std::uint64_t totalClusters = 0;     // 0: unknown
};

struct SourceRange {
    std::uint64_t offset = 0;   // on the source
    std::uint64_t length = 0;   // bytes
};

// The bytes of the source that a (non-sparse) run covers; nothing when the
// run reaches past the volume or the arithmetic would overflow.
std::optional<SourceRange> ResolveRun(const DataRun& run, const VolumeGeometry& geometry);

// Bytes of a stream (from VCN 0) that runs in VCN order, end to end, cover;
// nothing when the arithmetic would overflow.
std::optional<std::uint64_t> CoveredBytes(std::span<const DataRun> runs, std::uint32_t bytesPerCluster);

// Receives extracted bytes. Ranges never handed to Write are zeros.
class DataSink {
public:
    virtual ~DataSink() = default;
    // Room for reading `length` bytes at `position` straight into the sink,
    // when it keeps its bytes in memory; nullptr otherwise.
    virtual std::uint8_t* Direct(std::uint64_t position, std::size_t length) = 0;
    virtual Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) = 0;
    // Bytes that read as zeros; sinks that start out zeroed need do nothing.
    virtual void Zero(std::uint64_t /*position*/, std::uint64_t /*length*/) {}
    // Copies straight from the volume when the platform can do it without a
    // pass through user memory; ERROR_NOT_SUPPORTED otherwise.
    virtual Status CopyFrom(platform::VolumeSource& /*volume*/, std::uint64_t /*source*/, std::uint64_t /*position*/,
                            std::uint64_t /*length*/, std::uint64_t& copied) {
        copied = 0;
        return ERROR_NOT_SUPPORTED_CODE;
    }
};

// A sink over memory the caller owns, zeroed beforehand (a value read into
// memory, the MFT image, a preview).
class BufferSink : public DataSink {
public:
    explicit BufferSink(std::span<std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint8_t* Direct(std::uint64_t position, std::size_t length) override;
    Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) override;

private:
    std::span<std::uint8_t> m_bytes;
};

// Where a $DATA stream lies and what it is, as its attribute header(s)
// say: a resident value, or runs in VCN order gathered from the base record
// and any extension records. The streamer reads non-resident ones.
struct StreamLayout {
    bool found = false;
    bool resident = false;
    std::span<const std::uint8_t> value;          // resident streams only
    std::vector<DataRun> runs;                    // in VCN order, end to end
    std::uint64_t dataSize = 0;
    std::uint64_t initializedSize = 0;
    std::uint64_t allocatedSize = 0;
    bool compressed = false;
    std::uint32_t compressionUnitClusters = 0;   // compressed streams only
    bool sparse = false;                          // the attribute says it may have holes
    bool encrypted = false;
    bool complete = true;                         // every piece of the run list was found
};

// Why a layout can't be streamed as it stands, or "" when it can: sizes no
// run list backs (a 1 TiB "file" over 40 KiB of clusters), a run or hole
// longer than the volume, a compression unit NTFS never writes are damage,
// not a file to write out.
std::string LayoutDamage(const StreamLayout& layout, const VolumeGeometry& geometry);

class DataStreamer {
public:
    using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

    DataStreamer(platform::VolumeSource* volume, const VolumeGeometry& geometry)
        : m_volume(volume), m_geometry(geometry) {}
    void SetProgressCallback(ProgressFn fn) { m_progress = std::move(fn); }
    // Disables copies inside the kernel (the sink then gets every byte).
    void SetKernelCopy(bool allowed) { m_kernelCopy = allowed; }

    // The stream's bytes from 0 up to `limit` (or its size) into `sink`:
    // holes and bytes past the initialized size as zeros, compressed units
    // decompressed. Fails (after delivering what it could) when the runs
    // don't cover the data.
    Status StreamTo(const StreamLayout& layout, DataSink& sink, std::uint64_t limit = ~std::uint64_t{0});

    // Random access to an uncompressed run list: `out.size()` bytes from
    // `offset` of the stream (holes as zeros). ERROR_INVALID_PARAMETER when
    // the runs don't reach that far.
    Status ReadAt(std::span<const DataRun> runs, std::uint64_t offset, std::span<std::uint8_t> out) const;

    platform::VolumeSource* Volume() const { return m_volume; }
    const VolumeGeometry& Geometry() const { return m_geometry; }

    // Bytes read from the source by the last StreamTo.
    std::uint64_t BytesRead() const { return m_bytesRead; }
    // Where in the stream the last StreamTo of an uncompressed stream met a
    // source that failed (every byte before it arrived); the stream's end
    // when none did.
    std::uint64_t SourceFailedAt() const { return m_sourceFailedAt; }

private:
    Status StreamPlain(const StreamLayout& layout, DataSink& sink, std::uint64_t end);
    Status StreamCompressed(const StreamLayout& layout, DataSink& sink, std::uint64_t end);
    Status ReadSource(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t* delivered = nullptr) const;

    platform::VolumeSource* m_volume;
    VolumeGeometry m_geometry;
    ProgressFn m_progress;
    bool m_kernelCopy = true;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_sourceFailedAt = 0;
};

}  // namespace kalvero
