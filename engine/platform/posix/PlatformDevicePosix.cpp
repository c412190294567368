// Linux sources: block devices and image files, opened read-only and read
// with pread (image files also mapped, see PlatformMappedPosix.cpp); the MFT
// image's memory.
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "platform/posix/PlatformPosixInternal.h"

#include "core/Log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace kalvero::platform {

using posix::Failed;

namespace {

// A source that keeps failing would log every read of the walk; the first
// few say what is wrong.
constexpr int kLoggedReadErrors = 10;

class PosixSource : public VolumeSource {
public:
    PosixSource(int fd, std::uint64_t size, std::uint32_t sectorSize, std::string identity, std::string path)
        : m_fd(fd), m_size(size), m_sectorSize(sectorSize), m_identity(std::move(identity)), m_path(std::move(path)) {}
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
            if (errno != EINTR) return ReadFailed(errno, offset);
        }
    }
    std::uint64_t Size() const override { return m_size; }
    std::uint32_t SectorSize() const override { return m_sectorSize; }
    std::string Identity() const override { return m_identity; }
    int Descriptor() const { return m_fd; }
    bool IsBlockDevice() const { return m_identity.rfind("block:", 0) == 0; }
    bool RereadIsCheap() const override { return !IsBlockDevice(); }
    // Only image files: a device's MFT is read once into memory, since a
    // failing disk is not to be asked again and again.
    std::unique_ptr<MappedRegion> Map(std::span<const SourcePiece> pieces) override {
        if (IsBlockDevice()) return nullptr;
        for (const SourcePiece& piece : pieces)
            if (piece.offset > m_size || piece.length > m_size - piece.offset) return nullptr;
        return posix::MapPieces(m_fd, pieces);
    }

private:
    Status ReadFailed(int error, std::uint64_t offset) {
        const int count = m_readErrors.fetch_add(1) + 1;
        if (count > kLoggedReadErrors) return StatusFromErrno(error);
        const std::string what = log::Format("Reading at byte %llu of", static_cast<unsigned long long>(offset));
        Status rc = Failed(error, what.c_str(), m_path);
        if (count == kLoggedReadErrors) log::Error("Further read errors of the source are not logged one by one.");
        return rc;
    }

    int m_fd;
    std::uint64_t m_size;
    std::uint32_t m_sectorSize;
    std::string m_identity;
    std::string m_path;
    std::atomic<int> m_readErrors{0};
};

}  // namespace

namespace posix {

int SourceDescriptor(VolumeSource& source) {
    const auto* posixSource = dynamic_cast<const PosixSource*>(&source);
    return posixSource ? posixSource->Descriptor() : -1;
}

}  // namespace posix

std::unique_ptr<VolumeSource> OpenVolume(const std::string& path, Status& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Failed(errno, "Opening the source", path);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = Failed(errno, "Looking at the source", path);
        ::close(fd);
        return nullptr;
    }
    std::uint64_t size = 0;
    std::uint32_t sectorSize = 512;
    char identity[96];
    if (S_ISBLK(st.st_mode)) {
        unsigned long long bytes = 0;
        // Without its size a device still reads; without its sector size
        // the common 512 is assumed. Either way the log says why.
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
        else (void)Failed(errno, "Asking the size of", path);
        int ss = 0;
        if (::ioctl(fd, BLKSSZGET, &ss) == 0 && ss > 0) sectorSize = static_cast<std::uint32_t>(ss);
        else (void)Failed(errno, "Asking the sector size of", path);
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
    return std::make_unique<PosixSource>(fd, size, sectorSize, identity, path);
}

bool CanOpenForReading(const std::string& path) {
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool usable = ::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode));
    ::close(fd);
    return usable;
}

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

}  // namespace kalvero::platform
