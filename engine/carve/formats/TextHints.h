// Small readers for the words documents hold about themselves (titles,
// authors, dates in XML metadata and in text), turned into NameHints' form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvero::carve {

// The text of the first element named `tag` ("dc:title") in `xml`, entities
// decoded and white space trimmed; empty when absent. Not a full XML parser:
// metadata parts are small and flat.
std::string XmlElementText(std::string_view xml, std::string_view tag);

// The text of an HTML page's <title>, found in any letter case, entities
// decoded and white space trimmed; empty when absent.
std::string HtmlTitle(std::string_view html);

// "2024-01-02T03:04:05Z" (ISO 8601, as Office, ODF and EPUB write it) to
// "2024-01-02 03:04:05"; as much as is there, empty when it is no date.
std::string IsoDate(std::string_view text);

// Seconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM:SS"; empty before 1980
// or after 2100, where no file's own date lies (an unset clock, garbage).
std::string UnixDate(std::int64_t seconds);

// Keeps a hint to a sane size and drops control characters, so that a hint
// can become part of a file name.
std::string CleanHint(std::string_view text);

// Bytes in Latin-1 (and PDFDocEncoding's printable range) as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);
// Bytes in Windows-1252 (Latin-1 with letters and quotes where Latin-1 has
// controls) as UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);
// UTF-16 code units (big- or little-endian bytes) as UTF-8; unpaired
// surrogates become U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);

}  // namespace kalvero::carve
