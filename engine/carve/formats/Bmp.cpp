// BMP: the file header's size, the DIB header's kind and sizes, and the
// pixel array they imply must agree with each other and fit the file. The
// pixels themselves carry no check, so a BMP is as sure as its headers.
#include "carve/formats/Formats.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <climits>

namespace kalvero::carve {

namespace {

// The DIB header sizes writers use: OS/2 (12, 64), Windows 3 (40), the
// bitfield variants (52, 56) and Windows 4 and 5 (108, 124).
bool KnownDibSize(std::uint32_t n) { return n == 12 || n == 40 || n == 52 || n == 56 || n == 64 || n == 108 || n == 124; }

bool Matches(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    auto size = r.ReadU32LittleEndian(2);
    auto dib = r.ReadU32LittleEndian(14);
    auto reserved = r.ReadU32LittleEndian(6);
    return r.Equals(0, "BM", 2) && size && dib && reserved && *reserved == 0 && KnownDibSize(*dib) && *size > 26;
}

Verdict Validate(CarveSource& source) {
    // As much of the headers as the largest DIB header (with its colour
    // profile's place) takes.
    auto head = ReadBlock(source, 0, std::min<std::uint64_t>(14 + 124, source.Size()));
    if (!head || !Matches(*head)) return Verdict::Not("no BMP header");
    ByteReader r(*head);
    const std::uint32_t fileSize = *r.ReadU32LittleEndian(2);
    const std::uint32_t pixelsAt = *r.ReadU32LittleEndian(10);
    const std::uint32_t dib = *r.ReadU32LittleEndian(14);
    if (fileSize > source.Size()) return Verdict::Not("the file size runs past the end");
    std::uint64_t width, height;
    std::uint16_t planes, bits;
    std::uint32_t compression = 0, imageSize = 0, colours = 0;
    if (dib == 12) {
        width = *r.ReadU16LittleEndian(18);
        height = *r.ReadU16LittleEndian(20);
        planes = *r.ReadU16LittleEndian(22);
        bits = *r.ReadU16LittleEndian(24);
    } else {
        if (head->size() < 54) return Verdict::Not("the DIB header runs past the end");
        const auto w = static_cast<std::int32_t>(*r.ReadU32LittleEndian(18));
        const auto h = static_cast<std::int32_t>(*r.ReadU32LittleEndian(22));
        if (w <= 0 || h == 0 || h == INT32_MIN) return Verdict::Not("impossible dimensions");
        width = static_cast<std::uint64_t>(w);
        height = static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h);
        planes = *r.ReadU16LittleEndian(26);
        bits = *r.ReadU16LittleEndian(28);
        compression = *r.ReadU32LittleEndian(30);
        imageSize = *r.ReadU32LittleEndian(34);
        colours = *r.ReadU32LittleEndian(46);
    }
    if (planes != 1 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return Verdict::Not("impossible planes or bit depth");
    if (width == 0 || height == 0) return Verdict::Not("impossible dimensions");
    // The palette (or bit masks) lie between the headers and the pixels.
    const std::uint64_t paletteEntries = bits <= 8 ? (colours ? colours : (1u << bits)) : colours;
    if (paletteEntries > 65536) return Verdict::Not("a palette larger than any depth needs");
    const std::uint64_t headers = 14 + std::uint64_t{dib} + (compression == 3 && dib == 40 ? 12 : 0);
    if (pixelsAt < headers || pixelsAt > fileSize) return Verdict::Not("the pixels begin inside the headers or past the end");
    std::uint64_t pixelBytes = imageSize;
    if (compression == 0 || compression == 3 || compression == 6) {
        auto stride = CheckedMul(width, bits);
        auto total = stride ? CheckedMul((*stride + 31) / 32 * 4, height) : std::nullopt;
        if (!total) return Verdict::Not("a pixel array too large");
        pixelBytes = *total;
    } else if (compression > 6 || imageSize == 0) {
        return Verdict::Not("a compression without its size");
    }
    std::uint64_t end = pixelsAt + pixelBytes;
    // A version 5 header may place a colour profile after the pixels.
    if (dib == 124 && head->size() >= 14 + 124) {
        const std::uint64_t profileAt = 14 + std::uint64_t{*r.ReadU32LittleEndian(14 + 112)};
        const std::uint64_t profileSize = *r.ReadU32LittleEndian(14 + 116);
        if (profileSize != 0 && profileAt >= end) end = profileAt + profileSize;
    }
    // Writers pad the file to a multiple of four at most.
    if (end > fileSize || fileSize - end > 4) return Verdict::Not("the file size and the pixel array disagree");
    if (pixelsAt + pixelBytes > fileSize || fileSize - (pixelsAt + pixelBytes) > 4)
        return Verdict::Not("the file size and the pixel array disagree");
    Found f;
    f.length = fileSize;
    f.type = "bmp";
    f.category = Category::Image;
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& BmpFormat() {
    static const Format format{"BMP", "bmp", Category::Image, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
