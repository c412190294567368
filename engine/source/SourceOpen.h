// From what the user names to the bytes of one NTFS volume. A source may be
// a volume (a partition device, a volume image), a whole disk or an image
// of one (opened through its partition table), a disk image in a container
// format (E01, VHD, VHDX, qcow2; see ImageFormats.h) holding either, or an
// $MFT copied out of a volume (see MftFile.h). Which one it is comes from
// its content. A source that is none of these is refused with what it is.
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformDevice.h"
#include "source/ImageFormats.h"
#include "source/MftFile.h"
#include "source/PartitionTable.h"
#include "source/VolumeSearch.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvero {

// A partition of a disk or disk image is named by the path with
// "/partition=N" after it ("disk.img/partition=2"). No such path can exist
// while the path before it is a file or a device, so a name that exists
// is always taken as it is.
inline constexpr const char* kPartitionSuffix = "/partition=";

struct SourceName {
    std::string path;
    std::uint32_t partition = 0;   // 0: the source as a whole
};

std::string MakeSourceName(const std::string& path, std::uint32_t partition);
SourceName ParseSourceName(const std::string& name);

enum class SourceKind { Volume, MftFile };

// What a source turned out to be, whether it was opened or refused.
struct SourceReport {
    ImageFormat format = ImageFormat::None;
    PartitionTable table;            // type "" when the disk has none
    std::uint32_t partition = 0;     // the partition read, 0 for the whole disk
    SourceKind kind = SourceKind::Volume;
    MftFileInfo mft;                 // for an $MFT file
    // When refused: what was found, for the user ("a qcow2 image holding a
    // disk with 2 partitions, none of them NTFS"). When opened: where the
    // volume lies ("partition 2 of a VHD image"), "" for a plain volume.
    std::string found;
    // When the volume's first sector is damaged: where its geometry came
    // from instead, and that geometry.
    BootOrigin boot = BootOrigin::FirstSector;
    std::optional<BootSectorInfo> geometry;
};

// How hard OpenSource looks for a volume whose boot sector is damaged: at
// its backup only (a look at the end of the source or of each partition
// with no file system), or also through the source's first
// kRecordSearchBytes for the MFT's own records, when both boot sectors are
// gone (for a scan; a mere check of a source would wait for that read).
enum class BootSearch { Backup, Records };
inline constexpr std::uint64_t kRecordSearchBytes = std::uint64_t{4} << 30;

// Opens the source `name` (see SourceName) read-only and finds the NTFS
// volume in it, or the $MFT it is. Refusals return null with `error` set
// and `report.found` saying what was there instead:
//   ERROR_INVALID_DRIVE      no NTFS volume in it (a disk without NTFS partitions, another file system)
//   ERROR_PARTITION_NEEDED   several NTFS partitions: `report.table` lists them
//   ERROR_BAD_PARTITION      the partition asked for is not there, runs past the disk's end or overlaps another
//   ERROR_NOT_SUPPORTED      a format or a partition table this build can't read
// and the platform's code when the file can't be opened at all.
std::unique_ptr<platform::VolumeSource> OpenSource(const std::string& name, SourceReport& report, Status& error,
                                                   BootSearch search = BootSearch::Backup);

// The same on a disk already open (tests, fuzzing): no container formats,
// and partition tables are probed from a copy in memory.
std::unique_ptr<platform::VolumeSource> OpenSource(std::unique_ptr<platform::VolumeSource> disk,
                                                   std::uint32_t partition, SourceReport& report, Status& error,
                                                   BootSearch search = BootSearch::Backup);

// The files whose bytes the source named `name` reads: every segment of a
// split E01, otherwise the one path (a partition's disk). For "is the
// destination on the source?"
std::vector<std::string> SourceFiles(const std::string& name);

}  // namespace kalvero
