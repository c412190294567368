// LZNT1, the compression NTFS applies to a compressed attribute: each
// compression unit (usually 16 clusters) that saved at least a cluster is
// stored as a chain of chunks, each the compressed form of 4096 bytes.
#pragma once

#include "core/ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kalvero {

inline constexpr std::size_t kLznt1ChunkBytes = 4096;

// Decompresses one compression unit from `in` into `out` (the unit's size).
// Each chunk fills its own 4096-byte slice of `out`; a chunk that yields
// less leaves the rest of its slice as zeros, as do chunks after the end
// marker. Never writes outside `out`. Returns 0, or ERROR_INVALID_DATA when
// a chunk claims more bytes than remain, refers back before its start or
// would write past its slice; `produced` tells how far the output got.
Status DecompressLznt1(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& produced);

}  // namespace kalvero
