// Helpers that the Linux files of the platform layer share.
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformDevice.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kalvero::platform::posix {

// StatusFromErrno, after logging what failed, on what, and the system's own
// number and text for it.
Status Failed(int error, const char* what, const std::string& path);

// The nearest folder at or above `path` that exists ("/" at worst).
std::string NearestExistingDir(const std::string& path);

// IsOnSourceVolume for a file already open: the file itself, or the file
// system that holds it, is stored on the source.
bool DescriptorIsOnSource(int fd, const std::vector<std::string>& sourceFiles);

// The descriptor of a source that OpenVolume opened here; -1 for any other.
int SourceDescriptor(VolumeSource& source);

// `pieces` of the file open as `fd`, mapped read-only end to end (see
// VolumeSource::Map); nothing when they can't be.
std::unique_ptr<MappedRegion> MapPieces(int fd, std::span<const SourcePiece> pieces);

}  // namespace kalvero::platform::posix
