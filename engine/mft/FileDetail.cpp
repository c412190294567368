/*
 * Turns one FileDetail's fields into the text listings show: status words from attribute bits,
 * fixed words for the state, how it was found and where its name came from, a listing id, a
 * lower-case type, and a FILETIME as an ISO 8601 UTC string. The functions share no state and can
 * be called in any order.
 */
#include "mft/FileDetail.h"

#include <cstdio>
#include <string>

namespace kalvero {

// Words follow the table's order, not bit order, and each ends in "-", so "Deleted" closes the
// text: 0x3 and deleted give "Read Only-Hidden-Deleted". Archive has no word, and a record with
// both directory bits gets "Directory-" twice.
std::string MakeAttributeText(std::uint32_t attributes, bool deleted) {
    static constexpr struct {
        std::uint32_t bit;
        const char* word;
    } kWords[] = {
        {FILE_ATTR_READONLY, "Read Only-"},   {FILE_ATTR_HIDDEN, "Hidden-"},
        {FILE_ATTR_SYSTEM, "System File-"},   {FILE_ATTR_DIRECTORY, "Directory-"},
        {FILE_ATTR_ENCRYPTED, "Encrypted-"},  {FILE_ATTR_NORMAL, "Normal-"},
        {FILE_ATTR_SPARSE, "Sparse File-"},   {FILE_ATTR_REPARSE, "Reparse Point-"},
        {FILE_ATTR_COMPRESSED, "Compressed-"}, {FILE_ATTR_OFFLINE, "Offline-"},
        {FILE_ATTR_INDEXED, "Indexed-"},      {FILE_ATTR_DUP_DIRECTORY, "Directory-"},
    };
    std::string text;
    for (const auto& w : kWords)
        if (attributes & w.bit) text += w.word;
    if (deleted) text += "Deleted";
    return text;
}

// Unknown and any value outside the enum both give "unknown".
const char* FileStateText(FileState state) {
    switch (state) {
    case FileState::Excellent: return "excellent";
    case FileState::PartlyOverwritten: return "partly overwritten";
    case FileState::Overwritten: return "overwritten";
    default: return "unknown";
    }
}

const char* FoundByText(FoundBy foundBy) {
    switch (foundBy) {
    case FoundBy::LeftoverRecord: return "leftover record";
    case FoundBy::Content: return "content";
    default: return "record";
    }
}

const char* NameFromText(NameFrom nameFrom) {
    switch (nameFrom) {
    case NameFrom::Index: return "folder index";
    case NameFrom::Content: return "content";
    case NameFrom::TypeAndCluster: return "type and cluster";
    default: return "record";
    }
}

// A leftover record's byte position becomes a 512-byte sector (1048576 gives "L2048"); a carved
// file's becomes a cluster (8192 with 4096-byte clusters gives "C2"), or stays in bytes when the
// cluster size is 0.
std::string ListingId(const FileDetail& file, std::uint32_t bytesPerCluster) {
    switch (file.foundBy) {
    case FoundBy::LeftoverRecord: return "L" + std::to_string(file.position / 512);
    case FoundBy::Content: return "C" + std::to_string(bytesPerCluster ? file.position / bytesPerCluster : file.position);
    default: return std::to_string(file.recordNumber);
    }
}

// The carver's type is returned as it stands. "Photo.JPG" gives "jpg"; no dot, a leading dot
// (".bashrc") or a trailing dot gives "".
std::string FileType(const FileDetail& file) {
    if (!file.type.empty()) return file.type;
    const std::size_t dot = file.fileName.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == file.fileName.size()) return {};
    std::string type = file.fileName.substr(dot + 1);
    // Only ASCII letters are lowered; other UTF-8 bytes pass through.
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return type;
}

bool KnownOverwritten(const FileDetail& file) {
    return file.state == FileState::Overwritten;
}

std::string FileTimeToIso8601(std::uint64_t fileTime) {
    if (fileTime == 0) return {};
    // Whole seconds since 1601-01-01, then days and the time of day: the
    // calendar is worked out here, with no help from the system's clock
    // functions (whose range and rules differ between systems).
    constexpr std::uint64_t kTicksPerSecond = 10000000ull;
    constexpr std::uint64_t kSecondsPerDay = 86400;
    // Ticks below a whole second are dropped.
    const std::uint64_t seconds = fileTime / kTicksPerSecond;
    const std::uint64_t secondOfDay = seconds % kSecondsPerDay;
    // Days from 0000-03-01 (the proleptic Gregorian calendar's year 0 with
    // the leap day moved to the end), counted in 400-year eras of 146097 days.
    constexpr std::uint64_t kDaysFrom0000March1To1601 = 584694;
    const std::uint64_t days = seconds / kSecondsPerDay + kDaysFrom0000March1To1601;
    const std::uint64_t era = days / 146097;
    const std::uint64_t dayOfEra = days % 146097;
    // Removes the era's leap days (every 4 years, less every 100, plus the era's last day) to get
    // a year from 0 to 399 counted from March.
    const std::uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months run 0 for March to 11 for February. Five months take 153 days. fileTime 1 gives era
    // 4, day 306, month 10, day 1, hence "1601-01-01T00:00:00Z".
    const std::uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::uint64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::uint64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ", static_cast<unsigned long long>(year),
                  static_cast<unsigned long long>(month), static_cast<unsigned long long>(day),
                  static_cast<unsigned long long>(secondOfDay / 3600), static_cast<unsigned long long>(secondOfDay / 60 % 60),
                  static_cast<unsigned long long>(secondOfDay % 60));
    return buf;
}

}  // namespace kalvero
