/*
 * Converts the disk's UTF-16LE names to UTF-8 and provides helpers that cut, escape and size text
 * for display. Encoding goes through AppendUtf8 and decoding through DecodeUtf8. The UTF-16
 * conversion reaches AppendUtf8 only after an ASCII fast path, and EscapeForDisplay decodes only
 * bytes outside printable ASCII. No function keeps state between calls.
 */
#include "core/TextConv.h"

#include <charconv>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace kalvero {

namespace {
// Picks 1 to 4 bytes by range. For example, U+00E9 becomes 0xC3 0xA9. The callers here never pass
// more than 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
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
    // An odd trailing byte is ignored, so 7 bytes give 3 units.
    const std::size_t available = bytes.size() / 2;
    if (units > available) units = available;
    out.clear();
    // The reservation is a lower bound: non-ASCII units take 2 to 4 bytes each.
    out.reserve(units);
    // Most names are ASCII: those units go straight across, a byte each.
    std::size_t ascii = 0;
    while (ascii < units && bytes[2 * ascii + 1] == 0 && bytes[2 * ascii] < 0x80) ++ascii;
    out.resize(ascii);
    for (std::size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(bytes[2 * i]);
    if (ascii == units) return;
    auto unitAt = [&](std::size_t i) -> char16_t {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = ascii; i < units; ++i) {
        char16_t u = unitAt(i);
        // A high surrogate combines with a following low one. For example, D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = U+1F600, and the low unit is consumed.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone low surrogate, a high one not followed by a low, or a high one in the last unit
        // becomes U+FFFD. The next unit is still decoded on its own.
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

namespace {

// Length of the UTF-8 sequence at `i` and its code point; 0 when the bytes
// there are not one.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected rather than read past the end.
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum of 0x80), values beyond
    // Unicode, and encoded surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// These are valid UTF-8 but would reorder or break the text that follows, so they are escaped
// anyway.
bool ChangesTheDisplay(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) ||          // C1 controls
           (cp >= 0x202A && cp <= 0x202E) ||      // embeddings and overrides
           (cp >= 0x2066 && cp <= 0x2069) ||      // isolates
           cp == 0x2028 || cp == 0x2029;          // line and paragraph separators
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) {
    // Nearly every name needs nothing escaped and is printed by the
    // thousand: stretches of harmless text are copied whole, and only what
    // is not printable ASCII is decoded and judged.
    const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
    std::size_t i = 0;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    // Wholly printable text is returned as a copy without building anything.
    if (i == text.size()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t kept = 0;   // text[kept, i) goes out as it is
    char buf[16];
    while (i < text.size()) {
        if (plain(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(text, i, cp);
        // Valid non-ASCII that leaves the display alone joins the pending run unchanged.
        if (length != 0 && cp >= 0x80 && !ChangesTheDisplay(cp)) {
            i += length;
            continue;
        }
        // The pending run is flushed before each escape, so runs are copied whole and not byte by
        // byte.
        out.append(text, kept, i - kept);
        if (length == 0) {
            // Each invalid byte is escaped alone, and decoding resumes at the next byte. For
            // example, a stray 0xFF gives "\xff".
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += buf;
            ++i;
        } else {
            if (cp == '\n') {
                out += "\\n";
            } else if (cp == '\r') {
                out += "\\r";
            } else if (cp == '\t') {
                out += "\\t";
            } else if (cp < 0x80) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
                out += buf;
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
                out += buf;
            }
            i += length;
        }
        kept = i;
    }
    // The run after the last escape.
    out.append(text, kept, text.size() - kept);
    return out;
}

std::string HumanSize(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    static constexpr Unit kUnits[] = {{" KB", 1024.0, 1}, {" MB", 1048576.0, 1}, {" GB", 1073741824.0, 2}};
    const double value = static_cast<double>(bytes);
    // The unit is chosen by magnitude. GB is the largest, so terabytes read as thousands of GB.
    std::size_t unit = bytes < (std::uint64_t{1} << 20) ? 0 : bytes < (std::uint64_t{1} << 30) ? 1 : 2;
    // to_chars rounds as printf does, but never writes a locale's comma.
    char text[32];
    for (;; ++unit) {
        const auto [end, ec] = std::to_chars(text, text + sizeof text, value / kUnits[unit].size,
                                             std::chars_format::fixed, kUnits[unit].decimals);
        // If formatting fails, the exact byte count is shown instead.
        if (ec != std::errc()) return std::to_string(bytes) + " B";
        const std::string shown(text, end);
        // Below the next unit, only a value that rounded up reads 1024.
        if (unit + 1 == std::size(kUnits) || shown.rfind("1024.", 0) != 0) return shown + kUnits[unit].name;
    }
}

}  // namespace kalvero
