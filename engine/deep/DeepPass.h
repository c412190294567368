// The deep pass: one sequential read of the volume's space in large reads,
// each block handed with its place on the volume to the observers that look
// for what records no longer describe (leftover MFT records, INDX blocks,
// files by their content). The pass itself knows no format: it decides what
// to read, reads it once, and keeps time, progress and the stop request.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/ClusterBitmap.h"
#include "platform/PlatformDevice.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kalvero::deep {

// A range of the volume in bytes from its start.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return offset + length; }
};

// Why a range is read: the volume's $Bitmap calls its clusters free (or
// there is no bitmap to trust), or an observer asked for it although it is
// in use (the current $MFT, whose unused slots may hold an older MFT's
// records).
enum class Space : std::uint8_t { Free, Asked };

// One block as the pass read it: whole clusters, in volume order; blocks
// never overlap. A free extent larger than the pass's buffer comes in
// several blocks, one after the other.
struct PassBlock {
    std::uint64_t offset = 0;                 // of bytes[0], from the volume's start
    std::span<const std::uint8_t> bytes;
    Space space = Space::Free;
    // Where the extent this block belongs to ends: the space of one kind
    // goes on unbroken up to there, past this block if it was cut.
    std::uint64_t extentEnd = 0;
};

// Reads of the volume for observers that must look past the block in hand
// (a record across a block's end, a file's structure): served from the
// pass's buffer where it holds the bytes, from the volume otherwise.
class PassReader {
public:
    virtual ~PassReader() = default;
    // Copies the bytes at `offset` (from the volume's start) into `out`;
    // returns how many arrived (fewer only at the volume's end or where it
    // can't be read).
    virtual std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual std::uint64_t VolumeBytes() const = 0;
};

class PassObserver {
public:
    virtual ~PassObserver() = default;
    // Ranges to read whatever the bitmap says about them; asked once,
    // before the pass plans its reads.
    virtual void AddAskedExtents(std::vector<Extent>& /*asked*/) {}
    // Each block, in volume order, on the pass's thread.
    virtual void OnBlock(const PassBlock& block, PassReader& reader) = 0;
    // After the last block, or at a stop (then not every block was seen).
    virtual void OnEnd(PassReader& /*reader*/) {}
    // Files found so far, for the progress shown to the user.
    virtual std::uint64_t FoundSoFar() const { return 0; }
};

struct PassProgress {
    std::uint64_t done = 0;      // bytes of the planned space read and looked at
    std::uint64_t total = 0;     // bytes of the planned space
    std::uint64_t found = 0;     // files the observers found so far
    // Seconds still to go at the pace so far; negative while too early to say.
    double secondsLeft = -1;
};

struct PassOptions {
    // Called from the pass's thread at most every `progressInterval` and
    // once at the end.
    std::function<void(const PassProgress&)> progress;
    std::chrono::milliseconds progressInterval{200};
    // Polled between reads; true ends the pass there, keeping what was found.
    std::function<bool()> stopRequested;
    // Bytes read at once; a larger block costs memory, a smaller one reads.
    std::size_t bufferBytes = std::size_t{8} << 20;
};

struct PassInput {
    platform::VolumeSource* volume = nullptr;
    std::uint64_t volumeStart = 0;        // of the volume on the source, in bytes
    std::uint64_t volumeBytes = 0;        // the volume's size
    std::uint32_t bytesPerCluster = 0;    // 512 or more, a power of two
    // The clusters in use; null (or one that is not loaded) when there is
    // no bitmap to trust: the whole volume is then read as free.
    const ClusterBitmap* bitmap = nullptr;
};

struct PassResult {
    // 0, or the first read error met; the pass goes on past a spot it can't
    // read, which unreadableBytes counts.
    Status status = 0;
    bool stopped = false;
    std::uint64_t bytesPlanned = 0;
    std::uint64_t bytesRead = 0;          // from the source, gaps read with the space included
    std::uint64_t unreadableBytes = 0;    // of the planned space, skipped as unreadable
};

// What the pass reads, in volume order: the free clusters and the extents
// observers asked for, in parts of one kind each, none overlapping. Worked
// out from the bitmap part by part as the pass goes: a volume's free space
// may lie in millions of pieces, which are never all held at once.
struct PlanPart {
    Extent extent;
    Space space = Space::Free;
};
class PassPlan {
public:
    PassPlan(const PassInput& input, std::vector<Extent> asked);
    // The next part; false after the last.
    bool Next(PlanPart& part);
    void Rewind() { m_cluster = 0; }
    // The bytes of every part.
    std::uint64_t TotalBytes() const { return m_totalBytes; }

private:
    bool Free(std::uint64_t cluster) const;
    std::uint64_t RunEnd(std::uint64_t cluster) const;

    const ClusterBitmap* m_bitmap = nullptr;    // null: all free
    std::uint64_t m_clusters = 0;
    std::uint32_t m_bytesPerCluster = 0;
    std::uint64_t m_volumeBytes = 0;
    std::vector<Extent> m_asked;                // in clusters, sorted, merged
    std::uint64_t m_cluster = 0;
    std::uint64_t m_totalBytes = 0;
};

// Reads the plan's space once, in order, and hands every block to each
// observer in turn. A part of the volume that can't be read is skipped
// (counted) and the pass goes on; it ends early only at a stop.
PassResult RunPass(const PassInput& input, std::span<PassObserver* const> observers, const PassOptions& options);

}  // namespace kalvero::deep
