// HEIC, HEIF and AVIF: ISO base media files whose pictures are items of a
// meta box. The top-level boxes are walked by size from ftyp to the last;
// every item's extents (iloc) must lie inside what the walk found (or inside
// the meta box's idat), so a cut file or one whose meta points elsewhere is
// rejected. The EXIF item gives the name hints.
#include "carve/formats/Formats.h"
#include "carve/formats/IsoBoxes.h"
#include "carve/formats/Tiff.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <array>

namespace kalvero::carve {

namespace {

using iso::Box;
using iso::FourCC;

// Only these types continue the walk; ftyp must come first because WalkTopLevel treats the first
// entry as the start of a file.
constexpr std::array<std::uint32_t, 12> kTopLevel = {
    FourCC("ftyp"), FourCC("meta"), FourCC("mdat"), FourCC("free"), FourCC("skip"), FourCC("moov"),
    FourCC("uuid"), FourCC("idat"), FourCC("moof"), FourCC("mfra"), FourCC("sidx"), FourCC("wide"),
};
// A file matches when any of these appears as its major brand or as a compatible brand.
constexpr std::array<std::uint32_t, 10> kBrands = {
    FourCC("heic"), FourCC("heix"), FourCC("heim"), FourCC("heis"), FourCC("hevc"),
    FourCC("hevx"), FourCC("mif1"), FourCC("msf1"), FourCC("avif"), FourCC("avis"),
};
// Items in one file: a picture's tiles (a 48-megapixel photo has a few
// hundred), its thumbnails, EXIF and XMP.
constexpr std::uint32_t kMaxItems = 65536;
// Larger EXIF items are not read for hints.
constexpr std::uint64_t kMaxExif = 1u << 20;

// Accepts an ftyp box of 16 to 4096 bytes at offset zero that names one of kBrands.
bool Matches(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    auto size = r.ReadU32BigEndian(0);
    if (!size || *size < 16 || *size > 4096 || !r.Equals(4, "ftyp", 4)) return false;
    // Steps over 4-byte words within both the box and head; a 24-byte box checks 8, 16 and 20.
    for (std::uint64_t at = 8; at + 4 <= std::min<std::uint64_t>(*size, head.size()); at += 4) {
        if (at == 12) continue;  // the minor version
        if (std::find(kBrands.begin(), kBrands.end(), *r.ReadU32BigEndian(at)) != kBrands.end()) return true;
    }
    return false;
}

// Reads a big-endian field of 0, 2, 4 or 8 bytes and moves `at` only when the read succeeds. A
// width of zero yields 0 without reading, which is how iloc's absent fields are read; any other
// width gives nothing.
std::optional<std::uint64_t> Number(ByteReader r, std::uint64_t& at, int bytes) {
    std::optional<std::uint64_t> v;
    if (bytes == 0) v = 0;
    else if (bytes == 4) v = r.ReadU32BigEndian(at);
    else if (bytes == 8) v = r.ReadU64BigEndian(at);
    else if (bytes == 2) v = r.ReadU16BigEndian(at);
    if (v) at += static_cast<std::uint64_t>(bytes);
    return v;
}

// One extent of an item: its construction method, and a start that already includes the base
// offset.
struct Extent {
    std::uint32_t item;
    int method;
    std::uint64_t offset, length;
};

// The field sizes are nibbles: offset, length, base, then index (version 1 and 2 only). For
// example, 0x4400 gives a 4-byte offset and length with no base or index.
std::optional<std::vector<Extent>> ReadIloc(ByteReader iloc) {
    auto version = iloc.ReadU8(0);
    auto sizes = iloc.ReadU16BigEndian(4);
    if (!version || !sizes || *version > 2) return std::nullopt;
    const int offsetSize = *sizes >> 12, lengthSize = (*sizes >> 8) & 15, baseSize = (*sizes >> 4) & 15;
    const int indexSize = *version == 0 ? 0 : *sizes & 15;
    for (int s : {offsetSize, lengthSize, baseSize, indexSize})
        if (s != 0 && s != 4 && s != 8) return std::nullopt;
    // Six bytes: the version and flags (4), then the sizes (2).
    std::uint64_t at = 6;
    auto count = Number(iloc, at, *version < 2 ? 2 : 4);
    if (!count || *count > kMaxItems) return std::nullopt;
    std::vector<Extent> out;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto id = Number(iloc, at, *version < 2 ? 2 : 4);
        int method = 0;
        if (*version >= 1) {
            auto m = Number(iloc, at, 2);
            if (!m) return std::nullopt;
            // The construction method is the low nibble of a 16-bit field.
            method = static_cast<int>(*m & 15);
        }
        auto reference = Number(iloc, at, 2);
        auto base = Number(iloc, at, baseSize);
        auto extents = Number(iloc, at, 2);
        if (!id || !reference || !base || !extents) return std::nullopt;
        for (std::uint64_t e = 0; e < *extents; ++e) {
            auto index = Number(iloc, at, indexSize);
            auto offset = Number(iloc, at, offsetSize);
            auto length = Number(iloc, at, lengthSize);
            if (!index || !offset || !length) return std::nullopt;
            // A base and offset that overflow 64 bits reject the whole table.
            auto start = CheckedAdd(*base, *offset);
            if (!start) return std::nullopt;
            // Extents in other files (a data reference) are not this file's.
            if (*reference != 0) return std::nullopt;
            // Ids are 16 bits before version 2, so the narrowing keeps them whole.
            out.push_back({static_cast<std::uint32_t>(*id), method, *start, *length});
        }
    }
    return out;
}

// The item id of the EXIF item in iinf, if any.
std::optional<std::uint32_t> ExifItem(ByteReader iinf) {
    auto version = iinf.ReadU8(0);
    if (!version) return std::nullopt;
    // Version 0 has a 16-bit entry count, so the infe boxes start at 6; later versions have a
    // 32-bit count and start at 8.
    const std::uint64_t first = *version == 0 ? 6 : 8;
    for (std::uint64_t at = first; at + 8 <= iinf.Size();) {
        auto box = iso::BoxIn(iinf, at);
        if (!box) return std::nullopt;
        ByteReader infe = iso::Payload(iinf, *box);
        auto v = infe.ReadU8(0);
        if (box->type == FourCC("infe") && v && *v >= 2) {
            // In infe, version 2 has a 16-bit item id and later versions a 32-bit one; the item
            // type follows the id and a 2-byte protection index.
            const std::uint64_t idBytes = *v == 2 ? 2 : 4;
            std::optional<std::uint64_t> id = infe.ReadU32BigEndian(4);
            if (idBytes == 2) id = infe.ReadU16BigEndian(4);
            if (id && infe.Equals(4 + idBytes + 2, "Exif", 4)) return static_cast<std::uint32_t>(*id);
        }
        // A child that does not fit ends the search with no result.
        at = box->End();
    }
    return std::nullopt;
}

// Each extent must end inside its space. Method 0 must end within the walked file, method 1 within
// the idat payload, and other methods are not bounded.
Verdict Validate(CarveSource& source) {
    const iso::TopLevel walk = iso::WalkTopLevel(source, kTopLevel);
    if (!walk.problem.empty()) return Verdict::Not(walk.problem);
    const Box* metaBox = nullptr;
    // When there are several meta boxes, the last one is used.
    for (const Box& b : walk.boxes)
        if (b.type == FourCC("meta")) metaBox = &b;
    if (!metaBox) return Verdict::Not("no meta box");
    auto metaBytes = iso::ReadPayload(source, *metaBox, 16u << 20);
    if (!metaBytes) return Verdict::Not("a meta box too large to check");
    ByteReader meta(*metaBytes);
    // The search starts at 4 to pass meta's version and flags.
    auto ilocBox = iso::Child(meta, 4, meta.Size(), FourCC("iloc"));
    if (!ilocBox) return Verdict::Not("no item locations");
    auto extents = ReadIloc(iso::Payload(meta, *ilocBox));
    if (!extents || extents->empty()) return Verdict::Not("item locations that do not hold together");
    auto idat = iso::Child(meta, 4, meta.Size(), FourCC("idat"));
    const std::uint64_t idatSize = idat ? idat->size - idat->header : 0;
    for (const Extent& e : *extents) {
        auto end = CheckedAdd(e.offset, e.length);
        const std::uint64_t limit = e.method == 0 ? walk.end : e.method == 1 ? idatSize : ~std::uint64_t{0};
        if (!end || *end > limit) return Verdict::Not("an item lies outside the file");
    }

    Found f;
    f.length = walk.end;
    f.category = Category::Image;
    // Zeroed so a file shorter than 64 bytes is parsed only up to `got`.
    std::uint8_t head[64] = {};
    const std::size_t got = source.Read(0, head);
    const auto brands = iso::Brands(std::span<const std::uint8_t>(head, got));
    // The major brand alone decides avif; every other brand is reported as heic.
    f.type = !brands.empty() && (brands[0] == FourCC("avif") || brands[0] == FourCC("avis")) ? "avif" : "heic";
    if (auto iinf = iso::Child(meta, 4, meta.Size(), FourCC("iinf")))
        if (auto exif = ExifItem(iso::Payload(meta, *iinf)))
            for (const Extent& e : *extents)
                if (e.item == *exif && e.method == 0 && e.length >= 10 && e.length <= kMaxExif) {
                    if (auto data = ReadBlock(source, e.offset, e.length)) {
                        ByteReader r(*data);
                        // The item starts with a 4-byte offset to the TIFF header; a stored 6
                        // skips 10 bytes.
                        const std::uint64_t skip = 4 + r.ReadU32BigEndian(0).value_or(0);
                        // An offset that reaches the end of the item gives no hints.
                        if (skip < data->size()) f.hints = tiff::ExifHints(std::span<const std::uint8_t>(*data).subspan(skip));
                    }
                    break;
                }
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& HeifFormat() {
    static const Format format{"HEIC, HEIF and AVIF", "heic", Category::Image, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
