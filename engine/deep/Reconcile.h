// From carved files to rows of the list, each with the truest name there
// is: the record that describes the same data (same first cluster, same
// length) gives its name, folder and times; else a folder index that holds
// exactly one name for a file of that size (and type); else what the
// content says of itself, marked as such; else the type and the cluster.
// A carve that a record already lists is not listed twice.
#pragma once

#include "deep/Carver.h"
#include "deep/Claims.h"
#include "mft/FileDetail.h"
#include "mft/MftWalk.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::deep {

// A name kept by a folder index (an entry in use, or one removed whose
// bytes are still in the index's slack).
struct IndexedName {
    std::string name;
    std::optional<std::string> folder;   // as FileDetail::folder
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint64_t mftChangeTime = 0;
    std::uint64_t accessTime = 0;
};

// The names that folder indexes still hold, asked by size.
class NameIndex {
public:
    virtual ~NameIndex() = default;
    // The one name for a file of `size` bytes whose extension fits `type`
    // (a carver's type: "jpg" fits "x.jpeg" too); nothing when no name, or
    // more than one, fits.
    virtual std::optional<IndexedName> UniqueName(std::uint64_t size, std::string_view type) const = 0;
};

// A name made from the content's own hints ("2023-07-14 10-31-05 Canon EOS
// 80D.jpg", "Quarterly report.pdf"), or "" when they hold none.
std::string NameFromHints(const carve::NameHints& hints, std::string_view type);

// The name of last resort: "cluster 81234.jpg".
std::string NameFromCluster(std::uint64_t cluster, std::string_view type);

struct ReconcileInput {
    std::uint32_t bytesPerCluster = 0;
    // Where records (current deleted or leftover ones) say their data
    // begins, in any order.
    std::span<const RecordStart> records;
    // Clusters that files found by their records hold: a carve starting
    // inside one (not at its start) is a piece of that file.
    const ClusterClaims* listedClaims = nullptr;
    const NameIndex* names = nullptr;    // may be null
};

struct ReconcileResult {
    std::vector<FileDetail*> finds;   // in volume order
    std::uint64_t sameAsRecord = 0;   // carves left out: a listed record is the same file
    std::uint64_t insideRecord = 0;   // carves left out: they start inside a listed file
};

// The rows for `carves` (in volume order), kept in `store`.
ReconcileResult ReconcileCarves(std::vector<CarvedFile> carves, const ReconcileInput& input, DetailStore& store);

}  // namespace kalvero::deep
