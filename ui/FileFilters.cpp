/*
 * Turns each scan record into a FoundFile once, working out its shown folder, its kind, whether it
 * is a Recycle Bin companion and its lower-case search key. FileFilter::Passes then tests those
 * values and the record's own fields against each part of the filter, returning false at the first
 * part that fails. Filtered keeps the passing files in their input order. Times are FILETIME
 * ticks, so `now` should come from FileTimeNow.
 */
#include "FileFilters.h"

#include <wx/string.h>

#include <chrono>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// 86,400 seconds times 10,000,000 ticks per second, which is 864,000,000,000 ticks a day.
constexpr std::uint64_t kTicksPerDay = 24ull * 60 * 60 * 10'000'000;
// FILETIME ticks at 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

// "C:\Users\u\Documents\report.txt" -> "/Users/u/Documents": the drive (or
// the share) goes, since the Recycle Bin is the volume's own.
std::string RecycledFromFolder(const std::string& windowsPath) {
    // A name with no backslash has no folder; "C:\report.txt" leaves "C:", which becomes "" and so
    // "/".
    const std::size_t last = windowsPath.rfind('\\');
    std::string folder = last == std::string::npos ? std::string() : windowsPath.substr(0, last);
    if (folder.size() >= 2 && folder[1] == ':') {
        folder.erase(0, 2);
    } else if (folder.rfind("\\\\", 0) == 0) {
        // For a share, "\\server\share\a\b.txt" leaves "\\server\share\a": the two searches skip
        // the server and the share names, keeping "\a", which becomes "/a". Without a third
        // backslash the folder is the share's root, "".
        const std::size_t share = folder.find('\\', 2);
        const std::size_t rest = share == std::string::npos ? std::string::npos : folder.find('\\', share + 1);
        folder = rest == std::string::npos ? std::string() : folder.substr(rest);
    }
    for (char& c : folder)
        if (c == '\\') c = '/';
    return folder.empty() ? "/" : folder;
}

// The prefix must end at a '/' boundary, so "/Users/u" holds "/Users/u/Docs" but not "/Users/uv".
bool InFolder(const std::string& folder, const std::string& top) {
    if (top == "/") return true;
    return folder.size() >= top.size() && folder.compare(0, top.size(), top) == 0 &&
           (folder.size() == top.size() || folder[top.size()] == '/');
}

// "/$Recycle.Bin/S-1-5-21-…/$RAB12CD" -> "/$Recycle.Bin/$RAB12CD": a file
// whose bookkeeping file is gone stays in the Recycle Bin, named as on the
// volume, without the owner's security id, which says nothing to a user
// (Windows XP's "RECYCLER" alike). The folder it came from is not known.
std::string WithoutOwnerId(const std::string& folder) {
    const std::size_t top = folder.find('/', 1);
    // With no second '/' there is no child folder to drop, so "/$Recycle.Bin" comes back
    // unchanged.
    if (folder.empty() || folder[0] != '/' || top == std::string::npos) return folder;
    const std::string bin = wxString::FromUTF8(folder.substr(1, top - 1)).Lower().utf8_string();
    if (bin != "$recycle.bin" && bin != "recycler") return folder;
    const std::size_t owner = top + 1;
    // The size check makes sure there is room for 'S' and "-1-" before the compare reads three
    // characters.
    const bool ownerId = folder.size() >= owner + 4 && (folder[owner] == 'S' || folder[owner] == 's') &&
                         folder.compare(owner + 1, 3, "-1-") == 0;
    if (!ownerId) return folder;
    const std::size_t rest = folder.find('/', owner);
    // When the owner id is the last part, only the bin remains: "/$Recycle.Bin/S-1-5" becomes
    // "/$Recycle.Bin".
    return folder.substr(0, top) + (rest == std::string::npos ? std::string() : folder.substr(rest));
}

}  // namespace

std::optional<std::string> ShownFolder(const kalvero::FileDetail& record) {
    // A recorded original path wins over the record's own folder.
    if (!record.originalPath.empty()) return RecycledFromFolder(record.originalPath);
    if (!record.folder) return std::nullopt;
    return WithoutOwnerId(record.folder.Path());
}

std::string SearchFolded(const std::string& utf8Text) {
    return wxString::FromUTF8(utf8Text).Lower().utf8_string();
}

FoundFile MakeFoundFile(kalvero::FileDetail* record) {
    FoundFile file;
    file.record = record;
    file.folder = ShownFolder(*record);
    file.kind = file_kinds::KindOf(*record);
    file.companion = file_kinds::IsRecycleBinCompanion(*record);
    // A line feed can't be typed into the search, so no match spans both.
    file.searchKey = SearchFolded(record->fileName + "\n" + file.folder.value_or(std::string()));
    return file;
}

bool FileFilter::Passes(const FoundFile& file, std::uint64_t now) const {
    const kalvero::FileDetail& d = *file.record;
    if (hideOverwritten && d.state == kalvero::FileState::Overwritten) return false;
    if (hideCompanions && file.companion) return false;
    if (hideUncertain && d.lowConfidence) return false;
    using file_kinds::Kind;
    switch (type) {
    case Type::Any: break;
    // A companion never counts as any content kind, only as Other.
    case Type::Images: if (file.kind != Kind::Image || file.companion) return false; break;
    case Type::Videos: if (file.kind != Kind::Video || file.companion) return false; break;
    case Type::Music: if (file.kind != Kind::Music || file.companion) return false; break;
    case Type::Documents: if (file.kind != Kind::Document || file.companion) return false; break;
    case Type::Other: if (file.kind != Kind::Other && !file.companion) return false; break;
    }
    switch (size) {
    case Size::Any: break;
    case Size::Small: if (d.fileSize >= kMiB) return false; break;
    // The bands meet without a gap: exactly 1 MiB is Medium, and exactly 100 MiB is still Medium.
    case Size::Medium: if (d.fileSize < kMiB || d.fileSize > 100 * kMiB) return false; break;
    case Size::Large: if (d.fileSize <= 100 * kMiB) return false; break;
    }
    if (modified != Modified::Any) {
        const std::uint64_t days = modified == Modified::Week ? 7 : modified == Modified::Month ? 30 : 365;
        // The start is clamped to 0 rather than wrapping when `now` is earlier than the window.
        // Older reuses the 365-day window, inverted.
        const std::uint64_t since = now > days * kTicksPerDay ? now - days * kTicksPerDay : 0;
        const bool recent = d.modificationTime >= since;
        // Older passes only files that are not recent; Week, Month and Year pass only files that
        // are.
        if ((modified == Modified::Older) == recent) return false;
    }
    switch (state) {
    case State::Any: break;
    case State::Excellent: if (d.state != kalvero::FileState::Excellent || !d.damage.empty()) return false; break;
    case State::Partly: if (d.state != kalvero::FileState::PartlyOverwritten || !d.damage.empty()) return false; break;
    case State::Overwritten: if (d.state != kalvero::FileState::Overwritten) return false; break;
    // Unknown also takes any file with recorded damage, which Excellent and Partly exclude.
    case State::Unknown: if (d.state != kalvero::FileState::Unknown && d.damage.empty()) return false; break;
    }
    if (unknownFolder && file.folder) return false;
    if (folder && (!file.folder || !InFolder(*file.folder, *folder))) return false;
    // `search` must already be folded by SearchFolded; it matches as a substring of the name or
    // the folder.
    return search.empty() || file.searchKey.find(search) != std::string::npos;
}

FileFilter FileFilter::WithoutFolder() const {
    FileFilter copy = *this;
    copy.folder.reset();
    copy.unknownFolder = false;
    return copy;
}

std::vector<FoundFile*> Filtered(const std::vector<FoundFile*>& files, const FileFilter& filter, std::uint64_t now) {
    std::vector<FoundFile*> rows;
    rows.reserve(files.size());
    for (FoundFile* file : files)
        if (filter.Passes(*file, now)) rows.push_back(file);
    return rows;
}

std::uint64_t FileTimeNow() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // Whole seconds only: the part below a second is dropped.
    return kUnixEpochTicks + static_cast<std::uint64_t>(seconds) * 10'000'000ull;
}
