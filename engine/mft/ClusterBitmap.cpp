#include "mft/ClusterBitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kalvero {

ClusterBitmap::ClusterBitmap(std::vector<std::uint8_t> bits, std::uint64_t clusters, std::uint64_t volumeClusters)
    : m_bits(std::move(bits)),
      m_clusters(std::min<std::uint64_t>(clusters, std::uint64_t{m_bits.size()} * 8)),
      m_volumeClusters(std::max(volumeClusters, m_clusters)) {}

bool ClusterBitmap::Covers(std::uint64_t first, std::uint64_t count) const {
    // Clusters past the volume's end are taken, and known to be: only the
    // part on the volume must lie within the bits.
    if (count == 0 || first >= m_volumeClusters) return true;
    const std::uint64_t end = first + std::min(count, m_volumeClusters - first);
    return end <= m_clusters;
}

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

bool ClusterBitmap::InUse(std::uint64_t cluster) const {
    return cluster >= m_clusters || ((m_bits[cluster >> 3] >> (cluster & 7)) & 1) != 0;
}

std::uint64_t ClusterBitmap::RunEnd(std::uint64_t from) const {
    if (from >= m_clusters) return m_clusters;
    const bool used = InUse(from);
    std::uint64_t c = from + 1;
    while (c < m_clusters && (c & 63) != 0) {
        if (InUse(c) != used) return c;
        ++c;
    }
    // Eight bytes at a time, flipped so that the bit sought is a one.
    const std::uint64_t flip = used ? ~std::uint64_t{0} : 0;
    while (m_clusters - c >= 64) {
        // Bytes in order of their clusters, whatever the machine's own order.
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{m_bits[(c >> 3) + i]} << (8 * i);
        if (word ^ flip) return c + static_cast<std::uint64_t>(std::countr_zero(word ^ flip));
        c += 64;
    }
    while (c < m_clusters && InUse(c) == used) ++c;
    return c;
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
