// Partition tables of a whole disk or of an image of one: MBR (with its
// extended partition's chain of logical ones) and GPT. libblkid reads the
// tables; this engine only finds out which of the partitions hold NTFS and
// whether they fit the disk.
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalvero {

struct PartitionInfo {
    std::uint32_t number = 0;        // as the table numbers it: MBR 1-4 primary, 5... logical; GPT 1...
    std::uint64_t offset = 0;        // bytes from the start of the disk
    std::uint64_t size = 0;          // bytes
    std::string fileSystem;          // libblkid's name ("ntfs", "ext4", "vfat"), "" when none was found
    std::string label;               // the file system's label
    bool ntfs = false;               // begins with an NTFS boot sector of a sound geometry, or ends with one
    bool ntfsBackup = false;         // ends with one only: its first sector is damaged
    bool pastEnd = false;            // reaches past the end of the disk
    std::uint32_t overlaps = 0;      // another partition it shares bytes with (its number), 0 when none
};

// No disk a person partitions holds more partitions than this (a GPT's
// usual array has room for 128); a table that lists more, such as a chain
// of logical partitions made to hurt, is read this far and no further.
inline constexpr std::size_t kMaxPartitions = 4096;

struct PartitionTable {
    std::string type;                        // "dos" (MBR) or "gpt" (libblkid's names); "" for none
    std::vector<PartitionInfo> partitions;   // data partitions only: an extended one is a container
    // The table lists more than kMaxPartitions partitions: those past the
    // last one in `partitions` were not read.
    bool cut = false;
};

// Whether this build can read partition tables (it needs libblkid).
bool CanReadPartitionTables();

// Reads the partition table of `disk`, if it has one (an empty `type` when
// it has none). `path`, when not empty, names the same bytes (a raw image
// or a device) for libblkid to read directly; otherwise the parts of the
// disk that tables and file system headers live in are copied into memory
// and probed there. Fails, with `why` for the user, on a table that can't
// be read safely (see PartitionTableAreas).
Status ReadPartitionTable(platform::VolumeSource& disk, const std::string& path, PartitionTable& table,
                          std::string& why);

// The file system libblkid finds on the whole of `disk` ("ext4"), or "".
std::string ProbeFileSystem(platform::VolumeSource& disk, const std::string& path);

// --- the areas a probe reads, found without libblkid ---

struct DiskArea {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Where the partition tables of `disk` live: the first and last MiB (MBR,
// GPT headers and their usual entry arrays), each GPT's entry array where
// its header puts it, and the boot record of every logical partition along
// the extended partition's chain, up to one past kMaxPartitions (`chainCut`
// when it goes on beyond). `sectorSize` is the one the tables count in (see
// TableSectorSize). Fails with `why` on a GPT whose entry array claims more
// than any disk uses: probing it would read gigabytes.
Status PartitionTableAreas(platform::VolumeSource& disk, std::uint32_t sectorSize, std::vector<DiskArea>& areas,
                           bool& chainCut, std::string& why);

// The sector size the tables of `disk` count in: its own, except that an
// image file (which says 512) of a disk with 4096-byte sectors has its GPT
// header at byte 4096 instead of 512.
std::uint32_t TableSectorSize(platform::VolumeSource& disk);

// Fills `pastEnd` and `overlaps` of each partition for a disk of
// `diskSize` bytes (0: unknown).
void CheckPartitionBounds(std::vector<PartitionInfo>& partitions, std::uint64_t diskSize);

}  // namespace kalvero
