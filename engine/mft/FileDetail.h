// What the engine hands out about one MFT record, and the map of the deleted
// files a scan found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvero {

// Windows file attribute bits used by the status words and the filters.
inline constexpr std::uint32_t FILE_ATTR_READONLY = 0x1;
inline constexpr std::uint32_t FILE_ATTR_HIDDEN = 0x2;
inline constexpr std::uint32_t FILE_ATTR_SYSTEM = 0x4;
inline constexpr std::uint32_t FILE_ATTR_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTR_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTR_NORMAL = 0x80;
inline constexpr std::uint32_t FILE_ATTR_SPARSE = 0x200;
inline constexpr std::uint32_t FILE_ATTR_REPARSE = 0x400;
inline constexpr std::uint32_t FILE_ATTR_COMPRESSED = 0x800;
inline constexpr std::uint32_t FILE_ATTR_OFFLINE = 0x1000;
inline constexpr std::uint32_t FILE_ATTR_INDEXED = 0x2000;
inline constexpr std::uint32_t FILE_ATTR_ENCRYPTED = 0x4000;
inline constexpr std::uint32_t FILE_ATTR_DUP_DIRECTORY = 0x10000000;

// How much of a deleted file's data its clusters still hold, from the
// volume's $Bitmap: all of them still free, some handed to other files
// since, or all of them. Unknown where the source has no $Bitmap to ask
// (an extracted $MFT on its own).
enum class FileState : std::uint8_t { Unknown, Excellent, PartlyOverwritten, Overwritten };

// "excellent", "partly overwritten", "overwritten" or "unknown".
const char* FileStateText(FileState state);

// An alternate data stream of a file ("name:stream" in listings).
struct StreamDetail {
    std::string name;               // UTF-8, the stream's own name
    std::uint64_t size = 0;
};

struct FileDetail {
    std::string fileName;           // UTF-8
    std::uint64_t creationTime = 0;      // FILETIME ticks, $STANDARD_INFORMATION
    std::uint64_t modificationTime = 0;
    std::uint64_t mftChangeTime = 0;
    std::uint64_t accessTime = 0;
    std::uint32_t attributes = 0;
    std::uint64_t clusterCount = 0;
    bool deleted = false;
    std::string attributeText;      // the status words
    std::uint32_t recordNumber = 0;
    std::uint64_t fileSize = 0;

    // The folder the file was in, from the volume root, "/"-separated:
    // "/" for the root, "/Documents/2023" below it. Nothing (std::nullopt)
    // for an orphan, whose folder is no longer known: a parent folder whose
    // record is gone or now belongs to something else.
    std::optional<std::string> folder;
    // For a Recycle Bin file, the full path it had before it was recycled,
    // as its $I companion holds it ("C:\Users\u\report.txt"); "" otherwise.
    std::string originalPath;
    // Percent (0-100) of the file's data whose clusters are still free,
    // and the state that follows from it. Resident data is always intact;
    // so is an empty or all-sparse file.
    std::uint8_t recoverable = 0;
    FileState state = FileState::Unknown;
    // Why the file's data can't be recovered as it stands (a size no
    // clusters back, runs that stop short); "" when nothing is known wrong.
    std::string damage;
    // The $FILE_NAME's reference to the parent folder (record number in the
    // low 48 bits, sequence number above).
    std::uint64_t parentReference = 0;
    // Alternate data streams, filled only when the scan was asked for them.
    std::vector<StreamDetail> streams;
};

// Record number -> record. The records are owned by the drive that made them
// and outlive any clearing of the map (list rows may still point at them).
using DeletedFileHashMap = std::unordered_map<std::uint32_t, FileDetail*>;

// Added to the status words of a file whose data lies in clusters the
// source does not hold (an $MFT file on its own).
inline constexpr const char* kDataNotInSourceWords = "-Data Not In Source";

// The status words for `attributes`, ending in "Deleted" for a deleted file.
std::string MakeAttributeText(std::uint32_t attributes, bool deleted);

// FILETIME (100 ns since 1601-01-01 UTC) to "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string FileTimeToIso8601(std::uint64_t fileTime);

}  // namespace kalvero
