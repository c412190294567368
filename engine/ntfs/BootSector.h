// The NTFS boot sector: the first 512 bytes of the volume.
#pragma once

#include "core/ErrorCodes.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kalvero {

inline constexpr std::size_t kBootSectorSize = 512;

// The geometry a volume can have, here and wherever a volume's values are
// judged (an $MFT file's records, say).
// Sectors from 256 to 4096 bytes are all that disks have ever used.
inline constexpr std::uint32_t kMinSectorSize = 256;
inline constexpr std::uint32_t kMaxSectorSize = 4096;
// Windows formats clusters of up to 2 MiB.
inline constexpr std::uint64_t kMaxClusterSize = 2u * 1024 * 1024;
// FILE records are 1 KiB or 4 KiB in practice; anything outside 256 B..64 KiB
// would only serve to allocate absurd buffers.
inline constexpr std::uint64_t kMinRecordSize = 256;
inline constexpr std::uint64_t kMaxRecordSize = 64 * 1024;

struct BootSectorInfo {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t bytesPerCluster = 0;
    std::uint64_t recordSize = 0;
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrorCluster = 0;
    std::uint64_t totalSectors = 0;
    // Clusters of the volume, counted as NTFS counts them (and its $Bitmap
    // covers them): the whole clusters in the boot sector's sector count,
    // which already leaves out the backup boot sector at the end.
    std::uint64_t totalClusters = 0;
};

// True when the OEM identifier begins with "NTFS": the one test of whether
// a first sector is NTFS's, wherever the engine asks it.
bool HasNtfsSignature(std::span<const std::uint8_t> bootSector);

// What a volume's first sector says about its size, read without trusting
// the system (a raw volume under wine answers no size query).
struct NtfsBootFacts {
    std::uint32_t bytesPerSector = 0;
    std::uint64_t totalSectors = 0;
    // The volume's bytes: the sectors the boot sector counts plus the one
    // holding its backup copy; 0 when that does not fit in 64 bits.
    std::uint64_t VolumeBytes() const;
};
// The facts of an NTFS boot sector (HasNtfsSignature, a power-of-two sector
// size of 256 to 4096 bytes); nothing for anything else. Asks less than
// ParseBootSector: only what sizing the volume needs.
std::optional<NtfsBootFacts> ReadNtfsBootFacts(std::span<const std::uint8_t> firstSector);

// Decodes and validates the geometry. ERROR_INVALID_PARAMETER for anything a
// real volume can't have; the values are then not trustworthy enough to size
// buffers or compute offsets from.
Status ParseBootSector(std::span<const std::uint8_t> bootSector, BootSectorInfo& info);

}  // namespace kalvero
