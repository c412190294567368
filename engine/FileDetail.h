// What the engine hands out about one MFT record, and the map of the deleted
// files a scan found.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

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
};

// Record number -> record. The records are owned by the drive that made them
// and outlive any clearing of the map (list rows may still point at them).
using DeletedFileHashMap = std::unordered_map<std::uint32_t, FileDetail*>;

// The status words for `attributes`, ending in "Deleted" for a deleted file.
std::string MakeAttributeText(std::uint32_t attributes, bool deleted);

// FILETIME (100 ns since 1601-01-01 UTC) to "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string FileTimeToIso8601(std::uint64_t fileTime);

}  // namespace kalvero
