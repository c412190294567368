/*
 * Turns the raw numbers of a file record into display text: attribute bits become a run of status
 * words, a FileState becomes a lowercase word, and a FILETIME becomes an ISO 8601 UTC string. No
 * function keeps any state between calls.
 */
#include "FileDetail.h"

#include <cstdio>
#include <ctime>

namespace kalvero {

std::string MakeAttributeText(std::uint32_t attributes, bool deleted) {
    // The table order fixes the word order, and each word carries its own trailing hyphen: with
    // READONLY and HIDDEN set, the text starts "Read Only-Hidden-".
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

const char* FileStateText(FileState state) {
    switch (state) {
    case FileState::Excellent: return "excellent";
    case FileState::PartlyOverwritten: return "partly overwritten";
    case FileState::Overwritten: return "overwritten";
    default: return "unknown";
    }
}

std::string FileTimeToIso8601(std::uint64_t fileTime) {
    if (fileTime == 0) return {};
    // 100 ns ticks between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t kEpochDelta = 116444736000000000ull;
    constexpr std::uint64_t kTicksPerSecond = 10000000ull;
    // Times before 1970 round the seconds down, toward the past: one tick before the epoch delta
    // gives -1 second, which formats as 1969-12-31T23:59:59Z.
    std::int64_t seconds = fileTime >= kEpochDelta
                               ? static_cast<std::int64_t>((fileTime - kEpochDelta) / kTicksPerSecond)
                               : -static_cast<std::int64_t>((kEpochDelta - fileTime + kTicksPerSecond - 1) / kTicksPerSecond);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // A time gmtime_r cannot represent gives the same empty string as 0.
    if (!gmtime_r(&t, &tm)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace kalvero
