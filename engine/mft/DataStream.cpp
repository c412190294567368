#include "mft/DataStream.h"

#include "core/CheckedMath.h"
#include "core/Log.h"
#include "ntfs/Lznt1.h"

#include <algorithm>
#include <new>

namespace kalvero {

namespace {

// Large reads keep a retrieval at the speed of the disk; 4 MiB is past the
// point where bigger reads stop helping and small enough to keep in memory.
constexpr std::size_t kReadChunk = 4u * 1024 * 1024;
// Copies made in the kernel go in steps this large, for progress reports.
constexpr std::uint64_t kCopyChunk = 64u * 1024 * 1024;
// The page cache gives a write large pages only where it starts on their
// boundary. A run whose length is not a multiple of this would leave every
// later write of the file off that boundary and the whole copy on small
// pages (a fragmented file came out 20-30% slower than a contiguous one), so
// steps after a run's odd start end on it.
constexpr std::uint64_t kOutputAlign = 64u * 1024;
// NTFS compresses in units of 16 clusters of at most 4 KiB; anything past
// this is a header nobody wrote.
constexpr std::uint64_t kMaxCompressionUnitBytes = 4u * 1024 * 1024;

std::uint64_t AlignedStep(std::uint64_t position, std::uint64_t todo, std::uint64_t chunk) {
    const std::uint64_t off = position % kOutputAlign;
    return std::min(todo, off != 0 ? kOutputAlign - off : chunk);
}

constexpr const char* kBadCompressionUnit = "The file's compression unit is not one NTFS writes.";

// The bytes of one compression unit, or nothing for a unit NTFS never
// writes: none (a header saying 0 would make every cluster a unit of its
// own, stored as it is) or one past the largest.
std::optional<std::size_t> CompressionUnitBytes(const StreamLayout& layout, std::uint64_t bytesPerCluster) {
    auto bytes = CheckedMul(layout.compressionUnitClusters, bytesPerCluster);
    if (layout.compressionUnitClusters == 0 || !bytes || *bytes > kMaxCompressionUnitBytes) return std::nullopt;
    return static_cast<std::size_t>(*bytes);
}

// The VCN just past `run`; the decoder never hands out a run that
// overflows, but a layout can be put together elsewhere.
std::optional<std::uint64_t> RunEnd(const DataRun& run) { return CheckedAdd(run.vcn, run.length); }

void LogWriteError(Status rc) {
    log::Error(log::Format("Writing the output file returned error code %u . Possibly not enough drive space", rc));
}

}  // namespace

std::optional<std::uint64_t> CoveredBytes(std::span<const DataRun> runs, std::uint32_t bytesPerCluster) {
    if (runs.empty()) return 0;
    auto end = RunEnd(runs.back());
    return end ? CheckedMul(*end, bytesPerCluster) : std::nullopt;
}

std::optional<SourceRange> ResolveRun(const DataRun& run, const VolumeGeometry& g) {
    if (run.sparse || g.bytesPerCluster == 0) return std::nullopt;
    if (g.totalClusters != 0 && (run.lcn >= g.totalClusters || run.length > g.totalClusters - run.lcn))
        return std::nullopt;
    auto offset = CheckedMulAdd(run.lcn, g.bytesPerCluster, g.volumeStart);
    auto length = CheckedMul(run.length, g.bytesPerCluster);
    if (!offset || !length || !CheckedAdd(*offset, *length)) return std::nullopt;
    return SourceRange{*offset, *length};
}

std::uint8_t* BufferSink::Direct(std::uint64_t position, std::size_t length) {
    if (position > m_bytes.size() || length > m_bytes.size() - position) return nullptr;
    return m_bytes.data() + position;
}

Status BufferSink::Write(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    std::uint8_t* p = Direct(position, bytes.size());
    if (!p) return ERROR_INVALID_PARAMETER_CODE;
    std::copy(bytes.begin(), bytes.end(), p);
    return 0;
}

std::string LayoutDamage(const StreamLayout& layout, const VolumeGeometry& geometry) {
    const std::uint32_t bytesPerCluster = geometry.bytesPerCluster;
    auto covered = CoveredBytes(layout.runs, bytesPerCluster);
    if (!covered) return "A data run lies beyond any possible volume.";
    if (layout.compressed && !CompressionUnitBytes(layout, bytesPerCluster)) return kBadCompressionUnit;
    // No run of clusters is longer than its volume. A hole may be (a sparse
    // file of terabytes on a small volume is real and comes back sparse),
    // but not in a compressed file, whose holes stand for zeroed units that
    // were written: there a hole past the volume makes terabytes out of a
    // few damaged bytes.
    if (geometry.totalClusters != 0) {
        for (const DataRun& run : layout.runs) {
            if ((!run.sparse || layout.compressed) && run.length > geometry.totalClusters)
                return log::Format("A run of the file's data (%llu clusters) is longer than the volume (%llu clusters).",
                                   static_cast<unsigned long long>(run.length),
                                   static_cast<unsigned long long>(geometry.totalClusters));
        }
    }
    if (!layout.sparse && !layout.compressed) {
        // Without holes every byte of the data needs a cluster of its own.
        if (layout.dataSize > layout.allocatedSize)
            return log::Format("The file claims %llu bytes, more than the %llu allocated to it.",
                               static_cast<unsigned long long>(layout.dataSize),
                               static_cast<unsigned long long>(layout.allocatedSize));
        if (*covered < layout.allocatedSize || !layout.complete)
            return log::Format("The file's data runs cover %llu of its %llu bytes.",
                               static_cast<unsigned long long>(std::min(*covered, layout.allocatedSize)),
                               static_cast<unsigned long long>(layout.allocatedSize));
        return {};
    }
    if (*covered < layout.dataSize || !layout.complete)
        return log::Format("The file's data runs cover %llu of its %llu bytes.",
                           static_cast<unsigned long long>(std::min(*covered, layout.dataSize)),
                           static_cast<unsigned long long>(layout.dataSize));
    return {};
}

Status DataStreamer::ReadSource(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t* delivered) const {
    if (delivered) *delivered = 0;
    if (!m_volume) return ERROR_INVALID_ACCESS_CODE;
    Status rc = platform::ReadExactly(*m_volume, offset, buffer, delivered);
    if (rc != 0) log::Error(log::Format("ReadRaw returned error code %u .", rc));
    return rc;
}

Status DataStreamer::ReadAt(std::span<const DataRun> runs, std::uint64_t offset, std::span<std::uint8_t> out) const {
    const std::uint64_t bpc = m_geometry.bytesPerCluster;
    if (bpc == 0) return ERROR_INVALID_PARAMETER_CODE;
    // Runs are in VCN order and end to end: find the one holding `offset`.
    auto it = std::upper_bound(runs.begin(), runs.end(), offset / bpc,
                               [](std::uint64_t vcn, const DataRun& r) { return vcn < r.vcn; });
    if (it == runs.begin()) return ERROR_INVALID_PARAMETER_CODE;
    --it;
    std::size_t done = 0;
    while (done < out.size()) {
        if (it == runs.end()) return ERROR_INVALID_PARAMETER_CODE;
        const std::uint64_t at = offset + done;
        auto runStart = CheckedMul(it->vcn, bpc);
        auto runBytes = CheckedMul(it->length, bpc);
        if (!runStart || !runBytes || at < *runStart || at - *runStart >= *runBytes) return ERROR_INVALID_PARAMETER_CODE;
        const std::uint64_t within = at - *runStart;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*runBytes - within, out.size() - done));
        std::span<std::uint8_t> piece = out.subspan(done, n);
        if (it->sparse) {
            std::fill(piece.begin(), piece.end(), std::uint8_t{0});
        } else {
            auto range = ResolveRun(*it, m_geometry);
            if (!range) return ERROR_INVALID_PARAMETER_CODE;
            if (Status rc = platform::ReadExactly(*m_volume, range->offset + within, piece); rc != 0) return rc;
        }
        done += n;
        ++it;
    }
    return 0;
}

Status DataStreamer::StreamTo(const StreamLayout& layout, DataSink& sink, std::uint64_t limit) {
    m_bytesRead = 0;
    if (m_geometry.bytesPerCluster == 0) return ERROR_INVALID_PARAMETER_CODE;
    const std::uint64_t end = std::min(limit, layout.dataSize);
    m_sourceFailedAt = end;
    return layout.compressed ? StreamCompressed(layout, sink, end) : StreamPlain(layout, sink, end);
}

Status DataStreamer::StreamPlain(const StreamLayout& layout, DataSink& sink, std::uint64_t end) {
    const std::uint64_t bpc = m_geometry.bytesPerCluster;
    // Past the initialized size NTFS returns zeros whatever the clusters hold.
    const std::uint64_t validLimit = std::min(layout.initializedSize, end);
    std::uint64_t covered = 0;
    std::uint64_t done = 0;
    std::uint64_t frontier = 0;   // everything before it has been written or zeroed
    std::vector<std::uint8_t> bounce;
    bool kernelCopy = m_kernelCopy && m_volume != nullptr;

    for (const DataRun& run : layout.runs) {
        auto runStart = CheckedMul(run.vcn, bpc);
        auto runBytes = CheckedMul(run.length, bpc);
        auto runEnd = runStart && runBytes ? CheckedAdd(*runStart, *runBytes) : std::nullopt;
        if (!runEnd) {
            log::Error("A data run lies beyond any possible volume.");
            return ERROR_FILE_CORRUPT_CODE;
        }
        covered = *runEnd;
        if (*runStart >= validLimit) break;
        if (run.sparse) continue;
        auto range = ResolveRun(run, m_geometry);
        if (!range) {
            log::Error("A data run points past the end of the volume.");
            return ERROR_FILE_CORRUPT_CODE;
        }
        std::uint64_t source = range->offset;
        std::uint64_t todo = std::min(*runBytes, validLimit - *runStart);
        std::uint64_t position = *runStart;
        if (position > frontier) sink.Zero(frontier, position - frontier);
        frontier = position + todo;
        while (todo > 0) {
            if (kernelCopy) {
                const std::uint64_t step = AlignedStep(position, todo, kCopyChunk);
                std::uint64_t copied = 0;
                Status rc = sink.CopyFrom(*m_volume, source, position, step, copied);
                if (rc == ERROR_NOT_SUPPORTED_CODE && copied == 0) {
                    kernelCopy = false;
                    continue;
                }
                done += copied;
                m_bytesRead = done;
                if (rc != 0) {
                    m_sourceFailedAt = position + copied;
                    if (rc == ERROR_DISK_FULL_CODE || rc == ERROR_WRITE_PROTECT_CODE)
                        LogWriteError(rc);
                    else
                        log::Error(log::Format("ReadRaw returned error code %u .", rc));
                    return rc;
                }
                todo -= step;
                position += step;
                source += step;
                if (m_progress) m_progress(done, validLimit);
                continue;
            }
            std::size_t n = static_cast<std::size_t>(AlignedStep(position, todo, kReadChunk));
            Status rc;
            // What arrives before a failing read is kept: a source cut off
            // mid-run still yields its front.
            std::size_t got = 0;
            if (std::uint8_t* direct = sink.Direct(position, n)) {
                rc = ReadSource(source, std::span<std::uint8_t>(direct, n), &got);
            } else {
                if (bounce.empty()) bounce.resize(kReadChunk);
                rc = ReadSource(source, std::span<std::uint8_t>(bounce.data(), n), &got);
                if (got != 0) {
                    Status writeRc = sink.Write(position, std::span<const std::uint8_t>(bounce.data(), got));
                    if (writeRc != 0) {
                        LogWriteError(writeRc);
                        return writeRc;
                    }
                }
            }
            if (rc != 0) {
                m_bytesRead = done + got;
                m_sourceFailedAt = position + got;
                log::Error(log::Format("ReadRaw returned error code %u .", rc));
                return rc;
            }
            todo -= n;
            position += n;
            source += n;
            done += n;
            m_bytesRead = done;
            if (m_progress) m_progress(done, validLimit);
        }
    }
    if (end > frontier) sink.Zero(frontier, end - frontier);
    if (covered < validLimit || !layout.complete) {
        log::Error(log::Format("The file's data runs cover %llu of its %llu bytes.",
                               static_cast<unsigned long long>(std::min(covered, validLimit)),
                               static_cast<unsigned long long>(validLimit)));
        return ERROR_FILE_CORRUPT_CODE;
    }
    return 0;
}

Status DataStreamer::StreamCompressed(const StreamLayout& layout, DataSink& sink, std::uint64_t end) {
    const std::uint64_t bpc = m_geometry.bytesPerCluster;
    const std::uint64_t cu = layout.compressionUnitClusters;
    const auto unitBytesChecked = CompressionUnitBytes(layout, bpc);
    if (!unitBytesChecked) {
        log::Error(kBadCompressionUnit);
        return ERROR_FILE_CORRUPT_CODE;
    }
    const std::size_t unitBytes = *unitBytesChecked;
    const std::uint64_t validLimit = std::min(layout.initializedSize, end);
    std::vector<std::uint8_t> unit, packed;
    try {
        unit.resize(unitBytes);
        packed.resize(unitBytes);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    const std::span<const DataRun> runs = layout.runs;
    auto damaged = [] {
        log::Error("A data run lies beyond any possible volume.");
        return ERROR_FILE_CORRUPT_CODE;
    };
    std::size_t runIndex = 0;
    std::uint64_t frontier = 0;
    // The work follows the runs, never the sizes they claim: a unit with
    // data takes a step, and so does a whole run of holes, whatever its
    // length. Units start every `cu` clusters from VCN 0.
    std::uint64_t firstVcn = 0;
    for (;;) {
        const auto unitStartChecked = CheckedMul(firstVcn, bpc);
        if (!unitStartChecked || *unitStartChecked >= validLimit) break;
        const std::uint64_t unitStart = *unitStartChecked;
        const std::uint64_t unitEnd = std::min(CheckedAdd(unitStart, unitBytes).value_or(validLimit), validLimit);
        for (; runIndex < runs.size(); ++runIndex) {
            auto runEnd = RunEnd(runs[runIndex]);
            if (!runEnd) return damaged();
            if (*runEnd > firstVcn) break;
        }
        if (runIndex < runs.size() && runs[runIndex].sparse && runs[runIndex].vcn <= firstVcn) {
            // Every unit wholly inside this hole is zeros.
            const std::uint64_t wholeUnits = (*RunEnd(runs[runIndex]) - firstVcn) / cu;
            if (wholeUnits != 0) {
                firstVcn += wholeUnits * cu;
                if (m_progress)
                    m_progress(std::min(CheckedMul(firstVcn, bpc).value_or(validLimit), validLimit), validLimit);
                continue;
            }
        }
        auto endVcnChecked = CheckedAdd(firstVcn, cu);
        if (!endVcnChecked) return damaged();
        const std::uint64_t endVcn = *endVcnChecked;
        // The unit's clusters as the runs give them: all holes (zeros), all
        // data (stored whole) or data then holes (compressed).
        std::size_t packedBytes = 0;
        std::uint64_t dataClusters = 0;
        std::uint64_t reached = firstVcn;
        for (std::size_t i = runIndex; i < runs.size() && runs[i].vcn < endVcn; ++i) {
            const DataRun& run = runs[i];
            auto runEnd = RunEnd(run);
            if (!runEnd) return damaged();
            const std::uint64_t from = std::max(run.vcn, firstVcn);
            const std::uint64_t to = std::min(*runEnd, endVcn);
            reached = std::max(reached, to);
            if (run.sparse) continue;
            auto lcn = CheckedAdd(run.lcn, from - run.vcn);
            if (!lcn) return damaged();
            auto range = ResolveRun(DataRun{from, to - from, *lcn, false}, m_geometry);
            if (!range) {
                log::Error("A data run points past the end of the volume.");
                return ERROR_FILE_CORRUPT_CODE;
            }
            std::span<std::uint8_t> into(packed.data() + packedBytes, static_cast<std::size_t>(range->length));
            if (Status rc = ReadSource(range->offset, into); rc != 0) return rc;
            packedBytes += into.size();
            dataClusters += to - from;
            m_bytesRead += range->length;
        }
        // Past the bytes a volume can address, the runs cover anything.
        const std::uint64_t reachedBytes = CheckedMul(reached, bpc).value_or(~std::uint64_t{0});
        if (reachedBytes < unitEnd) {
            log::Error(log::Format("The file's data runs cover %llu of its %llu bytes.",
                                   static_cast<unsigned long long>(reachedBytes),
                                   static_cast<unsigned long long>(validLimit)));
            return ERROR_FILE_CORRUPT_CODE;
        }
        firstVcn = endVcn;
        if (dataClusters == 0) continue;   // a hole: zeros
        std::span<const std::uint8_t> bytes;
        if (dataClusters >= cu) {
            bytes = std::span<const std::uint8_t>(packed.data(), unitBytes);
        } else {
            std::fill(unit.begin(), unit.end(), std::uint8_t{0});
            std::size_t produced = 0;
            if (DecompressLznt1(std::span<const std::uint8_t>(packed.data(), packedBytes), unit, produced) != 0) {
                log::Error(log::Format("The compressed data at byte %llu of the file does not decompress; the file is damaged.",
                                       static_cast<unsigned long long>(unitStart)));
                return ERROR_INVALID_DATA_CODE;
            }
            bytes = unit;
        }
        if (unitStart > frontier) sink.Zero(frontier, unitStart - frontier);
        Status rc = sink.Write(unitStart, bytes.first(static_cast<std::size_t>(unitEnd - unitStart)));
        if (rc != 0) {
            LogWriteError(rc);
            return rc;
        }
        frontier = unitEnd;
        if (m_progress) m_progress(unitEnd, validLimit);
    }
    if (end > frontier) sink.Zero(frontier, end - frontier);
    if (!layout.complete) {
        log::Error(log::Format("The file's data runs cover %llu of its %llu bytes.",
                               static_cast<unsigned long long>(frontier), static_cast<unsigned long long>(validLimit)));
        return ERROR_FILE_CORRUPT_CODE;
    }
    return 0;
}

}  // namespace kalvero
