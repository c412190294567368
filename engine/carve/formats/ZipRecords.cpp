#include "carve/formats/ZipRecords.h"

#include "ByteReader.h"
#include "CheckedMath.h"

namespace kalvero::carve::zip {

namespace {

constexpr std::uint64_t kLocalFixed = 30;
constexpr std::uint64_t kCentralFixed = 46;
constexpr std::uint64_t kEndFixed = 22;
constexpr std::uint64_t kEnd64Fixed = 56;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr std::uint16_t kSaturated16 = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// The ZIP64 extra field holds, in this order, only those of the fields that
// are saturated in the record: size, compressed size, local offset.
bool ApplyZip64Extra(ByteReader extra, bool wantSize, bool wantCompressed, bool wantOffset, std::uint64_t& size,
                     std::uint64_t& compressed, std::uint64_t* offset, bool& found) {
    std::uint64_t at = 0;
    while (extra.Has(at, 4)) {
        const auto id = *extra.ReadU16LittleEndian(at);
        const auto length = *extra.ReadU16LittleEndian(at + 2);
        auto body = extra.Sub(at + 4, length);
        if (!body) return false;
        if (id == kZip64ExtraId) {
            found = true;
            std::uint64_t p = 0;
            auto take = [&](bool want, std::uint64_t& into) {
                if (!want) return true;
                auto v = body->ReadU64LittleEndian(p);
                if (!v) return false;
                into = *v;
                p += 8;
                return true;
            };
            std::uint64_t unusedOffset = 0;
            return take(wantSize, size) && take(wantCompressed, compressed) &&
                   take(wantOffset, offset ? *offset : unusedOffset);
        }
        at += 4 + length;
    }
    // Extra data whose last field runs past its end is damage, except for
    // padding shorter than a field header (zipalign leaves such).
    return true;
}

std::string Name(const std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t length) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<Local> ReadLocal(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, kLocalFixed);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kLocalSignature) return std::nullopt;
    Local local;
    local.flags = *r.ReadU16LittleEndian(6);
    local.method = *r.ReadU16LittleEndian(8);
    local.crc = *r.ReadU32LittleEndian(14);
    local.compressed = *r.ReadU32LittleEndian(18);
    local.size = *r.ReadU32LittleEndian(22);
    const std::uint64_t nameLength = *r.ReadU16LittleEndian(26);
    const std::uint64_t extraLength = *r.ReadU16LittleEndian(28);
    if (nameLength == 0) return std::nullopt;
    auto variable = ReadBlock(source, offset + kLocalFixed, nameLength + extraLength);
    if (!variable) return std::nullopt;
    local.name = Name(*variable, 0, nameLength);
    ByteReader extra(std::span<const std::uint8_t>(*variable).subspan(static_cast<std::size_t>(nameLength)));
    const bool wantSize = local.size == kSaturated32, wantCompressed = local.compressed == kSaturated32;
    bool found = false;
    if (!ApplyZip64Extra(extra, wantSize, wantCompressed, false, local.size, local.compressed, nullptr, found))
        return std::nullopt;
    if ((wantSize || wantCompressed) && !found) return std::nullopt;
    // A writer that streams a member it may not know the size of (zip -fz,
    // Java's) puts a ZIP64 field in the header; its descriptor is then 64-bit.
    local.zip64 = found;
    local.dataOffset = offset + kLocalFixed + nameLength + extraLength;
    return local;
}

std::optional<Central> ReadCentral(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, kCentralFixed);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kCentralSignature) return std::nullopt;
    Central c;
    c.flags = *r.ReadU16LittleEndian(8);
    c.method = *r.ReadU16LittleEndian(10);
    c.crc = *r.ReadU32LittleEndian(16);
    c.compressed = *r.ReadU32LittleEndian(20);
    c.size = *r.ReadU32LittleEndian(24);
    const std::uint64_t nameLength = *r.ReadU16LittleEndian(28);
    const std::uint64_t extraLength = *r.ReadU16LittleEndian(30);
    const std::uint64_t commentLength = *r.ReadU16LittleEndian(32);
    const std::uint16_t disk = *r.ReadU16LittleEndian(34);
    c.localOffset = *r.ReadU32LittleEndian(42);
    auto variable = ReadBlock(source, offset + kCentralFixed, nameLength + extraLength);
    if (!variable) return std::nullopt;
    c.name = Name(*variable, 0, nameLength);
    ByteReader extra(std::span<const std::uint8_t>(*variable).subspan(static_cast<std::size_t>(nameLength)));
    bool found = false;
    const bool wantSize = c.size == kSaturated32, wantCompressed = c.compressed == kSaturated32,
               wantOffset = c.localOffset == kSaturated32;
    if (!ApplyZip64Extra(extra, wantSize, wantCompressed, wantOffset, c.size, c.compressed, &c.localOffset, found))
        return std::nullopt;
    if ((wantSize || wantCompressed || wantOffset) && !found) return std::nullopt;
    // A multi-volume archive's other parts are not here.
    if (disk != 0 && disk != kSaturated16) return std::nullopt;
    c.recordLength = kCentralFixed + nameLength + extraLength + commentLength;
    if (c.recordLength > source.Size() - std::min(source.Size(), offset)) return std::nullopt;
    return c;
}

std::optional<End> ReadEnd(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, kEndFixed);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kEndSignature) return std::nullopt;
    const std::uint16_t disk = *r.ReadU16LittleEndian(4), directoryDisk = *r.ReadU16LittleEndian(6);
    const std::uint16_t onDisk = *r.ReadU16LittleEndian(8), total = *r.ReadU16LittleEndian(10);
    End end;
    end.entries = total;
    end.directorySize = *r.ReadU32LittleEndian(12);
    end.directoryOffset = *r.ReadU32LittleEndian(16);
    const std::uint16_t commentLength = *r.ReadU16LittleEndian(20);
    end.needs64 = total == kSaturated16 || end.directorySize == kSaturated32 || end.directoryOffset == kSaturated32;
    if (!end.needs64 && (disk != 0 || directoryDisk != 0 || onDisk != total)) return std::nullopt;
    auto fileEnd = CheckedAdd(offset, kEndFixed + commentLength);
    if (!fileEnd || *fileEnd > source.Size()) return std::nullopt;
    end.fileEnd = *fileEnd;
    return end;
}

std::optional<End64> ReadEnd64(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, kEnd64Fixed);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kEnd64Signature) return std::nullopt;
    const std::uint64_t recordSize = *r.ReadU64LittleEndian(4);  // after this field
    if (recordSize < kEnd64Fixed - 12) return std::nullopt;
    if (*r.ReadU32LittleEndian(16) != 0 || *r.ReadU32LittleEndian(20) != 0) return std::nullopt;
    End64 end;
    const std::uint64_t onDisk = *r.ReadU64LittleEndian(24);
    end.entries = *r.ReadU64LittleEndian(32);
    if (onDisk != end.entries) return std::nullopt;
    end.directorySize = *r.ReadU64LittleEndian(40);
    end.directoryOffset = *r.ReadU64LittleEndian(48);
    auto recordEnd = CheckedAdd(offset, 12 + recordSize);
    if (!recordEnd || *recordEnd > source.Size()) return std::nullopt;
    end.recordEnd = *recordEnd;
    return end;
}

std::optional<std::uint64_t> ReadLocator64(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, 20);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kLocator64Signature || *r.ReadU32LittleEndian(4) != 0) return std::nullopt;
    if (*r.ReadU32LittleEndian(16) > 1) return std::nullopt;  // total disks
    return *r.ReadU64LittleEndian(8);
}

}  // namespace kalvero::carve::zip
