// RAR, both generations. From the marker on, block follows block: each
// header is checked against its own CRC, the data after it is skipped by the
// size the header gives, and the archive ends where its end-of-archive block
// ends. A stored member's data is checked against its CRC-32 as well; packed
// data has no check we could run without RAR's own decoder, so there the
// headers on both sides of it, each at the exact offset its predecessor
// gives, are what vouch for it. Headers that are encrypted hide the chain,
// and archives that end without an end block (RAR 2 and older wrote none)
// have no end we can prove: both are refused.
#include "carve/formats/Deflate.h"
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <cstring>

namespace kalvero::carve {

namespace {

constexpr std::uint8_t kMarker4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint8_t kMarker5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// What the first member's name may cost: names are a few hundred bytes.
constexpr std::size_t kNameMax = 4096;

struct Walk {
    std::uint64_t end = 0;
    std::string firstMember;
    std::string_view failure;
};

Walk Fail(std::string_view why) { return Walk{0, {}, why}; }

// A stored member's data against the CRC-32 its header gives.
bool StoredDataHolds(CarveSource& source, std::uint64_t offset, std::uint64_t length, std::uint32_t crc) {
    auto actual = Crc32Of(source, offset, length);
    return actual && *actual == crc;
}

// ---- RAR 1.5 to 4: fixed headers with a 16-bit CRC ----------------------

namespace v4 {

constexpr std::uint8_t kMain = 0x73, kFile = 0x74, kService = 0x7A, kEnd = 0x7B;
// Blocks from the archive header up to the end block; the marker (0x72)
// only ever opens an archive.
constexpr std::uint8_t kFirstType = kMain, kLastType = kEnd;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kMainEncryptedHeaders = 0x0080;
constexpr std::uint16_t kSplitBefore = 0x0001, kSplitAfter = 0x0002, kPassword = 0x0004, kLarge = 0x0100,
                        kUnicode = 0x0200, kDirectoryMask = 0x00E0;
constexpr std::size_t kBaseHeader = 7, kFileHeader = 32, kLargeFields = 8, kMainFixed = 13;
constexpr std::uint8_t kStored = 0x30, kBestMethod = 0x35;
// MS-DOS, OS/2, Windows, Unix, Mac OS, BeOS.
constexpr std::uint8_t kLastHostOs = 5;

// The Unicode form that RAR 3 and 4 put after a zero byte in the name field:
// each pair of flag bits says how the next character is coded, most of them
// as a byte against a shared high byte or a run copied from the OEM form.
std::string DecodeUnicodeName(std::span<const std::uint8_t> oem, std::span<const std::uint8_t> coded) {
    std::u16string wide;
    std::size_t at = 0;
    auto next = [&]() -> std::optional<std::uint8_t> {
        if (at >= coded.size()) return std::nullopt;
        return coded[at++];
    };
    auto high = next();
    if (!high) return {};
    unsigned flags = 0, flagBits = 0;
    while (at < coded.size() && wide.size() < kNameMax) {
        if (flagBits == 0) {
            auto f = next();
            if (!f) break;
            flags = *f;
            flagBits = 8;
        }
        switch (flags >> 6) {
            case 0: {
                auto b = next();
                if (!b) return {};
                wide.push_back(*b);
                break;
            }
            case 1: {
                auto b = next();
                if (!b) return {};
                wide.push_back(static_cast<char16_t>(*b | (*high << 8)));
                break;
            }
            case 2: {
                auto lo = next(), hi = next();
                if (!lo || !hi) return {};
                wide.push_back(static_cast<char16_t>(*lo | (*hi << 8)));
                break;
            }
            default: {
                auto length = next();
                if (!length) return {};
                std::uint8_t correction = 0;
                if (*length & 0x80) {
                    auto c = next();
                    if (!c) return {};
                    correction = *c;
                }
                for (unsigned n = (*length & 0x7F) + 2; n > 0 && wide.size() < oem.size(); --n) {
                    const std::uint8_t base = oem[wide.size()];
                    wide.push_back(*length & 0x80 ? static_cast<char16_t>(((base + correction) & 0xFF) | (*high << 8))
                                                  : static_cast<char16_t>(base));
                }
                break;
            }
        }
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    std::string bytes;
    for (char16_t u : wide) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return Utf16ToUtf8(bytes, false);
}

bool IsUtf8(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t b = bytes[i];
        const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || n > bytes.size() - i) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The name field: the OEM form alone, UTF-8 (RAR for Unix), or the OEM form,
// a zero byte and the Unicode form.
std::string MemberName(std::span<const std::uint8_t> field, bool unicode) {
    std::string name;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(field.data(), 0, field.size()));
    if (unicode && zero) {
        const std::size_t split = static_cast<std::size_t>(zero - field.data());
        name = DecodeUnicodeName(field.first(split), field.subspan(split + 1));
    } else {
        const std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
        name = IsUtf8(field) ? std::string(text) : Latin1ToUtf8(text);
    }
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

Walk Archive(CarveSource& source) {
    std::uint64_t pos = sizeof kMarker4;
    bool first = true;
    Walk walk;
    bool named = false;
    for (;;) {
        auto base = ReadBlock(source, pos, kBaseHeader);
        if (!base) return Fail("the archive is cut short before its end block");
        ByteReader b(*base);
        const std::uint16_t crc = *b.ReadU16LittleEndian(0);
        const std::uint8_t type = *b.ReadU8(2);
        const std::uint16_t flags = *b.ReadU16LittleEndian(3), size = *b.ReadU16LittleEndian(5);
        if (type < kFirstType || type > kLastType) return Fail("a block of a type RAR does not write");
        if (first != (type == kMain)) return Fail("the archive header is not the first block, or not the only one");
        if (size < kBaseHeader) return Fail("a block header is shorter than its own fields");
        auto header = ReadBlock(source, pos, size);
        if (!header) return Fail("a block header is cut short");
        ByteReader h(*header);
        const std::span<const std::uint8_t> bytes(*header);
        // The archive header of RAR 2 kept its comment inside itself, outside
        // the CRC; later ones are exactly the fixed fields.
        const auto sum = static_cast<std::uint16_t>(Crc32(0, bytes.subspan(2)) & 0xFFFF);
        const bool crcHolds = sum == crc || (type == kMain && size > kMainFixed &&
                                             (Crc32(0, bytes.subspan(2, kMainFixed - 2)) & 0xFFFF) == crc);
        if (!crcHolds) return Fail("a block header's CRC does not match");

        std::uint64_t data = 0;
        if (type == kMain && (flags & kMainEncryptedHeaders))
            return Fail("the headers are encrypted, so the archive's end can't be found");
        if (type == kFile || type == kService) {
            if (size < kFileHeader) return Fail("a member header is shorter than its fields");
            const std::uint64_t packLow = *h.ReadU32LittleEndian(7), unpackLow = *h.ReadU32LittleEndian(11);
            const std::uint8_t hostOs = *h.ReadU8(15), method = *h.ReadU8(25);
            const std::uint32_t dataCrc = *h.ReadU32LittleEndian(16);
            const std::uint16_t nameSize = *h.ReadU16LittleEndian(26);
            std::uint64_t pack = packLow, unpack = unpackLow;
            std::size_t nameAt = kFileHeader;
            if (flags & kLarge) {
                if (size < kFileHeader + kLargeFields) return Fail("a member header is shorter than its fields");
                pack |= static_cast<std::uint64_t>(*h.ReadU32LittleEndian(32)) << 32;
                unpack |= static_cast<std::uint64_t>(*h.ReadU32LittleEndian(36)) << 32;
                nameAt += kLargeFields;
            }
            if (nameSize == 0 || nameAt + nameSize > size) return Fail("a member's name does not fit its header");
            if (method < kStored || method > kBestMethod || hostOs > kLastHostOs)
                return Fail("a member header names no method or system RAR knows");
            data = pack;
            const bool directory = (flags & kDirectoryMask) == kDirectoryMask;
            if (type == kFile && method == kStored && !directory &&
                !(flags & (kSplitBefore | kSplitAfter | kPassword))) {
                if (pack != unpack) return Fail("a stored member's sizes disagree");
                if (!StoredDataHolds(source, pos + size, pack, dataCrc))
                    return Fail("a stored member's data does not match its CRC-32");
            }
            if (type == kFile && !named) {
                walk.firstMember = MemberName(bytes.subspan(nameAt, nameSize), flags & kUnicode);
                named = true;
            }
        } else if (flags & kLongBlock) {
            if (size < kBaseHeader + 4) return Fail("a block header is shorter than its fields");
            data = *h.ReadU32LittleEndian(7);
        }
        auto next = CheckedAdd(pos, size);
        if (next) next = CheckedAdd(*next, data);
        if (!next || *next > source.Size()) return Fail("a block's data runs past the end of the space");
        if (type == kEnd) {
            walk.end = *next;
            return walk;
        }
        pos = *next;
        first = false;
    }
}

}  // namespace v4

// ---- RAR 5: variable-length numbers, headers with a CRC-32 -----------------

namespace v5 {

constexpr std::uint64_t kMain = 1, kFile = 2, kService = 3, kEncryption = 4, kEnd = 5;
constexpr std::uint64_t kHasExtra = 0x0001, kHasData = 0x0002, kSkipIfUnknown = 0x0004, kSplitBefore = 0x0008,
                        kSplitAfter = 0x0010;
constexpr std::uint64_t kDirectory = 0x0001, kHasTime = 0x0002, kHasCrc = 0x0004, kSizeUnknown = 0x0008;
constexpr std::uint64_t kEncryptionRecord = 0x01;
// RAR refuses headers larger than this itself.
constexpr std::uint64_t kHeaderMax = 2u << 20;
// Versions 0 (RAR 5) and 1 (RAR 7); methods 0 (stored) to 5; Windows and Unix.
constexpr std::uint64_t kLastVersion = 1, kLastMethod = 5, kLastHostOs = 1;
constexpr std::size_t kNumberMax = 10;

// RAR 5's number: seven bits a byte, low bits first, the top bit saying
// another byte follows.
std::optional<std::uint64_t> Number(ByteReader r, std::uint64_t& at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kNumberMax; ++i) {
        auto b = r.ReadU8(at);
        if (!b) return std::nullopt;
        ++at;
        const std::uint64_t bits = *b & 0x7F;
        if (i == kNumberMax - 1 && bits > 1) return std::nullopt;  // past 64 bits
        value |= bits << (7 * i);
        if (!(*b & 0x80)) return value;
    }
    return std::nullopt;
}

// True when one of the extra area's records says the data is encrypted.
std::optional<bool> Encrypted(ByteReader extra) {
    std::uint64_t at = 0;
    while (at < extra.Size()) {
        auto size = Number(extra, at);
        if (!size || *size == 0 || *size > extra.Size() - at) return std::nullopt;
        const std::uint64_t end = at + *size;
        auto type = Number(extra, at);
        if (!type || at > end) return std::nullopt;
        if (*type == kEncryptionRecord) return true;
        at = end;
    }
    return false;
}

Walk Archive(CarveSource& source) {
    std::uint64_t pos = sizeof kMarker5;
    bool first = true, named = false;
    Walk walk;
    for (;;) {
        // The CRC, then the header's size.
        std::uint8_t lead[4 + kNumberMax] = {};
        const std::size_t got = pos < source.Size() ? source.Read(pos, lead) : 0;
        ByteReader l(std::span<const std::uint8_t>(lead, got));
        std::uint64_t at = 4;
        auto size = Number(l, at);
        if (!size && got < sizeof lead) return Fail("the archive is cut short before its end block");
        if (!size || *size == 0 || *size > kHeaderMax) return Fail("a header's size is not plausible");
        auto header = ReadBlock(source, pos, at + *size, at + kHeaderMax);
        if (!header) return Fail("a header is cut short");
        ByteReader h(*header);
        if (Crc32(0, std::span<const std::uint8_t>(*header).subspan(4)) != *h.ReadU32LittleEndian(0))
            return Fail("a header's CRC-32 does not match");
        auto type = Number(h, at);
        auto flags = Number(h, at);
        if (!type || !flags) return Fail("a header is shorter than its fields");
        if (first != (*type == kMain)) return Fail("the archive header is not the first header, or not the only one");
        std::uint64_t extraSize = 0, dataSize = 0;
        if (*flags & kHasExtra) {
            auto n = Number(h, at);
            if (!n) return Fail("a header is shorter than its fields");
            extraSize = *n;
        }
        if (*flags & kHasData) {
            auto n = Number(h, at);
            if (!n) return Fail("a header is shorter than its fields");
            dataSize = *n;
        }
        if (extraSize > h.Size() - at) return Fail("a header's extra area does not fit it");
        const std::uint64_t extraAt = h.Size() - extraSize;

        if (*type == kEncryption) return Fail("the headers are encrypted, so the archive's end can't be found");
        if (*type == kFile || *type == kService) {
            auto fileFlags = Number(h, at);
            auto unpacked = Number(h, at);
            auto attributes = Number(h, at);
            if (!fileFlags || !unpacked || !attributes) return Fail("a member header is shorter than its fields");
            if (*fileFlags & kHasTime) at += 4;
            std::optional<std::uint32_t> crc;
            if (*fileFlags & kHasCrc) {
                crc = h.ReadU32LittleEndian(at);
                if (!crc) return Fail("a member header is shorter than its fields");
                at += 4;
            }
            auto compression = Number(h, at);
            auto hostOs = Number(h, at);
            auto nameSize = Number(h, at);
            if (!compression || !hostOs || !nameSize || at > extraAt || *nameSize == 0 || *nameSize > extraAt - at)
                return Fail("a member's name does not fit its header");
            const std::uint64_t method = (*compression >> 7) & 7;
            if ((*compression & 0x3F) > kLastVersion || method > kLastMethod || *hostOs > kLastHostOs)
                return Fail("a member header names no method or system RAR knows");
            auto extra = h.Sub(extraAt, extraSize);
            auto encrypted = Encrypted(*extra);
            if (!encrypted) return Fail("a member's extra records do not fill their area");
            if (*type == kFile && method == 0 && crc && !*encrypted && !(*fileFlags & kDirectory) &&
                !(*flags & (kSplitBefore | kSplitAfter))) {
                if (!(*fileFlags & kSizeUnknown) && *unpacked != dataSize) return Fail("a stored member's sizes disagree");
                if (!StoredDataHolds(source, pos + h.Size(), dataSize, *crc))
                    return Fail("a stored member's data does not match its CRC-32");
            }
            if (*type == kFile && !named) {
                const auto name = h.Bytes().subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(*nameSize));
                walk.firstMember.assign(reinterpret_cast<const char*>(name.data()), std::min(name.size(), kNameMax));
                named = true;
            }
        } else if (*type != kMain && *type != kEnd && !(*flags & kSkipIfUnknown)) {
            return Fail("a header of a type RAR does not write");
        }
        auto next = CheckedAdd(pos, h.Size());
        if (next) next = CheckedAdd(*next, dataSize);
        if (!next || *next > source.Size()) return Fail("a header's data runs past the end of the space");
        if (*type == kEnd) {
            walk.end = *next;
            return walk;
        }
        pos = *next;
        first = false;
    }
}

}  // namespace v5

bool Matches(std::span<const std::uint8_t> head) {
    // RAR 4's archive header is its first block, type 0x73; RAR 5's marker
    // is followed by a CRC and the archive header, type 1.
    if (head.size() >= 10 && std::memcmp(head.data(), kMarker4, sizeof kMarker4) == 0) return head[9] == v4::kMain;
    if (head.size() >= 14 && std::memcmp(head.data(), kMarker5, sizeof kMarker5) == 0) {
        // The header's size takes one to three bytes, then its type.
        std::size_t at = 12;
        while (at < 15 && at < head.size() && (head[at] & 0x80)) ++at;
        return at + 1 < head.size() && head[at + 1] == v5::kMain;
    }
    return false;
}

Verdict Validate(CarveSource& source) {
    std::uint8_t marker[8] = {};
    const std::size_t got = source.Read(0, marker);
    Walk walk;
    if (got >= sizeof kMarker5 && std::memcmp(marker, kMarker5, sizeof kMarker5) == 0)
        walk = v5::Archive(source);
    else if (got >= sizeof kMarker4 && std::memcmp(marker, kMarker4, sizeof kMarker4) == 0)
        walk = v4::Archive(source);
    else
        return Verdict::Not("no RAR marker");
    if (!walk.failure.empty()) return Verdict::Not(walk.failure);
    Found found;
    found.length = walk.end;
    found.type = "rar";
    found.category = Category::Archive;
    found.hints.member = CleanHint(walk.firstMember);
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& RarFormat() {
    static const Format format{"RAR", "rar", Category::Archive, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
