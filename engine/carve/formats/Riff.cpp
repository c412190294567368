// RIFF files (AVI, WAV, WebP): the RIFF header's size, and the chunks inside
// it (each an id, a size and its bytes padded to even) must fill it exactly;
// the form's own chunks must be there (fmt and data; hdrl and movi; an image
// chunk). An AVI past 1 GiB continues in RIFF AVIX blocks, walked the same
// way. The form refines the type; LIST INFO gives a title and an artist.
#include "carve/formats/Formats.h"
#include "core/ByteReader.h"

#include <cstring>

namespace kalvero::carve {

namespace {

// The OpenDML limit on AVIX continuation blocks a walk follows.
constexpr int kMaxRiffBlocks = 4096;
// Chunks nest at most a few levels (RIFF, LIST movi, LIST rec).
constexpr int kMaxDepth = 4;

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           (std::memcmp(head.data() + 8, "AVI ", 4) == 0 || std::memcmp(head.data() + 8, "WAVE", 4) == 0 ||
            std::memcmp(head.data() + 8, "WEBP", 4) == 0);
}

struct Seen {
    bool fmt = false, data = false, hdrl = false, movi = false, image = false;
    NameHints hints;
};

std::string InfoText(CarveSource& source, std::uint64_t at, std::uint32_t size) {
    auto bytes = ReadBlock(source, at, std::min<std::uint32_t>(size, 256));
    std::string out;
    if (!bytes) return out;
    for (std::uint8_t c : *bytes) {
        if (c == 0) break;
        if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    }
    return out;
}

// The chunks from `at` to `end`; false when one does not fit.
bool WalkChunks(CarveSource& source, std::uint64_t at, std::uint64_t end, int depth, bool info, Seen& seen) {
    std::uint8_t h[12];
    while (at < end) {
        if (end - at < 8 || source.Read(at, std::span<std::uint8_t>(h, 8)) != 8) return false;
        ByteReader r(std::span<const std::uint8_t>(h, 8));
        const std::uint32_t size = *r.ReadU32LittleEndian(4);
        const std::uint64_t padded = std::uint64_t{size} + (size & 1);
        if (padded > end - at - 8) {
            // The last chunk's pad byte is often left out.
            if (!(size & 1) || std::uint64_t{size} != end - at - 8) return false;
        }
        const std::uint64_t body = at + 8;
        if (std::memcmp(h, "LIST", 4) == 0) {
            if (size < 4 || depth >= kMaxDepth || source.Read(body, std::span<std::uint8_t>(h + 8, 4)) != 4) return false;
            if (std::memcmp(h + 8, "hdrl", 4) == 0) seen.hdrl = true;
            if (std::memcmp(h + 8, "movi", 4) == 0) seen.movi = true;
            const bool isInfo = std::memcmp(h + 8, "INFO", 4) == 0;
            // The media data's own chunks are skipped by size: only their
            // list's length matters.
            if (std::memcmp(h + 8, "movi", 4) != 0 &&
                !WalkChunks(source, body + 4, body + size, depth + 1, isInfo, seen))
                return false;
        } else if (info) {
            if (std::memcmp(h, "INAM", 4) == 0 && seen.hints.title.empty()) seen.hints.title = InfoText(source, body, size);
            if (std::memcmp(h, "IART", 4) == 0 && seen.hints.author.empty()) seen.hints.author = InfoText(source, body, size);
            if (std::memcmp(h, "ICRD", 4) == 0 && seen.hints.date.empty()) seen.hints.date = InfoText(source, body, size);
        } else if (depth == 0) {
            if (std::memcmp(h, "fmt ", 4) == 0) seen.fmt = true;
            if (std::memcmp(h, "data", 4) == 0) seen.data = true;
            if (std::memcmp(h, "VP8 ", 4) == 0 || std::memcmp(h, "VP8L", 4) == 0 || std::memcmp(h, "ANMF", 4) == 0)
                seen.image = true;
        }
        at = std::min(end, body + padded);
    }
    return true;
}

Verdict Validate(CarveSource& source) {
    auto head = ReadBlock(source, 0, 12);
    if (!head || !Matches(*head)) return Verdict::Not("no RIFF header of a known form");
    const std::string form(reinterpret_cast<const char*>(head->data() + 8), 4);
    Seen seen;
    std::uint64_t at = 0;
    for (int block = 0; block < kMaxRiffBlocks; ++block) {
        auto h = ReadBlock(source, at, 12);
        if (!h || std::memcmp(h->data(), "RIFF", 4) != 0) break;
        if (block > 0 && (form != "AVI " || std::memcmp(h->data() + 8, "AVIX", 4) != 0)) break;
        const std::uint32_t size = *ByteReader(*h).ReadU32LittleEndian(4);
        if (size < 4) return Verdict::Not("a RIFF block smaller than its form");
        if (size > source.Size() - at - 8) return Verdict::Not("the RIFF block runs past the end");
        if (!WalkChunks(source, at + 12, at + 8 + size, 0, false, seen))
            return Verdict::Not("the chunks do not fill the RIFF block");
        at += 8 + std::uint64_t{size};
        // A pad byte after an odd-sized block, when it is there.
        if ((size & 1) && at < source.Size()) ++at;
    }
    Found f;
    f.length = at;
    f.hints = std::move(seen.hints);
    if (form == "WAVE") {
        if (!seen.fmt || !seen.data) return Verdict::Not("a WAVE file without its format or data");
        f.type = "wav";
        f.category = Category::Audio;
    } else if (form == "WEBP") {
        if (!seen.image) return Verdict::Not("a WebP file without an image");
        f.type = "webp";
        f.category = Category::Image;
    } else {
        if (!seen.hdrl || !seen.movi) return Verdict::Not("an AVI file without its headers or media");
        f.type = "avi";
        f.category = Category::Video;
    }
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& RiffFormat() {
    static const Format format{"RIFF (AVI, WAV, WebP)", "avi", Category::Video, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
