// The clusters that records still claim although the $Bitmap calls them
// free: the runs of every deleted record of the current MFT (and, once the
// pass has found them, of leftover records). Carving leaves them to the
// records that describe them.
#pragma once

#include "deep/DeepPass.h"
#include "mft/FileDetail.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kalvero::deep {

class ClusterClaims {
public:
    // A run of `count` clusters from `first` (nothing for a count of 0).
    void Add(std::uint64_t first, std::uint64_t count);
    // Sorts and merges what was added; the queries below need it.
    void Seal();

    bool Claimed(std::uint64_t cluster) const;
    // The first claimed cluster at or after `cluster`, or ~0 when there is none.
    std::uint64_t NextClaimed(std::uint64_t cluster) const;
    // The end of the claimed run `cluster` lies in (the first cluster after
    // it), or `cluster` itself when it is not claimed.
    std::uint64_t ClaimedUntil(std::uint64_t cluster) const;
    // The merged claims, in cluster order.
    std::span<const Extent> Runs() const { return m_runs; }

private:
    std::vector<Extent> m_runs;   // in clusters
    bool m_sealed = true;
};

// Where a record says its file's data begins: a carve starting there with
// the same length is that record's file.
struct RecordStart {
    std::uint64_t firstCluster = 0;
    std::uint64_t dataSize = 0;
    // The record's file: name, folder, times.
    const FileDetail* detail = nullptr;
    // The record is a row of the list itself (else it only lends its name).
    bool listed = false;
    // Every cluster of the file's data, from its runs.
    std::uint64_t clusters = 0;
};

}  // namespace kalvero::deep
