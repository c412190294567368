// What the engine hands out about one MFT record, and the map of the deleted
// files a scan found.
#pragma once

#include "mft/FolderRef.h"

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

// How a file was found: by its record in the volume's current MFT, by a
// record left over elsewhere on the volume (an older MFT's, after a format
// or a move), or by its content alone (carved from clusters no record
// claims).
enum class FoundBy : std::uint8_t { Record, LeftoverRecord, Content };

// Where a file's name came from: its own record (current or leftover), a
// folder index that still lists it (slack included), the content's own
// hints (a title, a camera and date), or nothing but its type and cluster.
// Only the first two are the file's own name.
enum class NameFrom : std::uint8_t { Record, Index, Content, TypeAndCluster };

// "record", "leftover record", "content".
const char* FoundByText(FoundBy foundBy);
// "record", "folder index", "content", "type and cluster".
const char* NameFromText(NameFrom nameFrom);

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

    // The folder the file was in; its Path() runs from the volume root,
    // "/"-separated: "/" for the root, "/Documents/2023" below it. Unknown
    // (false) for an orphan, whose folder is no longer known: a parent
    // folder whose record is gone or now belongs to something else.
    FolderRef folder;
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

    // How the file was found and where its name came from. For a file found
    // by the deep scan (not by its record in the current MFT), `recordNumber`
    // is only the key it has in the map for this scan, above every record
    // number of the MFT; ListingId names it across scans.
    FoundBy foundBy = FoundBy::Record;
    NameFrom nameFrom = NameFrom::Record;
    // What the content is, as a lower-case file-name extension ("jpg",
    // "docx"), when a carver has seen it; "" otherwise.
    std::string type;
    // Where a deep find lies on the volume, in bytes from the volume's start:
    // the leftover record itself, or a carved file's first byte (its data is
    // then the `fileSize` bytes from there, in one piece).
    std::uint64_t position = 0;
    // Found by content whose structure can't prove it whole (plain text and
    // its kin): hidden unless the user asks for such finds.
    bool lowConfidence = false;
};

// Record number -> record. The records are owned by the drive that made them
// and outlive any clearing of the map (list rows may still point at them).
using DeletedFileHashMap = std::unordered_map<std::uint32_t, FileDetail*>;

// Added to the status words of a file whose data lies in clusters the
// source does not hold (an $MFT file on its own).
inline constexpr const char* kDataNotInSourceWords = "-Data Not In Source";

// The name a file keeps from scan to scan, to be chosen by: its record
// number for a file of the current MFT; "L" and the volume's 512-byte sector
// holding it for a leftover record; "C" and the cluster it starts at for a
// file found by its content.
std::string ListingId(const FileDetail& file, std::uint32_t bytesPerCluster);

// What the file holds, as a lower-case extension: the carver's type, else
// the extension of its name; "" when neither says.
std::string FileType(const FileDetail& file);

// Whether every cluster of the file's data was taken since: what a recovery
// of "all" leaves out unless asked, as the wizard's list hides it. A partly
// overwritten file still holds some of its own data and is kept.
bool KnownOverwritten(const FileDetail& file);

// The status words for `attributes`, ending in "Deleted" for a deleted file.
std::string MakeAttributeText(std::uint32_t attributes, bool deleted);

// FILETIME (100 ns since 1601-01-01 UTC) to "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string FileTimeToIso8601(std::uint64_t fileTime);

}  // namespace kalvero
