// PNG (and APNG, which is PNG to every reader that skips its extra chunks):
// chunks by their lengths from IHDR to IEND, each one's CRC checked over its
// bytes, so a file with another file's clusters in its middle fails at the
// first chunk they touch.
#include "carve/formats/Formats.h"
#include "carve/formats/Tiff.h"
#include "core/ByteReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kalvero::carve {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The format's own bound on a chunk's length.
constexpr std::uint32_t kMaxChunk = 0x7FFFFFFFu;
// Text chunks worth reading for a title are small; larger ones are skipped.
constexpr std::uint32_t kMaxTextChunk = 4096;
constexpr std::uint32_t kMaxExifChunk = 1u << 20;

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 16 && std::memcmp(head.data(), kSignature, 8) == 0 &&
           std::memcmp(head.data() + 12, "IHDR", 4) == 0;
}

bool ChunkTypeValid(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
    return true;
}

// A tEXt chunk's value for `key` ("Title"), printable ASCII only.
std::string TextValue(std::span<const std::uint8_t> data, std::string_view key) {
    if (data.size() <= key.size() || std::memcmp(data.data(), key.data(), key.size()) != 0 || data[key.size()] != 0)
        return {};
    std::string out;
    for (std::uint8_t c : data.subspan(key.size() + 1))
        if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    return out;
}

Verdict Validate(CarveSource& source) {
    StreamCursor c(source);
    std::uint8_t signature[8];
    if (!c.Read(signature) || std::memcmp(signature, kSignature, 8) != 0) return Verdict::Not("no PNG signature");
    NameHints hints;
    bool first = true, sawData = false;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        auto length = c.U32BigEndian();
        std::uint8_t type[4];
        if (!length || !c.Read(type)) return Verdict::Not("a chunk runs past the end");
        if (*length > kMaxChunk) return Verdict::Not("a chunk longer than the format allows");
        if (!ChunkTypeValid(type)) return Verdict::Not("a chunk type that is not four letters");
        if (first && (std::memcmp(type, "IHDR", 4) != 0 || *length != 13))
            return Verdict::Not("the first chunk is not a header");
        first = false;
        if (*length > source.Size() - c.Position() || source.Size() - c.Position() - *length < 4)
            return Verdict::Not("a chunk runs past the end");
        uLong crc = crc32(0L, type, 4);
        // Small chunks worth reading for names are kept whole.
        const bool keep = (std::memcmp(type, "tEXt", 4) == 0 && *length <= kMaxTextChunk) ||
                          (std::memcmp(type, "eXIf", 4) == 0 && *length <= kMaxExifChunk);
        std::vector<std::uint8_t> kept;
        for (std::uint32_t left = *length; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint32_t>(left, static_cast<std::uint32_t>(buffer.size())));
            std::span<std::uint8_t> part(buffer.data(), n);
            if (!c.Read(part)) return Verdict::Not("a chunk runs past the end");
            crc = crc32(crc, part.data(), static_cast<uInt>(n));
            if (keep) kept.insert(kept.end(), part.begin(), part.end());
            left -= static_cast<std::uint32_t>(n);
        }
        auto stored = c.U32BigEndian();
        if (!stored) return Verdict::Not("a chunk runs past the end");
        if (*stored != static_cast<std::uint32_t>(crc)) return Verdict::Not("a chunk's CRC does not match its bytes");
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "fdAT", 4) == 0) sawData = true;
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (*length != 0) return Verdict::Not("an end chunk with data");
            if (!sawData) return Verdict::Not("the image ends without image data");
            break;
        }
        if (keep && type[0] == 't') {
            if (hints.title.empty()) hints.title = TextValue(kept, "Title");
            if (hints.author.empty()) hints.author = TextValue(kept, "Author");
        } else if (keep) {
            NameHints exif = tiff::ExifHints(kept);
            hints.camera = exif.camera;
            hints.date = exif.date;
        }
    }
    Found f;
    f.length = c.Position();
    f.type = "png";
    f.category = Category::Image;
    f.hints = std::move(hints);
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& PngFormat() {
    static const Format format{"PNG", "png", Category::Image, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
