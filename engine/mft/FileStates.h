// A deleted file's state: how much of its data its clusters still hold,
// judged against the volume's $Bitmap (record 6), which is read once per
// scan.
#pragma once

#include "mft/ClusterBitmap.h"
#include "mft/FileDetail.h"
#include "mft/MFTRecord.h"
#include "mft/MftWalk.h"
#include "mft/VolumeRecords.h"

#include <cstdint>

namespace kalvero {

// The volume's $Bitmap for `totalClusters` clusters; an empty bitmap (no
// states) when it can't be read or doesn't cover the volume.
ClusterBitmap LoadClusterBitmap(const VolumeRecords& records, std::uint64_t totalClusters);

// Whether the file's data lies outside its records: in clusters, or behind
// an attribute list that does (neither is in an $MFT file).
bool DataElsewhere(const CMFTRecord& record);

// Sets `detail`'s state, recoverable share and damage from the parsed
// `record`. `mftOnly`: the source is an $MFT file, which has no clusters
// and so no states. Returns the share of clusters it judged (none for data
// without clusters, or without a $Bitmap), which other files' claims may
// still reduce (SettleClaims).
ClusterShare JudgeState(const CMFTRecord& record, const ClusterBitmap& bitmap, std::uint32_t bytesPerCluster,
                        bool mftOnly, FileDetail& detail);

// Adds a deleted file's clusters to the block's claims, which later show
// which of two files sharing clusters holds them now: `listed` is the file
// as listed with the `share` JudgeState gave it, null for one that is not
// listed but may have been written over one that is.
void ClaimClusters(const CMFTRecord& record, const RecordHeader& header, const ClusterBitmap& bitmap,
                   std::uint32_t bytesPerCluster, FileDetail* listed, ClusterShare share, BlockFinds& finds);

// Takes from each listed file the clusters a newer deleted file claims too,
// and sets its state again from what is left.
void SettleClaims(const ClusterBitmap& bitmap, std::vector<BlockFinds>& blocks);

}  // namespace kalvero
