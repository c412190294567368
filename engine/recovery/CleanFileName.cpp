#include "recovery/CleanFileName.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>

namespace kalvero {

namespace {

// Bytes of the characters that change how a name shows rather than being
// part of it, in their UTF-8 form. None of these sequences can start inside
// another character (a continuation byte is never 0xC2 or 0xE2), so finding
// them byte by byte never cuts a multibyte character.
std::size_t DisplayControlLength(const std::string& name, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(name[k]); };
    const std::size_t left = name.size() - i;
    // C1 controls, U+0080 to U+009F.
    if (left >= 2 && at(i) == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
    if (left >= 3 && at(i) == 0xE2) {
        const unsigned char b1 = at(i + 1), b2 = at(i + 2);
        // Line and paragraph separators, bidi embeddings and overrides:
        // U+2028 to U+202E.
        if (b1 == 0x80 && b2 >= 0xA8 && b2 <= 0xAE) return 3;
        // Bidi isolates, U+2066 to U+2069.
        if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
    }
    return 0;
}

// Names that Windows takes for a device, whatever follows the first dot.
constexpr std::array<std::string_view, 32> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$",
    "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
    "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The length of the device name that `name` starts with, 0 when none:
// Windows compares the part before the first dot, trailing spaces dropped.
std::size_t DeviceNameLength(const std::string& name) {
    std::string_view stem(name);
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : kDeviceNames)
        if (SameIgnoringAsciiCase(stem, device)) return stem.size();
    return 0;
}

}  // namespace

void TrimNameEnd(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

void CleanFileName(std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t n = DisplayControlLength(name, i)) {
            out += ' ';
            i += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(name[i]);
        switch (b) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            out += ' ';
            break;
        default:
            out += b < 0x20 || b == 0x7F ? ' ' : name[i];
            break;
        }
        ++i;
    }
    name = std::move(out);
}

std::string SafeOutputName(const std::string& name, std::uint32_t recordNumber) {
    std::string cleaned = name;
    CleanFileName(cleaned);
    TrimNameEnd(cleaned);
    if (cleaned.empty()) return "record_" + std::to_string(recordNumber);
    if (const std::size_t device = DeviceNameLength(cleaned)) cleaned.insert(device, "_");
    return cleaned;
}

}  // namespace kalvero
