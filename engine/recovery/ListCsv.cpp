/*
 * Builds the CSV listing: CsvHeader gives the first line, and CsvRow writes one line per file with
 * its fields in the header's column order. Each free-text field goes through EscapeForDisplay,
 * then CsvCell.
 */
#include "recovery/ListCsv.h"

#include "core/TextConv.h"

namespace kalvero {

std::string CsvCell(std::string_view text) {
    std::string cell;
    cell.reserve(text.size() + 2);
    // The apostrophe is added before the quoting check, so it ends up inside the quotes: "-a,b"
    // becomes "'-a,b" in quotes. Empty text gives an empty cell.
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                          text[0] == '\r'))
        cell += '\'';
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

const char* StateWord(const FileDetail& file) {
    // Known damage overrides the stored state.
    return file.damage.empty() ? FileStateText(file.state) : "damaged";
}

std::string CsvHeader() {
    return "\xEF\xBB\xBF"
           "name,folder,size,status,state,recoverable,created,modified,record,found_by,name_from,type\r\n";
}

std::string CsvRow(const FileDetail& file, std::uint32_t bytesPerCluster) {
    std::string row;
    row += CsvCell(EscapeForDisplay(file.fileName));
    row += ',';
    // A file without a folder still gets its comma, so the later columns stay in place.
    if (file.folder) row += CsvCell(EscapeForDisplay(file.folder.Path()));
    row += ',';
    // Numbers, times and fixed words are written without CsvCell.
    row += std::to_string(file.fileSize);
    row += ',';
    row += CsvCell(EscapeForDisplay(file.attributeText));
    row += ',';
    row += StateWord(file);
    row += ',';
    row += std::to_string(unsigned{file.recoverable});
    row += ',';
    row += FileTimeToIso8601(file.creationTime);
    row += ',';
    row += FileTimeToIso8601(file.modificationTime);
    row += ',';
    row += ListingId(file, bytesPerCluster);
    row += ',';
    row += FoundByText(file.foundBy);
    row += ',';
    row += NameFromText(file.nameFrom);
    row += ',';
    row += CsvCell(EscapeForDisplay(FileType(file)));
    row += "\r\n";
    return row;
}

}  // namespace kalvero
