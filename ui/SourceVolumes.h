// What the source drive page lists, worked out apart from any window: the
// volumes as rows (text, root, icon) and the checks on a chosen image file.
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformHost.h"
#include "source/PartitionTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace source_volumes {

// Positions of the pictures in the page's image list.
enum Icon : int {
    ICON_FIXED = 0,
    ICON_CDROM = 1,
    ICON_REMOTE = 2,
    ICON_REMOVABLE = 3,
    ICON_DESKTOP = 4,
    ICON_IMAGE_FILE = 5,
};

struct SourceEntry {
    std::string text;  // the row's label
    std::string root;  // what becomes the wizard's source; empty for the chooser row
    int icon = ICON_FIXED;
};

inline constexpr const char* kDesktopText = "Desktop";
inline constexpr const char* kImageFileText = "Image file...";

// "465 GB", "700 MB"; removable media get two decimals ("7.45 GB").
std::string SizeText(std::uint64_t totalBytes, kalvero::platform::VolumeInfo::Kind kind);

int IconOf(kalvero::platform::VolumeInfo::Kind kind);

// "System (/dev/sda2) [465 GB]": label, root and size.
std::string VolumeText(const std::string& label, const std::string& root, const std::string& sizeText);

// The rows of the page: "Desktop" first when the Desktop folder lies on one of
// the NTFS volumes, then one row per volume, then the image file chooser.
std::vector<SourceEntry> BuildSourceEntries(const std::vector<kalvero::platform::VolumeInfo>& volumes,
                                            const std::string& desktopDevice);

// The row for an image file the user has chosen.
SourceEntry ImageFileEntry(const std::string& path, std::uint64_t sizeBytes);

// The rows of a disk image with several NTFS partitions, one per partition:
// "label (disk.img, partition 2) [8 MB]", each naming that partition of
// `path` as the source (see kalvero::MakeSourceName).
std::vector<SourceEntry> PartitionEntries(const std::string& path, const kalvero::PartitionTable& table);

// The rows for an image file the user has chosen: one per NTFS partition
// when it is a disk (or a disk in an E01, VHD, VHDX or qcow2 image) with
// several, otherwise the file's one row (ImageFileEntry) with the size of
// what it holds.
std::vector<SourceEntry> ImageFileEntries(const std::string& path);

// Whether the engine finds an NTFS volume, or an $MFT, in the source named
// `root` (a file, a device or a partition of either).
bool HoldsNtfs(const std::string& root);

// Why a chosen source can't be read: the code (0 when it can) and, for one
// that holds something else, what it holds ("an ext4 file system"). A
// listed device need only open (libblkid found NTFS on it); an image file
// must hold an NTFS volume or an $MFT.
struct Refusal {
    kalvero::Status code = 0;
    std::string found;
};
Refusal WhyNotReadable(const std::string& root, bool imageFile);

// The row to select when the page is shown, given each row's root ("" for
// the image file entry): the source chosen last, else the only drive
// listed (a Desktop row is that drive too), else none (-1).
long PreselectedRow(const std::vector<std::string>& roots, const std::string& lastSource);

}  // namespace source_volumes

namespace source_volumes {
// Size in bytes of the source at `path`; 0 when it cannot be opened.
std::uint64_t SourceSize(const std::string& path);
}  // namespace source_volumes
