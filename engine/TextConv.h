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

}  // namespace kalvero
