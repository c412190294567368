// A deleted file's state: how much of its data its clusters still hold,
// judged against the volume's $Bitmap (record 6), which is read once per
// scan.
#pragma once

#include "mft/ClusterBitmap.h"
#include "mft/FileDetail.h"
#include "mft/MFTRecord.h"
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
// and so no states.
void JudgeState(const CMFTRecord& record, const ClusterBitmap& bitmap, std::uint32_t bytesPerCluster, bool mftOnly,
                FileDetail& detail);

}  // namespace kalvero
