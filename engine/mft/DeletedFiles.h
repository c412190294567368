// What the engine tells of a record (FillDetail), and the listing of a
// volume's deleted files: the walk over its records keeps each deleted file
// with its state, the folders live and deleted (for the files' folder
// paths) and the Recycle Bin's companions.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/ClusterBitmap.h"
#include "mft/FileDetail.h"
#include "mft/MFTRecord.h"
#include "mft/MftImage.h"
#include "mft/MftWalk.h"
#include "mft/VolumeRecords.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kalvero {

// Parses the record `bytes` (number `recordNumber`) set up through `records`
// and fills `detail` with what it says (all but the state and the status
// words). ERROR_INVALID_PARAMETER for no bytes, else what Parse returns.
Status FillDetail(CMFTRecord& record, const VolumeRecords& records, std::uint32_t recordNumber,
                  std::span<const std::uint8_t> bytes, FileDetail& detail, std::vector<std::uint8_t>& lookupScratch);

// What a listing needs beside the records.
struct ListingContext {
    VolumeRecords records;
    const ClusterBitmap* bitmap = nullptr;
    bool mftOnly = false;       // the source is an $MFT file
    bool listStreams = false;   // each file's alternate data streams too
};

// Lists the deleted files among the first `count` records into `map` (the
// details kept in `store`), each with its folder path, and the Recycle Bin
// companions met among all records into `companions`. Fills `walk` with what
// the walk met. A walk that could read none of its records leaves `map` and
// `companions` as they were and returns the source's error (the volume is
// not without deleted files); memory running out anywhere on the way
// returns ERROR_NOT_ENOUGH_MEMORY.
[[nodiscard]] Status ListDeletedFiles(const ListingContext& context, std::uint64_t count, DetailStore& store,
                                      const MftProgressFn& progress, DeletedFileHashMap& map,
                                      std::vector<RecycleCompanion>& companions, WalkResult& walk);

}  // namespace kalvero
