#include "FileKinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace file_kinds {

namespace {

struct TypeRow {
    std::string_view type;  // lower case, without the full stop
    Kind kind;
};

// The types people lose most: camera, phone and scanner pictures, their
// videos, music and recordings, office documents. Sorted by type for the
// lookup below.
constexpr auto kTypes = [] {
    std::array<TypeRow, 73> rows = {{
        {"3g2", Kind::Video},  {"3gp", Kind::Video},      {"aac", Kind::Music},   {"aif", Kind::Music},
        {"aiff", Kind::Music}, {"amr", Kind::Music},      {"ape", Kind::Music},   {"arw", Kind::Image},
        {"avi", Kind::Video},  {"bmp", Kind::Image},      {"cr2", Kind::Image},   {"cr3", Kind::Image},
        {"csv", Kind::Document}, {"dng", Kind::Image},    {"doc", Kind::Document}, {"docx", Kind::Document},
        {"flac", Kind::Music}, {"flv", Kind::Video},      {"gif", Kind::Image},   {"heic", Kind::Image},
        {"heif", Kind::Image}, {"jpe", Kind::Image},      {"jpeg", Kind::Image},  {"jpg", Kind::Image},
        {"m2ts", Kind::Video}, {"m4a", Kind::Music},      {"m4v", Kind::Video},   {"mid", Kind::Music},
        {"midi", Kind::Music}, {"mkv", Kind::Video},      {"mov", Kind::Video},   {"mp3", Kind::Music},
        {"mp4", Kind::Video},  {"mpeg", Kind::Video},     {"mpg", Kind::Video},   {"mts", Kind::Video},
        {"nef", Kind::Image},  {"odp", Kind::Document},   {"ods", Kind::Document}, {"odt", Kind::Document},
        {"oga", Kind::Music},  {"ogg", Kind::Music},      {"ogv", Kind::Video},   {"opus", Kind::Music},
        {"orf", Kind::Image},  {"pdf", Kind::Document},   {"png", Kind::Image},   {"ppt", Kind::Document},
        {"pptx", Kind::Document}, {"psd", Kind::Image},   {"raf", Kind::Image},   {"rtf", Kind::Document},
        {"rw2", Kind::Image},  {"svg", Kind::Image},      {"tif", Kind::Image},   {"tiff", Kind::Image},
        {"ts", Kind::Video},   {"txt", Kind::Document},   {"vob", Kind::Video},   {"wav", Kind::Music},
        {"webm", Kind::Video}, {"webp", Kind::Image},     {"wma", Kind::Music},   {"wmv", Kind::Video},
        {"xls", Kind::Document}, {"xlsx", Kind::Document}, {"odg", Kind::Document}, {"md", Kind::Document},
        {"ico", Kind::Image},  {"avif", Kind::Image},     {"pef", Kind::Image},   {"mp2", Kind::Music},
        {"epub", Kind::Document},
    }};
    std::sort(rows.begin(), rows.end(), [](const TypeRow& a, const TypeRow& b) { return a.type < b.type; });
    return rows;
}();

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Kind KindOf(const std::string& utf8Name) {
    const std::size_t dot = utf8Name.rfind('.');
    // No type, or a name that is only a type (".jpg" is a hidden file's name).
    if (dot == std::string::npos || dot == 0) return Kind::Other;
    const std::string type = Lower(std::string_view(utf8Name).substr(dot + 1));
    const auto found = std::lower_bound(kTypes.begin(), kTypes.end(), type,
                                        [](const TypeRow& row, const std::string& t) { return row.type < t; });
    return found != kTypes.end() && found->type == type ? found->kind : Kind::Other;
}

Kind KindOf(const kalvero::FileDetail& file) {
    return file.type.empty() ? KindOf(file.fileName) : KindOf("find." + file.type);
}

bool IsRecycleBinCompanion(const kalvero::FileDetail& file) {
    const std::string& name = file.fileName;
    if (name.size() < 2 || name[0] != '$' || name[1] != 'I') return false;
    // The Recycle Bin's folders hold nothing but its own files; elsewhere
    // only the name's shape tells ("$I", six characters, then the type).
    if (file.folder) return Lower(file.folder.Path()).rfind("/$recycle.bin", 0) == 0;
    if (name.size() < 8 || (name.size() > 8 && name[8] != '.')) return false;
    // Windows draws the six from capital letters and digits.
    return std::all_of(name.begin() + 2, name.begin() + 8,
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace file_kinds
