// 8-bit texts are UTF-8 throughout; names on the disk are UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kalvero {

// Converts `units` UTF-16LE code units from `bytes` (fewer if the bytes end
// first). A unit of zero does not end the text; callers cut where they must.
// Unpaired surrogates, which NTFS allows in names, become U+FFFD so that a
// name never loses its tail.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes, std::size_t units);
// The same into `out`, replacing its content but keeping its capacity.
void AssignUtf16LeAsUtf8(std::string& out, std::span<const std::uint8_t> bytes, std::size_t units);

// Longest prefix of `text` that is at most `maxBytes` long and ends on a
// character boundary.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes);

// `text` as it may be shown in a terminal, a tab-separated listing, a log
// line or a list row: a name from the disk must not move the cursor, end a
// row, change the terminal or reverse what follows it. C0 controls and DEL
// become \n, \r, \t or \xNN; C1 controls, the bidirectional embeddings,
// overrides and isolates and the Unicode line and paragraph separators
// become \uNNNN; bytes that are not UTF-8 become \xNN. Everything else is
// kept as it is.
std::string EscapeForDisplay(std::string_view text);

// A size as people read it: "512 B", "12.5 KB", "3.4 MB", "1.25 GB" (binary
// units, a full stop whatever the locale). A value that rounds up to 1024 of
// one unit is shown in the next, so 1048575 bytes read "1.0 MB".
std::string HumanSize(std::uint64_t bytes);

}  // namespace kalvero
