// Plain text and its kin (CSV, HTML, XML, JSON). Text has no structure that
// proves it whole, so it is listed with low confidence: valid text from the
// cluster start to where text stops, in one encoding (UTF-8 or ASCII,
// Windows-1252, UTF-16 with its byte order mark).
//
// Where text stops decides the length, read in the 512-byte sectors every
// cluster is made of. A file's last sector holds its last text byte and
// zeros after it (Windows writes the rest of a file's last page as zeros),
// so text that
// stops at a zero with only zeros after it in its sector ends there. Text
// that stops at anything else, or at a zero with other bytes after it, ends
// at the start of that sector: what lies there belongs to whatever took the
// next cluster. Text never runs into a sector where another format's file
// starts, and a sector of bytes that are each text but together are not
// (high bytes thick as in compressed data) ends it too.
//
// What kind of text it is comes from its content, each kind checked over the
// whole text while it streams past (TextShapes.h): a JSON document that
// parses, HTML by its doctype or <html>, XML whose root element closes, CSV
// with the same count of one delimiter on every line.
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "carve/formats/TextShapes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kalvero::carve {

namespace {

constexpr std::uint64_t kSector = 512;
// Longer text is listed in pieces of this size: a scan must not walk the
// same megabytes again from every cluster of a text too long to be one file.
constexpr std::uint64_t kTextMax = 64ull << 20;
// Shorter text is too little to tell from the strings inside binary data.
constexpr std::uint64_t kTextMin = 16;
// How much of the start is kept for the hints and the HTML test.
constexpr std::size_t kHeadKeep = 64u * 1024;
// Pieces the text is read in, with room after them for a character or a
// head of kHeadBytes that starts inside.
constexpr std::size_t kChunk = 64u * 1024;
constexpr std::size_t kOverlap = kHeadBytes;
// Windows-1252 text: at most this share of high bytes (1 in N) in the first
// bytes, and in any sector after them. Western languages use a few in a
// hundred; compressed data that avoids control bytes has more than half.
constexpr std::uint64_t kHighShareHead = 8, kHighShareSector = 4;
// The longest run of bytes whose repetition is taken for a pattern.
constexpr std::size_t kPatternMax = 8;
// A hint from the first line stops here.
constexpr std::size_t kFirstLineMax = 80;

enum class Encoding : std::uint8_t { Ascii, Utf8, Windows1252, Utf16Le, Utf16Be };

// Tab, line ends, vertical tab, form feed, MS-DOS's end-of-file mark and the
// escape of coloured logs: the controls text files hold.
bool IsTextControl(std::uint32_t c) { return (c >= 9 && c <= 13) || c == 0x1A || c == 0x1B; }

bool IsPlainAscii(std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t'; }

bool Unassigned1252(std::uint8_t b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

// The length of the UTF-8 character at `p` (0 when the bytes are no
// character, or one that is no text: C1 controls), given `n` bytes; `cut`
// when the bytes end inside it.
std::size_t Utf8Length(const std::uint8_t* p, std::size_t n, bool& cut) {
    cut = false;
    const std::uint8_t b = p[0];
    std::size_t len;
    std::uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
    else return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= n) {
            cut = true;
            return 0;
        }
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) || (cp >= 0x80 && cp < 0xA0)) return 0;
    return len;
}

// Characters of the scripts text is written in (Latin, IPA, Greek, Cyrillic,
// Armenian, Hebrew, Arabic, the Indic scripts, Thai, Georgian, CJK, Hangul,
// punctuation and symbols, and the planes above); code units that fall
// outside them are taken for data, which hits them one time in four.
bool IsCommonCharacter(std::uint32_t u) {
    static constexpr std::uint32_t kRanges[][2] = {
        {0x20, 0x7F},     {0xA0, 0x700},    {0x900, 0xE80},   {0x10A0, 0x1200}, {0x1E00, 0x2800},
        {0x2E80, 0x2FE0}, {0x3000, 0xA000}, {0xAC00, 0xD7A4}, {0xF900, 0xFB00}, {0xFB00, 0xFE00},
        {0xFE30, 0xFE50}, {0xFE70, 0xFF00}, {0xFF00, 0xFFF0}, {0x10000, 0x110000},
    };
    if (IsTextControl(u)) return true;
    for (const auto& r : kRanges)
        if (u >= r[0] && u < r[1]) return true;
    return false;
}

// The UTF-16 character at `p` (2 or 4 bytes, 0 when it is no text), `cut`
// when the bytes end inside a surrogate pair.
std::size_t Utf16Length(const std::uint8_t* p, std::size_t n, bool big, std::uint32_t& cp, bool& cut) {
    cut = false;
    auto unit = [&](std::size_t at) -> std::uint32_t {
        return big ? (p[at] << 8 | p[at + 1]) : (p[at + 1] << 8 | p[at]);
    };
    cp = unit(0);
    if ((cp < 0x20 && !IsTextControl(cp)) || (cp >= 0x7F && cp < 0xA0) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    if (cp >= 0xDC00 && cp < 0xE000) return 0;
    if (cp < 0xD800 || cp >= 0xDC00) return IsCommonCharacter(cp) ? 2 : 0;
    if (n < 4) {
        cut = true;
        return 0;
    }
    const std::uint32_t low = unit(2);
    if (low < 0xDC00 || low >= 0xE000) return 0;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    return 4;
}

Encoding ByteOrderMark(std::span<const std::uint8_t> head, std::size_t& skip) {
    skip = 0;
    Encoding e = Encoding::Ascii;
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE) e = Encoding::Utf16Le, skip = 2;
    else if (head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFF) e = Encoding::Utf16Be, skip = 2;
    else if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) e = Encoding::Utf8, skip = 3;
    return e;
}

bool IsUtf16(Encoding e) { return e == Encoding::Utf16Le || e == Encoding::Utf16Be; }

bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool IsAlnum(std::uint32_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// White space, ASCII punctuation, and the start of CJK and Hangul.
bool IsBreak(std::uint32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c > 0x20 && c < 0x7F && !IsAlnum(c)) || c >= 0x3000;
}

// A few bytes repeated (a fill of spaces, a pattern in an image's pixels
// that happens to be valid UTF-8) is no text.
bool IsPattern(std::span<const std::uint8_t> bytes) {
    for (std::size_t period = 1; period <= kPatternMax && 2 * period <= bytes.size(); ++period)
        if (std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(period), bytes.end(), bytes.begin())) return true;
    return false;
}

bool Matches(std::span<const std::uint8_t> head);

// Another row that takes these first bytes: a file of its own starts there
// (or a damaged one, which is not text either).
bool StartsAnotherFormat(std::span<const std::uint8_t> head) {
    for (const Format& f : Formats())
        if (f.matches != Matches && f.matches(head)) return true;
    return false;
}

// The first bytes: text from the start (after a byte order mark) with enough
// letters in it, up to a zero followed only by zeros or to the end of the
// bytes given.
bool Matches(std::span<const std::uint8_t> head) {
    if (head.size() < kTextMin) return false;
    std::size_t at = 0;
    Encoding encoding = ByteOrderMark(head, at);
    const bool utf8Marked = encoding == Encoding::Utf8;
    const bool whole = head.size() < kHeadBytes;  // the source ends inside the head
    const std::size_t first = at;
    std::uint64_t text = 0, letters = 0, high = 0, breaks = 0;
    while (at < head.size()) {
        const std::uint8_t b = head[at];
        if (IsUtf16(encoding)) {
            if (head.size() - at < 2) break;
            std::uint32_t cp;
            bool cut;
            const std::size_t n = Utf16Length(&head[at], head.size() - at, encoding == Encoding::Utf16Be, cp, cut);
            if (n == 0 && cut && !whole) break;
            if (n == 0) {
                if (head[at] != 0 || head[at + 1] != 0) return false;
                if (!AllZero(head.subspan(at))) return false;
                break;
            }
            letters += IsAlnum(cp) || cp >= 0x80;
            breaks += IsBreak(cp);
            text += n;
            at += n;
            continue;
        }
        if (b == 0) {
            if (!AllZero(head.subspan(at))) return false;
            break;
        }
        std::size_t n = 1;
        if (b < 0x20 || b == 0x7F) {
            if (!IsTextControl(b)) return false;
        } else if (b >= 0x80) {
            bool cut = false;
            const std::size_t u = encoding == Encoding::Windows1252 ? 0 : Utf8Length(&head[at], head.size() - at, cut);
            if (cut && !whole) break;
            if (u > 0) {
                encoding = Encoding::Utf8;
                n = u;
                ++letters;
                breaks += b >= 0xE3;  // CJK and Hangul, whose words have no spaces
            } else {
                if (encoding == Encoding::Utf8 || utf8Marked || Unassigned1252(b)) return false;
                encoding = Encoding::Windows1252;
                ++high;
            }
        } else {
            letters += IsAlnum(b);
            breaks += IsBreak(b);
        }
        text += n;
        at += n;
    }
    // Words are separated: text with neither spaces nor punctuation (pixels
    // that happen to be valid UTF-8) is not what people write.
    if (text < kTextMin || letters < 4 || (text >= kHeadBytes / 2 && breaks == 0) || high * kHighShareHead > text)
        return false;
    return !IsPattern(head.subspan(first, static_cast<std::size_t>(text))) && !StartsAnotherFormat(head);
}

// ---- Where the text ends ------------------------------------------------------

struct Extent {
    std::uint64_t end = 0;
    Encoding encoding = Encoding::Ascii;
    std::size_t bom = 0;
    std::string_view failure;
};

class ExtentWalk {
public:
    explicit ExtentWalk(CarveSource& source) : m_source(source) {}

    Extent Run() {
        std::uint8_t head[kHeadBytes];
        const std::size_t got = m_source.Read(0, head);
        if (!Matches(std::span<const std::uint8_t>(head, got))) return Fail("the first bytes are not text");
        m_encoding = ByteOrderMark(std::span<const std::uint8_t>(head, got), m_bom);
        m_utf8Marked = m_encoding == Encoding::Utf8;
        m_buffer.resize(kChunk + kOverlap);
        const std::uint64_t limit = std::min(m_source.Size(), kTextMax);
        std::uint64_t pos = m_bom;
        while (pos < limit) {
            // The piece starts at the next sector's start when the last
            // character ran past it (or the byte order mark did), so that
            // the sector's first bytes are in it.
            const std::uint64_t base = std::min(pos, m_nextSector);
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + kOverlap, m_source.Size() - base));
            const std::size_t have = m_source.Read(base, std::span(m_buffer.data(), want));
            if (have <= pos - base) return Ended(pos, Stop::NotText);
            // Characters that start in the first kChunk bytes are walked
            // here; the overlap lets the last of them, and a head at a
            // sector start, finish.
            const auto walk = static_cast<std::size_t>(std::min<std::uint64_t>({have, kChunk, limit - base}));
            auto i = static_cast<std::size_t>(pos - base);
            while (i < walk) {
                if (base + i >= m_nextSector) {
                    const auto from = static_cast<std::size_t>(m_nextSector - base);
                    const std::uint64_t sector = m_nextSector;
                    m_nextSector += kSector;
                    if (auto stop = SectorStart(sector, std::span(m_buffer.data() + from, have - from))) return *stop;
                }
                if (!IsUtf16(m_encoding)) {
                    // Most text is printable ASCII and line ends: past it in
                    // a tight loop, up to the next sector's checks.
                    const auto until = static_cast<std::size_t>(std::min<std::uint64_t>(walk, m_nextSector - base));
                    while (i < until && IsPlainAscii(m_buffer[i])) ++i;
                    if (i == until) continue;
                }
                const std::size_t n = Character(std::span(m_buffer.data() + i, have - i), base + i);
                if (n == 0) {
                    const bool zero =
                        m_buffer[i] == 0 && (!IsUtf16(m_encoding) || (i + 1 < have && m_buffer[i + 1] == 0));
                    return Ended(base + i, zero ? Stop::Zero : Stop::NotText);
                }
                i += n;
            }
            pos = base + i;
        }
        if (pos >= m_source.Size()) return Ended(m_source.Size(), Stop::SourceEnd);
        return Ended(limit - limit % kSector, Stop::Bound);
    }

private:
    enum class Stop : std::uint8_t { Zero, NotText, OtherFile, SourceEnd, Bound };

    Extent Fail(std::string_view why) const { return Extent{0, m_encoding, m_bom, why}; }

    // The end from where and why the text stopped.
    Extent Ended(std::uint64_t at, Stop why) {
        const std::uint64_t sector = at - at % kSector;
        std::uint64_t end = at;
        if (why == Stop::Zero || why == Stop::SourceEnd) {
            // The last sector's bytes, if enough of them, must be text as a
            // whole too.
            if (at - sector >= kHeadBytes && !SectorIsText(at - sector)) end = sector;
        }
        if (why == Stop::Zero && end == at) {
            // Only zeros after the last text byte in its sector: the file's
            // own end. Anything else there came after it.
            const auto rest = static_cast<std::size_t>(std::min(sector + kSector, m_source.Size()) - at);
            std::uint8_t tail[kSector];
            if (m_source.Read(at, std::span(tail, rest)) != rest || !AllZero(std::span(tail, rest))) end = sector;
        } else if (why == Stop::NotText) {
            end = sector;
        }
        if (end == 0 && why != Stop::OtherFile)
            return Fail("binary data follows the text inside its first sector");
        if (end < m_bom + kTextMin) return Fail("too little text to tell from data");
        Extent e{end, m_encoding, m_bom, {}};
        // Windows-1252 only if a byte that needs it lies inside the text.
        if (m_encoding == Encoding::Windows1252 && m_switchedAt >= end) e.encoding = Encoding::Ascii;
        return e;
    }

    bool SectorIsText(std::uint64_t bytes) const { return m_highInSector * kHighShareSector <= bytes; }

    // At each sector start: the sector before was text as a whole, and no
    // other file starts here.
    std::optional<Extent> SectorStart(std::uint64_t sector, std::span<const std::uint8_t> ahead) {
        if (sector > 0 && !SectorIsText(kSector)) return Ended(sector - kSector, Stop::OtherFile);
        m_highInSector = 0;
        if (sector > 0 && StartsAnotherFormat(ahead.first(std::min(ahead.size(), kHeadBytes))))
            return Ended(sector, Stop::OtherFile);
        return std::nullopt;
    }

    // The length of the character at the start of `bytes` (at `at`), 0
    // where text stops.
    std::size_t Character(std::span<const std::uint8_t> bytes, std::uint64_t at) {
        const std::uint8_t b = bytes[0];
        if (IsUtf16(m_encoding)) {
            if (bytes.size() < 2) return 0;
            std::uint32_t cp;
            bool cut;
            return Utf16Length(bytes.data(), bytes.size(), m_encoding == Encoding::Utf16Be, cp, cut);
        }
        if (b >= 0x20 && b < 0x7F) return 1;
        if (b < 0x80) return IsTextControl(b) ? 1 : 0;
        if (m_encoding != Encoding::Windows1252) {
            bool cut;
            const std::size_t n = Utf8Length(bytes.data(), bytes.size(), cut);
            if (n > 0) {
                m_encoding = Encoding::Utf8;
                return n;
            }
            // Not UTF-8: in text that was UTF-8 so far, text stops here; in
            // text that was ASCII, this is the first byte of Windows-1252.
            if (m_encoding == Encoding::Utf8 || m_utf8Marked) return 0;
            m_encoding = Encoding::Windows1252;
            m_switchedAt = at;
        }
        if (Unassigned1252(b)) return 0;
        ++m_highInSector;
        return 1;
    }

    CarveSource& m_source;
    std::vector<std::uint8_t> m_buffer;
    Encoding m_encoding = Encoding::Ascii;
    std::size_t m_bom = 0;
    bool m_utf8Marked = false;
    std::uint64_t m_nextSector = 0;
    std::uint64_t m_highInSector = 0;
    std::uint64_t m_switchedAt = ~std::uint64_t{0};
};

// ---- What kind of text ----------------------------------------------------------

// The text as UTF-8 (the byte order mark dropped; Windows-1252 passed as it
// is, since the shapes only look at ASCII), handed on in pieces.
class Utf8Pieces {
public:
    Utf8Pieces(CarveSource& source, const Extent& extent) : m_source(source), m_extent(extent) {}

    template <typename Sink>
    bool Each(Sink&& sink) {
        std::vector<std::uint8_t> in(kChunk), out;
        std::uint64_t pos = m_extent.bom;
        while (pos < m_extent.end) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m_extent.end - pos));
            if (m_source.Read(pos, std::span(in.data(), want)) != want) return false;
            std::span<const std::uint8_t> piece(in.data(), want);
            std::size_t used = want;
            if (IsUtf16(m_extent.encoding)) {
                used = Transcode(piece, out, pos + want >= m_extent.end);
                piece = out;
            }
            if (!sink(piece) || used == 0) return true;
            pos += used;
        }
        return true;
    }

private:
    // UTF-16 to UTF-8; a surrogate pair cut by the piece's end waits for the
    // next piece. Returns the bytes used.
    std::size_t Transcode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, bool last) const {
        out.clear();
        const bool big = m_extent.encoding == Encoding::Utf16Be;
        std::size_t i = 0;
        while (i + 1 < in.size()) {
            std::uint32_t cp;
            bool cut;
            std::size_t n = Utf16Length(&in[i], in.size() - i, big, cp, cut);
            if (n == 0 && cut && !last) break;
            if (n == 0) cp = 0xFFFD, n = 2;  // cannot happen inside the extent
            if (cp < 0x80) {
                out.push_back(static_cast<std::uint8_t>(cp));
            } else if (cp < 0x800) {
                out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
                out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
                out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
            } else {
                out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
                out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
            }
            i += n;
        }
        return i;
    }

    CarveSource& m_source;
    const Extent& m_extent;
};

bool StartsLikeHtml(std::string_view text) {
    // White space and comments (a saved page's "saved from") may come first.
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        if (text.substr(at, 4) != "<!--") break;
        const std::size_t end = text.find("-->", at + 4);
        if (end == std::string_view::npos) return false;
        at = end + 3;
    }
    std::string start(text.substr(at, 14));
    for (char& c : start)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return start.starts_with("<!doctype html") || start.starts_with("<html");
}

std::string FirstLine(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = CleanHint(text.substr(at, std::min(end - at, kFirstLineMax)));
        if (!line.empty()) return line;
        at = end + 1;
    }
    return {};
}

void Refine(CarveSource& source, const Extent& extent, Found& found) {
    JsonShape json;
    XmlShape xml;
    CsvShape csv;
    std::string head;
    const bool read = Utf8Pieces(source, extent).Each([&](std::span<const std::uint8_t> piece) {
        if (head.size() < kHeadKeep)
            head.append(reinterpret_cast<const char*>(piece.data()), std::min(piece.size(), kHeadKeep - head.size()));
        if (json.Alive()) json.Feed(piece);
        if (xml.Alive()) xml.Feed(piece);
        if (csv.Alive()) csv.Feed(piece);
        return json.Alive() || xml.Alive() || csv.Alive();
    });
    if (extent.encoding == Encoding::Windows1252) head = Windows1252ToUtf8(head);
    found.type = "txt";
    if (!read) {
        found.hints.title = FirstLine(head);
    } else if (json.Alive() && json.Whole()) {
        found.type = "json";
    } else if (StartsLikeHtml(head)) {
        found.type = "html";
        found.hints.title = HtmlTitle(head);
    } else if (xml.Alive() && xml.Whole()) {
        found.type = xml.Root() == "svg" ? "svg" : "xml";
        found.hints.title = XmlElementText(head, "title");
    } else if (const char d = csv.Alive() ? csv.Delimiter() : 0) {
        found.type = d == '\t' ? "tsv" : "csv";
        found.hints.title = FirstLine(head);
    } else {
        found.hints.title = FirstLine(head);
    }
}

Verdict Validate(CarveSource& source) {
    const Extent extent = ExtentWalk(source).Run();
    if (!extent.failure.empty()) return Verdict::Not(extent.failure);
    Found found;
    found.length = extent.end;
    found.category = Category::Text;
    found.confidence = Confidence::Low;
    Refine(source, extent, found);
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& TextFormat() {
    static const Format format{"text", "txt", Category::Text, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
