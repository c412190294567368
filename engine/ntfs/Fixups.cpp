#include "ntfs/Fixups.h"

#include "core/ByteReader.h"

namespace kalvero {

namespace {
// NTFS protects 512-byte strides whatever the sector size; larger strides
// are accepted for volumes formatted with the sector size as stride.
constexpr std::size_t kMinStride = 512;
constexpr std::size_t kMaxStride = 4096;
}  // namespace

bool ApplyRecordFixups(std::span<std::uint8_t> record) { return ApplyFixups(record, "FILE"); }

bool ApplyFixups(std::span<std::uint8_t> record, const char (&signature)[5]) {
    ByteReader r(record);
    if (!r.Equals(0, signature, 4)) return false;
    auto usaOffset = r.ReadU16LittleEndian(0x04);
    auto usaCount = r.ReadU16LittleEndian(0x06);
    if (!usaOffset || !usaCount) return false;
    // One entry for the sequence number, one per stride; the array must sit
    // in the first stride, before the bytes it restores.
    if (*usaCount < 2 || (*usaOffset & 1) != 0) return false;
    const std::size_t strides = *usaCount - 1u;
    if (record.size() % strides != 0) return false;
    const std::size_t stride = record.size() / strides;
    if (stride < kMinStride || stride > kMaxStride || (stride & (stride - 1)) != 0) return false;
    if (std::size_t{*usaOffset} + std::size_t{*usaCount} * 2 > stride - 2) return false;

    const std::uint8_t usn0 = record[*usaOffset];
    const std::uint8_t usn1 = record[*usaOffset + 1];
    for (std::size_t i = 0; i < strides; ++i) {
        std::size_t tail = (i + 1) * stride - 2;
        if (record[tail] != usn0 || record[tail + 1] != usn1) return false;
    }
    for (std::size_t i = 0; i < strides; ++i) {
        std::size_t tail = (i + 1) * stride - 2;
        std::size_t entry = *usaOffset + 2 * (i + 1);
        record[tail] = record[entry];
        record[tail + 1] = record[entry + 1];
    }
    return true;
}

}  // namespace kalvero
