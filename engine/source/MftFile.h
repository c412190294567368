// An $MFT on its own: the file other tools write when they copy the MFT out
// of a volume (icat img 0, FTK's "Export Files", a triage collector). It is
// the volume's records one after another from record 0, with no boot sector
// and no clusters: names, folders and times are all there, and the data of
// files small enough to live in their record.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kalvero {

struct MftFileInfo {
    std::uint64_t recordSize = 0;
    std::uint64_t recordCount = 0;      // whole records in the file
    // The volume's cluster size, as the $MFT's own $DATA tells it
    // (allocated bytes over clusters); 0 when it doesn't.
    std::uint32_t bytesPerCluster = 0;
};

// Whether `head`, the first bytes of a file of `fileSize` bytes (at least
// one record of them; 64 KiB covers every record size), is record 0 of an
// MFT: "FILE" at 0, a record size in its header that is a power of two that
// fixups accept, and a $FILE_NAME of "$MFT". The record size comes from the
// header's allocated-size field, not from a guess.
bool IsMftFile(std::span<const std::uint8_t> head, std::uint64_t fileSize, MftFileInfo& info);

}  // namespace kalvero
