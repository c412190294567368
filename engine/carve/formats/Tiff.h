// TIFF's image file directories, shared by the TIFF validator (and the camera
// raws built on TIFF), JPEG's EXIF segment and the other containers that
// carry EXIF. An IFD is read through the candidate's source, so a walk reads
// the directories and the values it asks for and nothing else.
#pragma once

#include "carve/Carve.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvero::carve::tiff {

// A directory of more entries than this is taken for garbage: real files
// hold a few dozen (a maker's note a few hundred).
inline constexpr std::uint16_t kMaxEntries = 1024;

enum Tag : std::uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kMake = 271,
    kModel = 272,
    kStripOffsets = 273,
    kStripByteCounts = 279,
    kDateTime = 306,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kJpegOffset = 513,
    kJpegLength = 514,
    kExifIfd = 34665,
    kGpsIfd = 34853,
    kDateTimeOriginal = 36867,
    kInteropIfd = 40965,
    kMpEntry = 45058,
    kDngVersion = 50706,
};

struct Header {
    bool big = false;      // "MM": big-endian numbers
    bool bigTiff = false;  // BigTIFF: 64-bit counts and offsets, 20-byte entries
    std::uint64_t firstIfd = 0;
};
// "II*\0" or "MM\0*" and the first directory's offset; with `bigTiff`, also
// BigTIFF's "II+\0" (or "MM\0+"), its offset size 8 and its first offset
// (16 bytes then).
std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes, bool bigTiff = false);

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t offset = 0;  // the value's offset when it does not fit in the entry
    std::uint8_t inlineBytes[8] = {};
};

struct Ifd {
    std::vector<Entry> entries;
    std::uint64_t next = 0;  // the next directory in the chain, 0 at its end
    std::uint64_t end = 0;   // the offset just past the directory itself
    const Entry* Find(std::uint16_t tag) const;
};

// The bytes a value takes (count times its type's size); nothing for an
// unknown type or a product past 32 bits.
std::optional<std::uint64_t> ValueSize(const Entry& e);

class Reader {
public:
    // Offsets in the directories count from `base` in `source`.
    Reader(CarveSource& source, std::uint64_t base, bool big, bool bigTiff = false)
        : m_source(source), m_base(base), m_big(big), m_bigTiff(bigTiff) {}

    std::optional<Ifd> ReadIfd(std::uint64_t offset);
    // The value's bytes, inline or at its offset; nothing past the source or
    // beyond `limit`.
    std::optional<std::vector<std::uint8_t>> Value(const Entry& e, std::uint64_t limit = 1u << 20);
    // A SHORT or LONG (or IFD, LONG8, IFD8) value's numbers, at most
    // `limit` of them.
    std::optional<std::vector<std::uint64_t>> Numbers(const Entry& e, std::size_t limit = 1u << 16);
    // An ASCII value up to its first NUL, with what is not printable dropped.
    std::string Text(const Entry& e);
    bool Big() const { return m_big; }
    // The most bytes a value held in its entry takes: 4, or 8 in BigTIFF.
    std::uint64_t InlineBytes() const { return m_bigTiff ? 8 : 4; }

private:
    CarveSource& m_source;
    std::uint64_t m_base;
    bool m_big;
    bool m_bigTiff;
};

// The names an EXIF block (a TIFF header and its directories) gives its
// picture: the date it was taken and the camera.
NameHints ExifHints(std::span<const std::uint8_t> tiffBytes);
// As above over a directory chain already in a source.
NameHints ExifHints(Reader& reader, std::uint64_t firstIfd);

}  // namespace kalvero::carve::tiff
