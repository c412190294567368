// MP3 (MPEG audio layers I-III): an ID3v2 tag skipped by its size, then the
// chain of frame headers, each frame's length from its bitrate and sample
// rate, to the last one; then the tags that may close the file (APE,
// ID3v1). A Xing/Info or VBRI header gives the frame count, and then the
// chain must hold exactly that many: a file overwritten in its middle breaks
// the chain early. Without a count, a chain that ends at a tag or at the end
// of the space is whole; one that ends where the rest of its sector is zeros
// (as a writer leaves the tail of a file's last sector) may as well be a file
// cut there and followed by zeros, so it is a find of low confidence.
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <cstring>

namespace kalvero::carve {

namespace {

// Fewer frames than this (about a quarter of a second) is no song, and a
// chance run of headers in other data is rarely longer.
constexpr std::uint32_t kMinFrames = 10;
// Only the start of an ID3v2 tag is read for names; pictures come later.
constexpr std::uint32_t kMaxTagRead = 64 * 1024;

struct Header {
    int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    bool mono = false;
    std::uint32_t length = 0;
    std::uint32_t key = 0;  // what every frame of one stream shares
};

std::optional<Header> ParseHeader(std::uint32_t h) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
    const int versionBits = (h >> 19) & 3, layerBits = (h >> 17) & 3;
    const int bitrateIndex = (h >> 12) & 15, rateIndex = (h >> 10) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    if (((h & 3) == 2)) return std::nullopt;  // reserved emphasis
    static const int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    Header out;
    out.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    out.layer = 4 - layerBits;
    out.sampleRate = kRates[rateIndex] / (out.version == 1 ? 1 : out.version == 2 ? 2 : 4);
    out.mono = ((h >> 6) & 3) == 3;
    const int bitrate = kBitrates[out.version == 1 ? 0 : 1][out.layer - 1][bitrateIndex] * 1000;
    const int padding = (h >> 9) & 1;
    if (out.layer == 1) out.length = static_cast<std::uint32_t>((12 * bitrate / out.sampleRate + padding) * 4);
    else if (out.layer == 3 && out.version != 1) out.length = static_cast<std::uint32_t>(72 * bitrate / out.sampleRate + padding);
    else out.length = static_cast<std::uint32_t>(144 * bitrate / out.sampleRate + padding);
    out.key = h & 0xFFFE0C00u;  // sync, version, layer, sample rate
    return out;
}

std::uint32_t SyncSafe(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 21 | std::uint32_t{b[1]} << 14 | std::uint32_t{b[2]} << 7 | b[3];
}

// An ID3v2 text frame's value (encoding byte first) as UTF-8, up to its
// first terminator.
std::string Id3Text(std::span<const std::uint8_t> v) {
    if (v.empty()) return {};
    const std::uint8_t encoding = v[0];
    const std::string_view text(reinterpret_cast<const char*>(v.data() + 1), v.size() - 1);
    if (encoding == 0 || encoding == 3) {
        const std::string_view value = text.substr(0, text.find('\0'));
        return CleanHint(encoding == 0 ? Latin1ToUtf8(value) : std::string(value));
    }
    std::size_t end = 0;
    while (end + 1 < text.size() && (text[end] != 0 || text[end + 1] != 0)) end += 2;
    std::string_view units = text.substr(0, end);
    bool big = encoding == 2;
    if (encoding == 1 && units.size() >= 2) {
        big = units[0] == '\xFE' && units[1] == '\xFF';
        units.remove_prefix(2);
    }
    return CleanHint(Utf16ToUtf8(units, big));
}

// Title, artist and year from an ID3v2.2-2.4 tag's text frames.
void Id3Hints(std::span<const std::uint8_t> tag, int major, NameHints& hints) {
    const std::size_t header = major == 2 ? 6 : 10;
    for (std::size_t at = 10; at + header <= tag.size();) {
        const std::uint8_t* f = tag.data() + at;
        if (f[0] == 0) break;  // padding
        std::uint32_t size = major == 2 ? (f[3] << 16 | f[4] << 8 | f[5])
                             : major == 4 ? SyncSafe(f + 4)
                                          : (std::uint32_t{f[4]} << 24 | f[5] << 16 | f[6] << 8 | f[7]);
        if (size > tag.size() - at - header) break;
        const std::string id(reinterpret_cast<const char*>(f), major == 2 ? 3 : 4);
        const auto value = tag.subspan(at + header, size);
        // Compressed or encrypted frames are left alone.
        const bool plain = major == 2 || (f[9] & (major == 4 ? 0x0C : 0xC0)) == 0;
        if (plain) {
            if ((id == "TIT2" || id == "TT2") && hints.title.empty()) hints.title = Id3Text(value);
            else if ((id == "TPE1" || id == "TP1") && hints.author.empty()) hints.author = Id3Text(value);
            else if ((id == "TDRC" || id == "TYER" || id == "TYE") && hints.date.empty()) hints.date = Id3Text(value);
        }
        at += header + size;
    }
}

bool Matches(std::span<const std::uint8_t> head) {
    if (head.size() >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
        return head[3] >= 2 && head[3] <= 4 && head[4] != 0xFF && (head[6] | head[7] | head[8] | head[9]) < 0x80;
    if (head.size() < 4) return false;
    const std::uint32_t h = std::uint32_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    auto first = ParseHeader(h);
    return first && first->layer == 3;
}

// The Xing/Info or VBRI frame count in the first frame, when it has one.
std::optional<std::uint32_t> FrameCount(CarveSource& source, std::uint64_t at, const Header& h) {
    auto frame = ReadBlock(source, at, std::min<std::uint32_t>(h.length, 200));
    if (!frame) return std::nullopt;
    ByteReader r(*frame);
    const std::uint64_t side = h.version == 1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
    if (r.Equals(4 + side, "Xing", 4) || r.Equals(4 + side, "Info", 4)) {
        auto flags = r.ReadU32BigEndian(8 + side);
        if (flags && (*flags & 1)) return r.ReadU32BigEndian(12 + side);
        return std::nullopt;
    }
    if (r.Equals(36, "VBRI", 4)) return r.ReadU32BigEndian(36 + 14);
    return std::nullopt;
}

// Whether the bytes from `end` to the next 512-byte boundary (or the end of
// the space, if nearer) are all zero. A candidate starts at a cluster start,
// so the boundary is a sector's.
bool SectorTailIsZero(CarveSource& source, std::uint64_t end) {
    constexpr std::uint64_t kSector = 512;
    const std::uint64_t stop = std::min(source.Size(), (end / kSector + 1) * kSector);
    if (end % kSector == 0 || end >= stop) return true;
    std::uint8_t tail[kSector] = {};
    const std::size_t want = static_cast<std::size_t>(stop - end);
    if (source.Read(end, std::span<std::uint8_t>(tail, want)) != want) return false;
    return std::all_of(tail, tail + want, [](std::uint8_t b) { return b == 0; });
}

Verdict Validate(CarveSource& source) {
    NameHints hints;
    std::uint64_t at = 0;
    // ID3v2 tags, possibly more than one.
    for (int tags = 0; tags < 4; ++tags) {
        auto head = ReadBlock(source, at, 10);
        if (!head || std::memcmp(head->data(), "ID3", 3) != 0) break;
        const std::uint8_t major = (*head)[3];
        if (major < 2 || major > 4 || ((*head)[6] | (*head)[7] | (*head)[8] | (*head)[9]) >= 0x80)
            return Verdict::Not("an ID3v2 tag of unknown version or size");
        const std::uint64_t size = 10 + SyncSafe(head->data() + 6) + ((major == 4 && ((*head)[5] & 0x10)) ? 10 : 0);
        if (size > source.Size() - at) return Verdict::Not("the ID3v2 tag runs past the end");
        // Unsynchronised tags would need undoing first; they keep no names.
        if (!((*head)[5] & 0x80))
            if (auto tag = ReadBlock(source, at, std::min<std::uint64_t>(size, kMaxTagRead)))
                Id3Hints(*tag, major, hints);
        at += size;
    }
    // Some writers pad after the tag with zeros.
    StreamCursor c(source, at);
    for (int i = 0; i < 4096; ++i) {
        auto b = c.Peek();
        if (!b || *b != 0) break;
        c.Skip(1);
    }
    const std::uint64_t first = c.Position();

    std::optional<Header> stream;
    std::optional<std::uint32_t> expected;
    std::uint32_t frames = 0;
    std::uint64_t end = first;
    for (;;) {
        if (!c.Seek(end)) break;
        auto word = c.U32BigEndian();
        if (!word) break;
        auto h = ParseHeader(*word);
        if (!h || (stream && h->key != stream->key)) break;
        if (h->length < 4 || h->length > source.Size() - end) break;
        if (!stream) {
            stream = h;
            expected = FrameCount(source, end, *h);
        }
        end += h->length;
        ++frames;
        if (expected && frames == *expected + 1) break;
    }
    if (!stream) return Verdict::Not("no MPEG audio frame after the tag");
    // The Xing/Info frame itself is not counted by the encoders that write it.
    if (expected && frames != *expected + 1 && frames != *expected)
        return Verdict::Not("the frame chain breaks before the count its header gives");
    if (frames < kMinFrames) return Verdict::Not("too few frames for a sound file");

    // The tags that may close the file: APE (before or without ID3v1) and
    // ID3v1. One that begins but is cut short is a cut file.
    bool closed = end == source.Size();
    std::uint8_t next[8] = {};
    const std::size_t got = source.Read(end, next);
    if (got >= 1 && std::memcmp(next, "APETAGEX", std::min<std::size_t>(got, 8)) == 0) {
        auto ape = ReadBlock(source, end, 32);
        if (!ape) return Verdict::Not("an APE tag cut short");
        ByteReader r(*ape);
        const std::uint32_t size = *r.ReadU32LittleEndian(12);
        const std::uint32_t flags = *r.ReadU32LittleEndian(20);
        // Only a tag that begins with its header can be walked forwards.
        const std::uint64_t total = 32 + std::uint64_t{size};
        if (!(flags & 0x20000000u) || size < 32) return Verdict::Not("an APE tag without its header");
        if (total > source.Size() - end) return Verdict::Not("an APE tag cut short");
        end += total;
        closed = true;
        std::fill(std::begin(next), std::end(next), std::uint8_t{0});
        source.Read(end, std::span<std::uint8_t>(next, 3));
    }
    if (next[0] == 'T' && (end + 1 >= source.Size() || next[1] == 'A') && (end + 2 >= source.Size() || next[2] == 'G')) {
        if (source.Size() - end < 128) return Verdict::Not("an ID3v1 tag cut short");
        end += 128;
        closed = true;
    }
    // Without a frame count nothing says the chain is complete but a tag
    // after it or the end of the space. Many encoders write neither count
    // nor tag; their files end at a frame, and the writer zeroed the rest of
    // the last sector. Other bytes there mean the chain broke inside
    // another file's data.
    bool lowConfidence = false;
    if (!expected && !closed) {
        if (!SectorTailIsZero(source, end))
            return Verdict::Not("the frame chain ends without a count, a tag or the end");
        lowConfidence = true;
    }
    Found f;
    f.length = end;
    f.type = stream->layer == 3 ? "mp3" : stream->layer == 2 ? "mp2" : "mp1";
    f.category = Category::Audio;
    f.hints = std::move(hints);
    if (lowConfidence) f.confidence = Confidence::Low;
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& Mp3Format() {
    static const Format format{"MPEG audio (MP3)", "mp3", Category::Audio, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
