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
inline constexpr Status ERROR_TOO_MANY_OPEN_FILES_CODE = 4;
inline constexpr Status ERROR_ACCESS_DENIED_CODE = 5;
inline constexpr Status ERROR_INVALID_HANDLE_CODE = 6;
inline constexpr Status ERROR_NOT_ENOUGH_MEMORY_CODE = 8;
inline constexpr Status ERROR_INVALID_ACCESS_CODE = 12;     // drive not initialized
inline constexpr Status ERROR_INVALID_DATA_CODE = 13;       // compressed data that does not decompress
inline constexpr Status ERROR_INVALID_DRIVE_CODE = 15;      // not NTFS
inline constexpr Status ERROR_NOT_SAME_DEVICE_CODE = 17;
inline constexpr Status ERROR_NO_MORE_FILES_CODE = 18;      // record beyond the MFT image
inline constexpr Status ERROR_WRITE_PROTECT_CODE = 19;
inline constexpr Status ERROR_NOT_READY_CODE = 21;          // no medium in the drive
inline constexpr Status ERROR_GEN_FAILURE_CODE = 31;        // a system error with no code of its own
inline constexpr Status ERROR_HANDLE_EOF_CODE = 38;         // read past the end of the source
inline constexpr Status ERROR_NOT_SUPPORTED_CODE = 50;
inline constexpr Status ERROR_DEV_NOT_EXIST_CODE = 55;      // the device or mount went away
inline constexpr Status ERROR_FILE_EXISTS_CODE = 80;
inline constexpr Status ERROR_INVALID_PARAMETER_CODE = 87;  // bad record, bad geometry
inline constexpr Status ERROR_DISK_FULL_CODE = 112;
inline constexpr Status ERROR_BUSY_CODE = 170;
inline constexpr Status ERROR_FILENAME_EXCED_RANGE_CODE = 206;
inline constexpr Status ERROR_FILE_TOO_LARGE_CODE = 223;    // beyond what the destination's file system holds
inline constexpr Status ERROR_DIRECTORY_CODE = 267;
inline constexpr Status ERROR_STOPPED_ON_SYMLINK_CODE = 681;  // a link met where none is followed
inline constexpr Status ERROR_IO_DEVICE_CODE = 1117;
inline constexpr Status ERROR_CANT_RESOLVE_FILENAME_CODE = 1921;  // a loop of symbolic links
inline constexpr Status ERROR_BAD_DEVICE_CODE = 1200;       // record 0 is not $MFT
inline constexpr Status ERROR_FILE_CORRUPT_CODE = 1392;     // runs do not cover the data
inline constexpr Status ERROR_DISK_CORRUPT_CODE = 1393;     // a disk image whose own structures are impossible
inline constexpr Status ERROR_FILE_OFFLINE_CODE = 4350;     // the file's data is not in the source (an extracted $MFT)
inline constexpr Status ERROR_OPEN_FAILED_CODE = 0xFFFFFFFEu;  // ReadVolume: source can't be opened
inline constexpr Status ERROR_PARTITION_NEEDED_CODE = 0xFFFFFFFDu;  // several NTFS partitions: one must be chosen
inline constexpr Status ERROR_BAD_PARTITION_CODE = 0xFFFFFFFCu;     // the partition asked for can't be read
inline constexpr Status ERROR_IMAGE_OPEN_FAILED_CODE = 0xFFFFFFFBu; // the library of a disk image's format refused it

// A short English description of a status code, for messages to people.
std::string StatusText(Status code);
// The code as people are shown it: the engine's own codes, counting down
// from 0xFFFFFFFF, are negative ("-4", not "4294967292"); Windows' codes
// stay far below the sign bit.
std::string StatusNumber(Status code);

}  // namespace kalvero
