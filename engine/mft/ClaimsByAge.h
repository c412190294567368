// Every claim on a cluster, not only the $Bitmap's. A deleted file's
// clusters may be free in the $Bitmap and still hold another file's bytes:
// one deleted later that was written over them (a file saved into the space
// another had freed, then deleted in turn). Each claimant carries its age;
// where claims meet, the clusters hold the newest claimant's bytes and are
// lost to every older one.
#pragma once

#include "mft/ClusterBitmap.h"
#include "mft/FileDetail.h"
#include "ntfs/DataRuns.h"

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace kalvero {

// When a record last changed: $STANDARD_INFORMATION's MFT change time, which
// the system sets and copies don't carry over, then the record's $LogFile
// sequence number. The time comes first because log sequence numbers start
// again with a new $LogFile (a format), so an old record can carry a larger
// one than every record of the volume now on the disk.
struct ClaimAge {
    std::uint64_t changeTime = 0;
    std::uint64_t logSequence = 0;
    auto operator<=>(const ClaimAge&) const = default;
};

class ClaimsByAge {
public:
    // A file that claims clusters; returns its number in this set.
    std::uint32_t AddFile(ClaimAge age);
    // The clusters holding the first `neededClusters` clusters' worth of the
    // file's data (holes claim nothing).
    void AddRuns(std::uint32_t file, std::span<const DataRun> runs, std::uint64_t neededClusters);
    void AddRun(std::uint32_t file, std::uint64_t lcn, std::uint64_t length);
    // Takes over `other`'s files and runs, numbered after this set's own.
    void Append(ClaimsByAge&& other);
    std::size_t FileCount() const { return m_ages.size(); }

    // For each file, how many of its clusters that the bitmap shows free are
    // claimed by a newer file as well (the bitmap already counts the rest as
    // lost). Claimants of the same age both lose what they share: at most
    // one of them can still hold it, and neither can be said to.
    std::vector<std::uint64_t> TakenByNewer(const ClusterBitmap& bitmap) const;

private:
    struct Run {
        std::uint64_t lcn = 0;
        std::uint64_t end = 0;
        std::uint32_t file = 0;
    };
    std::vector<ClaimAge> m_ages;
    std::vector<Run> m_runs;
};

// The state that `share` of a file's clusters still holding its data gives:
// excellent when all do, overwritten when none, partly overwritten between.
void SetStateFromShare(FileDetail& detail, ClusterShare share);

}  // namespace kalvero
