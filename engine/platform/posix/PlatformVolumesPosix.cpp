// Volume discovery on Linux: which block devices hold NTFS, what they are
// called, how big they are and what kind of drive they sit on. libblkid says
// what is on a device (file system type, label); sysfs says what the device is
// (size, removable, CD-ROM). Nothing here writes to a device.
#include "platform/PlatformHost.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kalvero::platform {

namespace {

namespace fs = std::filesystem;

const fs::path kSysBlock = "/sys/class/block";
const fs::path kSysDevBlock = "/sys/dev/block";
// sysfs counts sizes in 512-byte units whatever the device's sector size.
constexpr std::uint64_t kSysfsSectorBytes = 512;
// SCSI peripheral type of CD/DVD drives (TYPE_ROM).
constexpr int kScsiTypeRom = 5;
constexpr unsigned kScsiCdromMajor = 11;
constexpr unsigned kRamDiskMajor = 1;

std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

bool ReadNumber(const fs::path& file, std::uint64_t& value) {
    const std::string text = ReadFirstLine(file);
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    try {
        value = std::stoull(text);
    } catch (...) {
        return false;
    }
    return true;
}

bool HasPrefix(const std::string& name, const char* prefix) {
    return name.rfind(prefix, 0) == 0;
}

// The sysfs folder of the whole disk a block device belongs to: itself for a
// disk, its parent for a partition.
fs::path DiskFolderOf(const fs::path& deviceFolder) {
    std::error_code ec;
    const fs::path real = fs::canonical(deviceFolder, ec);
    if (ec) return deviceFolder;
    if (fs::exists(real / "partition", ec)) return real.parent_path();
    return real;
}

VolumeInfo::Kind KindOf(const fs::path& deviceFolder) {
    const fs::path disk = DiskFolderOf(deviceFolder);
    const std::string diskName = disk.filename().string();
    unsigned major = 0;
    const std::string dev = ReadFirstLine(disk / "dev");
    if (const auto colon = dev.find(':'); colon != std::string::npos) {
        try {
            major = static_cast<unsigned>(std::stoul(dev.substr(0, colon)));
        } catch (...) {
            major = 0;
        }
    }
    std::uint64_t scsiType = 0;
    if (major == kScsiCdromMajor || HasPrefix(diskName, "sr") ||
        (ReadNumber(disk / "device" / "type", scsiType) && scsiType == kScsiTypeRom)) {
        return VolumeInfo::Kind::CdRom;
    }
    if (HasPrefix(diskName, "nbd") || HasPrefix(diskName, "rbd")) return VolumeInfo::Kind::Remote;
    if (major == kRamDiskMajor || HasPrefix(diskName, "ram") || HasPrefix(diskName, "zram")) {
        return VolumeInfo::Kind::RamDisk;
    }
    std::uint64_t removable = 0;
    if (ReadNumber(disk / "removable", removable) && removable != 0) return VolumeInfo::Kind::Removable;
    return VolumeInfo::Kind::Fixed;
}

// Names in the order people expect: sda2 before sda10, loop9 before loop10.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// Owns a blkid cache for the length of one listing. The cache file lets an
// unprivileged user see what root last probed; devices we can open are probed
// afresh.
class BlkidCache {
public:
    BlkidCache() {
        if (blkid_get_cache(&m_cache, nullptr) != 0) m_cache = nullptr;
    }
    ~BlkidCache() {
        if (m_cache) blkid_put_cache(m_cache);
    }
    BlkidCache(const BlkidCache&) = delete;
    BlkidCache& operator=(const BlkidCache&) = delete;

    // TYPE and LABEL of `devicePath`; false when blkid knows nothing of it.
    bool Describe(const std::string& devicePath, std::string& type, std::string& label) {
        if (!m_cache) return false;
        blkid_dev dev = blkid_get_dev(m_cache, devicePath.c_str(), BLKID_DEV_NORMAL);
        if (!dev) return false;
        type.clear();
        label.clear();
        blkid_tag_iterate tags = blkid_tag_iterate_begin(dev);
        const char* name = nullptr;
        const char* value = nullptr;
        while (tags && blkid_tag_next(tags, &name, &value) == 0) {
            if (std::string_view(name) == "TYPE") type = value;
            if (std::string_view(name) == "LABEL") label = value;
        }
        if (tags) blkid_tag_iterate_end(tags);
        return !type.empty();
    }

private:
    blkid_cache m_cache = nullptr;
};

}  // namespace

std::vector<VolumeInfo> ListNtfsVolumes() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(kSysBlock, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    BlkidCache cache;
    std::vector<VolumeInfo> volumes;
    for (const std::string& name : names) {
        const fs::path folder = kSysBlock / name;
        std::uint64_t sectors = 0;
        // Empty loop devices and drives without a medium have no volume.
        if (!ReadNumber(folder / "size", sectors) || sectors == 0) continue;
        VolumeInfo info;
        info.devicePath = "/dev/" + name;
        std::string type;
        if (!cache.Describe(info.devicePath, type, info.label) || type != "ntfs") continue;
        info.fileSystem = "NTFS";
        info.totalBytes = sectors * kSysfsSectorBytes;
        info.kind = KindOf(folder);
        volumes.push_back(std::move(info));
    }
    return volumes;
}

std::string DeviceOfPath(const std::string& path) {
    if (path.empty()) return {};
    // A path that does not exist yet lives on the device of its nearest
    // existing folder.
    fs::path probe = fs::path(path).lexically_normal();
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0) {
        if (!probe.has_parent_path() || probe.parent_path() == probe) return {};
        probe = probe.parent_path();
    }
    const std::string id = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code ec;
    const fs::path sysfs = fs::canonical(kSysDevBlock / id, ec);
    if (ec) return {};  // tmpfs, overlay and the like: no block device
    const fs::path device = fs::path("/dev") / sysfs.filename();
    if (!fs::exists(device, ec)) return {};
    return device.string();
}

}  // namespace kalvero::platform
