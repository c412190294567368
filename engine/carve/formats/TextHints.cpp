/*
 * Pulls short descriptive strings out of document bytes and turns them into bounded, single-line
 * UTF-8 hints: element text from XML, an HTML title, and dates in ISO or Unix form. The two markup
 * readers find their text by plain substring search, trim it, decode entities, and pass it through
 * CleanHint. Three converters turn Latin-1, Windows-1252 and UTF-16 bytes into UTF-8. They share
 * one encoder with the entity decoder, and nothing keeps state between calls.
 */
#include "carve/formats/TextHints.h"

#include <cstdio>

#include <cstdint>

namespace kalvero::carve {

namespace {

// A hint names a file: longer than this says nothing more.
constexpr std::size_t kHintMax = 200;

// Picks one to four bytes by range. For example, 0xE9 gives 0xC3 0xA9, since 0xE9 >> 6 is 3 and
// 0xE9 & 0x3F is 0x29. Every caller here passes values at or below 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Anything unreadable keeps its text verbatim, because only the '&' is emitted and scanning
// resumes right after it. This includes a reference to 0, a surrogate, or a value past 0x10FFFF.
std::string DecodeEntities(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const std::size_t semi = s.find(';', i);
        // A ';' more than ten bytes on is taken as unrelated, so a lone '&' swallows nothing.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        const std::string_view name = s.substr(i + 1, semi - i - 1);
        std::uint32_t cp = 0;
        if (name == "amp") cp = '&';
        else if (name == "lt") cp = '<';
        else if (name == "gt") cp = '>';
        else if (name == "quot") cp = '"';
        else if (name == "apos") cp = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            // In "&#x41;" the digits after "#x" are 4 and 1, giving 0x41 ('A'). "&#x;" has no
            // digits and leaves cp at 0.
            for (char c : name.substr(hex ? 2 : 1)) {
                int d = -1;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                // Stopping once cp passes 0x10FFFF keeps the next step within 32 bits: at most
                // 0x10FFFF * 16 + 15.
                if (d < 0 || cp > 0x10FFFF) {
                    cp = 0;
                    break;
                }
                cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0;
        }
        if (cp == 0) {
            out += '&';
            continue;
        }
        AppendUtf8(out, cp);
        i = semi;
    }
    return out;
}

}  // namespace

// A match counts only with '<' right before the tag and '>' or white space right after, so
// "</dc:title" and "<dc:titles" are passed over. The text ends at the next '<'. A self-closing
// first match gives empty without searching on.
std::string XmlElementText(std::string_view xml, std::string_view tag) {
    std::size_t at = 0;
    while ((at = xml.find(tag, at)) != std::string_view::npos) {
        const std::size_t after = at + tag.size();
        if (at == 0 || xml[at - 1] != '<' || after >= xml.size() || (xml[after] != '>' && !IsSpace(xml[after]))) {
            at = after;
            continue;
        }
        const std::size_t open = xml.find('>', after);
        if (open == std::string_view::npos || xml[open - 1] == '/') return {};
        const std::size_t close = xml.find('<', open + 1);
        if (close == std::string_view::npos) return {};
        return CleanHint(DecodeEntities(Trim(xml.substr(open + 1, close - open - 1))));
    }
    return {};
}

// Searches a lower-cased copy of the same length, so its offsets cut the title from html with its
// case kept. "<titlebar" is skipped. When no match remains, find leaves at as npos.
std::string HtmlTitle(std::string_view html) {
    std::string lower(html);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::size_t at = 0;
    while ((at = lower.find("<title", at)) != std::string::npos) {
        at += 6;
        if (at < lower.size() && (lower[at] == '>' || IsSpace(lower[at]))) break;
    }
    if (at == std::string::npos) return {};
    const std::size_t open = lower.find('>', at);
    if (open == std::string::npos) return {};
    const std::size_t close = lower.find("</title", open + 1);
    if (close == std::string::npos) return {};
    return CleanHint(DecodeEntities(Trim(html.substr(open + 1, close - open - 1))));
}

// Copies while text fits the shape: 'd' takes any digit, unchecked for range, and 'T' takes 'T' or
// a space, written as a space. The copy is then cut to the longest whole prefix. For example,
// "2024-01-02T03:4" matches 15 bytes and keeps 13, "2024-01-02 03".
std::string IsoDate(std::string_view text) {
    text = Trim(text);
    // YYYY-MM-DD, then optionally THH:MM:SS
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    std::string out;
    for (std::size_t i = 0; i < kShape.size() && i < text.size(); ++i) {
        const char want = kShape[i];
        const char c = text[i];
        if (want == 'd' ? (c < '0' || c > '9') : (want == 'T' ? (c != 'T' && c != ' ') : c != want)) break;
        out += want == 'T' ? ' ' : c;
    }
    // Only whole fields: a date, or a date with hours, minutes or seconds.
    for (std::size_t keep : {std::size_t{19}, std::size_t{16}, std::size_t{13}, std::size_t{10}})
        if (out.size() >= keep) return out.substr(0, keep);
    return {};
}

std::string UnixDate(std::int64_t seconds) {
    constexpr std::int64_t k1980 = 315532800, k2100 = 4102444800;
    if (seconds < k1980 || seconds >= k2100) return {};
    // Days since 1970 to a civil date (Howard Hinnant's algorithm).
    const std::int64_t days = seconds / 86400 + 719468;
    const std::int64_t rest = seconds % 86400;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February belong to the next year, hence the +
    // (month <= 2) on year.
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char out[32];
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return out;
}

// Turns each run of control bytes into one space, with none at the start. The check before each
// byte keeps out at or below kHintMax.
std::string CleanHint(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= kHintMax) break;
        if (c < 0x20 || c == 0x7F) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += static_cast<char>(c);
    }
    // A cut in the middle of a UTF-8 sequence (after its lead byte or inside
    // it) leaves no partial character.
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) {
        // Walks back over continuation bytes to the lead. If fewer bytes follow the lead than it
        // announces, everything from the lead on goes: an 0xE2 lead with one byte after it, where
        // three are needed, is dropped.
        std::size_t lead = out.size() - 1;
        while (lead > 0 && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80) --lead;
        const auto b = static_cast<unsigned char>(out[lead]);
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (out.size() - lead < need) out.resize(lead);
    }
    return std::string(Trim(out));
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) AppendUtf8(out, c);
    return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    // 0x80 to 0x9F; 0 where Windows-1252 leaves the byte unassigned.
    static constexpr std::uint16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    std::string out;
    for (unsigned char c : bytes) {
        // Only 0x80 to 0x9F differ from Latin-1. A 0 table entry is written as U+FFFD.
        const std::uint32_t cp = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
        AppendUtf8(out, cp == 0 ? 0xFFFD : cp);
    }
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    // Two bytes per unit; an odd final byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        std::uint32_t u = bigEndian ? (a << 8 | b) : (b << 8 | a);
        // A high surrogate followed by a low one becomes one code point from four bytes: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate followed by anything
        // else becomes U+FFFD alone, and the next unit is read on its own.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + 2]), d = static_cast<unsigned char>(bytes[i + 3]);
            const std::uint32_t low = bigEndian ? (c << 8 | d) : (d << 8 | c);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

}  // namespace kalvero::carve
