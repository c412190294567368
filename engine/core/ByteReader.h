// Every structure read from a disk goes through this reader: a view over a
// span of bytes whose reads either succeed or return nothing. Offsets and
// lengths taken from the disk are never trusted to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace kalvero {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Size() const { return m_bytes.size(); }
    std::span<const std::uint8_t> Bytes() const { return m_bytes; }

    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    std::optional<std::uint8_t> ReadU8(std::uint64_t offset) const {
        if (!Has(offset, 1)) return std::nullopt;
        return m_bytes[offset];
    }
    std::optional<std::int8_t> ReadI8(std::uint64_t offset) const {
        if (!Has(offset, 1)) return std::nullopt;
        return static_cast<std::int8_t>(m_bytes[offset]);
    }
    std::optional<std::uint16_t> ReadU16LittleEndian(std::uint64_t offset) const {
        return ReadLittleEndian<std::uint16_t>(offset);
    }
    std::optional<std::uint32_t> ReadU32LittleEndian(std::uint64_t offset) const {
        return ReadLittleEndian<std::uint32_t>(offset);
    }
    std::optional<std::uint64_t> ReadU64LittleEndian(std::uint64_t offset) const {
        return ReadLittleEndian<std::uint64_t>(offset);
    }
    // Formats that are not Windows' own (SQLite, most media) store numbers
    // the other way round.
    std::optional<std::uint16_t> ReadU16BigEndian(std::uint64_t offset) const {
        return ReadBigEndian<std::uint16_t>(offset);
    }
    std::optional<std::uint32_t> ReadU32BigEndian(std::uint64_t offset) const {
        return ReadBigEndian<std::uint32_t>(offset);
    }
    std::optional<std::uint64_t> ReadU64BigEndian(std::uint64_t offset) const {
        return ReadBigEndian<std::uint64_t>(offset);
    }

    // A sub-view of exactly `length` bytes, or nothing when it does not fit.
    std::optional<ByteReader> Sub(std::uint64_t offset, std::uint64_t length) const {
        if (!Has(offset, length)) return std::nullopt;
        return ByteReader(m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
    }

    bool Equals(std::uint64_t offset, const char* text, std::size_t length) const {
        return Has(offset, length) && std::memcmp(m_bytes.data() + offset, text, length) == 0;
    }

private:
    template <typename T>
    std::optional<T> ReadLittleEndian(std::uint64_t offset) const {
        if (!Has(offset, sizeof(T))) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value = static_cast<T>(value | (static_cast<T>(m_bytes[offset + i]) << (8 * i)));
        return value;
    }

    template <typename T>
    std::optional<T> ReadBigEndian(std::uint64_t offset) const {
        if (!Has(offset, sizeof(T))) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | m_bytes[offset + i]);
        return value;
    }

    std::span<const std::uint8_t> m_bytes;
};

}  // namespace kalvero
