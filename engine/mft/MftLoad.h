// Finding the MFT of a volume and choosing its image: record 0 read where
// the boot sector puts it, the $MFT's runs gathered from it and from its
// extension records, the image's size held to what the runs bring in, and
// the image kept on the source, read into memory, or streamed where the
// runs don't hold it whole.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/DataStream.h"
#include "mft/MftImage.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <memory>

namespace kalvero {

// The MFT of the volume on `volume`, whose record 0 is at cluster
// `mftCluster`. ERROR_INVALID_PARAMETER or ERROR_BAD_DEVICE for a record 0
// that is damaged or is not the $MFT's (the caller may try $MFTMirr), the
// source's code when it can't be read.
Status LoadMft(platform::VolumeSource& volume, const VolumeGeometry& geometry, std::uint64_t recordSize,
               std::uint64_t mftCluster, const MftProgressFn& progress, std::unique_ptr<MftImage>& image);

// An $MFT file on a source that is not cheap to read again (a device) is
// read into memory up to this size, and left in place above it.
inline constexpr std::uint64_t kMaxMftFileInMemory = std::uint64_t{256} << 20;

// The image of an $MFT file: `recordCount` records of `recordSize` bytes
// from the file's start, left in place where reading the file again is
// cheap or the file is larger than kMaxMftFileInMemory. `progress` hears the
// end of the load too.
std::unique_ptr<MftImage> LoadMftFile(platform::VolumeSource& file, std::uint64_t recordSize,
                                      std::uint64_t recordCount, const MftProgressFn& progress, Status& error);

}  // namespace kalvero
