// FILE record header and update sequence fixups.
#pragma once

#include <cstdint>
#include <span>

namespace kalvero {

// NTFS protects each 512-byte stride of a record with an update sequence
// number in its last two bytes, keeping the real bytes in the update
// sequence array. Restores them in place. Returns false (record damaged,
// bytes unchanged) when the signature is not "FILE", the array does not fit
// or any stride does not carry the sequence number (a torn write).
bool ApplyRecordFixups(std::span<std::uint8_t> record);
// The same for any block NTFS protects so (INDX blocks too), whose first
// four bytes are `signature`.
bool ApplyFixups(std::span<std::uint8_t> block, const char (&signature)[5]);

// Header fields of a FILE record that the engine reads.
inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordIsDirectory = 0x0002;

}  // namespace kalvero
