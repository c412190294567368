// Matroska and WebM: EBML elements (an ID and a size, both variable-length
// integers). The EBML header names the document type; the segment's
// children, and each cluster's blocks, are walked by their sizes and must
// end exactly where the segment does. A segment of unknown size (written
// live, to a pipe) ends where its clusters stop: that end is only as sure as
// the last block, so such a find is of low confidence.
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <cstring>

namespace kalvero::carve {

namespace {

constexpr std::uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067, kCluster = 0x1F43B675,
                        kInfo = 0x1549A966, kTitle = 0x7BA9, kDateUtc = 0x4461, kVoid = 0xEC, kCrc = 0xBF;
constexpr std::uint32_t kSegmentChildren[] = {0x114D9B74, kInfo, 0x1654AE6B, kCluster, 0x1C53BB6B,
                                              0x1941A469, 0x1043A770, 0x1254C367, kVoid, kCrc};
constexpr std::uint32_t kClusterChildren[] = {0xE7, 0xA7, 0xAB, 0xA3, 0xA0, 0xAF, 0x5854, kVoid, kCrc};
constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
// The header and the Info element are small; larger ones are not read.
constexpr std::uint64_t kMaxSmallElement = 64 * 1024;

struct Element {
    std::uint32_t id = 0;
    std::uint64_t size = 0;  // kUnknown when the size is "unknown"
    std::uint64_t dataAt = 0;
};

std::optional<Element> ReadElement(StreamCursor& c) {
    Element e;
    auto first = c.U8();
    if (!first || *first < 0x10) return std::nullopt;  // IDs are one to four bytes
    int length = 1;
    while (!(*first & (0x80 >> (length - 1)))) ++length;
    e.id = *first;
    for (int i = 1; i < length; ++i) {
        auto b = c.U8();
        if (!b) return std::nullopt;
        e.id = e.id << 8 | *b;
    }
    auto s = c.U8();
    if (!s || *s == 0) return std::nullopt;  // sizes are one to eight bytes
    length = 1;
    while (!(*s & (0x80 >> (length - 1)))) ++length;
    std::uint64_t value = *s & (0xFFu >> length);
    bool allOnes = value == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
        auto b = c.U8();
        if (!b) return std::nullopt;
        value = value << 8 | *b;
        allOnes = allOnes && *b == 0xFF;
    }
    e.size = allOnes ? kUnknown : value;
    e.dataAt = c.Position();
    return e;
}

template <std::size_t N>
bool OneOf(std::uint32_t id, const std::uint32_t (&ids)[N]) {
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 8 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3;
}

// The children of a small element held in memory: id, payload.
template <typename F>
void Children(std::span<const std::uint8_t> bytes, F&& visit) {
    MemorySource source(bytes);
    StreamCursor c(source);
    while (c.Position() < bytes.size()) {
        auto e = ReadElement(c);
        if (!e || e->size == kUnknown || e->size > bytes.size() - e->dataAt) return;
        visit(e->id, bytes.subspan(static_cast<std::size_t>(e->dataAt), static_cast<std::size_t>(e->size)));
        c.Seek(e->dataAt + e->size);
    }
}

std::string Text(std::span<const std::uint8_t> v) {
    std::string out;
    for (std::uint8_t b : v) {
        if (b == 0) break;
        if (b >= 0x20 && b != 0x7F) out.push_back(static_cast<char>(b));
    }
    return out.substr(0, 256);
}

// Matroska's DateUTC: nanoseconds from 2001-01-01 00:00:00 UTC.
std::string MatroskaDate(std::span<const std::uint8_t> v) {
    if (v.size() != 8) return {};
    std::uint64_t ns = 0;
    for (std::uint8_t b : v) ns = ns << 8 | b;
    constexpr std::int64_t k1970To2001 = 978307200;
    return UnixDate(static_cast<std::int64_t>(ns / 1'000'000'000 % (std::uint64_t{1} << 40)) + k1970To2001);
}

// A cluster's blocks by their sizes, to `end` (or, for a cluster of unknown
// size, to the first element that is not a cluster's). Leaves the cursor
// after the last child.
bool WalkCluster(StreamCursor& c, std::uint64_t end) {
    while (c.Position() < end) {
        const std::uint64_t at = c.Position();
        auto e = ReadElement(c);
        if (!e || !OneOf(e->id, kClusterChildren)) {
            c.Seek(at);
            return end == kUnknown;
        }
        if (e->size == kUnknown || e->size > c.Size() - e->dataAt || e->dataAt + e->size > end) return false;
        c.Seek(e->dataAt + e->size);
    }
    return c.Position() == end;
}

Verdict Validate(CarveSource& source) {
    StreamCursor c(source);
    auto header = ReadElement(c);
    if (!header || header->id != kEbml || header->size == kUnknown || header->size > kMaxSmallElement)
        return Verdict::Not("no EBML header");
    auto headerBytes = ReadBlock(source, header->dataAt, header->size);
    if (!headerBytes) return Verdict::Not("the EBML header runs past the end");
    std::string docType;
    Children(*headerBytes, [&](std::uint32_t id, std::span<const std::uint8_t> v) {
        if (id == kDocType) docType = Text(v);
    });
    if (docType != "matroska" && docType != "webm") return Verdict::Not("an EBML document that is not Matroska");
    c.Seek(header->dataAt + header->size);
    auto segment = ReadElement(c);
    if (!segment || segment->id != kSegment) return Verdict::Not("no segment after the EBML header");
    const bool known = segment->size != kUnknown;
    if (known && segment->size > source.Size() - segment->dataAt) return Verdict::Not("the segment runs past the end");
    const std::uint64_t end = known ? segment->dataAt + segment->size : kUnknown;

    NameHints hints;
    int clusters = 0;
    while (c.Position() < end) {
        const std::uint64_t at = c.Position();
        auto e = ReadElement(c);
        if (!e || !OneOf(e->id, kSegmentChildren)) {
            if (known) return Verdict::Not("an element the segment can't hold");
            c.Seek(at);
            break;
        }
        if (e->id == kCluster) {
            ++clusters;
            const std::uint64_t clusterEnd = e->size == kUnknown ? kUnknown : e->dataAt + e->size;
            if (e->size != kUnknown && (e->size > source.Size() - e->dataAt || clusterEnd > end))
                return Verdict::Not("a cluster runs past the end");
            if (!WalkCluster(c, clusterEnd)) return Verdict::Not("a cluster's blocks do not fill it");
            continue;
        }
        if (e->size == kUnknown || e->size > source.Size() - e->dataAt || e->dataAt + e->size > end)
            return Verdict::Not("an element runs past the end");
        if (e->id == kInfo && e->size <= kMaxSmallElement)
            if (auto info = ReadBlock(source, e->dataAt, e->size))
                Children(*info, [&](std::uint32_t id, std::span<const std::uint8_t> v) {
                    if (id == kTitle) hints.title = Text(v);
                    if (id == kDateUtc) hints.date = MatroskaDate(v);
                });
        c.Seek(e->dataAt + e->size);
    }
    if (known && c.Position() != end) return Verdict::Not("the segment's elements do not fill it");
    if (clusters == 0) return Verdict::Not("a segment without clusters");
    Found f;
    f.length = c.Position();
    f.type = docType == "webm" ? "webm" : "mkv";
    f.category = Category::Video;
    f.confidence = known ? Confidence::High : Confidence::Low;
    f.hints = std::move(hints);
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& MatroskaFormat() {
    static const Format format{"Matroska and WebM", "mkv", Category::Video, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
