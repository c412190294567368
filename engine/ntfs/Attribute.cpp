/*
 * Decodes record headers and attribute headers from a FILE record's bytes, with every field read
 * through ByteReader's optional results so that an offset past the end gives nothing.
 * AttributeWalker starts at the record's first-attribute offset, checks each header with
 * ParseAttributeHeader, and steps by that header's length.
 */
#include "ntfs/Attribute.h"

namespace kalvero {

namespace {
constexpr std::uint32_t kResidentHeaderSize = 0x18;
constexpr std::uint32_t kNonResidentHeaderSize = 0x40;
}  // namespace

std::optional<RecordHeader> ParseRecordHeader(std::span<const std::uint8_t> record) {
    ByteReader r(record);
    auto flags = r.ReadU16LittleEndian(0x16);
    auto base = r.ReadU64LittleEndian(0x20);
    auto sequence = r.ReadU16LittleEndian(0x10);
    auto logSequence = r.ReadU64LittleEndian(0x08);
    // Any field beyond the span, as in a record shorter than 0x28 bytes, gives no header at all.
    if (!flags || !base || !sequence || !logSequence) return std::nullopt;
    return RecordHeader{*flags, ReferenceRecord(*base), ReferenceSequence(*base), *sequence, *logSequence};
}

std::optional<AttributeHeader> ParseAttributeHeader(const ByteReader& record, std::uint64_t offset) {
    auto type = record.ReadU32LittleEndian(offset);
    if (!type || *type == ATTR_END) return std::nullopt;
    auto length = record.ReadU32LittleEndian(offset + 4);
    // A length below the resident header's 0x18 bytes could not hold the fields read below, and a
    // length of zero would stall the walker. A length that reaches past the record is refused too.
    if (!length || *length < kResidentHeaderSize || !record.Has(offset, *length))
        return std::nullopt;
    auto attr = record.Sub(offset, *length);
    AttributeHeader h;
    h.type = *type;
    h.offset = static_cast<std::uint32_t>(offset);
    h.length = *length;
    // These fields lie within the 0x18 bytes that the length check ensured, so the fallback of 0
    // is never used.
    h.nonResident = attr->ReadU8(0x08).value_or(0) != 0;
    h.nameLength = attr->ReadU8(0x09).value_or(0);
    h.flags = attr->ReadU16LittleEndian(0x0C).value_or(0);
    if (h.nameLength != 0) {
        auto nameOffset = attr->ReadU16LittleEndian(0x0A);
        // The name is UTF-16, two bytes a unit: a name of 3 units needs 6 bytes from its offset,
        // inside the attribute.
        if (!nameOffset || !attr->Has(*nameOffset, std::uint64_t{h.nameLength} * 2)) return std::nullopt;
        h.name = attr->Bytes().subspan(*nameOffset, std::size_t{h.nameLength} * 2);
    }
    h.instance = attr->ReadU16LittleEndian(0x0E).value_or(0);
    if (!h.nonResident) {
        auto valueLength = attr->ReadU32LittleEndian(0x10);
        auto valueOffset = attr->ReadU16LittleEndian(0x14);
        if (!valueLength || !valueOffset) return std::nullopt;
        // Sub is taken on the attribute, so a value that runs past the attribute's own length is
        // refused, not just one past the record.
        auto value = attr->Sub(*valueOffset, *valueLength);
        if (!value) return std::nullopt;
        h.value = value->Bytes();
        return h;
    }
    // With at least 0x40 bytes, every non-resident field below is present, which is why those
    // reads are dereferenced unchecked.
    if (*length < kNonResidentHeaderSize) return std::nullopt;
    h.firstVcn = *attr->ReadU64LittleEndian(0x10);
    h.lastVcn = *attr->ReadU64LittleEndian(0x18);
    auto runListOffset = *attr->ReadU16LittleEndian(0x20);
    h.compressionUnit = *attr->ReadU8(0x22);
    h.allocatedSize = *attr->ReadU64LittleEndian(0x28);
    h.dataSize = *attr->ReadU64LittleEndian(0x30);
    h.initializedSize = *attr->ReadU64LittleEndian(0x38);
    // The run list goes from its offset to the attribute's end. An offset equal to the length
    // gives an empty list.
    if (runListOffset > *length) return std::nullopt;
    h.runList = attr->Bytes().subspan(runListOffset);
    return h;
}

AttributeWalker::AttributeWalker(std::span<const std::uint8_t> record) : m_record(record) {
    // Offset 0x14 holds where the first attribute starts. A record too short to hold it counts as
    // damaged and has nothing to walk.
    auto first = m_record.ReadU16LittleEndian(0x14);
    if (!first) {
        m_done = true;
        m_damaged = true;
        return;
    }
    m_offset = *first;
}

std::optional<AttributeHeader> AttributeWalker::Next() {
    if (m_done) return std::nullopt;
    auto h = ParseAttributeHeader(m_record, m_offset);
    if (!h) {
        m_done = true;
        // A failed parse at the end marker is a normal end; any other failure marks the record
        // damaged.
        m_damaged = m_record.ReadU32LittleEndian(m_offset) != ATTR_END;
        return std::nullopt;
    }
    m_offset += h->length;
    // Reaching the record's end without an end marker also stops the walk, but not as damage.
    if (m_offset >= m_record.Size()) m_done = true;
    return h;
}

}  // namespace kalvero
