#include "carve/formats/ZipRecords.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <vector>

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

// The fields a local header and a directory entry share, in the same order
// from the flags on (`at`): flags, method, time, date, CRC, sizes, lengths.
struct Common {
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, nameLength = 0, extraLength = 0;
};

Common ReadCommon(ByteReader r, std::uint64_t at) {
    Common c;
    c.flags = *r.ReadU16LittleEndian(at);
    c.method = *r.ReadU16LittleEndian(at + 2);
    c.crc = *r.ReadU32LittleEndian(at + 8);
    c.compressed = *r.ReadU32LittleEndian(at + 12);
    c.size = *r.ReadU32LittleEndian(at + 16);
    c.nameLength = *r.ReadU16LittleEndian(at + 20);
    c.extraLength = *r.ReadU16LittleEndian(at + 22);
    return c;
}

// The name and extra field after the fixed part at `at`; the shared fields
// into `into`, with the saturated ones (and `offset`, when given) from the
// ZIP64 field, which must then be there.
template <typename Record>
bool ReadVariable(CarveSource& source, std::uint64_t at, const Common& common, Record& into, std::uint64_t* offset,
                  bool& zip64) {
    auto variable = ReadBlock(source, at, common.nameLength + common.extraLength);
    if (!variable) return false;
    into.flags = common.flags;
    into.method = common.method;
    into.crc = common.crc;
    into.compressed = common.compressed;
    into.size = common.size;
    into.name = Name(*variable, 0, common.nameLength);
    ByteReader extra(std::span<const std::uint8_t>(*variable).subspan(static_cast<std::size_t>(common.nameLength)));
    const bool wantSize = into.size == kSaturated32, wantCompressed = into.compressed == kSaturated32,
               wantOffset = offset && *offset == kSaturated32;
    if (!ApplyZip64Extra(extra, wantSize, wantCompressed, wantOffset, into.size, into.compressed, offset, zip64))
        return false;
    return !((wantSize || wantCompressed || wantOffset) && !zip64);
}

}  // namespace

std::optional<Local> ReadLocal(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, kLocalFixed);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kLocalSignature) return std::nullopt;
    const Common common = ReadCommon(r, 6);
    if (common.nameLength == 0) return std::nullopt;
    Local local;
    bool zip64 = false;
    if (!ReadVariable(source, offset + kLocalFixed, common, local, nullptr, zip64)) return std::nullopt;
    // A writer that streams a member it may not know the size of (zip -fz,
    // Java's) puts a ZIP64 field in the header; its descriptor is then 64-bit.
    local.zip64 = zip64;
    local.dataOffset = offset + kLocalFixed + common.nameLength + common.extraLength;
    return local;
}

std::optional<Central> ReadCentral(CarveSource& source, std::uint64_t offset) {
    auto fixed = ReadBlock(source, offset, kCentralFixed);
    if (!fixed) return std::nullopt;
    ByteReader r(*fixed);
    if (r.ReadU32LittleEndian(0) != kCentralSignature) return std::nullopt;
    const Common common = ReadCommon(r, 8);
    const std::uint64_t commentLength = *r.ReadU16LittleEndian(32);
    const std::uint16_t disk = *r.ReadU16LittleEndian(34);
    // A multi-volume archive's other parts are not here.
    if (disk != 0 && disk != kSaturated16) return std::nullopt;
    Central c;
    c.localOffset = *r.ReadU32LittleEndian(42);
    bool zip64 = false;
    if (!ReadVariable(source, offset + kCentralFixed, common, c, &c.localOffset, zip64)) return std::nullopt;
    c.recordLength = kCentralFixed + common.nameLength + common.extraLength + commentLength;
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
