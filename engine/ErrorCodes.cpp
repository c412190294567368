/*
 * Turns an engine status code into a short English phrase for messages to people: each named code
 * maps to a fixed phrase, and any other value is shown by its number.
 */
#include "ErrorCodes.h"

namespace kalvero {

std::string StatusText(Status code) {
    switch (code) {
    case 0: return "success";
    case ERROR_FILE_NOT_FOUND_CODE: return "file not found";
    case ERROR_PATH_NOT_FOUND_CODE: return "path not found";
    case ERROR_ACCESS_DENIED_CODE: return "access denied";
    case ERROR_NOT_ENOUGH_MEMORY_CODE: return "not enough memory";
    // From here on, several phrases give the engine's own meaning of a Windows code rather than
    // its Windows wording; code 12, for example, reads "the volume has not been read".
    case ERROR_INVALID_ACCESS_CODE: return "the volume has not been read";
    case ERROR_INVALID_DRIVE_CODE: return "not an NTFS volume";
    case ERROR_NO_MORE_FILES_CODE: return "record number beyond the MFT";
    case ERROR_WRITE_PROTECT_CODE: return "the destination is read-only";
    case ERROR_HANDLE_EOF_CODE: return "read past the end of the source";
    case ERROR_FILE_EXISTS_CODE: return "the file exists";
    case ERROR_INVALID_PARAMETER_CODE: return "damaged record or invalid volume geometry";
    case ERROR_DISK_FULL_CODE: return "the destination disk is full";
    case ERROR_FILENAME_EXCED_RANGE_CODE: return "the file name or path is too long";
    case ERROR_DIRECTORY_CODE: return "not a folder";
    case ERROR_IO_DEVICE_CODE: return "input/output error";
    case ERROR_BAD_DEVICE_CODE: return "MFT record 0 is not $MFT";
    case ERROR_FILE_CORRUPT_CODE: return "the file's data runs are damaged or incomplete";
    case ERROR_OPEN_FAILED_CODE: return "the source can't be opened";
    // Any unlisted code falls back to its decimal value, so 1234 gives "error 1234".
    default: return "error " + std::to_string(code);
    }
}

}  // namespace kalvero
