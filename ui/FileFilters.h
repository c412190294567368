// Which of the found files the list shows: a search over names and folders
// and filters by type, size, date, state and folder, all combined. Pure
// logic over the scan's records, so that it is tested without a window and
// a new filter is one more field and one more test here.
#pragma once

#include "mft/FileDetail.h"
#include "FileKinds.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// A found file and what the page works out about it once per scan.
struct FoundFile {
    kalvero::FileDetail* record = nullptr;
    // The folder shown for it, "/"-separated from the volume root: for a
    // Recycle Bin file the folder it was recycled from, else the folder it
    // was deleted from; nothing when no longer known.
    std::optional<std::string> folder;
    file_kinds::Kind kind = file_kinds::Kind::Other;
    bool companion = false;
    // The name and the folder in lower case (UTF-8), for the search.
    std::string searchKey;
    // Chosen for retrieval (its row's box is ticked).
    bool checked = false;
};

// The folder a record is shown in (see FoundFile::folder).
std::optional<std::string> ShownFolder(const kalvero::FileDetail& record);
FoundFile MakeFoundFile(kalvero::FileDetail* record);
// `text` in lower case as the search compares it (UTF-8).
std::string SearchFolded(const std::string& utf8Text);

struct FileFilter {
    // Held by the name or the folder, as SearchFolded gives it (so in any
    // case); empty holds everywhere.
    std::string search;
    enum class Type { Any, Images, Videos, Music, Documents, Other } type = Type::Any;
    enum class Size { Any, Small, Medium, Large } size = Size::Any;        // < 1 MB, 1-100 MB, > 100 MB
    enum class Modified { Any, Week, Month, Year, Older } modified = Modified::Any;  // within, or older than a year
    enum class State { Any, Excellent, Partly, Overwritten, Unknown } state = State::Any;
    bool hideOverwritten = false;
    bool hideCompanions = false;
    // Finds whose structure can't prove them whole (the deep scan's texts).
    bool hideUncertain = false;
    // Only the files in this folder or below it ("/" is every known folder);
    // `unknownFolder` only those whose folder is no longer known.
    std::optional<std::string> folder;
    bool unknownFolder = false;

    // Whether `file` passes every part of the filter; `now` is the current
    // time as a FILETIME (100 ns ticks since 1601).
    bool Passes(const FoundFile& file, std::uint64_t now) const;
    // The same filter without its folder part (what the folder tree counts).
    FileFilter WithoutFolder() const;
};

// The files of `files` that pass `filter`, in their order.
std::vector<FoundFile*> Filtered(const std::vector<FoundFile*>& files, const FileFilter& filter, std::uint64_t now);

// The current time as a FILETIME.
std::uint64_t FileTimeNow();
