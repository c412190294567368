/*
 * Converts UTF-16LE code units read from disk into UTF-8 and finds safe UTF-8 cut points.
 * AssignUtf16LeAsUtf8 decodes the units, joining surrogate pairs and replacing lone surrogates,
 * and AppendUtf8 encodes each code point.
 */
#include "TextConv.h"

namespace kalvero {

namespace {
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two-byte form: for example, U+00E9 becomes 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes, std::size_t units) {
    std::string out;
    AssignUtf16LeAsUtf8(out, bytes, units);
    return out;
}

void AssignUtf16LeAsUtf8(std::string& out, std::span<const std::uint8_t> bytes, std::size_t units) {
    // An odd trailing byte is never read.
    const std::size_t available = bytes.size() / 2;
    if (units > available) units = available;
    out.clear();
    // Each unit yields at least one byte, so `units` is a lower bound on the output size.
    out.reserve(units);
    auto unitAt = [&](std::size_t i) -> char16_t {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char16_t u = unitAt(i);
        // A pair counts only when both halves lie within `units`; a high surrogate in the last
        // unit falls through to U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // U+1F600.
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
            continue;
        }
        AppendUtf8(out, u);
    }
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    std::size_t n = maxBytes;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace kalvero
