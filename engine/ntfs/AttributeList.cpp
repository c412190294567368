/*
 * Turns an $ATTRIBUTE_LIST value into entries by reading the fixed-offset fields of each entry and
 * stepping by its stated length until the value is used up.
 */
#include "ntfs/AttributeList.h"

#include "core/ByteReader.h"

namespace kalvero {

namespace {
constexpr std::uint16_t kMinEntrySize = 0x1A;
constexpr std::uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
}  // namespace

bool ParseAttributeList(std::span<const std::uint8_t> value, std::vector<AttributeListEntry>& entries,
                        std::size_t maxEntries) {
    ByteReader r(value);
    std::uint64_t pos = 0;
    std::size_t taken = 0;
    while (pos < r.Size()) {
        // The count is checked before the read. With maxEntries 2, a third entry returns false,
        // and the two entries already pushed stay in entries.
        if (taken++ == maxEntries) return false;
        auto type = r.ReadU32LittleEndian(pos);
        auto entryLength = r.ReadU16LittleEndian(pos + 4);
        auto nameLength = r.ReadU8(pos + 6);
        auto firstVcn = r.ReadU64LittleEndian(pos + 8);
        auto reference = r.ReadU64LittleEndian(pos + 0x10);
        if (!type || !entryLength || !nameLength || !firstVcn || !reference) return false;
        // An entry shorter than 0x1A bytes would not cover the fields read, and a length of zero
        // would never advance. Either case ends the parse with false.
        if (*entryLength < kMinEntrySize || !r.Has(pos, *entryLength)) return false;
        // Only the low 48 bits of the reference, the record number, are kept; the sequence above
        // them is dropped.
        entries.push_back({*type, *nameLength, *firstVcn, *reference & kRecordNumberMask});
        pos += *entryLength;
    }
    return true;
}

}  // namespace kalvero
