// Attribute headers of a FILE record, walked with every length checked
// against the record.
#pragma once

#include "core/ByteReader.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kalvero {

inline constexpr std::uint32_t ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr std::uint32_t ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr std::uint32_t ATTR_FILE_NAME = 0x30;
inline constexpr std::uint32_t ATTR_DATA = 0x80;
inline constexpr std::uint32_t ATTR_INDEX_ROOT = 0x90;
inline constexpr std::uint32_t ATTR_INDEX_ALLOCATION = 0xA0;
inline constexpr std::uint32_t ATTR_END = 0xFFFFFFFF;

inline constexpr std::uint16_t ATTR_FLAG_COMPRESSED_MASK = 0x00FF;
inline constexpr std::uint16_t ATTR_FLAG_ENCRYPTED = 0x4000;
inline constexpr std::uint16_t ATTR_FLAG_SPARSE = 0x8000;

struct AttributeHeader {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;        // of the attribute within the record
    std::uint32_t length = 0;
    bool nonResident = false;
    std::uint8_t nameLength = 0;     // UTF-16 units
    std::uint16_t flags = 0;
    std::uint16_t instance = 0;
    std::span<const std::uint8_t> name;     // UTF-16LE, nameLength units
    // resident
    std::span<const std::uint8_t> value;
    // non-resident
    std::uint64_t firstVcn = 0;
    std::uint64_t lastVcn = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t initializedSize = 0;
    std::uint8_t compressionUnit = 0;       // log2 of the clusters per compression unit
    std::span<const std::uint8_t> runList;  // from the run list offset to the attribute's end

    bool IsUnnamed() const { return nameLength == 0; }
    bool IsCompressed() const { return (flags & ATTR_FLAG_COMPRESSED_MASK) != 0; }
    bool IsSparse() const { return (flags & ATTR_FLAG_SPARSE) != 0; }
    bool IsEncrypted() const { return (flags & ATTR_FLAG_ENCRYPTED) != 0; }
};

// Walks the attributes of one record. Stops at the end marker, at a length of
// zero, and at the first header that does not fit: a damaged tail never
// leads outside the record.
class AttributeWalker {
public:
    explicit AttributeWalker(std::span<const std::uint8_t> record);
    // The next attribute, or nothing at the end (or at damage).
    std::optional<AttributeHeader> Next();
    // True when the walk stopped at an attribute that does not fit, rather
    // than at the end marker or the end of the record.
    bool Damaged() const { return m_damaged; }

private:
    ByteReader m_record;
    std::uint64_t m_offset = 0;
    bool m_done = false;
    bool m_damaged = false;
};

// Decodes the header at `offset` of `record`; nothing when it is damaged.
std::optional<AttributeHeader> ParseAttributeHeader(const ByteReader& record, std::uint64_t offset);

// Record header fields.
struct RecordHeader {
    std::uint16_t flags = 0;
    std::uint64_t baseRecord = 0;    // 0 for a base record
    std::uint16_t baseSequence = 0;  // the base record's sequence number as this one knows it
    std::uint16_t sequence = 0;      // bumped each time the record is freed or reused
    std::uint64_t logSequence = 0;   // $LogFile sequence number of the record's last change
};

// An MFT reference: record number in the low 48 bits, sequence number above.
inline constexpr std::uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
inline std::uint64_t ReferenceRecord(std::uint64_t reference) { return reference & kRecordNumberMask; }
inline std::uint16_t ReferenceSequence(std::uint64_t reference) { return static_cast<std::uint16_t>(reference >> 48); }
std::optional<RecordHeader> ParseRecordHeader(std::span<const std::uint8_t> record);

}  // namespace kalvero
