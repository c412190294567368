// RTF: groups walked brace by brace from "{\rtf" to the brace that closes the
// first, with escaped braces and \binN's raw bytes skipped. RTF is 7-bit text
// outside \bin: a control byte or NUL (a sector of another file) before the
// end is damage. The file ends after the last brace and the line end that
// writers put after it.
#include "carve/formats/Formats.h"

#include <cstring>

namespace kalvero::carve {

namespace {

// Nesting deeper than this is no document: Word stops far earlier.
constexpr std::uint64_t kMaxDepth = 10000;
// A \bin run larger than this is not an embedded object of a document.
constexpr std::uint64_t kMaxBin = 1ull << 30;

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 6 && std::memcmp(head.data(), "{\\rtf", 5) == 0 &&
           (head[5] == '1' || head[5] == '\\' || head[5] == ' ');
}

Verdict Validate(CarveSource& source) {
    StreamCursor c(source);
    std::uint64_t depth = 0;
    while (auto b = c.U8()) {
        switch (*b) {
            case '{':
                if (++depth > kMaxDepth) return Verdict::Not("groups nested past any document's");
                break;
            case '}':
                if (depth == 0) return Verdict::Not("a group closes that never opened");
                if (--depth == 0) {
                    // One line end after the final brace belongs to the file.
                    if (c.Peek() == std::uint8_t{'\r'}) c.Skip(1);
                    if (c.Peek() == std::uint8_t{'\n'}) c.Skip(1);
                    Found found;
                    found.length = c.Position();
                    found.type = "rtf";
                    found.category = Category::Document;
                    return Verdict::Whole(std::move(found));
                }
                break;
            case '\\': {
                auto next = c.U8();
                if (!next) return Verdict::Not("the document is cut short");
                // \binN: N raw bytes follow the control word and its space.
                if (*next == 'b' && c.Peek() == std::uint8_t{'i'}) {
                    std::uint8_t word[2];
                    const std::uint64_t at = c.Position();
                    if (c.Read(word) && word[0] == 'i' && word[1] == 'n') {
                        std::uint64_t n = 0;
                        int digits = 0;
                        while (auto d = c.Peek()) {
                            if (*d < '0' || *d > '9' || digits > 10) break;
                            n = n * 10 + (*d - '0');
                            ++digits;
                            c.Skip(1);
                        }
                        if (digits > 0) {
                            if (c.Peek() == std::uint8_t{' '}) c.Skip(1);
                            if (n > kMaxBin || !c.Skip(n)) return Verdict::Not("a \\bin run is cut short");
                        }
                    } else {
                        c.Seek(at);
                    }
                } else if (*next < 0x20 && *next != '\r' && *next != '\n') {
                    return Verdict::Not("a control byte inside the document");
                }
                break;
            }
            default:
                if ((*b < 0x20 && *b != '\r' && *b != '\n' && *b != '\t') || *b == 0x7F)
                    return Verdict::Not("a control byte inside the document");
                break;
        }
    }
    return Verdict::Not("the document is cut short before its last brace");
}

}  // namespace

const Format& RtfFormat() {
    static const Format format{"RTF", "rtf", Category::Document, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
