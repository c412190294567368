// A part of a source seen as a source of its own: a partition of a disk or
// of a disk image. Reads stop at the part's end, so nothing read through it
// comes from the next partition.
#pragma once

#include "platform/PlatformDevice.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kalvero {

// `length` bytes of `disk` from `offset`; the caller has checked that they
// lie inside it. The disk is shared: several windows may read one disk.
std::unique_ptr<platform::VolumeSource> SourceWindow(std::shared_ptr<platform::VolumeSource> disk,
                                                     std::uint64_t offset, std::uint64_t length);

}  // namespace kalvero
