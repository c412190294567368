/*
 * Collects claimed cluster runs in any order. Seal then sorts and merges them into disjoint runs,
 * and the three queries binary-search that order. Add clears the sealed flag, so Seal must follow
 * the last Add before any query.
 */
#include "deep/Claims.h"

#include <algorithm>

namespace kalvero::deep {

void ClusterClaims::Add(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    // A run that would pass the end of the cluster numbers is damage: it
    // claims up to there.
    m_runs.push_back({first, std::min(count, ~std::uint64_t{0} - first)});
    m_sealed = false;
}

void ClusterClaims::Seal() {
    if (m_sealed) return;
    std::sort(m_runs.begin(), m_runs.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
    std::vector<Extent> merged;
    merged.reserve(m_runs.size());
    for (const Extent& run : m_runs) {
        // The <= merges touching runs as well: {10,5} and {15,3} become {10,8}.
        if (!merged.empty() && run.offset <= merged.back().End())
            merged.back().length = std::max(merged.back().End(), run.End()) - merged.back().offset;
        else
            merged.push_back(run);
    }
    merged.shrink_to_fit();
    m_runs = std::move(merged);
    m_sealed = true;
}

bool ClusterClaims::Claimed(std::uint64_t cluster) const {
    // upper_bound finds the first run starting after the cluster, so only the run before it can
    // contain the cluster.
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), cluster,
                                  [](std::uint64_t c, const Extent& e) { return c < e.offset; });
    return after != m_runs.begin() && std::prev(after)->End() > cluster;
}

std::uint64_t ClusterClaims::ClaimedUntil(std::uint64_t cluster) const {
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), cluster,
                                  [](std::uint64_t c, const Extent& e) { return c < e.offset; });
    if (after != m_runs.begin() && std::prev(after)->End() > cluster) return std::prev(after)->End();
    return cluster;
}

std::uint64_t ClusterClaims::NextClaimed(std::uint64_t cluster) const {
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), cluster,
                                  [](std::uint64_t c, const Extent& e) { return c < e.offset; });
    if (after != m_runs.begin() && std::prev(after)->End() > cluster) return cluster;
    // An unclaimed cluster gets the next run's start, or ~0 when it lies past the last run.
    return after == m_runs.end() ? ~std::uint64_t{0} : after->offset;
}

}  // namespace kalvero::deep
