/*
 * Checks an NTFS boot sector and derives the volume's sector, cluster and record sizes, refusing
 * any size that is not a power of two within its limits. ReadNtfsBootFacts gives only the sector
 * size and count, for sizing a volume. ParseBootSector gives the geometry and the MFT's location,
 * and fills info only when every check passes.
 */
#include "ntfs/BootSector.h"

#include "core/ByteReader.h"

#include <bit>
#include <limits>

namespace kalvero {

namespace {
bool PowerOfTwoIn(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
    // has_single_bit is false for zero, so a size of 0 fails even when lo is 0.
    return v >= lo && v <= hi && std::has_single_bit(v);
}
}  // namespace

bool HasNtfsSignature(std::span<const std::uint8_t> bootSector) {
    return ByteReader(bootSector).Equals(0x03, "NTFS", 4);
}

std::uint64_t NtfsBootFacts::VolumeBytes() const {
    // One sector is added to the stated count. A count at the maximum, or a product that would
    // overflow, gives 0 instead of a wrapped size.
    if (totalSectors == std::numeric_limits<std::uint64_t>::max()) return 0;
    const std::uint64_t sectors = totalSectors + 1;
    if (sectors > std::numeric_limits<std::uint64_t>::max() / bytesPerSector) return 0;
    return sectors * bytesPerSector;
}

std::optional<NtfsBootFacts> ReadNtfsBootFacts(std::span<const std::uint8_t> firstSector) {
    if (!HasNtfsSignature(firstSector)) return std::nullopt;
    const ByteReader boot(firstSector);
    const auto bytesPerSector = boot.ReadU16LittleEndian(0x0B);
    const auto totalSectors = boot.ReadU64LittleEndian(0x28);
    if (!bytesPerSector || !totalSectors) return std::nullopt;
    if (!PowerOfTwoIn(*bytesPerSector, kMinSectorSize, kMaxSectorSize)) return std::nullopt;
    return NtfsBootFacts{*bytesPerSector, *totalSectors};
}

Status ParseBootSector(std::span<const std::uint8_t> bootSector, BootSectorInfo& info) {
    ByteReader r(bootSector);
    auto bps = r.ReadU16LittleEndian(0x0B);
    auto spcRaw = r.ReadU8(0x0D);
    auto totalSectors = r.ReadU64LittleEndian(0x28);
    auto mftCluster = r.ReadU64LittleEndian(0x30);
    auto mftMirrorCluster = r.ReadU64LittleEndian(0x38);
    auto clustersPerRecord = r.ReadI8(0x40);
    if (!bps || !spcRaw || !totalSectors || !mftCluster || !mftMirrorCluster || !clustersPerRecord) return ERROR_INVALID_PARAMETER_CODE;

    if (!PowerOfTwoIn(*bps, kMinSectorSize, kMaxSectorSize)) return ERROR_INVALID_PARAMETER_CODE;

    // Above 0x80 the byte is a negative power of two (clusters above 64 KiB).
    std::uint64_t sectorsPerCluster;
    if (*spcRaw > 0x80) {
        // For a raw 0xF4 the shift is 256 - 244 = 12, so a cluster is 4096 sectors.
        unsigned shift = 256u - *spcRaw;
        if (shift > 31) return ERROR_INVALID_PARAMETER_CODE;
        sectorsPerCluster = std::uint64_t{1} << shift;
    } else {
        // A raw 0 gives a cluster size of 0, which the check below refuses.
        sectorsPerCluster = *spcRaw;
    }
    // At most 2^31 sectors of at most 65535 bytes each, so the product fits in 64 bits.
    std::uint64_t clusterSize = sectorsPerCluster * *bps;
    if (!PowerOfTwoIn(clusterSize, *bps, kMaxClusterSize)) return ERROR_INVALID_PARAMETER_CODE;

    std::uint64_t recordSize;
    // A negative value is a power of two in bytes, whatever the cluster size: -10 gives 1024-byte
    // records.
    if (*clustersPerRecord < 0) {
        unsigned shift = static_cast<unsigned>(-static_cast<int>(*clustersPerRecord));
        if (shift > 31) return ERROR_INVALID_PARAMETER_CODE;
        recordSize = std::uint64_t{1} << shift;
    } else {
        recordSize = static_cast<std::uint64_t>(*clustersPerRecord) * clusterSize;
    }
    if (!PowerOfTwoIn(recordSize, kMinRecordSize, kMaxRecordSize)) return ERROR_INVALID_PARAMETER_CODE;

    // The byte count of the volume (with its backup boot sector) must exist.
    if (*totalSectors >= std::numeric_limits<std::uint64_t>::max() / *bps - 1) return ERROR_INVALID_PARAMETER_CODE;

    info.bytesPerSector = *bps;
    info.bytesPerCluster = static_cast<std::uint32_t>(clusterSize);
    info.recordSize = recordSize;
    info.mftCluster = *mftCluster;
    info.mftMirrorCluster = *mftMirrorCluster;
    info.totalSectors = *totalSectors;
    // Only whole clusters are counted, so a partial cluster at the end is dropped.
    info.totalClusters = *totalSectors / sectorsPerCluster;
    return 0;
}

}  // namespace kalvero
