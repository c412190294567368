// TIFF, BigTIFF and the camera raws built on TIFF (CR2, NEF, ARW, PEF, DNG): every
// directory reachable from the header (the chain, SubIFDs, the EXIF, GPS and
// interoperability directories) is read, each seen once (a loop of offsets
// ends the walk as a rejection), and the file ends at the furthest byte any
// of them points at: a directory, a value, a strip, a tile or an embedded
// JPEG. Everything pointed at must lie inside the space.
#include "carve/formats/Formats.h"
#include "carve/formats/Tiff.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kalvero::carve {

namespace {

using tiff::Entry;

// Cameras write a handful of directories; a few hundred is a loop in
// disguise or garbage.
constexpr std::size_t kMaxIfds = 256;
// Strips or tiles of one image (one per row of a large scan at most).
constexpr std::size_t kMaxPieces = 1u << 20;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;

bool Matches(std::span<const std::uint8_t> head) { return tiff::ReadHeader(head, true).has_value(); }

// The first number of a SHORT or LONG entry, when it has one.
std::optional<std::uint64_t> First(tiff::Reader& reader, const Entry* e) {
    if (!e || e->count == 0) return std::nullopt;
    auto v = reader.Numbers(*e, 1);
    if (!v) return std::nullopt;
    return (*v)[0];
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char a, char b) { return a == (b & ~0x20); });
}

Verdict Validate(CarveSource& source) {
    std::uint8_t head[16] = {};
    const std::size_t got = source.Read(0, head);
    auto header = tiff::ReadHeader(std::span<const std::uint8_t>(head, got), true);
    if (!header) return Verdict::Not("no TIFF header");
    tiff::Reader reader(source, 0, header->big, header->bigTiff);
    std::vector<std::uint64_t> queue{header->firstIfd};
    std::vector<std::uint64_t> seen;
    std::uint64_t end = header->bigTiff ? 16 : 8;
    bool image = false, dng = false, raw = false;
    std::string make;
    auto reach = [&](std::uint64_t from, std::uint64_t length) {
        if (from > source.Size() || length > source.Size() - from) return false;
        end = std::max(end, from + length);
        return true;
    };
    while (!queue.empty()) {
        const std::uint64_t offset = queue.back();
        queue.pop_back();
        if (std::find(seen.begin(), seen.end(), offset) != seen.end()) return Verdict::Not("directories that point back at each other");
        if (seen.size() >= kMaxIfds) return Verdict::Not("more directories than any file has");
        seen.push_back(offset);
        auto ifd = reader.ReadIfd(offset);
        if (!ifd) return Verdict::Not("a directory that is missing or runs past the end");
        end = std::max(end, ifd->end);
        for (const Entry& e : ifd->entries) {
            auto size = tiff::ValueSize(e);
            if (!size) continue;  // unknown types are skipped by readers too
            if (*size > reader.InlineBytes() && !reach(e.offset, *size)) return Verdict::Not("a value lies past the end");
        }
        // The image data: strips, tiles, an embedded JPEG.
        const std::pair<std::uint16_t, std::uint16_t> pieces[] = {{tiff::kStripOffsets, tiff::kStripByteCounts},
                                                                   {tiff::kTileOffsets, tiff::kTileByteCounts}};
        for (auto [offsetsTag, countsTag] : pieces) {
            const Entry* o = ifd->Find(offsetsTag);
            const Entry* c = ifd->Find(countsTag);
            if (!o && !c) continue;
            if (!o || !c) return Verdict::Not("image data offsets without their sizes");
            auto offsets = reader.Numbers(*o, kMaxPieces);
            auto counts = reader.Numbers(*c, kMaxPieces);
            if (!offsets || !counts || offsets->size() != counts->size())
                return Verdict::Not("image data offsets and sizes that disagree");
            for (std::size_t i = 0; i < offsets->size(); ++i)
                if (!reach((*offsets)[i], (*counts)[i])) return Verdict::Not("image data lies past the end");
            image = true;
        }
        if (const Entry* j = ifd->Find(tiff::kJpegOffset)) {
            auto at = First(reader, j);
            auto length = First(reader, ifd->Find(tiff::kJpegLength));
            if (!at || !length || !reach(*at, *length)) return Verdict::Not("an embedded JPEG lies past the end");
            image = true;
        }
        for (std::uint16_t tag : {tiff::kSubIfds, tiff::kExifIfd, tiff::kGpsIfd, tiff::kInteropIfd})
            if (const Entry* sub = ifd->Find(tag)) {
                auto offsets = reader.Numbers(*sub, 64);
                if (!offsets) return Verdict::Not("a directory pointer that is not a number");
                for (std::uint64_t o : *offsets) queue.push_back(o);
            }
        if (ifd->Find(tiff::kDngVersion)) dng = true;
        // Raw sensor data: a colour filter array, or the makers' own raw
        // compressions (Nikon's, Sony's).
        const auto photometric = First(reader, ifd->Find(kPhotometric));
        const auto compression = First(reader, ifd->Find(kCompression));
        if (photometric == 32803u || photometric == 34892u || compression == 34713u || compression == 32767u) raw = true;
        if (make.empty())
            if (const Entry* m = ifd->Find(tiff::kMake)) make = reader.Text(*m);
        if (ifd->next != 0) queue.push_back(ifd->next);
    }
    if (!image) return Verdict::Not("no image data");

    Found f;
    f.length = end;
    f.category = Category::Image;
    if (dng) f.type = "dng";
    else if (got >= 11 && head[8] == 'C' && head[9] == 'R' && head[10] == 2) f.type = "cr2";
    else if (raw && StartsWith(make, "NIKON")) f.type = "nef";
    else if (raw && StartsWith(make, "SONY")) f.type = "arw";
    else if (raw && StartsWith(make, "PENTAX")) f.type = "pef";
    else f.type = "tif";
    f.hints = tiff::ExifHints(reader, header->firstIfd);
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& TiffFormat() {
    static const Format format{"TIFF and camera raws (CR2, NEF, ARW, DNG)", "tif", Category::Image, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
