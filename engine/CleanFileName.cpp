#include "CleanFileName.h"

#include <cstdint>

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

}  // namespace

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
    if (cleaned.empty() || cleaned == "." || cleaned == ".." || cleaned.find_first_not_of(' ') == std::string::npos)
        cleaned = "record_" + std::to_string(recordNumber);
    return cleaned;
}

}  // namespace kalvero
