// Helpers for reading a raw volume that need no system call of their own, so
// they are the same on every system and tested everywhere.
#pragma once

#include "core/ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kalvero::platform {

// One read of the device as the system sees it: `buffer.size()` bytes at
// `offset` into `buffer`; `got` is what arrived.
using DeviceRead = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got)>;

// The most one aligned read moves through its own buffer; larger requests
// are answered in part (callers loop, see ReadExactly).
inline constexpr std::size_t kMaxBouncedRead = std::size_t{1} << 20;

// Reads up to `buffer.size()` bytes at `offset` with device reads that start
// and end on `sectorSize` boundaries and land in memory aligned to it, as a
// raw Windows volume demands (it refuses anything else; wine does not, so
// only this code keeps us honest). A request that is aligned already goes
// straight to the device; any other reads the covering sectors into a
// buffer of its own and copies out the part asked for. `sectorSize` must be
// a power of two.
Status ReadAligned(const DeviceRead& read, std::uint32_t sectorSize, std::uint64_t offset,
                   std::span<std::uint8_t> buffer, std::size_t& got);

#ifdef _WIN32
// Called with the offset, length and memory address of every read the
// Windows device layer hands to the system, from the reading thread; an
// empty function stops it. For the tests: they check that each is aligned.
using DeviceReadObserver = std::function<void(std::uint64_t offset, std::size_t length, std::uintptr_t memory)>;
void ObserveDeviceReads(DeviceReadObserver observer);
#endif

// Bytes to read at offset 0 so that the boot sector is whole and the read is
// aligned to any sector size a disk has.
inline constexpr std::size_t kBootProbeBytes = 4096;

}  // namespace kalvero::platform
