// Ogg (Vorbis, Opus, FLAC, Theora): pages, each with its CRC-32 over its
// bytes, from the first stream's beginning-of-stream page until every stream
// begun has had its end-of-stream page; each stream's page numbers follow
// one another, so a lost or foreign page is seen even where CRCs match.
#include "carve/formats/Formats.h"
#include "carve/formats/VorbisComment.h"
#include "core/ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kalvero::carve {

namespace {

// Streams multiplexed in one file: audio and video, maybe subtitles.
constexpr std::size_t kMaxStreams = 16;

// Ogg's CRC-32: polynomial 0x04C11DB7, most significant bit first, no
// reflection, initial value and final XOR zero (zlib's is the reflected one).
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

std::uint32_t Crc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    const auto& t = CrcTable();
    for (std::uint8_t b : bytes) crc = (crc << 8) ^ t[(crc >> 24) ^ b];
    return crc;
}

bool Matches(std::span<const std::uint8_t> head) {
    // The first page of a file begins a stream and holds no continued packet.
    return head.size() >= 28 && std::memcmp(head.data(), "OggS", 4) == 0 && head[4] == 0 && (head[5] & 0x03) == 0x02;
}

struct Stream {
    std::uint32_t serial = 0;
    std::uint32_t nextPage = 0;
    bool ended = false;
};

Verdict Validate(CarveSource& source) {
    std::vector<Stream> streams;
    std::vector<std::uint8_t> page;
    NameHints hints;
    std::string type = "ogg";
    Category category = Category::Audio;
    std::uint64_t at = 0;
    int pages = 0;
    for (;;) {
        auto header = ReadBlock(source, at, 27);
        if (!header || std::memcmp(header->data(), "OggS", 4) != 0) {
            if (pages == 0) return Verdict::Not("no Ogg page");
            return Verdict::Not("the pages end before every stream has ended");
        }
        ByteReader h(*header);
        const std::uint8_t flags = (*header)[5];
        const std::uint32_t serial = *h.ReadU32LittleEndian(14);
        const std::uint32_t sequence = *h.ReadU32LittleEndian(18);
        const std::uint32_t stored = *h.ReadU32LittleEndian(22);
        const std::uint8_t segments = (*header)[26];
        if ((*header)[4] != 0) return Verdict::Not("a page of unknown version");
        auto lacing = ReadBlock(source, at + 27, segments);
        if (!lacing) return Verdict::Not("a page runs past the end");
        std::uint32_t body = 0;
        for (std::uint8_t l : *lacing) body += l;
        auto data = ReadBlock(source, at + 27 + segments, body);
        if (!data) return Verdict::Not("a page runs past the end");
        std::uint8_t zeroed[27];
        std::memcpy(zeroed, header->data(), 27);
        std::memset(zeroed + 22, 0, 4);
        std::uint32_t crc = Crc(0, zeroed);
        crc = Crc(crc, *lacing);
        crc = Crc(crc, *data);
        if (crc != stored) return Verdict::Not("a page's CRC does not match its bytes");

        Stream* stream = nullptr;
        for (Stream& s : streams)
            if (s.serial == serial) stream = &s;
        if (flags & 0x02) {
            if (stream) return Verdict::Not("a stream begins twice");
            // Streams begin together at the start; a beginning after others
            // have ended is the next file's (or a chained one's).
            const bool anyEnded = std::any_of(streams.begin(), streams.end(), [](const Stream& s) { return s.ended; });
            if (anyEnded) return Verdict::Not("a stream begins after another ended");
            if (streams.size() >= kMaxStreams) return Verdict::Not("more streams than a file holds");
            streams.push_back({serial, 0, false});
            stream = &streams.back();
            const std::span<const std::uint8_t> packet(*data);
            if (packet.size() >= 8 && std::memcmp(packet.data(), "OpusHead", 8) == 0 && type == "ogg") type = "opus";
            if (packet.size() >= 7 && std::memcmp(packet.data(), "\x80theora", 7) == 0) {
                type = "ogv";
                category = Category::Video;
            }
        }
        if (!stream) return Verdict::Not("a page of a stream that never began");
        if (stream->ended) return Verdict::Not("a page after its stream's end");
        if (sequence != stream->nextPage) return Verdict::Not("a stream's pages out of sequence");
        ++stream->nextPage;
        // The comment header is the second packet; it usually has a page of
        // its own.
        if (sequence == 1 && !(flags & 0x01)) {
            const std::span<const std::uint8_t> packet(*data);
            if (packet.size() > 7 && std::memcmp(packet.data(), "\x03vorbis", 7) == 0)
                VorbisCommentHints(packet.subspan(7), hints);
            else if (packet.size() > 8 && std::memcmp(packet.data(), "OpusTags", 8) == 0)
                VorbisCommentHints(packet.subspan(8), hints);
        }
        if (flags & 0x04) stream->ended = true;
        at += 27 + segments + body;
        ++pages;
        if (std::all_of(streams.begin(), streams.end(), [](const Stream& s) { return s.ended; })) break;
    }
    Found f;
    f.length = at;
    f.type = type;
    f.category = category;
    f.hints = std::move(hints);
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& OggFormat() {
    static const Format format{"Ogg", "ogg", Category::Audio, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
