// 7z: the signature header's own CRC, then the next header it points at
// (offset, size and CRC-32) ends the file. Where the header's first streams
// record can be read without decoding (an encoded header's, or a plain
// header's main streams), the packed streams it lists must fill the space
// between the signature header and the next header exactly.
#include "carve/formats/Deflate.h"
#include "carve/formats/Formats.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <cstring>

namespace kalvero::carve {

namespace {

constexpr std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint64_t kSignatureHeader = 32;
// A header this large lists millions of files; more is not a 7z header.
constexpr std::uint64_t kNextHeaderMax = 256ull << 20;
constexpr std::uint8_t kHeader = 0x01, kMainStreamsInfo = 0x04, kPackInfo = 0x06, kSize = 0x09,
                       kEncodedHeader = 0x17;

// 7z's variable-length number: the first byte's leading one bits say how
// many bytes follow.
std::optional<std::uint64_t> Number(ByteReader r, std::uint64_t& at) {
    auto first = r.ReadU8(at);
    if (!first) return std::nullopt;
    ++at;
    std::uint64_t value = 0;
    int extra = 0;
    while (extra < 8 && (*first & (0x80 >> extra))) ++extra;
    for (int i = 0; i < extra; ++i) {
        auto b = r.ReadU8(at++);
        if (!b) return std::nullopt;
        value |= static_cast<std::uint64_t>(*b) << (8 * i);
    }
    if (extra < 8) value |= static_cast<std::uint64_t>(*first & ((0x80 >> extra) - 1)) << (8 * extra);
    return value;
}

// The end of the packed streams a PackInfo record at `at` lists, from the
// end of the signature header; nothing when it can't be read.
std::optional<std::uint64_t> PackedEnd(ByteReader r, std::uint64_t at) {
    if (r.ReadU8(at++) != kPackInfo) return std::nullopt;
    auto position = Number(r, at);
    auto streams = Number(r, at);
    if (!position || !streams || *streams > r.Size()) return std::nullopt;
    if (r.ReadU8(at++) != kSize) return std::nullopt;
    std::uint64_t end = *position;
    for (std::uint64_t i = 0; i < *streams; ++i) {
        auto size = Number(r, at);
        if (!size) return std::nullopt;
        auto sum = CheckedAdd(end, *size);
        if (!sum) return std::nullopt;
        end = *sum;
    }
    return end;
}

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 8 && std::memcmp(head.data(), kSignature, 6) == 0 && head[6] == 0 && head[7] <= 4;
}

Verdict Validate(CarveSource& source) {
    auto start = ReadBlock(source, 0, kSignatureHeader);
    if (!start) return Verdict::Not("the signature header is cut short");
    ByteReader s(*start);
    if (Crc32(0, std::span(*start).subspan(12, 20)) != s.ReadU32LittleEndian(8))
        return Verdict::Not("the signature header's CRC does not match");
    const std::uint64_t offset = *s.ReadU64LittleEndian(12), size = *s.ReadU64LittleEndian(20);
    const std::uint32_t crc = *s.ReadU32LittleEndian(28);
    if (size == 0 || size > kNextHeaderMax) return Verdict::Not("the next header's size is not plausible");
    auto end = CheckedAdd(kSignatureHeader, offset);
    if (end) end = CheckedAdd(*end, size);
    if (!end || *end > source.Size()) return Verdict::Not("the next header lies past the end of the space");
    auto actual = Crc32Of(source, kSignatureHeader + offset, size);
    if (!actual || *actual != crc) return Verdict::Not("the next header's CRC-32 does not match");
    auto head = ReadBlock(source, kSignatureHeader + offset, std::min<std::uint64_t>(size, 4096), 4096);
    if (!head) return Verdict::Not("the next header is cut short");
    ByteReader h(*head);
    const auto kind = h.ReadU8(0);
    std::optional<std::uint64_t> packed;
    if (kind == kEncodedHeader) packed = PackedEnd(h, 1);
    else if (kind == kHeader && h.ReadU8(1) == kMainStreamsInfo) packed = PackedEnd(h, 2);
    else if (kind != kHeader) return Verdict::Not("the next header is neither a header nor an encoded one");
    if (packed && *packed != offset) return Verdict::Not("the packed streams do not end where the next header starts");
    Found found;
    found.length = *end;
    found.type = "7z";
    found.category = Category::Archive;
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& SevenZipFormat() {
    static const Format format{"7z", "7z", Category::Archive, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
