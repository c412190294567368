/*
 * Reads the TIFF structure that the format walkers share: the byte-order header, classic or
 * BigTIFF directories, and entry values, plus the camera and date hints taken from EXIF. A Reader
 * holds the source, the base its offsets count from, and the two layout flags. ReadIfd turns a
 * directory into Entry records with each entry's value field copied inline. Value, Numbers and
 * Text then fetch an entry's data from those inline bytes or from base plus offset. ExifHints
 * reads IFD0 and, through its EXIF pointer, one sub-directory.
 */
#include "carve/formats/Tiff.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>

namespace kalvero::carve::tiff {

namespace {

// An offset past the end of `b` gives 0 rather than an error, so a short block reads as zeros.
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at, bool big) {
    ByteReader r(b);
    return (big ? r.ReadU32BigEndian(at) : r.ReadU32LittleEndian(at)).value_or(0);
}

std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at, bool big) {
    ByteReader r(b);
    return (big ? r.ReadU16BigEndian(at) : r.ReadU16LittleEndian(at)).value_or(0);
}

std::uint64_t Get64(std::span<const std::uint8_t> b, std::size_t at, bool big) {
    ByteReader r(b);
    return (big ? r.ReadU64BigEndian(at) : r.ReadU64LittleEndian(at)).value_or(0);
}

// A type's element size in bytes (TIFF 6 and its 64-bit extensions).
std::uint32_t TypeSize(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // BYTE ASCII SBYTE UNDEFINED
        case 3: case 8: return 2;                  // SHORT SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG SLONG FLOAT IFD
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // RATIONAL SRATIONAL DOUBLE LONG8 SLONG8 IFD8
        // 0 marks a type not listed here, and ValueSize turns it into no size at all.
        default: return 0;
    }
}

// EXIF's "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS"; empty when the
// text is not a date (cameras without a clock write blanks or zeros).
std::string ExifDate(std::string text) {
    if (text.size() < 10 || text.compare(0, 4, "0000") == 0) return {};
    // Only the digit positions are checked; the separators at 4 and 7 are overwritten below, and
    // the time part is never checked.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return {};
    // "2019:05:12 14:30:00" becomes "2019-05-12 14:30:00"; text of 10 to 18 characters keeps only
    // the date, so "2019:05:12" becomes "2019-05-12".
    if (text.size() >= 19) text.resize(19);
    else text.resize(10);
    text[4] = '-';
    text[7] = '-';
    return text;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    return s.substr(start);
}

}  // namespace

std::optional<Header> ReadHeader(std::span<const std::uint8_t> bytes, bool bigTiff) {
    if (bytes.size() < 8) return std::nullopt;
    Header h;
    if (bytes[0] == 'I' && bytes[1] == 'I') h.big = false;
    else if (bytes[0] == 'M' && bytes[1] == 'M') h.big = true;
    else return std::nullopt;
    // The version is read with the byte order just chosen, so "MM" needs 0x002A stored big-endian.
    const std::uint16_t version = Get16(bytes, 2, h.big);
    if (version == 42) {
        h.firstIfd = Get32(bytes, 4, h.big);
        // A first directory below 8 would overlap the 8-byte header itself.
        if (h.firstIfd < 8) return std::nullopt;
        return h;
    }
    // BigTIFF: offsets of 8 bytes, then a reserved zero.
    if (version != 43 || !bigTiff || bytes.size() < 16 || Get16(bytes, 4, h.big) != 8 || Get16(bytes, 6, h.big) != 0)
        return std::nullopt;
    h.bigTiff = true;
    h.firstIfd = Get64(bytes, 8, h.big);
    // The BigTIFF header takes 16 bytes, so a smaller offset points into it.
    if (h.firstIfd < 16) return std::nullopt;
    return h;
}

// A linear scan that returns the first entry with the tag, so later duplicates are ignored; the
// pointer stays valid only while this Ifd lives.
const Entry* Ifd::Find(std::uint16_t tag) const {
    for (const Entry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

std::optional<std::uint64_t> ValueSize(const Entry& e) {
    const std::uint32_t size = TypeSize(e.type);
    if (size == 0) return std::nullopt;
    // A LONG (4 bytes) with count 3 gives 12; CheckedMul fails on overflow instead of wrapping.
    auto total = CheckedMul(size, e.count);
    if (!total || *total > 0xFFFFFFFFu) return std::nullopt;
    return total;
}

std::optional<Ifd> Reader::ReadIfd(std::uint64_t offset) {
    auto start = CheckedAdd(m_base, offset);
    if (!start) return std::nullopt;
    // A classic directory: a 2-byte count, 12-byte entries, a 4-byte next
    // offset; BigTIFF's: 8, 20 and 8.
    const std::size_t countSize = m_bigTiff ? 8 : 2;
    const std::size_t entrySize = m_bigTiff ? 20 : 12;
    const std::size_t numberSize = m_bigTiff ? 8 : 4;
    auto countBytes = ReadBlock(m_source, *start, countSize);
    if (!countBytes) return std::nullopt;
    const std::uint64_t count = m_bigTiff ? Get64(*countBytes, 0, m_big) : Get16(*countBytes, 0, m_big);
    // With at most kMaxEntries entries, the body size below stays small: at most 20 * 1024 + 8
    // bytes.
    if (count == 0 || count > kMaxEntries) return std::nullopt;
    // A classic directory of 10 entries needs 12 * 10 + 4 = 124 bytes after its 2-byte count.
    const std::uint64_t bytes = entrySize * count + numberSize;
    auto body = ReadBlock(m_source, *start + countSize, bytes);
    if (!body) return std::nullopt;
    Ifd ifd;
    ifd.entries.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = entrySize * i;
        Entry e;
        e.tag = Get16(*body, at, m_big);
        e.type = Get16(*body, at + 2, m_big);
        e.count = m_bigTiff ? Get64(*body, at + 4, m_big) : Get32(*body, at + 4, m_big);
        e.offset = m_bigTiff ? Get64(*body, at + 12, m_big) : Get32(*body, at + 8, m_big);
        // The last 4 (or 8) bytes of the entry are its value field, kept whatever the type so that
        // small values need no second read.
        std::copy_n(body->begin() + static_cast<std::ptrdiff_t>(at + entrySize - numberSize), numberSize, e.inlineBytes);
        ifd.entries.push_back(e);
    }
    // The next-directory offset sits right after the last entry.
    ifd.next = m_bigTiff ? Get64(*body, entrySize * count, m_big) : Get32(*body, entrySize * count, m_big);
    // This counts from the base, like `offset`: 10 classic entries at offset 8 end at 8 + 2 + 124
    // = 134.
    ifd.end = offset + countSize + bytes;
    return ifd;
}

std::optional<std::vector<std::uint8_t>> Reader::Value(const Entry& e, std::uint64_t limit) {
    auto size = ValueSize(e);
    if (!size || *size > limit) return std::nullopt;
    // A value that fits the entry's value field comes from inlineBytes: a SHORT with count 2 (4
    // bytes) fits in classic TIFF.
    if (*size <= InlineBytes()) return std::vector<std::uint8_t>(e.inlineBytes, e.inlineBytes + *size);
    auto at = CheckedAdd(m_base, e.offset);
    if (!at) return std::nullopt;
    return ReadBlock(m_source, *at, *size, limit);
}

std::optional<std::vector<std::uint64_t>> Reader::Numbers(const Entry& e, std::size_t limit) {
    const std::uint32_t size = TypeSize(e.type);
    // SHORT, LONG and IFD in either layout, with LONG8 and IFD8 in BigTIFF only.
    const bool number = e.type == 3 || e.type == 4 || e.type == 13 || (m_bigTiff && (e.type == 16 || e.type == 18));
    // The count is checked before any read, and the byte limit below is set to exactly `limit`
    // elements of this type.
    if (!number || e.count > limit) return std::nullopt;
    auto bytes = Value(e, std::uint64_t{limit} * size);
    if (!bytes) return std::nullopt;
    std::vector<std::uint64_t> out(static_cast<std::size_t>(e.count));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = size == 2 ? Get16(*bytes, 2 * i, m_big) : size == 4 ? Get32(*bytes, 4 * i, m_big) : Get64(*bytes, 8 * i, m_big);
    return out;
}

std::string Reader::Text(const Entry& e) {
    if (e.type != 2) return {};
    // At most 256 bytes are read; anything longer gives empty text.
    auto bytes = Value(e, 256);
    if (!bytes) return {};
    std::string out;
    for (std::uint8_t c : *bytes) {
        if (c == 0) break;
        // Control bytes and anything outside ASCII are dropped, not replaced.
        if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    }
    return Trimmed(std::move(out));
}

NameHints ExifHints(Reader& reader, std::uint64_t firstIfd) {
    NameHints hints;
    auto ifd0 = reader.ReadIfd(firstIfd);
    if (!ifd0) return hints;
    std::string make, model;
    if (const Entry* e = ifd0->Find(kMake)) make = reader.Text(*e);
    if (const Entry* e = ifd0->Find(kModel)) model = reader.Text(*e);
    // Canon and others repeat the make in the model ("Canon EOS 80D").
    if (!make.empty() && model.size() >= make.size() &&
        std::equal(make.begin(), make.end(), model.begin(), [](char a, char b) {
            // The make is compared as a case-blind prefix of the model: make "Acme" with model
            // "ACME X1" gives "ACME X1", and with model "Z9" it gives "Acme Z9".
            return (a | 0x20) == (b | 0x20);
        }))
        hints.camera = model;
    else if (!make.empty() && !model.empty())
        hints.camera = make + " " + model;
    else
        hints.camera = make.empty() ? model : make;
    if (const Entry* e = ifd0->Find(kExifIfd)) {
        // Only a single-count pointer is followed, and Numbers also rejects types that are not
        // numbers.
        auto exif = e->count == 1 ? reader.Numbers(*e, 1) : std::nullopt;
        // A pointer back at IFD0 is not read again as the EXIF directory.
        if (exif && (*exif)[0] != firstIfd)
            if (auto sub = reader.ReadIfd((*exif)[0]))
                if (const Entry* d = sub->Find(kDateTimeOriginal)) hints.date = ExifDate(reader.Text(*d));
    }
    // IFD0's DateTime is used only when DateTimeOriginal is missing or is not a date.
    if (hints.date.empty())
        if (const Entry* d = ifd0->Find(kDateTime)) hints.date = ExifDate(reader.Text(*d));
    return hints;
}

NameHints ExifHints(std::span<const std::uint8_t> tiffBytes) {
    // BigTIFF is not accepted here, so such a block gives no hints; offsets count from the start
    // of `tiffBytes`, hence base 0.
    auto header = ReadHeader(tiffBytes);
    if (!header) return {};
    MemorySource source(tiffBytes);
    Reader reader(source, 0, header->big);
    return ExifHints(reader, header->firstIfd);
}

}  // namespace kalvero::carve::tiff
