// The list of found files as a spreadsheet takes it: CSV (RFC 4180, UTF-8
// with a byte-order mark, CRLF line ends), one header row, then a row per
// file. The wizard's "Save list..." and `kalvero-cli list --csv` both write
// it, so the same files give the same bytes.
#pragma once

#include "mft/FileDetail.h"

#include <string>
#include <string_view>

namespace kalvero {

// How the file begins: UTF-8's byte-order mark (EF BB BF), without which a
// spreadsheet reads the bytes in the system's old code page and garbles
// umlauts and Cyrillic, then the header row "name,folder,size,status,state,
// recoverable,created,modified,record,found_by,name_from,type\r\n".
std::string CsvHeader();

// One file's row: the name and folder as they are shown anywhere (see
// EscapeForDisplay), an orphan's folder empty, the size in bytes, the status
// words, the state word ("excellent", "partly overwritten", "overwritten",
// "unknown", or "damaged" when the data is known to be cut short), the
// recoverable percent, the times as ISO 8601 UTC, the id the listing gives it
// (the record number, or a deep find's id: see ListingId), how it was found,
// where its name came from and its type.
std::string CsvRow(const FileDetail& file, std::uint32_t bytesPerCluster = 0);

// One cell: a text that a spreadsheet would run as a formula (beginning
// with = + - @, a tab or a carriage return) gets an apostrophe in front, and
// a cell holding a comma, a quote or a line break is quoted, its quotes
// doubled.
std::string CsvCell(std::string_view text);

// The state word of the CSV and of the text listing, without the percentage.
const char* StateWord(const FileDetail& file);

}  // namespace kalvero
