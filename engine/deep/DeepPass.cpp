#include "deep/DeepPass.h"

#include "core/CheckedMath.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kalvero::deep {

namespace {

// In-use clusters between two parts are read along with them when the gap
// is this small: one read of the whole costs less than two reads.
constexpr std::uint64_t kMaxGapBytes = std::uint64_t{1} << 20;
// A read that fails is tried again in pieces this large, so that a bad
// spot costs the pieces it lies in and not the whole buffer.
constexpr std::size_t kRetryPieceBytes = 64 * 1024;
// The smallest buffer the pass works with.
constexpr std::size_t kMinBufferBytes = 256 * 1024;

using Clock = std::chrono::steady_clock;

// The window of the volume the buffer holds, served to observers' reads.
class WindowReader final : public PassReader {
public:
    WindowReader(const PassInput& input) : m_input(input) {}

    void SetWindow(std::uint64_t start, std::span<const std::uint8_t> bytes) {
        m_start = start;
        m_bytes = bytes;
    }

    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= m_input.volumeBytes || out.empty()) return 0;
        out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_input.volumeBytes - offset)));
        std::size_t done = 0;
        // The part the window holds, when the read begins inside it.
        if (offset >= m_start && offset - m_start < m_bytes.size()) {
            const auto at = static_cast<std::size_t>(offset - m_start);
            done = std::min(out.size(), m_bytes.size() - at);
            std::memcpy(out.data(), m_bytes.data() + at, done);
        }
        if (done == out.size()) return done;
        std::size_t got = 0;
        const std::uint64_t from = m_input.volumeStart + offset + done;
        if (platform::ReadExactly(*m_input.volume, from, out.subspan(done), &got) != 0) return done + got;
        return out.size();
    }

    std::uint64_t VolumeBytes() const override { return m_input.volumeBytes; }

private:
    const PassInput& m_input;
    std::uint64_t m_start = 0;
    std::span<const std::uint8_t> m_bytes;
};

void Notify(const PassOptions& options, std::span<PassObserver* const> observers, std::uint64_t done,
            std::uint64_t total, Clock::time_point started) {
    if (!options.progress) return;
    PassProgress progress;
    progress.done = done;
    progress.total = total;
    for (PassObserver* o : observers) progress.found += o->FoundSoFar();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Too early a guess swings wildly: wait for a share and a second.
    if (done >= total) {
        progress.secondsLeft = 0;
    } else if (done > total / 100 && elapsed >= 1.0) {
        progress.secondsLeft = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
    }
    options.progress(progress);
}

}  // namespace

PassPlan::PassPlan(const PassInput& input, std::vector<Extent> asked)
    : m_bitmap(input.bitmap && input.bitmap->Loaded() ? input.bitmap : nullptr),
      m_bytesPerCluster(input.bytesPerCluster),
      m_volumeBytes(input.volumeBytes) {
    if (m_bytesPerCluster == 0) return;
    // The last cluster may be cut short by the volume's end (the backup
    // boot sector's own sector, say).
    m_clusters = m_volumeBytes / m_bytesPerCluster + (m_volumeBytes % m_bytesPerCluster != 0);
    if (m_bitmap) m_clusters = std::min(m_clusters, m_bitmap->Clusters());
    for (const Extent& e : asked) {
        if (e.length == 0 || e.offset >= m_volumeBytes) continue;
        const std::uint64_t end = std::min(e.End() < e.offset ? m_volumeBytes : e.End(), m_volumeBytes);
        const std::uint64_t first = e.offset / m_bytesPerCluster;
        const std::uint64_t last = std::min(m_clusters, end / m_bytesPerCluster + (end % m_bytesPerCluster != 0));
        if (first < last) m_asked.push_back({first, last - first});
    }
    std::sort(m_asked.begin(), m_asked.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
    std::vector<Extent> merged;
    for (const Extent& e : m_asked) {
        if (!merged.empty() && e.offset <= merged.back().End())
            merged.back().length = std::max(merged.back().End(), e.End()) - merged.back().offset;
        else
            merged.push_back(e);
    }
    m_asked = std::move(merged);
    PlanPart part;
    while (Next(part)) m_totalBytes += part.extent.length;
    Rewind();
}

bool PassPlan::Free(std::uint64_t cluster) const { return !m_bitmap || !m_bitmap->InUse(cluster); }

std::uint64_t PassPlan::RunEnd(std::uint64_t cluster) const {
    return m_bitmap ? std::min(m_bitmap->RunEnd(cluster), m_clusters) : m_clusters;
}

bool PassPlan::Next(PlanPart& part) {
    while (m_cluster < m_clusters) {
        const std::uint64_t from = m_cluster;
        std::uint64_t end = RunEnd(from);
        Space space = Space::Free;
        if (!Free(from)) {
            // In use: read only what an observer asked for.
            auto asked = std::upper_bound(m_asked.begin(), m_asked.end(), from,
                                          [](std::uint64_t c, const Extent& e) { return c < e.offset; });
            if (asked != m_asked.begin() && std::prev(asked)->End() > from) {
                end = std::min(end, std::prev(asked)->End());
                space = Space::Asked;
            } else {
                m_cluster = asked != m_asked.end() ? std::min(end, asked->offset) : end;
                continue;
            }
        }
        m_cluster = end;
        part.space = space;
        part.extent.offset = from * m_bytesPerCluster;
        part.extent.length = std::min(end * m_bytesPerCluster, m_volumeBytes) - part.extent.offset;
        return true;
    }
    return false;
}

PassResult RunPass(const PassInput& input, std::span<PassObserver* const> observers, const PassOptions& options) {
    PassResult result;
    if (!input.volume || input.bytesPerCluster < 512 || (input.bytesPerCluster & (input.bytesPerCluster - 1)) != 0) {
        result.status = ERROR_INVALID_PARAMETER_CODE;
        return result;
    }
    std::vector<Extent> asked;
    for (PassObserver* o : observers) o->AddAskedExtents(asked);
    PassPlan plan(input, std::move(asked));
    result.bytesPlanned = plan.TotalBytes();

    // Whole clusters, so that a block never ends inside one.
    std::size_t bufferBytes = std::max(options.bufferBytes, kMinBufferBytes);
    bufferBytes -= bufferBytes % input.bytesPerCluster;
    bufferBytes = std::max<std::size_t>(bufferBytes, input.bytesPerCluster);
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(bufferBytes);
    } catch (const std::bad_alloc&) {
        result.status = ERROR_NOT_ENOUGH_MEMORY_CODE;
        return result;
    }

    WindowReader reader(input);
    const Clock::time_point started = Clock::now();
    Clock::time_point lastProgress = started;
    std::uint64_t done = 0;

    // The parts of the current window, and the part that goes on past it.
    std::vector<PlanPart> window;
    PlanPart pending;
    bool havePending = plan.Next(pending);
    while (havePending) {
        if (options.stopRequested && options.stopRequested()) {
            result.stopped = true;
            break;
        }
        // Gather parts while they fit and the gaps between them are small.
        window.clear();
        const std::uint64_t windowStart = pending.extent.offset;
        std::uint64_t windowEnd = windowStart;
        while (havePending) {
            const std::uint64_t room = windowStart + bufferBytes - windowEnd;
            if (!window.empty() && (pending.extent.offset - windowEnd > kMaxGapBytes ||
                                    pending.extent.offset - windowEnd >= room))
                break;
            const std::uint64_t fits = windowStart + bufferBytes - pending.extent.offset;
            if (pending.extent.length <= fits) {
                window.push_back(pending);
                windowEnd = pending.extent.End();
                havePending = plan.Next(pending);
            } else {
                // The window ends inside this part; the rest comes next.
                window.push_back({{pending.extent.offset, fits}, pending.space});
                windowEnd = pending.extent.offset + fits;
                pending.extent.offset += fits;
                pending.extent.length -= fits;
                break;
            }
        }
        const std::span<std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(windowEnd - windowStart));
        std::size_t got = 0;
        Status rc = platform::ReadExactly(*input.volume, input.volumeStart + windowStart, bytes, &got);
        result.bytesRead += got;
        // A bad spot: the window again in pieces, the unreadable ones left
        // out of the blocks (their bytes stay zero and are not shown).
        std::vector<Extent> unreadable;
        if (rc != 0) {
            for (std::size_t at = 0; at < bytes.size(); at += kRetryPieceBytes) {
                auto piece = bytes.subspan(at, std::min(kRetryPieceBytes, bytes.size() - at));
                std::size_t pieceGot = 0;
                const Status pieceRc =
                    platform::ReadExactly(*input.volume, input.volumeStart + windowStart + at, piece, &pieceGot);
                if (pieceRc != 0) {
                    if (result.status == 0) result.status = pieceRc;
                    std::fill(piece.begin(), piece.end(), std::uint8_t{0});
                    if (!unreadable.empty() && unreadable.back().End() == windowStart + at)
                        unreadable.back().length += piece.size();
                    else
                        unreadable.push_back({windowStart + at, piece.size()});
                }
            }
            // Observers' reads go to the volume for this window: the buffer
            // holds zeros where it could not be read.
            reader.SetWindow(0, {});
        } else {
            reader.SetWindow(windowStart, bytes);
        }

        for (const PlanPart& part : window) {
            const std::uint64_t partEnd = part.extent.End();
            const std::uint64_t extentEnd = (havePending && pending.space == part.space &&
                                             pending.extent.offset == partEnd)
                                                ? pending.extent.End()
                                                : partEnd;
            // The readable pieces of the part, each a block.
            std::uint64_t at = part.extent.offset;
            for (const Extent& bad : unreadable) {
                if (bad.End() <= at || bad.offset >= partEnd) continue;
                if (bad.offset > at) {
                    const PassBlock block{at, bytes.subspan(static_cast<std::size_t>(at - windowStart),
                                                            static_cast<std::size_t>(bad.offset - at)),
                                          part.space, extentEnd};
                    for (PassObserver* o : observers) o->OnBlock(block, reader);
                }
                const std::uint64_t skipped = std::min(bad.End(), partEnd) - std::max(bad.offset, at);
                result.unreadableBytes += skipped;
                at = std::min(bad.End(), partEnd);
            }
            if (at < partEnd) {
                const PassBlock block{at, bytes.subspan(static_cast<std::size_t>(at - windowStart),
                                                        static_cast<std::size_t>(partEnd - at)),
                                      part.space, extentEnd};
                for (PassObserver* o : observers) o->OnBlock(block, reader);
            }
            done += part.extent.length;
        }
        if (options.progress && Clock::now() - lastProgress >= options.progressInterval) {
            lastProgress = Clock::now();
            Notify(options, observers, done, result.bytesPlanned, started);
        }
    }
    reader.SetWindow(0, {});
    for (PassObserver* o : observers) o->OnEnd(reader);
    Notify(options, observers, result.stopped ? done : result.bytesPlanned, result.bytesPlanned, started);
    return result;
}

}  // namespace kalvero::deep
