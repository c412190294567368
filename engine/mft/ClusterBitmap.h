// The volume's $Bitmap (record 6): one bit per cluster, set while a file
// owns it. A deleted file whose clusters are all still clear is intact; one
// whose clusters were handed out again has been overwritten there.
#pragma once

#include "ntfs/DataRuns.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kalvero {

class ClusterBitmap {
public:
    ClusterBitmap() = default;
    // The bits of the volume's first `clusters` clusters (no more than
    // `bits` holds); `volumeClusters`, when larger, is the volume's whole
    // count, which a $Bitmap cut short does not reach.
    ClusterBitmap(std::vector<std::uint8_t> bits, std::uint64_t clusters, std::uint64_t volumeClusters = 0);

    bool Loaded() const { return m_clusters != 0; }
    // The clusters the bits cover.
    std::uint64_t Clusters() const { return m_clusters; }
    // Clusters of [first, first + count) that are free; clusters past the
    // volume's end count as taken.
    std::uint64_t FreeIn(std::uint64_t first, std::uint64_t count) const;
    // Whether `cluster` is in use; clusters past the volume's end count as
    // in use.
    bool InUse(std::uint64_t cluster) const;
    // The first cluster after `from` that is not used as `from` is (in use
    // or free), or Clusters(): the end of the run `from` begins.
    std::uint64_t RunEnd(std::uint64_t from) const;
    // Whether the bits tell anything of [first, first + count): false when
    // part of it lies on the volume beyond what the bits cover.
    bool Covers(std::uint64_t first, std::uint64_t count) const;

private:
    std::vector<std::uint8_t> m_bits;
    std::uint64_t m_clusters = 0;
    std::uint64_t m_volumeClusters = 0;
};

// How much of a non-resident stream is still there: clusters its first
// `neededClusters` VCNs use that are free (holes count as intact, VCNs no
// run covers as lost), out of `neededClusters`.
struct ClusterShare {
    std::uint64_t intact = 0;
    std::uint64_t total = 0;
};
ClusterShare IntactClusters(const ClusterBitmap& bitmap, std::span<const DataRun> runs, std::uint64_t neededClusters);

}  // namespace kalvero
