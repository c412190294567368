// Partition tables: where they live on a disk, whether partitions fit it
// and which of them hold NTFS. libblkid reads the tables themselves
// (platform/PlatformPartitions.h); a build without it refuses a disk with
// a table.
#include "source/PartitionTable.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "core/Log.h"
#include "ntfs/BootSector.h"
#include "source/VolumeSearch.h"

#if KALVERO_PARTITION_TABLES
#include "platform/PlatformPartitions.h"
#endif

#include <algorithm>
#include <set>

namespace kalvero {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// MBR: four entries of 16 bytes from byte 446, the signature at 510.
constexpr std::uint64_t kMbrEntries = 446;
constexpr std::uint64_t kMbrEntrySize = 16;
// GPT: the header's entry array (LBA at 0x48, count at 0x50, entry size at
// 0x54). Windows and Linux make 128 entries of 128 bytes; anything past
// 1 MiB is no table a partitioner wrote.
constexpr std::uint64_t kMaxGptArrayBytes = kMiB;

bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool ReadSector(platform::VolumeSource& disk, std::uint64_t offset, std::uint32_t sectorSize,
                std::vector<std::uint8_t>& sector) {
    sector.assign(sectorSize, 0);
    return platform::ReadExactly(disk, offset, sector) == 0;
}

bool HasBootSignature(const std::vector<std::uint8_t>& sector) {
    const ByteReader r(sector);
    return r.ReadU8(510) == 0x55 && r.ReadU8(511) == 0xAA;
}

void AddClamped(std::vector<DiskArea>& areas, std::uint64_t offset, std::uint64_t length, std::uint64_t diskSize) {
    if (diskSize != 0) {
        if (offset >= diskSize) return;
        length = std::min(length, diskSize - offset);
    }
    if (length != 0) areas.push_back({offset, length});
}

// The GPT header at `lba`: its entry array as an area, or a refusal.
Status AddGptArray(platform::VolumeSource& disk, std::uint64_t lba, std::uint32_t sectorSize,
                   std::vector<DiskArea>& areas, std::string& why) {
    std::vector<std::uint8_t> header;
    auto at = CheckedMul(lba, sectorSize);
    if (!at || !ReadSector(disk, *at, sectorSize, header)) return 0;
    const ByteReader r(header);
    if (!r.Equals(0, "EFI PART", 8)) return 0;
    const std::uint64_t entriesLba = r.ReadU64LittleEndian(0x48).value_or(0);
    const std::uint64_t count = r.ReadU32LittleEndian(0x50).value_or(0);
    const std::uint64_t entrySize = r.ReadU32LittleEndian(0x54).value_or(0);
    const std::uint64_t bytes = count * entrySize;   // both below 2^32: no overflow
    if (bytes > kMaxGptArrayBytes) {
        why = log::Format("a GPT whose header claims %llu entries of %llu bytes, more than any partitioner writes",
                          static_cast<unsigned long long>(count), static_cast<unsigned long long>(entrySize));
        return ERROR_INVALID_PARAMETER_CODE;
    }
    if (auto offset = CheckedMul(entriesLba, sectorSize); offset && bytes != 0)
        AddClamped(areas, *offset, bytes, disk.Size());
    return 0;
}

// The boot records along the chain of the extended partition that begins
// at sector `start`: each holds one logical partition and a link to the next.
// One past kMaxPartitions are taken, so that a table read from them shows
// it goes on; true when the chain goes on beyond those.
bool AddLogicalChain(platform::VolumeSource& disk, std::uint64_t start, std::uint32_t sectorSize,
                     std::vector<DiskArea>& areas) {
    std::set<std::uint64_t> visited;
    std::uint64_t ebr = start;
    std::vector<std::uint8_t> sector;
    for (std::size_t i = 0; visited.insert(ebr).second; ++i) {
        if (i > kMaxPartitions) return true;
        auto offset = CheckedMul(ebr, sectorSize);
        if (!offset || (disk.Size() != 0 && *offset >= disk.Size())) return false;
        areas.push_back({*offset, sectorSize});
        if (!ReadSector(disk, *offset, sectorSize, sector) || !HasBootSignature(sector)) return false;
        // The second entry links to the next boot record, counted from the
        // start of the extended partition.
        const ByteReader link(sector);
        const std::uint8_t type = link.ReadU8(kMbrEntries + kMbrEntrySize + 4).value_or(0);
        const std::uint64_t next = link.ReadU32LittleEndian(kMbrEntries + kMbrEntrySize + 8).value_or(0);
        if (!IsExtendedType(type) || next == 0) return false;
        ebr = start + next;
    }
    return false;
}

}  // namespace

std::uint32_t TableSectorSize(platform::VolumeSource& disk) {
    const std::uint32_t own = disk.SectorSize() ? disk.SectorSize() : 512;
    if (own != 512) return own;
    std::vector<std::uint8_t> sector;
    if (ReadSector(disk, 512, 512, sector) && ByteReader(sector).Equals(0, "EFI PART", 8)) return 512;
    if (ReadSector(disk, 4096, 512, sector) && ByteReader(sector).Equals(0, "EFI PART", 8)) return 4096;
    return 512;
}

Status PartitionTableAreas(platform::VolumeSource& disk, std::uint32_t sectorSize, std::vector<DiskArea>& areas,
                           bool& chainCut, std::string& why) {
    areas.clear();
    chainCut = false;
    const std::uint64_t size = disk.Size();
    AddClamped(areas, 0, kMiB, size);
    if (size > kMiB) AddClamped(areas, size - kMiB, kMiB, size);
    // The primary GPT header at LBA 1, the backup at the disk's last LBA.
    if (Status rc = AddGptArray(disk, 1, sectorSize, areas, why); rc != 0) return rc;
    if (size >= 2ull * sectorSize)
        if (Status rc = AddGptArray(disk, size / sectorSize - 1, sectorSize, areas, why); rc != 0) return rc;
    std::vector<std::uint8_t> mbr;
    if (!ReadSector(disk, 0, sectorSize, mbr) || !HasBootSignature(mbr)) return 0;
    const ByteReader r(mbr);
    for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint64_t entry = kMbrEntries + i * kMbrEntrySize;
        if (!IsExtendedType(r.ReadU8(entry + 4).value_or(0))) continue;
        const std::uint64_t start = r.ReadU32LittleEndian(entry + 8).value_or(0);
        if (start != 0 && AddLogicalChain(disk, start, sectorSize, areas)) chainCut = true;
    }
    return 0;
}

void CheckPartitionBounds(std::vector<PartitionInfo>& partitions, std::uint64_t diskSize) {
    for (PartitionInfo& p : partitions) {
        auto end = CheckedAdd(p.offset, p.size);
        p.pastEnd = !end || (diskSize != 0 && *end > diskSize);
        p.overlaps = 0;
    }
    for (PartitionInfo& p : partitions) {
        for (const PartitionInfo& q : partitions) {
            if (&p == &q || p.size == 0 || q.size == 0) continue;
            const std::uint64_t pEnd = CheckedAdd(p.offset, p.size).value_or(~0ull);
            const std::uint64_t qEnd = CheckedAdd(q.offset, q.size).value_or(~0ull);
            if (p.offset < qEnd && q.offset < pEnd) {
                p.overlaps = q.number;
                break;
            }
        }
    }
}

#if KALVERO_PARTITION_TABLES
namespace {

// The file system headers libblkid looks for lie in a partition's first
// 256 KiB (btrfs and ReiserFS at 64 KiB are the farthest of the common ones).
constexpr std::uint64_t kHeaderBytes = 256 * 1024;
// libblkid's NTFS probe also reads MFT records 0 ($MFT) and 3 ($Volume, the
// label).
constexpr std::uint64_t kNtfsProbeRecords = 4;
// Each partition's file system is probed (and, for a disk inside an image
// format, its headers copied) for this many partitions at most; past them
// a partition is only looked at for an NTFS boot sector, one sector.
constexpr std::size_t kMaxProbedPartitions = 128;

// Whether the partition begins with an NTFS boot sector of a sound
// geometry; `info` is its geometry then.
bool NtfsAt(platform::VolumeSource& disk, const PartitionInfo& p, BootSectorInfo& info) {
    std::uint8_t boot[kBootSectorSize] = {};
    if (p.size < kBootSectorSize || platform::ReadExactly(disk, p.offset, boot) != 0) return false;
    return HasNtfsSignature(boot) && ParseBootSector(boot, info) == 0;
}

}  // namespace

bool CanReadPartitionTables() { return true; }

Status ReadPartitionTable(platform::VolumeSource& disk, const std::string& path, PartitionTable& table,
                          std::string& why) {
    table = {};
    const std::uint32_t sectorSize = TableSectorSize(disk);
    std::vector<DiskArea> areas;
    bool chainCut = false;
    if (Status rc = PartitionTableAreas(disk, sectorSize, areas, chainCut, why); rc != 0) return rc;
    // A chain longer than is read is probed from a copy that ends where the
    // reading did: libblkid would follow it to its end, however far.
    auto probe = platform::OpenDiskProbe(disk, chainCut ? std::string() : path, why);
    if (!probe) return ERROR_NOT_ENOUGH_MEMORY_CODE;
    for (const DiskArea& area : areas) probe->Include(area.offset, area.length);
    std::vector<platform::TableEntry> entries;
    if (Status rc = probe->ReadTable(sectorSize, kMaxPartitions + 1, table.type, entries, why); rc != 0) return rc;
    if (entries.size() > kMaxPartitions) {
        entries.resize(kMaxPartitions);
        table.cut = true;
    }
    for (const platform::TableEntry& entry : entries) {
        PartitionInfo p;
        p.number = entry.number;
        p.offset = entry.offset;
        p.size = entry.size;
        table.partitions.push_back(p);
    }
    CheckPartitionBounds(table.partitions, disk.Size());
    for (std::size_t i = 0; i < table.partitions.size(); ++i) {
        PartitionInfo& p = table.partitions[i];
        if (disk.Size() != 0 && p.offset >= disk.Size()) continue;
        const std::uint64_t reach = disk.Size() != 0 ? std::min(p.size, disk.Size() - p.offset) : p.size;
        BootSectorInfo boot;
        p.ntfs = NtfsAt(disk, p, boot);
        if (i >= kMaxProbedPartitions) {
            if (p.ntfs) p.fileSystem = "ntfs";
            continue;
        }
        probe->Include(p.offset, std::min(reach, kHeaderBytes));
        if (p.ntfs) {
            auto mft = CheckedMulAdd(boot.mftCluster, boot.bytesPerCluster, p.offset);
            if (mft && *mft - p.offset < reach) probe->Include(*mft, kNtfsProbeRecords * boot.recordSize);
        }
        probe->ProbeFileSystem(p.offset, reach, sectorSize, p.fileSystem, p.label);
        // A partition whose first sector is damaged shows no file system;
        // NTFS's copy of its boot sector at the partition's end still does.
        if (!p.ntfs && p.fileSystem.empty() && FindBackupBootSector(disk, p.offset, p.offset + reach))
            p.ntfs = p.ntfsBackup = true;
        if (p.ntfs && p.fileSystem.empty()) p.fileSystem = "ntfs";
    }
    return 0;
}

std::string ProbeFileSystem(platform::VolumeSource& disk, const std::string& path) {
    std::string why;
    auto probe = platform::OpenDiskProbe(disk, path, why);
    if (!probe) return {};
    probe->Include(0, kMiB);
    if (disk.Size() > kMiB) probe->Include(disk.Size() - kMiB, kMiB);
    std::string type, label;
    probe->ProbeFileSystem(0, 0, disk.SectorSize() ? disk.SectorSize() : 512, type, label);
    return type;
}
#else
// libblkid is Linux's: elsewhere a whole disk is refused as such.
bool CanReadPartitionTables() { return false; }

Status ReadPartitionTable(platform::VolumeSource& disk, const std::string&, PartitionTable& table, std::string& why) {
    table = {};
    std::vector<std::uint8_t> mbr;
    if (!ReadSector(disk, 0, 512, mbr) || !HasBootSignature(mbr)) return 0;
    // A FAT boot sector ends in the same signature; an MBR's entries are
    // marked bootable or not, and one at least has a type.
    const ByteReader r(mbr);
    bool typed = false;
    for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint8_t flag = r.ReadU8(kMbrEntries + i * kMbrEntrySize).value_or(1);
        if (flag != 0 && flag != 0x80) return 0;
        typed = typed || r.ReadU8(kMbrEntries + i * kMbrEntrySize + 4).value_or(0) != 0;
    }
    if (!typed) return 0;
    why = "a disk with a partition table, which this build can't read: choose one of its partitions (its drive "
          "letter) instead";
    return ERROR_NOT_SUPPORTED_CODE;
}

std::string ProbeFileSystem(platform::VolumeSource&, const std::string&) { return {}; }
#endif

}  // namespace kalvero
