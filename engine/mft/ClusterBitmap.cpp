#include "mft/ClusterBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kalvero {

ClusterBitmap::ClusterBitmap(std::vector<std::uint8_t> bits, std::uint64_t clusters)
    : m_bits(std::move(bits)), m_clusters(std::min<std::uint64_t>(clusters, std::uint64_t{m_bits.size()} * 8)) {}

std::uint64_t ClusterBitmap::FreeIn(std::uint64_t first, std::uint64_t count) const {
    if (first >= m_clusters) return 0;
    const std::uint64_t end = first + std::min(count, m_clusters - first);
    std::uint64_t taken = 0;
    std::uint64_t c = first;
    // Bit by bit to a byte boundary, then eight bytes at a time.
    while (c < end && (c & 63) != 0) {
        taken += (m_bits[c >> 3] >> (c & 7)) & 1;
        ++c;
    }
    while (end - c >= 64) {
        std::uint64_t word;
        std::memcpy(&word, m_bits.data() + (c >> 3), sizeof word);
        taken += static_cast<std::uint64_t>(std::popcount(word));
        c += 64;
    }
    while (c < end) {
        taken += (m_bits[c >> 3] >> (c & 7)) & 1;
        ++c;
    }
    return (end - first) - taken;
}

ClusterShare IntactClusters(const ClusterBitmap& bitmap, std::span<const DataRun> runs, std::uint64_t neededClusters) {
    ClusterShare share;
    share.total = neededClusters;
    for (const DataRun& run : runs) {
        if (run.vcn >= neededClusters) break;
        const std::uint64_t length = std::min(run.length, neededClusters - run.vcn);
        share.intact += run.sparse ? length : bitmap.FreeIn(run.lcn, length);
    }
    share.intact = std::min(share.intact, share.total);
    return share;
}

}  // namespace kalvero
