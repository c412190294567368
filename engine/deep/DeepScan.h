// The deep scan over a volume the quick scan has listed: the clusters its
// deleted records claim, one pass over the free space with every observer
// (the carver, and the finders of what NTFS structures left behind), the
// carves reconciled with the records and named, and every find joined to
// the quick scan's map under a key of its own.
#pragma once

#include "core/ErrorCodes.h"
#include "deep/Claims.h"
#include "deep/DeepPass.h"
#include "deep/Reconcile.h"
#include "mft/FileDetail.h"
#include "mft/MftWalk.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kalvero {
class CNTFSDrive;
}

namespace kalvero::deep {

// What the finders of NTFS structures (leftover MFT records, INDX blocks)
// found in the pass, for the reconciliation and the list.
struct RecordFinds {
    // Rows of the list, found by their records (FoundBy::LeftoverRecord),
    // kept in the drive's store.
    std::vector<FileDetail*> files;
    // Where records, listed or not, say their data begins.
    std::vector<RecordStart> starts;
    // Clusters whose bytes the listed files' records account for.
    ClusterClaims claims;
};

// An observer that finds files by NTFS structures and hands them over
// after the pass.
class RecordObserver : public PassObserver {
public:
    virtual void Collect(DetailStore& store, RecordFinds& out) = 0;
    // The names folder indexes hold, for carves that no record names; null
    // when this observer keeps none. Valid until the observer is destroyed.
    virtual const NameIndex* Names() const { return nullptr; }
};

struct DeepScanOptions {
    std::function<void(const PassProgress&)> progress;
    // Polled during the pass; true ends it there, keeping what was found.
    std::function<bool()> stopRequested;
    std::size_t bufferBytes = std::size_t{8} << 20;
};

struct DeepScanResult {
    Status status = 0;
    bool stopped = false;
    PassResult pass;
    // The finds joined to the map, in volume order.
    std::vector<FileDetail*> finds;
    std::uint64_t carved = 0;           // whole files found by content
    std::uint64_t sameAsRecord = 0;     // of them, files a record lists already
    std::uint64_t lowConfidence = 0;    // finds of low confidence among `finds`
};

// The clusters that the deleted records of `drive`'s MFT claim, and where
// each says its unnamed data begins (the listed ones from `map`).
void CollectRecordClaims(const CNTFSDrive& drive, const DeletedFileHashMap& map, ClusterClaims& claims,
                         std::vector<RecordStart>& starts);

// Runs the deep scan on `drive`, which has read its volume and listed it
// into `map`. Finds get keys from the MFT's record count up (FileDetail::
// recordNumber), are kept by the drive as its records are, and are added to
// `map`. An $MFT file holds no clusters to look in: ERROR_NOT_SUPPORTED.
DeepScanResult DeepScan(CNTFSDrive& drive, DeletedFileHashMap& map, const DeepScanOptions& options);

// The same with the finders of NTFS structures given (tests); DeepScan
// makes them itself.
DeepScanResult DeepScan(CNTFSDrive& drive, DeletedFileHashMap& map, const DeepScanOptions& options,
                        std::span<RecordObserver* const> recordObservers);

}  // namespace kalvero::deep
