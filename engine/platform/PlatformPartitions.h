// What libblkid tells about a disk: its partition table and the file
// system at the start of any part of it. Linux only: a build without
// libblkid reads no partition tables (see source/PartitionTable.h), and
// never calls these.
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalvero::platform {

// One data partition as the table lists it (an extended partition is a
// container and is never listed).
struct TableEntry {
    std::uint32_t number = 0;   // as the table numbers it
    std::uint64_t offset = 0;   // bytes from the start of the disk
    std::uint64_t size = 0;     // bytes
};

// A disk made ready for libblkid, which reads from a file descriptor only.
// A raw image or a device is probed where it is; a disk inside an image
// format (E01, VHD, qcow2) exists only behind its library, so the parts of
// it that tables and file system headers live in are copied (Include) into
// a sparse in-memory file of the disk's size, and that is probed.
class DiskProbe {
public:
    virtual ~DiskProbe() = default;
    // Makes [offset, offset + length) of the disk (as far as it goes)
    // visible to the probe; a probe of the disk in place sees it all already.
    virtual void Include(std::uint64_t offset, std::uint64_t length) = 0;
    // The partition table: its type ("dos", "gpt"; "" when the disk has
    // none) and at most `maxEntries` data partitions, in the table's order.
    // Entries whose place or size can't be had in bytes are left out.
    virtual Status ReadTable(std::uint32_t sectorSize, std::size_t maxEntries, std::string& type,
                             std::vector<TableEntry>& entries, std::string& why) = 0;
    // The file system and its label in [offset, offset + size) of the disk
    // (size 0: to its end); both "" when none is found.
    virtual void ProbeFileSystem(std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize,
                                 std::string& type, std::string& label) = 0;
};

// `path`, when not empty, names the bytes of `disk` (a raw image or a
// device) for the probe to read in place; otherwise the probe reads a copy.
// Null, with `why` for the user, when no probe can be made.
std::unique_ptr<DiskProbe> OpenDiskProbe(VolumeSource& disk, const std::string& path, std::string& why);

}  // namespace kalvero::platform
