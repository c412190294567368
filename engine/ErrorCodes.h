// Status codes returned by every engine operation: Windows error codes as
// unsigned 32-bit values, 0 for success. The platform layer translates the
// host's own error numbers into these so that callers see one vocabulary.
#pragma once

#include <cstdint>
#include <string>

namespace kalvero {

using Status = std::uint32_t;

inline constexpr Status ERROR_SUCCESS_CODE = 0;
inline constexpr Status ERROR_FILE_NOT_FOUND_CODE = 2;
inline constexpr Status ERROR_PATH_NOT_FOUND_CODE = 3;
inline constexpr Status ERROR_ACCESS_DENIED_CODE = 5;
inline constexpr Status ERROR_NOT_ENOUGH_MEMORY_CODE = 8;
inline constexpr Status ERROR_INVALID_ACCESS_CODE = 12;     // drive not initialized
inline constexpr Status ERROR_INVALID_DRIVE_CODE = 15;      // not NTFS
inline constexpr Status ERROR_NO_MORE_FILES_CODE = 18;      // record beyond the MFT image
inline constexpr Status ERROR_WRITE_PROTECT_CODE = 19;
inline constexpr Status ERROR_HANDLE_EOF_CODE = 38;         // read past the end of the source
inline constexpr Status ERROR_FILE_EXISTS_CODE = 80;
inline constexpr Status ERROR_INVALID_PARAMETER_CODE = 87;  // bad record, bad geometry
inline constexpr Status ERROR_DISK_FULL_CODE = 112;
inline constexpr Status ERROR_FILENAME_EXCED_RANGE_CODE = 206;
inline constexpr Status ERROR_DIRECTORY_CODE = 267;
inline constexpr Status ERROR_IO_DEVICE_CODE = 1117;
inline constexpr Status ERROR_BAD_DEVICE_CODE = 1200;       // record 0 is not $MFT
inline constexpr Status ERROR_FILE_CORRUPT_CODE = 1392;     // runs do not cover the data
inline constexpr Status ERROR_OPEN_FAILED_CODE = 0xFFFFFFFEu;  // ReadVolume: source can't be opened

// A short English description of a status code, for messages to people.
std::string StatusText(Status code);

}  // namespace kalvero
