#include "mft/ClaimsByAge.h"

#include "core/CheckedMath.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>

namespace kalvero {

namespace {

// Disjoint cluster ranges [start, end), merged as they are added.
class RangeSet {
public:
    void Insert(std::uint64_t start, std::uint64_t end) {
        if (start >= end) return;
        auto it = m_ranges.upper_bound(start);
        if (it != m_ranges.begin() && std::prev(it)->second >= start) --it;
        while (it != m_ranges.end() && it->first <= end) {
            start = std::min(start, it->first);
            end = std::max(end, it->second);
            it = m_ranges.erase(it);
        }
        m_ranges.emplace(start, end);
    }

    // Calls `f(start, end)` for each part of [start, end) the set covers.
    template <typename F>
    void ForEachOverlap(std::uint64_t start, std::uint64_t end, F&& f) const {
        auto it = m_ranges.upper_bound(start);
        if (it != m_ranges.begin() && std::prev(it)->second > start) --it;
        for (; it != m_ranges.end() && it->first < end; ++it) {
            const std::uint64_t from = std::max(start, it->first), to = std::min(end, it->second);
            if (from < to) f(from, to);
        }
    }

private:
    std::map<std::uint64_t, std::uint64_t> m_ranges;
};

}  // namespace

std::uint32_t ClaimsByAge::AddFile(ClaimAge age) {
    m_ages.push_back(age);
    return static_cast<std::uint32_t>(m_ages.size() - 1);
}

void ClaimsByAge::AddRun(std::uint32_t file, std::uint64_t lcn, std::uint64_t length) {
    // A run that wraps past the last cluster number is damage; it holds no
    // cluster a real file can share.
    const auto end = CheckedAdd(lcn, length);
    if (length == 0 || !end || file >= m_ages.size()) return;
    m_runs.push_back({lcn, *end, file});
}

void ClaimsByAge::AddRuns(std::uint32_t file, std::span<const DataRun> runs, std::uint64_t neededClusters) {
    for (const DataRun& run : runs) {
        if (run.vcn >= neededClusters) break;
        if (!run.sparse) AddRun(file, run.lcn, std::min(run.length, neededClusters - run.vcn));
    }
}

void ClaimsByAge::Append(ClaimsByAge&& other) {
    const auto base = static_cast<std::uint32_t>(m_ages.size());
    m_ages.insert(m_ages.end(), other.m_ages.begin(), other.m_ages.end());
    m_runs.reserve(m_runs.size() + other.m_runs.size());
    for (Run run : other.m_runs) {
        run.file += base;
        m_runs.push_back(run);
    }
    other = ClaimsByAge();
}

std::vector<std::uint64_t> ClaimsByAge::TakenByNewer(const ClusterBitmap& bitmap) const {
    std::vector<std::uint64_t> taken(m_ages.size(), 0);
    if (m_runs.empty()) return taken;
    // Runs newest file first; within one age, by cluster.
    std::vector<Run> runs = m_runs;
    std::sort(runs.begin(), runs.end(), [this](const Run& a, const Run& b) {
        if (m_ages[a.file] != m_ages[b.file]) return m_ages[a.file] > m_ages[b.file];
        return a.lcn < b.lcn;
    });
    // What newer files (and files of the same age, among themselves) claim.
    RangeSet newer;
    for (std::size_t first = 0; first < runs.size();) {
        const ClaimAge age = m_ages[runs[first].file];
        std::size_t end = first;
        while (end < runs.size() && m_ages[runs[end].file] == age) ++end;
        // Clusters two runs of this age both cover: the later-starting run of
        // any such pair begins before the furthest end seen so far.
        std::uint64_t furthest = 0;
        for (std::size_t i = first; i < end; ++i) {
            if (runs[i].lcn < furthest) newer.Insert(runs[i].lcn, std::min(runs[i].end, furthest));
            furthest = std::max(furthest, runs[i].end);
        }
        for (std::size_t i = first; i < end; ++i) {
            const Run& run = runs[i];
            newer.ForEachOverlap(run.lcn, run.end, [&](std::uint64_t from, std::uint64_t to) {
                taken[run.file] += bitmap.FreeIn(from, to - from);
            });
        }
        for (std::size_t i = first; i < end; ++i) newer.Insert(runs[i].lcn, runs[i].end);
        first = end;
    }
    return taken;
}

void SetStateFromShare(FileDetail& detail, ClusterShare share) {
    if (share.intact >= share.total) {
        detail.recoverable = 100;
        detail.state = FileState::Excellent;
    } else if (share.intact == 0) {
        detail.recoverable = 0;
        detail.state = FileState::Overwritten;
    } else {
        // Whole percent, rounded down and never to 100: "partly" must not
        // read as all of it.
        detail.recoverable = static_cast<std::uint8_t>(std::min<std::uint64_t>(
            99, static_cast<std::uint64_t>(static_cast<double>(share.intact) * 100.0 /
                                           static_cast<double>(share.total))));
        detail.state = FileState::PartlyOverwritten;
    }
}

}  // namespace kalvero
