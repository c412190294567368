// ZIP's records as the ZIP carver walks them: a member's local header, its
// central directory entry, and the end records (ZIP64's included). Each is
// read from the candidate at an offset and checked for what can be checked
// alone; how they agree with each other is the carver's business.
#pragma once

#include "carve/Carve.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kalvero::carve::zip {

inline constexpr std::uint32_t kLocalSignature = 0x04034B50;     // PK\3\4
inline constexpr std::uint32_t kCentralSignature = 0x02014B50;   // PK\1\2
inline constexpr std::uint32_t kEndSignature = 0x06054B50;       // PK\5\6
inline constexpr std::uint32_t kEnd64Signature = 0x06064B50;     // PK\6\6
inline constexpr std::uint32_t kLocator64Signature = 0x07064B50; // PK\6\7
inline constexpr std::uint32_t kDescriptorSignature = 0x08074B50;// PK\7\8
inline constexpr std::uint32_t kSignatureRecord = 0x05054B50;    // PK\5\5

inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDescriptor = 1u << 3;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

struct Local {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    bool zip64 = false;  // sizes came from (or a descriptor will carry) 64-bit fields
    std::string name;
    std::uint64_t dataOffset = 0;  // where the member's data starts
};
std::optional<Local> ReadLocal(CarveSource& source, std::uint64_t offset);

struct Central {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::string name;
    std::uint64_t recordLength = 0;
};
std::optional<Central> ReadCentral(CarveSource& source, std::uint64_t offset);

struct End {
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t fileEnd = 0;  // just past the record and its comment
    bool needs64 = false;       // a field is saturated: the ZIP64 record holds it
};
std::optional<End> ReadEnd(CarveSource& source, std::uint64_t offset);

struct End64 {
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t recordEnd = 0;  // where the locator must follow
};
std::optional<End64> ReadEnd64(CarveSource& source, std::uint64_t offset);
// The locator at `offset`, pointing back at the ZIP64 end record: its offset.
std::optional<std::uint64_t> ReadLocator64(CarveSource& source, std::uint64_t offset);

}  // namespace kalvero::carve::zip
