// "Would writing here change the source?" on Linux. The same bytes can be
// reached in many ways: an image file, a loop device over it (or a second
// one, or a partition of one), an ntfs-3g mount of either, a device mapper
// or RAID device over a partition. Each side is followed down to everything
// that stores it, and the two sets are compared.
#include "platform/PlatformOutput.h"
#include "platform/posix/PlatformPosixInternal.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kalvero::platform {

namespace {

// Something that stores bytes: a block device (by device number) or a
// regular file (by device and inode). `whole` when all of it is meant; a
// partition means only a part of its disk.
struct Store {
    bool file = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool whole = true;
};

bool Overlap(const Store& a, const Store& b) {
    if (a.file != b.file || a.dev != b.dev) return false;
    // Any two views of one file may share bytes (a loop device with an
    // offset still maps part of it); two parts of one disk don't.
    return a.file ? a.ino == b.ino : (a.whole || b.whole);
}

// Stacked devices (a partition of a loop device over a file on a disk)
// rarely go deeper than a few levels; the limit only stops a cycle.
constexpr int kMaxDepth = 8;

std::string SysfsFolder(dev_t dev) {
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(dev), minor(dev));
    return path;
}

std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

bool ParseDevNumber(const std::string& text, dev_t& dev) {
    unsigned maj = 0, min = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%u:%u%c", &maj, &min, &extra) != 2) return false;
    dev = makedev(maj, min);
    return true;
}

void AddPath(const std::string& path, std::vector<Store>& out, int depth);

void AddBlock(dev_t dev, bool whole, std::vector<Store>& out, int depth) {
    if (depth > kMaxDepth) return;
    out.push_back({false, dev, 0, whole});
    const std::string folder = SysfsFolder(dev);
    // A partition is a part of its disk: /sys/dev/block/M:m/../dev.
    if (std::ifstream(folder + "/partition")) {
        dev_t disk = 0;
        if (ParseDevNumber(FirstLine(folder + "/../dev"), disk) && disk != dev) AddBlock(disk, false, out, depth + 1);
    }
    // A loop device maps (a part of) its backing file or device.
    const std::string backing = FirstLine(folder + "/loop/backing_file");
    if (!backing.empty()) AddPath(backing, out, depth + 1);
    // Device mapper, RAID and the like store their bytes on the devices
    // listed as their slaves.
    if (DIR* slaves = ::opendir((folder + "/slaves").c_str())) {
        while (const dirent* entry = ::readdir(slaves)) {
            if (entry->d_name[0] == '.') continue;
            dev_t below = 0;
            if (ParseDevNumber(FirstLine(folder + "/slaves/" + entry->d_name + "/dev"), below))
                AddBlock(below, false, out, depth + 1);
        }
        ::closedir(slaves);
    }
}

void AddStat(const struct stat& st, std::vector<Store>& out, int depth) {
    if (S_ISBLK(st.st_mode)) AddBlock(st.st_rdev, true, out, depth);
    else if (S_ISREG(st.st_mode)) out.push_back({true, st.st_dev, st.st_ino, true});
}

void AddPath(const std::string& path, std::vector<Store>& out, int depth) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) AddStat(st, out, depth);
}

// The sources of the mounts whose device number is `dev`, as
// /proc/self/mountinfo names them (FUSE mounts such as ntfs-3g's have a
// device number of their own and name the real device or image there).
std::vector<std::string> MountSources(dev_t dev) {
    std::vector<std::string> sources;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%u:%u", major(dev), minor(dev));
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options... - fstype source superoptions
        std::size_t a = line.find(' ');
        std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        std::size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos || line.compare(b + 1, c - b - 1, wanted) != 0) continue;
        std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::size_t fsEnd = line.find(' ', dash + 3);
        if (fsEnd == std::string::npos) continue;
        std::size_t srcEnd = line.find(' ', fsEnd + 1);
        std::string raw = line.substr(fsEnd + 1, srcEnd == std::string::npos ? std::string::npos : srcEnd - fsEnd - 1);
        std::string source;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\') {
                int v = 0;
                bool octal = true;
                for (std::size_t k = 1; k <= 3; ++k) {
                    if (i + k >= raw.size() || raw[i + k] < '0' || raw[i + k] > '7') octal = false;
                    else v = v * 8 + (raw[i + k] - '0');
                }
                if (octal) {
                    source += static_cast<char>(v);
                    i += 3;
                    continue;
                }
            }
            source += raw[i];
        }
        sources.push_back(source);
    }
    return sources;
}

// What a file system with device number `dev` may write to: its own block
// device, and the image or device a FUSE mount of it was made from.
void AddFileSystem(dev_t dev, std::vector<Store>& out) {
    if (std::ifstream(SysfsFolder(dev) + "/dev")) AddBlock(dev, true, out, 0);
    for (const std::string& mountSource : MountSources(dev)) {
        // A FUSE mount's source is the whole image or device it serves.
        struct stat st {};
        if (!mountSource.empty() && mountSource[0] == '/' && ::stat(mountSource.c_str(), &st) == 0) AddStat(st, out, 0);
    }
}

bool AnyOverlap(const std::vector<Store>& a, const std::vector<Store>& b) {
    for (const Store& x : a)
        for (const Store& y : b)
            if (Overlap(x, y)) return true;
    return false;
}

// A source is every file it reads: all the segments of a split E01, the
// disk of a partition named "disk.img/partition=2".
bool SourceStores(const std::vector<std::string>& sourceFiles, std::vector<Store>& out) {
    for (const std::string& file : sourceFiles) AddPath(file, out, 0);
    return !out.empty();
}

}  // namespace

bool IsOnSourceVolume(const std::string& path, const std::vector<std::string>& sourceFiles) {
    std::vector<Store> source;
    if (!SourceStores(sourceFiles, source)) return false;
    std::vector<Store> target;
    // A file that is there already (a log named after the image, or the
    // device itself) is written in place.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) AddStat(st, target, 0);
    struct stat folder {};
    if (::stat(posix::NearestExistingDir(path).c_str(), &folder) == 0) AddFileSystem(folder.st_dev, target);
    return AnyOverlap(source, target);
}

namespace posix {

bool DescriptorIsOnSource(int fd, const std::vector<std::string>& sourceFiles) {
    std::vector<Store> source;
    if (!SourceStores(sourceFiles, source)) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;  // unknown: don't write
    std::vector<Store> target;
    AddStat(st, target, 0);
    AddFileSystem(st.st_dev, target);
    return AnyOverlap(source, target);
}

}  // namespace posix

}  // namespace kalvero::platform
