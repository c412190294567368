// Finding an NTFS volume whose first sector is damaged. NTFS keeps a copy of
// its boot sector in the volume's last sector; when that is gone too, the
// volume's own records still tell its geometry: $MFT's record 0 (in the MFT
// and in $MFTMirr) holds the runs of both, and where its copies lie on the
// source against the clusters they name gives the cluster size and the
// volume's start.
#pragma once

#include "ntfs/BootSector.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalvero {

// Where the geometry a volume is read with came from.
enum class BootOrigin : std::uint8_t {
    FirstSector,   // the boot sector, as always
    Backup,        // the copy in the volume's last sector
    Records,       // the volume's MFT records, both boot sectors being gone
};

// What the log and the listing say about it ("" for the first sector).
std::string BootOriginText(BootOrigin origin);

// Whether `sector` is a boot sector of a sound geometry.
std::optional<BootSectorInfo> SoundBootSector(std::span<const std::uint8_t> sector);

// The backup boot sector of a volume that starts at byte `start` of `source`
// and ends at byte `end`: the copy in its last sector (of 512 or 4096
// bytes), or in the `searchBytes` before it for a source that runs on past
// the volume. A copy counts only where the sector count it holds puts it:
// at sector number totalSectors from the volume's start.
std::optional<BootSectorInfo> FindBackupBootSector(platform::VolumeSource& source, std::uint64_t start,
                                                   std::uint64_t end, std::uint64_t searchBytes = 0);

struct FoundVolume {
    std::uint64_t start = 0;   // the volume's first byte in the source
    BootSectorInfo geometry;
};

// Looks through the first `limit` bytes of `source` for a copy of $MFT's
// record 0 and infers the geometry from it, checked against what else the
// volume holds where that geometry puts it. Nothing when none is found or
// nothing confirms it; `tried` then says what was looked at.
std::optional<FoundVolume> FindVolumeByRecords(platform::VolumeSource& source, std::uint64_t limit,
                                               std::string& tried);

}  // namespace kalvero
