// The NTFS boot sector: the first 512 bytes of the volume.
#pragma once

#include "core/ErrorCodes.h"

#include <cstdint>
#include <span>

namespace kalvero {

inline constexpr std::size_t kBootSectorSize = 512;

struct BootSectorInfo {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t bytesPerCluster = 0;
    std::uint64_t recordSize = 0;
    std::uint64_t mftCluster = 0;
    std::uint64_t mftMirrorCluster = 0;
    std::uint64_t totalSectors = 0;
};

// True when the OEM identifier begins with "NTFS".
bool HasNtfsSignature(std::span<const std::uint8_t> bootSector);

// Decodes and validates the geometry. ERROR_INVALID_PARAMETER for anything a
// real volume can't have; the values are then not trustworthy enough to size
// buffers or compute offsets from.
Status ParseBootSector(std::span<const std::uint8_t> bootSector, BootSectorInfo& info);

}  // namespace kalvero
