// Helpers that the Linux files of the platform layer share.
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformDevice.h"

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

}  // namespace kalvero::platform::posix
