// Linux implementation of the platform layer: sources, output files, paths,
// folders and who owns what is created.
#include "Platform.h"
#include "PlatformPosixInternal.h"

#include "Log.h"
#include "TextConv.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

namespace kalvero::platform {

// Maps a POSIX error number to the engine's Status. Several numbers share one code (EACCES and
// EPERM both become access denied, ENOSPC and EDQUOT both become disk full), 0 passes through as
// success, and any number not listed becomes the general failure code.
Status StatusFromErrno(int e) {
    switch (e) {
    case 0: return 0;
    case ENOENT: return ERROR_FILE_NOT_FOUND_CODE;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND_CODE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES_CODE;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED_CODE;
    case EBADF: return ERROR_INVALID_HANDLE_CODE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY_CODE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE_CODE;
    case EROFS: return ERROR_WRITE_PROTECT_CODE;
    case ENOMEDIUM: return ERROR_NOT_READY_CODE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED_CODE;
    // A device unplugged, or a FUSE mount whose process has gone.
    case ENODEV:
    case ENXIO:
    case ENOTCONN: return ERROR_DEV_NOT_EXIST_CODE;
    case EEXIST: return ERROR_FILE_EXISTS_CODE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL_CODE;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY_CODE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE_CODE;
    case EFBIG: return ERROR_FILE_TOO_LARGE_CODE;
    case EISDIR: return ERROR_DIRECTORY_CODE;
    case EIO: return ERROR_IO_DEVICE_CODE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME_CODE;
    default: return ERROR_GEN_FAILURE_CODE;
    }
}

namespace posix {

// Logs the action, the escaped path, the system's text for the error and its number, then returns
// the mapped Status. Callers return that value, so the log line and the status always come from
// the same error number.
Status Failed(int error, const char* what, const std::string& path) {
    log::Error(log::Format("%s %s failed: %s (errno %d).", what, EscapeForDisplay(path).c_str(),
                           std::generic_category().message(error).c_str(), error));
    return StatusFromErrno(error);
}

// Walks up from the absolute form of `path`, dropping the last component until stat finds a
// folder. For "/mnt/out/new/sub" where only /mnt/out exists, it tries the full path, then
// /mnt/out/new, then returns /mnt/out.
std::string NearestExistingDir(const std::string& path) {
    std::string p = AbsolutePath(path);
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
        std::size_t slash = p.rfind('/');
        if (slash == std::string::npos) break;
        // A component right under the root ("/mnt") steps to "/". The root itself becomes "" and
        // ends the loop, so the function still returns "/".
        p = slash == 0 ? (p == "/" ? "" : "/") : p.substr(0, slash);
    }
    return "/";
}

}  // namespace posix

using posix::Failed;

namespace {

// Accepts only a non-empty run of ASCII digits, with no sign and no spaces; leading zeros are
// allowed. `id` is written only on success.
bool ParseId(const char* text, std::uint32_t& id) {
    if (!text || !*text) return false;
    std::uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        // (uid_t)-1 means "no change" to chown: never an id to hand to.
        if (value >= 0xFFFFFFFFull) return false;
    }
    id = static_cast<std::uint32_t>(value);
    return true;
}

// getpwuid_r and getgrgid_r want a buffer; large groups need a large one.
template <typename Entry, typename Lookup>
bool LookUp(Lookup lookup, Entry& entry) {
    // Starts with 4 KiB and doubles the buffer on ERANGE up to 1 MiB. An ERANGE at 1 MiB returns
    // false. A lookup that succeeds with a null result means no such entry, which is also false.
    std::vector<char> buffer(4096);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 && found != nullptr;
    }
}

// `primaryGroup` is written only when the user is found.
bool UserExists(std::uint32_t uid, gid_t& primaryGroup) {
    struct passwd entry {};
    const bool found = LookUp(
        [uid](struct passwd* e, char* b, std::size_t n, struct passwd** r) { return ::getpwuid_r(uid, e, b, n, r); },
        entry);
    if (found) primaryGroup = entry.pw_gid;
    return found;
}

bool GroupExists(std::uint32_t gid) {
    struct group entry {};
    return LookUp(
        [gid](struct group* e, char* b, std::size_t n, struct group** r) { return ::getgrgid_r(gid, e, b, n, r); },
        entry);
}

// g_ownerKnown tells "not yet looked up" apart from "looked up, nobody to hand to", since g_owner
// is empty in both cases. The mutex guards both. The flag is atomic so that HandOver, called from
// any thread, logs only the first refusal.
std::mutex g_ownerMutex;
bool g_ownerKnown = false;
std::optional<Owner> g_owner;
std::atomic<bool> g_handOverFailureLogged{false};

// Gives a file or folder just created (open as `fd`) to the output owner.
// A file system without owners (FAT, exFAT) refuses or ignores this, and
// the files are still wanted: the first refusal is logged, none stops.
void HandOver(int fd, const std::string& path) {
    // Reads the owner through OutputOwner, so the first hand-over may trigger the environment
    // lookup. fchown works on the descriptor rather than the path, so the object changed is the
    // one just opened.
    const std::optional<Owner> owner = OutputOwner();
    if (!owner) return;
    if (::fchown(fd, owner->uid, owner->gid) == 0) return;
    if (!g_handOverFailureLogged.exchange(true)) {
        const std::string what = log::Format("Handing to user %u", owner->uid);
        (void)Failed(errno, what.c_str(), path);
    }
}

}  // namespace

// sudo's variables win over pkexec's. A parsable SUDO_UID that is 0 or names no user returns
// nothing and does not fall back to pkexec. For example, SUDO_UID "1000" with SUDO_GID "abc" gives
// uid 1000 with user 1000's primary group.
std::optional<Owner> InvokingUserFrom(const char* sudoUid, const char* sudoGid, const char* pkexecUid) {
    std::uint32_t uid = 0;
    gid_t primary = 0;
    if (ParseId(sudoUid, uid)) {
        if (uid == 0 || !UserExists(uid, primary)) return std::nullopt;
        std::uint32_t gid = 0;
        // The sudo group is kept when it equals the primary group or names an existing group;
        // otherwise the primary group is used.
        if (!ParseId(sudoGid, gid) || (gid != primary && !GroupExists(gid))) gid = primary;
        return Owner{uid, gid};
    }
    // An empty SUDO_UID counts as unset and falls through to PKEXEC_UID.
    if (sudoUid && *sudoUid) return std::nullopt;  // set, but not an id: trust neither
    if (ParseId(pkexecUid, uid) && uid != 0 && UserExists(uid, primary)) return Owner{uid, primary};
    return std::nullopt;
}

// Only an effective uid of 0 looks at the environment.
std::optional<Owner> InvokingUser() {
    if (::geteuid() != 0) return std::nullopt;
    return InvokingUserFrom(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"), std::getenv("PKEXEC_UID"));
}

// Marks the owner as known, so OutputOwner never replaces it with the environment's. It also
// re-arms the logged-once flag, so a refusal for the new owner is logged again.
void SetOutputOwner(std::optional<Owner> owner) {
    std::lock_guard lock(g_ownerMutex);
    g_owner = owner;
    g_ownerKnown = true;
    g_handOverFailureLogged = false;
}

// Resolves the owner lazily on the first call, under the lock, and logs it once. Later calls
// return the cached value.
std::optional<Owner> OutputOwner() {
    std::lock_guard lock(g_ownerMutex);
    if (!g_ownerKnown) {
        g_owner = InvokingUser();
        g_ownerKnown = true;
        if (g_owner)
            log::Message(log::Format("Run for user %u: what is created belongs to that user.", g_owner->uid));
    }
    return g_owner;
}

namespace {

// A source that keeps failing would log every read of the walk; the first
// few say what is wrong.
constexpr int kLoggedReadErrors = 10;

// Owns the descriptor and closes it when destroyed. Reads are positioned, so several threads can
// share one source.
class PosixSource : public VolumeSource {
public:
    PosixSource(int fd, std::uint64_t size, std::uint32_t sectorSize, std::string identity, std::string path)
        : m_fd(fd), m_size(size), m_sectorSize(sectorSize), m_identity(std::move(identity)), m_path(std::move(path)) {}
    ~PosixSource() override { ::close(m_fd); }
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        // An offset beyond off_t's range would turn negative when cast, so it is reported as the
        // end of the source instead.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return ERROR_HANDLE_EOF_CODE;
        for (;;) {
            // A read interrupted by a signal is retried. A short read, or a read of 0 bytes, is
            // returned as success for ReadExactly to judge.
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
    // Relies on the "block:" prefix that OpenVolume gives devices. RereadIsCheap is therefore
    // false only for block devices.
    bool IsBlockDevice() const { return m_identity.rfind("block:", 0) == 0; }
    bool RereadIsCheap() const override { return !IsBlockDevice(); }

private:
    Status ReadFailed(int error, std::uint64_t offset) {
        // fetch_add counts each failure once, even across threads. Failures 1 to 10 are logged,
        // and the tenth also says that later ones are not. Every failure still returns its mapped
        // status.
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

constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 as FILETIME
constexpr std::uint64_t kTicksPerSecond = 10000000;

// FILETIME ticks as a time for futimens; 0 leaves the time as it is.
struct timespec FromFileTime(std::uint64_t ticks) {
    // tv_nsec must stay in [0, 1e9), so a time before the Unix epoch rounds the seconds down. For
    // example, kUnixEpochTicks − 5 gives before = 5 and rest = 5, so tv_sec = −1 and tv_nsec =
    // 999,999,500. kUnixEpochTicks + 15,000,000 gives tv_sec 1 and tv_nsec 500,000,000.
    struct timespec ts {};
    if (ticks == 0) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    if (ticks >= kUnixEpochTicks) {
        const std::uint64_t since = ticks - kUnixEpochTicks;
        ts.tv_sec = static_cast<time_t>(since / kTicksPerSecond);
        ts.tv_nsec = static_cast<long>(since % kTicksPerSecond * 100);
    } else {
        // Before 1970: whole seconds back, then forward by the rest.
        const std::uint64_t before = kUnixEpochTicks - ticks;
        const std::uint64_t rest = before % kTicksPerSecond;
        ts.tv_sec = -static_cast<time_t>(before / kTicksPerSecond + (rest ? 1 : 0));
        ts.tv_nsec = static_cast<long>(rest ? (kTicksPerSecond - rest) * 100 : 0);
    }
    return ts;
}

// Close sets the descriptor to −1, so the destructor closes only a file that was never closed.
class PosixOutputFile : public OutputFile {
public:
    PosixOutputFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~PosixOutputFile() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Loops over partial writes and retries on EINTR. A write of 0 bytes is treated as a full
    // disk, so the loop cannot spin.
    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return Failed(errno, "Writing", m_path);
            }
            if (n == 0) return ERROR_DISK_FULL_CODE;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }
    Status SetSize(std::uint64_t size) override {
        if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return Failed(EFBIG, "Setting the size of", m_path);
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) return Failed(errno, "Setting the size of", m_path);
        return 0;
    }
    Status SetTimes(std::uint64_t, std::uint64_t modificationTime, std::uint64_t accessTime) override {
        // The creation time is ignored; with neither of the other two times set, futimens is not
        // called at all.
        if (modificationTime == 0 && accessTime == 0) return 0;
        // futimens takes the access time first, then the modification time.
        const struct timespec times[2] = {FromFileTime(accessTime), FromFileTime(modificationTime)};
        if (::futimens(m_fd, times) != 0) return Failed(errno, "Setting the times of", m_path);
        return 0;
    }
    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    Status Close() override {
        if (m_fd < 0) return 0;
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0 ? 0 : Failed(errno, "Closing", m_path);
    }

private:
    int m_fd;
    std::string m_path;
};

}  // namespace

// Accepts only block devices and regular files. A folder yields ERROR_DIRECTORY and anything else
// yields ERROR_INVALID_PARAMETER; the descriptor is closed on every failure path.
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
    // A device's identity is its major:minor pair, and a file's is its device and inode. Two paths
    // to the same object therefore give the same identity.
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

// Ownership is handed over before the file is returned, so the caller's first write already goes
// to a file owned by the output owner.
std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error) {
    // O_EXCL never opens anything that exists, links included. The file
    // holds whatever was on the disk: its owner alone may read it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = Failed(errno, "Creating", path);
        return nullptr;
    }
    HandOver(fd, path);
    error = 0;
    return std::make_unique<PosixOutputFile>(fd, path);
}

// Works only between a PosixSource and a PosixOutputFile. Other kinds, such as the in-memory ones,
// get ERROR_NOT_SUPPORTED at once, so the caller falls back to reading and writing.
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
        // Each call moves at most 1 GiB; the loop repeats until `length` bytes are copied.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, 1u << 30));
        ssize_t n;
        if (!useSendfile) {
            loff_t inOff = static_cast<loff_t>(sourceOffset + copied);
            loff_t outOff = static_cast<loff_t>(outputOffset + copied);
            // Offsets go in by pointer, so neither descriptor's file position is used or moved by
            // copy_file_range.
            n = ::copy_file_range(in->Descriptor(), &inOff, out->Descriptor(), &outOff, chunk, 0);
            // The switch to sendfile happens only when the very first call fails with one of these
            // errors. After any bytes have arrived, a failure is a real error.
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                         errno == EBADF)) {
                useSendfile = true;
                continue;
            }
        } else {
            // sendfile writes at the output's file position, so that position is set before every
            // call.
            if (::lseek(out->Descriptor(), static_cast<off_t>(outputOffset + copied), SEEK_SET) < 0)
                return copied == 0 ? ERROR_NOT_SUPPORTED_CODE : Failed(errno, "Seeking in", out->Path());
            off_t inOff = static_cast<off_t>(sourceOffset + copied);
            n = ::sendfile(out->Descriptor(), in->Descriptor(), &inOff, chunk);
            if (n < 0 && copied == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                return ERROR_NOT_SUPPORTED_CODE;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(errno, "Copying from the source into", out->Path());
        }
        // The source ended before `length` bytes were copied.
        if (n == 0) return ERROR_HANDLE_EOF_CODE;
        copied += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// The buffer's own mapping is released before it takes over `other`'s. The self-check keeps
// self-assignment from unmapping the buffer.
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

// Unmaps with the stored size, which is the rounded length actually mapped.
void LargeBuffer::reset() {
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

// For example, 1 MiB (half a huge page) maps 2 MiB, 3 MiB maps 4 MiB, and 100 KiB stays 100 KiB.
// The upper bound keeps the rounding from overflowing. size() then reports the rounded length.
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

// Uses the page size, or 4096 when sysconf gives none.
std::uint32_t AllocationGranularity() {
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint32_t>(page) : 4096;
}

// stat follows links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link still counts as existing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// For "/a/b" with /a existing, "a" gets EEXIST and is opened with O_PATH. Then "b" is made, opened
// without following links, and handed over. The root alone runs no step and succeeds. Only the
// current folder's descriptor is kept open between steps.
Status MakeDirectories(const std::string& path) {
    const std::string abs = AbsolutePath(path);
    // Folder by folder through descriptors, so a folder made here is the
    // one handed over even if the path is changed meanwhile. Existing
    // folders are passed through (O_PATH needs only the right to search
    // them, as a path would) and keep their links; a folder just made is
    // opened without following a link, or someone's swap is refused.
    int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Failed(errno, "Opening folder", "/");
    Status rc = 0;
    std::size_t pos = 1;
    while (pos < abs.size()) {
        std::size_t slash = abs.find('/', pos);
        if (slash == std::string::npos) slash = abs.size();
        const std::string name = abs.substr(pos, slash - pos);
        const std::string sofar = abs.substr(0, slash);
        const bool made = ::mkdirat(dir, name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            rc = Failed(errno, "Creating folder", sofar);
            break;
        }
        const int next = ::openat(dir, name.c_str(),
                                  made ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            // A last component that exists but is not a folder returns ERROR_DIRECTORY without a
            // log line. The same failure on an earlier component is logged.
            rc = e == ENOTDIR && slash == abs.size() ? ERROR_DIRECTORY_CODE : Failed(e, "Opening folder", sofar);
            break;
        }
        if (made) HandOver(next, sofar);
        ::close(dir);
        dir = next;
        pos = slash + 1;
    }
    ::close(dir);
    return rc;
}

// EINVAL or ENOSYS means the flag itself is not supported; any other error is reported as is.
Status RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS) return Failed(e, "Renaming", from);
    // A file system that can't promise it (some FUSE ones): look, then rename.
    if (PathExists(to)) return ERROR_FILE_EXISTS_CODE;
    if (::rename(from.c_str(), to.c_str()) != 0) return Failed(errno, "Renaming", from);
    return 0;
}

Status RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return Failed(errno, "Removing", path);
    return 0;
}

// The exclusive create first tells whether this call made the file. Only then is the file handed
// over, or removed if it is refused. An existing file is reopened without O_CREAT.
std::FILE* OpenLogFile(const std::string& path, const std::string& sourcePath, Status& error) {
    bool created = true;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) {
        error = Failed(errno, "Opening the log file", path);
        return nullptr;
    }
    // The path was checked before; this is the file actually opened.
    if (!sourcePath.empty() && posix::DescriptorIsOnSource(fd, sourcePath)) {
        // Removes only a file this call created, never one that was already there.
        if (created) ::unlink(path.c_str());
        ::close(fd);
        error = ERROR_ACCESS_DENIED_CODE;
        return nullptr;
    }
    if (created) HandOver(fd, path);
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        error = Failed(errno, "Opening the log file", path);
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return file;
}

// Resolution is lexical: ".." at the root is dropped, and empty parts from "//" are skipped. With
// cwd "/home", "a/./b/../c" becomes "/home/a/c".
std::string AbsolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        if (::getcwd(cwd.data(), cwd.size())) full = std::string(cwd.data()) + "/" + full;
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // `<=` lets the last component, after the final slash, be processed too.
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
    // The folder may not exist yet, so the limit is asked of its nearest existing ancestor. 255 is
    // used when pathconf gives no limit.
    long n = ::pathconf(posix::NearestExistingDir(dir).c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// PATH_MAX counts the terminating NUL byte.
std::size_t MaxPathBytes() { return PATH_MAX - 1; }

// The environment's locale is taken first. When its codeset is not UTF-8, only LC_CTYPE is
// switched, trying C.UTF-8 and then en_US.UTF-8. If both fail, the locale is left as the
// environment set it.
void EnsureUtf8Locale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace kalvero::platform
