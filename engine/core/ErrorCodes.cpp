/*
 * Turns a Status into the two forms that people are shown: a printable number and a short English
 * phrase. StatusNumber prints any value with the top bit set as a signed 32-bit number, and other
 * values as plain decimal. StatusText maps each named code to a fixed phrase and falls back to the
 * decimal value for anything else.
 */
#include "core/ErrorCodes.h"

namespace kalvero {

std::string StatusNumber(Status code) {
    // The value is widened to 64 bits before 2^32 is subtracted. For example,
    // ERROR_BAD_PARTITION_CODE (0xFFFFFFFC, which is 4294967292) becomes -4, while a code such as
    // 1117 prints unchanged.
    return code >= 0x80000000u ? std::to_string(static_cast<std::int64_t>(code) - 0x100000000ll) : std::to_string(code);
}

std::string StatusText(Status code) {
    switch (code) {
    case 0: return "success";
    case ERROR_FILE_NOT_FOUND_CODE: return "file not found";
    case ERROR_PATH_NOT_FOUND_CODE: return "path not found";
    case ERROR_TOO_MANY_OPEN_FILES_CODE: return "too many open files";
    case ERROR_ACCESS_DENIED_CODE: return "access denied";
    case ERROR_INVALID_HANDLE_CODE: return "invalid file handle";
    case ERROR_NOT_ENOUGH_MEMORY_CODE: return "not enough memory";
    // Several Windows codes carry the engine's own meanings, so their phrases describe those
    // meanings and not the constant's name: 12 is an unread volume, 15 a volume that is not NTFS,
    // 18 a record beyond the MFT, 87 a damaged record or bad geometry, and 1200 a record 0 that is
    // not $MFT.
    case ERROR_INVALID_ACCESS_CODE: return "the volume has not been read";
    case ERROR_INVALID_DATA_CODE: return "the compressed data is damaged";
    case ERROR_INVALID_DRIVE_CODE: return "not an NTFS volume";
    case ERROR_NOT_SAME_DEVICE_CODE: return "on another device or file system";
    case ERROR_NO_MORE_FILES_CODE: return "record number beyond the MFT";
    case ERROR_WRITE_PROTECT_CODE: return "the destination is read-only";
    case ERROR_NOT_READY_CODE: return "no medium in the drive";
    case ERROR_GEN_FAILURE_CODE: return "the system reported an unexpected error";
    case ERROR_HANDLE_EOF_CODE: return "read past the end of the source";
    case ERROR_NOT_SUPPORTED_CODE: return "not supported";
    case ERROR_DEV_NOT_EXIST_CODE: return "the device is no longer available";
    case ERROR_FILE_EXISTS_CODE: return "the file exists";
    case ERROR_INVALID_PARAMETER_CODE: return "damaged record or invalid volume geometry";
    case ERROR_DISK_FULL_CODE: return "the destination disk is full";
    case ERROR_BUSY_CODE: return "the device is busy";
    case ERROR_FILENAME_EXCED_RANGE_CODE: return "the file name or path is too long";
    case ERROR_FILE_TOO_LARGE_CODE: return "the file is too large for the destination's file system";
    case ERROR_DIRECTORY_CODE: return "not a folder";
    case ERROR_STOPPED_ON_SYMLINK_CODE: return "a link, which is never followed";
    case ERROR_IO_DEVICE_CODE: return "input/output error";
    case ERROR_CANT_RESOLVE_FILENAME_CODE: return "too many levels of symbolic links";
    case ERROR_BAD_DEVICE_CODE: return "MFT record 0 is not $MFT";
    case ERROR_FILE_CORRUPT_CODE: return "the file's data runs are damaged or incomplete";
    case ERROR_DISK_CORRUPT_CODE: return "the disk image is damaged";
    case ERROR_FILE_OFFLINE_CODE: return "the file's data is not in this source";
    case ERROR_OPEN_FAILED_CODE: return "the source can't be opened";
    case ERROR_PARTITION_NEEDED_CODE: return "the source holds several NTFS partitions: choose one";
    case ERROR_BAD_PARTITION_CODE: return "the partition can't be read";
    case ERROR_IMAGE_OPEN_FAILED_CODE: return "the disk image can't be opened by the library that reads its format";
    // Unlisted codes go through std::to_string of the unsigned value, unlike StatusNumber, so 1234
    // reads "error 1234".
    default: return "error " + std::to_string(code);
    }
}

}  // namespace kalvero
