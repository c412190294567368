// Linux implementation of the platform layer: sources, output files, paths.
#include "Platform.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace kalvero::platform {

namespace {

Status FromErrno(int e) {
    switch (e) {
    case 0: return 0;
    case ENOENT: return ERROR_FILE_NOT_FOUND_CODE;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND_CODE;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED_CODE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY_CODE;
    case EROFS: return ERROR_WRITE_PROTECT_CODE;
    case EEXIST: return ERROR_FILE_EXISTS_CODE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL_CODE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE_CODE;
    case EISDIR: return ERROR_DIRECTORY_CODE;
    case EIO: return ERROR_IO_DEVICE_CODE;
    default: return static_cast<Status>(e);
    }
}

class PosixSource : public VolumeSource {
public:
    PosixSource(int fd, std::uint64_t size, std::uint32_t sectorSize, std::string identity)
        : m_fd(fd), m_size(size), m_sectorSize(sectorSize), m_identity(std::move(identity)) {}
    ~PosixSource() override { ::close(m_fd); }
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ERROR_HANDLE_EOF_CODE;
        for (;;) {
            ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return 0;
            }
            if (errno != EINTR) return FromErrno(errno);
        }
    }
    std::uint64_t Size() const override { return m_size; }
    std::uint32_t SectorSize() const override { return m_sectorSize; }
    std::string Identity() const override { return m_identity; }
    int Descriptor() const { return m_fd; }
    bool IsBlockDevice() const { return m_identity.rfind("block:", 0) == 0; }
    bool RereadIsCheap() const override { return !IsBlockDevice(); }

private:
    int m_fd;
    std::uint64_t m_size;
    std::uint32_t m_sectorSize;
    std::string m_identity;
};

class PosixOutputFile : public OutputFile {
public:
    explicit PosixOutputFile(int fd) : m_fd(fd) {}
    ~PosixOutputFile() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return FromErrno(errno);
            }
            if (n == 0) return ERROR_DISK_FULL_CODE;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }
    Status SetSize(std::uint64_t size) override {
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) return FromErrno(errno);
        return 0;
    }
    int Descriptor() const { return m_fd; }
    Status Close() override {
        if (m_fd < 0) return 0;
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : FromErrno(errno);
    }

private:
    int m_fd;
};

std::string NearestExistingDir(const std::string& path) {
    std::string p = AbsolutePath(path);
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
        std::size_t slash = p.rfind('/');
        if (slash == std::string::npos) break;
        p = slash == 0 ? (p == "/" ? "" : "/") : p.substr(0, slash);
    }
    return "/";
}

}  // namespace

std::unique_ptr<VolumeSource> OpenVolume(const std::string& path, Status& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = FromErrno(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = FromErrno(errno);
        ::close(fd);
        return nullptr;
    }
    std::uint64_t size = 0;
    std::uint32_t sectorSize = 512;
    char identity[96];
    if (S_ISBLK(st.st_mode)) {
        unsigned long long bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
        int ss = 0;
        if (::ioctl(fd, BLKSSZGET, &ss) == 0 && ss > 0) sectorSize = static_cast<std::uint32_t>(ss);
        std::snprintf(identity, sizeof identity, "block:%u:%u", major(st.st_rdev), minor(st.st_rdev));
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        std::snprintf(identity, sizeof identity, "file:%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
    } else {
        ::close(fd);
        error = S_ISDIR(st.st_mode) ? ERROR_DIRECTORY_CODE : ERROR_INVALID_PARAMETER_CODE;
        return nullptr;
    }
    error = 0;
    return std::make_unique<PosixSource>(fd, size, sectorSize, identity);
}

std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error) {
    // O_EXCL never opens anything that exists, links included.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        error = FromErrno(errno);
        return nullptr;
    }
    error = 0;
    return std::make_unique<PosixOutputFile>(fd);
}

Status CopyRange(VolumeSource& source, std::uint64_t sourceOffset, OutputFile& output, std::uint64_t outputOffset,
                 std::uint64_t length, std::uint64_t& copied) {
    copied = 0;
    auto* in = dynamic_cast<PosixSource*>(&source);
    auto* out = dynamic_cast<PosixOutputFile*>(&output);
    if (!in || !out) return ERROR_NOT_SUPPORTED_CODE;
    // copy_file_range works between files, even of two file systems; a block
    // device as the source goes through sendfile. Either way the bytes stay
    // in the kernel.
    bool useSendfile = false;
    while (copied < length) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, 1u << 30));
        ssize_t n;
        if (!useSendfile) {
            loff_t inOff = static_cast<loff_t>(sourceOffset + copied);
            loff_t outOff = static_cast<loff_t>(outputOffset + copied);
            n = ::copy_file_range(in->Descriptor(), &inOff, out->Descriptor(), &outOff, chunk, 0);
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                         errno == EBADF)) {
                useSendfile = true;
                continue;
            }
        } else {
            if (::lseek(out->Descriptor(), static_cast<off_t>(outputOffset + copied), SEEK_SET) < 0)
                return copied == 0 ? ERROR_NOT_SUPPORTED_CODE : FromErrno(errno);
            off_t inOff = static_cast<off_t>(sourceOffset + copied);
            n = ::sendfile(out->Descriptor(), in->Descriptor(), &inOff, chunk);
            if (n < 0 && copied == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                return ERROR_NOT_SUPPORTED_CODE;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        if (n == 0) return ERROR_HANDLE_EOF_CODE;
        copied += static_cast<std::uint64_t>(n);
    }
    return 0;
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        reset();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

LargeBuffer::~LargeBuffer() { reset(); }

void LargeBuffer::reset() {
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

LargeBuffer AllocateLargeBuffer(std::size_t size) {
    if (size == 0) return {};
    // Anonymous pages are zero; huge ones fault in 512 times less often. The
    // system starts a mapping on a huge-page boundary only when its length is
    // a whole number of them, and pages past `size` are never touched, so
    // the mapping is rounded up.
    constexpr std::size_t kHugePage = 2 * 1024 * 1024;
    const std::size_t mapped = size >= kHugePage / 2 && size <= SIZE_MAX - kHugePage
                                   ? (size + kHugePage - 1) / kHugePage * kHugePage
                                   : size;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    ::madvise(p, mapped, MADV_HUGEPAGE);
    return LargeBuffer(static_cast<std::uint8_t*>(p), mapped);
}

std::uint32_t AllocationGranularity() {
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint32_t>(page) : 4096;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Status MakeDirectories(const std::string& path) {
    std::string abs = AbsolutePath(path);
    std::size_t pos = 1;
    while (pos <= abs.size()) {
        std::size_t slash = abs.find('/', pos);
        if (slash == std::string::npos) slash = abs.size();
        std::string part = abs.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return FromErrno(errno);
        pos = slash + 1;
    }
    return IsDirectory(abs) ? 0 : ERROR_DIRECTORY_CODE;
}

std::string AbsolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        if (::getcwd(cwd.data(), cwd.size())) full = std::string(cwd.data()) + "/" + full;
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= full.size()) {
        std::size_t slash = full.find('/', pos);
        if (slash == std::string::npos) slash = full.size();
        std::string part = full.substr(pos, slash - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

std::size_t MaxNameBytes(const std::string& dir) {
    long n = ::pathconf(NearestExistingDir(dir).c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

std::size_t MaxPathBytes() { return PATH_MAX - 1; }

namespace {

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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The image file behind a loop device, if `dev` is one.
bool LoopBackingIs(dev_t dev, const struct stat& image) {
    char sysPath[128];
    std::snprintf(sysPath, sizeof sysPath, "/sys/dev/block/%u:%u/loop/backing_file", major(dev), minor(dev));
    std::ifstream in(sysPath);
    std::string backing;
    if (!in || !std::getline(in, backing) || backing.empty()) return false;
    struct stat back {};
    return ::stat(backing.c_str(), &back) == 0 && SameFile(back, image);
}

}  // namespace

bool IsOnSourceVolume(const std::string& path, const std::string& sourcePath) {
    struct stat dest {}, src {};
    if (::stat(NearestExistingDir(path).c_str(), &dest) != 0 || ::stat(sourcePath.c_str(), &src) != 0) return false;
    const bool block = S_ISBLK(src.st_mode);
    if (!block && !S_ISREG(src.st_mode)) return false;
    // The destination's own device: the source device itself, or a loop
    // device over the source image.
    if (block ? dest.st_dev == src.st_rdev : LoopBackingIs(dest.st_dev, src)) return true;
    // A FUSE mount (ntfs-3g) of the source, directly or through a loop device.
    for (const std::string& mountSource : MountSources(dest.st_dev)) {
        struct stat m {};
        if (::stat(mountSource.c_str(), &m) != 0) continue;
        if (block && S_ISBLK(m.st_mode) && m.st_rdev == src.st_rdev) return true;
        if (!block && S_ISREG(m.st_mode) && SameFile(m, src)) return true;
        if (!block && S_ISBLK(m.st_mode) && LoopBackingIs(m.st_rdev, src)) return true;
    }
    return false;
}

void EnsureUtf8Locale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace kalvero::platform
