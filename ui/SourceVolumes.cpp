/*
 * Builds the rows of the source list and decides whether a chosen source can be read.
 * BuildSourceEntries turns the platform's volumes into rows: an optional desktop row, one row per
 * NTFS volume, and the image chooser row, whose root is empty. ImageFileEntries turns a chosen
 * image into one row, or into one row per NTFS partition. WhyNotReadable and HoldsNtfs judge a
 * root, and PreselectedRow picks a row from the roots the rows hold.
 */
#include "SourceVolumes.h"

#include "platform/PlatformDevice.h"
#include "source/SourceOpen.h"

#include <array>
#include <cinttypes>
#include <cstdio>

namespace source_volumes {

namespace {

using kalvero::platform::VolumeInfo;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The buffer starts zeroed and snprintf truncates at 64 characters; the texts built here stay far
// shorter, for example at most 20 digits plus " GB".
std::string Format(const char* format, auto... values) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, values...);
    return buffer.data();
}

}  // namespace

std::string SizeText(std::uint64_t totalBytes, VolumeInfo::Kind kind) {
    if (kind == VolumeInfo::Kind::Removable) {
        // Single precision on purpose: 2^30 - 1 bytes rounds to 1.00 GB.
        const float gib = static_cast<float>(static_cast<double>(totalBytes) / static_cast<double>(kGiB));
        const float mib = static_cast<float>(static_cast<double>(totalBytes) / static_cast<double>(kMiB));
        if (gib >= 1.0f) return Format("%.2f GB", static_cast<double>(gib));
        return Format("%.2f MB", static_cast<double>(mib));
    }
    // Fixed sizes are cut down to whole units: 700 MiB gives "700 MB", and 1.5 GiB gives "1 GB".
    if (totalBytes < kGiB) return Format("%" PRIu64 " MB", totalBytes / kMiB);
    return Format("%" PRIu64 " GB", totalBytes / kGiB);
}

int IconOf(VolumeInfo::Kind kind) {
    switch (kind) {
        case VolumeInfo::Kind::Fixed: return ICON_FIXED;
        case VolumeInfo::Kind::CdRom: return ICON_CDROM;
        case VolumeInfo::Kind::Remote: return ICON_REMOTE;
        case VolumeInfo::Kind::Removable:
        case VolumeInfo::Kind::RamDisk: return ICON_REMOVABLE;
    }
    // Reached only for a value outside the listed kinds.
    return ICON_FIXED;
}

std::string VolumeText(const std::string& label, const std::string& root, const std::string& sizeText) {
    return label + " (" + root + ") [" + sizeText + "]";
}

std::vector<SourceEntry> BuildSourceEntries(const std::vector<VolumeInfo>& volumes,
                                            const std::string& desktopDevice) {
    std::vector<SourceEntry> entries;
    // The desktop volume, if it is NTFS, gets its own row first; the same volume is still listed
    // again below under its own label.
    if (!desktopDevice.empty()) {
        for (const VolumeInfo& volume : volumes) {
            if (volume.devicePath == desktopDevice && volume.fileSystem == "NTFS") {
                entries.push_back({kDesktopText, volume.devicePath, ICON_DESKTOP});
                break;
            }
        }
    }
    for (const VolumeInfo& volume : volumes) {
        if (volume.fileSystem != "NTFS") continue;
        entries.push_back({VolumeText(volume.label, volume.devicePath, SizeText(volume.totalBytes, volume.kind)),
                           volume.devicePath, IconOf(volume.kind)});
    }
    // The image chooser row comes last and has an empty root; RootOf and PreselectedRow use that
    // empty root to tell it apart.
    entries.push_back({kImageFileText, std::string(), ICON_IMAGE_FILE});
    return entries;
}

SourceEntry ImageFileEntry(const std::string& path, std::uint64_t sizeBytes) {
    const auto slash = path.find_last_of(kalvero::platform::kPathSeparator);
    // For example, "/data/disk.img" of 2 GiB gives "disk.img (/data/disk.img) [2 GB]".
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {VolumeText(name, path, SizeText(sizeBytes, VolumeInfo::Kind::Fixed)), path, ICON_IMAGE_FILE};
}

std::vector<SourceEntry> PartitionEntries(const std::string& path, const kalvero::PartitionTable& table) {
    const auto slash = path.find_last_of(kalvero::platform::kPathSeparator);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<SourceEntry> rows;
    for (const kalvero::PartitionInfo& p : table.partitions) {
        if (!p.ntfs) continue;
        // The shown text names the image and the partition number, while the stored root is the
        // name MakeSourceName builds, so it is opened as that partition.
        rows.push_back({VolumeText(p.label, name + ", partition " + std::to_string(p.number),
                                   SizeText(p.size, VolumeInfo::Kind::Fixed)),
                        kalvero::MakeSourceName(path, p.number), ICON_IMAGE_FILE});
    }
    return rows;
}

std::vector<SourceEntry> ImageFileEntries(const std::string& path) {
    kalvero::SourceReport report;
    kalvero::Status error = 0;
    const auto volume = kalvero::OpenSource(path, report, error);
    if (error == kalvero::ERROR_PARTITION_NEEDED_CODE) {
        auto rows = PartitionEntries(path, report.table);
        // An image with partitions but no NTFS partition falls through to a single row.
        if (!rows.empty()) return rows;
    }
    // One NTFS partition is read without being named; a file that holds no
    // volume is shown as it is, and refused on Next.
    return {ImageFileEntry(path, volume ? volume->Size() : SourceSize(path))};
}

// The root is judged as an image file, so it goes through OpenSource, not just the readability
// check used for devices.
bool HoldsNtfs(const std::string& root) { return WhyNotReadable(root, true).code == 0; }

Refusal WhyNotReadable(const std::string& root, bool imageFile) {
    Refusal refusal;
    if (!imageFile) {
        // A device that opens is accepted at once, with code 0.
        if (kalvero::platform::CanOpenForReading(root)) return refusal;
        // Opened again for the system's reason.
        if (kalvero::platform::OpenVolume(root, refusal.code) || refusal.code == 0)
            refusal.code = kalvero::ERROR_OPEN_FAILED_CODE;
        return refusal;
    }
    kalvero::SourceReport report;
    if (kalvero::OpenSource(root, report, refusal.code)) return {};
    if (refusal.code == 0) refusal.code = kalvero::ERROR_OPEN_FAILED_CODE;
    // What it holds is said when that is why: not NTFS.
    if (refusal.code == kalvero::ERROR_INVALID_DRIVE_CODE) refusal.found = report.found;
    return refusal;
}

// Rows with an empty root are skipped. Rows that share a root count as one drive, like the desktop
// row and its own volume row: for roots {D, D, ""} the result is 0. Two different roots with no
// match for lastSource give -1.
long PreselectedRow(const std::vector<std::string>& roots, const std::string& lastSource) {
    long only = -1;
    bool several = false;
    for (std::size_t row = 0; row < roots.size(); ++row) {
        if (roots[row].empty()) continue;
        if (!lastSource.empty() && roots[row] == lastSource) return static_cast<long>(row);
        if (only < 0) only = static_cast<long>(row);
        else if (roots[static_cast<std::size_t>(only)] != roots[row]) several = true;
    }
    return several ? -1 : only;
}

std::uint64_t SourceSize(const std::string& path) {
    kalvero::Status error = 0;
    const auto source = kalvero::platform::OpenVolume(path, error);
    // Returns 0 when the path does not open or reports an error.
    return source && error == 0 ? source->Size() : 0;
}

}  // namespace source_volumes
