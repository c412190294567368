// gzip: each member's header, its deflate stream decoded to its end, then
// the CRC-32 and size (mod 2^32) that close it. Members that follow at once
// are part of the file, as gzip itself reads them; the file ends after the
// last member's trailer.
#include "carve/formats/Deflate.h"
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"

namespace kalvero::carve {

namespace {

constexpr std::uint8_t kHeaderCrc = 1u << 1, kExtra = 1u << 2, kName = 1u << 3,
                       kComment = 1u << 4;
constexpr std::uint8_t kReservedFlags = 0xE0;
// Names and comments longer than this are not what gzip writes.
constexpr std::uint64_t kFieldMax = 64u * 1024;

// Moves past a zero-terminated field, keeping it when `keep` is given.
bool SkipZeroTerminated(StreamCursor& c, std::string* keep) {
    for (std::uint64_t n = 0; n < kFieldMax; ++n) {
        auto b = c.U8();
        if (!b) return false;
        if (*b == 0) return true;
        if (keep) keep->push_back(static_cast<char>(*b));
    }
    return false;
}

struct Member {
    std::uint64_t end = 0;
    std::string name;
    std::string_view failure;
};

Member ReadMember(CarveSource& source, std::uint64_t offset) {
    StreamCursor c(source, offset);
    std::uint8_t header[10];
    if (!c.Read(header)) return {0, {}, "the member's header is cut short"};
    if (header[0] != 0x1F || header[1] != 0x8B || header[2] != 8 || (header[3] & kReservedFlags))
        return {0, {}, "not a gzip member header"};
    const std::uint8_t flags = header[3];
    Member m;
    if (flags & kExtra) {
        auto length = c.U16LittleEndian();
        if (!length || !c.Skip(*length)) return {0, {}, "the member's extra field is cut short"};
    }
    if ((flags & kName) && !SkipZeroTerminated(c, &m.name)) return {0, {}, "the member's name is not terminated"};
    if ((flags & kComment) && !SkipZeroTerminated(c, nullptr))
        return {0, {}, "the member's comment is not terminated"};
    if (flags & kHeaderCrc) {
        const std::uint64_t headerLength = c.Position() - offset;
        auto crc = Crc32Of(source, offset, headerLength);
        auto stored = c.U16LittleEndian();
        if (!crc || !stored || (*crc & 0xFFFF) != *stored) return {0, {}, "the member's header CRC does not match"};
    }
    const std::uint64_t data = c.Position();
    auto z = Inflate(source, data, Wrapper::Raw, source.Size() - data, ~std::uint64_t{0});
    if (!z) return {0, {}, "the member's deflate data is damaged or cut short"};
    auto trailer = ReadBlock(source, data + z->consumed, 8);
    if (!trailer) return {0, {}, "the member's trailer is cut short"};
    ByteReader r(*trailer);
    if (r.ReadU32LittleEndian(0) != z->crc) return {0, {}, "the member's CRC-32 does not match its data"};
    if (r.ReadU32LittleEndian(4) != static_cast<std::uint32_t>(z->produced))
        return {0, {}, "the member's size does not match its data"};
    m.end = data + z->consumed + 8;
    return m;
}

bool Matches(std::span<const std::uint8_t> head) {
    // The deflate method, no reserved flags, and an OS byte gzip knows.
    return head.size() >= 10 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8 &&
           (head[3] & kReservedFlags) == 0 && (head[9] <= 13 || head[9] == 255);
}

Verdict Validate(CarveSource& source) {
    Member first = ReadMember(source, 0);
    if (!first.failure.empty()) return Verdict::Not(first.failure);
    std::uint64_t end = first.end;
    // Members concatenated (cat a.gz b.gz, bgzip's blocks) are one file: one
    // that begins right after another and doesn't hold is damage in it.
    for (;;) {
        std::uint8_t head[10];
        if (source.Read(end, head) != sizeof head || !Matches(head)) break;
        Member next = ReadMember(source, end);
        if (!next.failure.empty()) return Verdict::Not(next.failure);
        end = next.end;
    }
    Found found;
    found.length = end;
    found.type = "gz";
    found.category = Category::Archive;
    // The name the file was compressed from, as the first member of an archive.
    found.hints.member = CleanHint(Latin1ToUtf8(first.name));
    const std::string& name = first.name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tar") found.type = "tgz";
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& GzipFormat() {
    static const Format format{"gzip", "gz", Category::Archive, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
