// Linux outputs: files created exclusively and never through a link,
// folders made one by one through descriptors, the log file, and the hand
// over of all of them to the user a sudo or pkexec run works for.
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "platform/posix/PlatformPosixInternal.h"

#include "core/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kalvero::platform {

using posix::Failed;

namespace {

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

std::mutex g_ownerMutex;
bool g_ownerKnown = false;
std::optional<Owner> g_owner;
std::atomic<bool> g_handOverFailureLogged{false};

// Gives a file or folder just created (open as `fd`) to the output owner.
// A file system without owners (FAT, exFAT) refuses or ignores this, and
// the files are still wanted: the first refusal is logged, none stops.
void HandOver(int fd, const std::string& path) {
    const std::optional<Owner> owner = OutputOwner();
    if (!owner) return;
    if (::fchown(fd, owner->uid, owner->gid) == 0) return;
    if (!g_handOverFailureLogged.exchange(true)) {
        const std::string what = log::Format("Handing to user %u", owner->uid);
        (void)Failed(errno, what.c_str(), path);
    }
}

}  // namespace

std::optional<Owner> InvokingUserFrom(const char* sudoUid, const char* sudoGid, const char* pkexecUid) {
    std::uint32_t uid = 0;
    gid_t primary = 0;
    if (ParseId(sudoUid, uid)) {
        if (uid == 0 || !UserExists(uid, primary)) return std::nullopt;
        std::uint32_t gid = 0;
        if (!ParseId(sudoGid, gid) || (gid != primary && !GroupExists(gid))) gid = primary;
        return Owner{uid, gid};
    }
    if (sudoUid && *sudoUid) return std::nullopt;  // set, but not an id: trust neither
    if (ParseId(pkexecUid, uid) && uid != 0 && UserExists(uid, primary)) return Owner{uid, primary};
    return std::nullopt;
}

std::optional<std::string> HomeFolderOf(std::uint32_t uid) {
    // pw_dir lies in the lookup's buffer: copied before the buffer goes.
    std::string home;
    struct passwd entry {};
    const bool found = LookUp(
        [uid, &home](struct passwd* e, char* b, std::size_t n, struct passwd** r) {
            const int rc = ::getpwuid_r(uid, e, b, n, r);
            if (rc == 0 && *r && e->pw_dir) home = e->pw_dir;
            return rc;
        },
        entry);
    if (!found || home.empty()) return std::nullopt;
    return home;
}

std::optional<Owner> InvokingUser() {
    if (::geteuid() != 0) return std::nullopt;
    return InvokingUserFrom(std::getenv("SUDO_UID"), std::getenv("SUDO_GID"), std::getenv("PKEXEC_UID"));
}

void SetOutputOwner(std::optional<Owner> owner) {
    std::lock_guard lock(g_ownerMutex);
    g_owner = owner;
    g_ownerKnown = true;
    g_handOverFailureLogged = false;
}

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

constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;  // 1970-01-01 as FILETIME
constexpr std::uint64_t kTicksPerSecond = 10000000;

// FILETIME ticks as a time for futimens; 0 leaves the time as it is.
struct timespec FromFileTime(std::uint64_t ticks) {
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

class PosixOutputFile : public OutputFile {
public:
    PosixOutputFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~PosixOutputFile() override {
        if (m_fd >= 0) ::close(m_fd);
    }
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
        if (modificationTime == 0 && accessTime == 0) return 0;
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

// The folders MakeFoldersInside entered while an EnteredFoldersScope lives
// on this thread (a run's files are all written on the thread that made
// their folders), by device and inode.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};
struct EnteredFolders {
    int scopes = 0;
    std::map<std::string, FolderIdentity, std::less<>> folders;
};
thread_local EnteredFolders t_entered;

// One spelling of a folder's path: no repeated or trailing separators.
std::string FolderKey(std::string_view path) {
    std::string key;
    for (char c : path)
        if (c != '/' || key.empty() || key.back() != '/') key += c;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

void RememberEntered(const std::string& path, int dir) {
    struct stat st {};
    if (t_entered.scopes > 0 && ::fstat(dir, &st) == 0) t_entered.folders[FolderKey(path)] = {st.st_dev, st.st_ino};
}

// A path for the *at calls: a descriptor of the folder it lies in and its
// name there when that folder was entered in this scope (checked to be
// still the folder that was entered: a path resolved anew could lead
// through a link swapped in since), else the path as it stands.
class AtPath {
public:
    AtPath() = default;
    AtPath(const AtPath&) = delete;
    AtPath& operator=(const AtPath&) = delete;
    ~AtPath() {
        if (m_dir >= 0) ::close(m_dir);
    }

    Status Open(const std::string& path) {
        m_name = path;
        const std::size_t slash = path.rfind('/');
        if (t_entered.folders.empty() || slash == std::string::npos) return 0;
        const std::string folder = path.substr(0, slash);
        const auto entered = t_entered.folders.find(FolderKey(folder));
        if (entered == t_entered.folders.end()) return 0;
        const int dir = ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return Failed(errno, "Opening folder", folder);
        struct stat st {};
        if (::fstat(dir, &st) != 0 || st.st_dev != entered->second.device || st.st_ino != entered->second.inode) {
            ::close(dir);
            log::Error(log::Format("The folder %s is no longer the one that was checked: nothing is written there.",
                                   folder.c_str()));
            return ERROR_STOPPED_ON_SYMLINK_CODE;
        }
        m_dir = dir;
        m_name = path.substr(slash + 1);
        return 0;
    }
    int Dir() const { return m_dir >= 0 ? m_dir : AT_FDCWD; }
    const char* Name() const { return m_name.c_str(); }

private:
    int m_dir = -1;
    std::string m_name;
};

}  // namespace

EnteredFoldersScope::EnteredFoldersScope() { ++t_entered.scopes; }

EnteredFoldersScope::~EnteredFoldersScope() {
    if (--t_entered.scopes == 0) t_entered.folders.clear();
}

std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error) {
    AtPath at;
    if (Status rc = at.Open(path); rc != 0) {
        error = rc;
        return nullptr;
    }
    // O_EXCL never opens anything that exists, links included. The file
    // holds whatever was on the disk: its owner alone may read it.
    int fd = ::openat(at.Dir(), at.Name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = Failed(errno, "Creating", path);
        return nullptr;
    }
    HandOver(fd, path);
    error = 0;
    return std::make_unique<PosixOutputFile>(fd, path);
}

Status CopyRange(VolumeSource& source, std::uint64_t sourceOffset, OutputFile& output, std::uint64_t outputOffset,
                 std::uint64_t length, std::uint64_t& copied) {
    copied = 0;
    const int in = posix::SourceDescriptor(source);
    auto* out = dynamic_cast<PosixOutputFile*>(&output);
    if (in < 0 || !out) return ERROR_NOT_SUPPORTED_CODE;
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
            n = ::copy_file_range(in, &inOff, out->Descriptor(), &outOff, chunk, 0);
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                         errno == EBADF)) {
                useSendfile = true;
                continue;
            }
        } else {
            if (::lseek(out->Descriptor(), static_cast<off_t>(outputOffset + copied), SEEK_SET) < 0)
                return copied == 0 ? ERROR_NOT_SUPPORTED_CODE : Failed(errno, "Seeking in", out->Path());
            off_t inOff = static_cast<off_t>(sourceOffset + copied);
            n = ::sendfile(out->Descriptor(), in, &inOff, chunk);
            if (n < 0 && copied == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                return ERROR_NOT_SUPPORTED_CODE;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failed(errno, "Copying from the source into", out->Path());
        }
        if (n == 0) return ERROR_HANDLE_EOF_CODE;
        copied += static_cast<std::uint64_t>(n);
    }
    return 0;
}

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

Status MakeFoldersInside(const std::string& base, const std::string& below,
                         const std::vector<std::string>& sourceFiles, std::string& refused) {
    refused.clear();
    // The destination was chosen (and checked) by its path: opened as it
    // stands, links and all. Below it nothing is followed.
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Failed(errno, "Opening folder", base);
    struct stat top {};
    if (::fstat(dir, &top) != 0) {
        const int e = errno;
        ::close(dir);
        return Failed(e, "Opening folder", base);
    }
    std::string sofar = base;
    while (sofar.size() > 1 && sofar.back() == '/') sofar.pop_back();
    Status rc = 0;
    std::size_t pos = 0;
    while (rc == 0 && pos < below.size()) {
        std::size_t slash = below.find('/', pos);
        if (slash == std::string::npos) slash = below.size();
        const std::string name = below.substr(pos, slash - pos);
        pos = slash + 1;
        if (name.empty()) continue;
        sofar += '/' + name;
        const bool made = ::mkdirat(dir, name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            rc = Failed(errno, "Creating folder", sofar);
            break;
        }
        const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            struct stat st {};
            if (e == ELOOP || (e == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISLNK(st.st_mode)))
                rc = ERROR_STOPPED_ON_SYMLINK_CODE;
            else
                rc = e == ENOTDIR ? ERROR_DIRECTORY_CODE : Failed(e, "Opening folder", sofar);
            refused = sofar;
            break;
        }
        ::close(dir);
        dir = next;
        if (made) HandOver(dir, sofar);
        struct stat st {};
        // Another file system mounted inside the destination (the source's
        // own mount among them) is not the destination that was checked.
        if (::fstat(dir, &st) != 0 || st.st_dev != top.st_dev) {
            rc = ERROR_NOT_SAME_DEVICE_CODE;
        } else if (posix::DescriptorIsOnSource(dir, sourceFiles)) {
            rc = ERROR_ACCESS_DENIED_CODE;
        }
        if (rc != 0) refused = sofar;
    }
    if (rc == 0) RememberEntered(sofar, dir);
    ::close(dir);
    return rc;
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
    AtPath a, b;
    if (Status rc = a.Open(from); rc != 0) return rc;
    if (Status rc = b.Open(to); rc != 0) return rc;
    if (::renameat2(a.Dir(), a.Name(), b.Dir(), b.Name(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS) return Failed(e, "Renaming", from);
    // A file system that can't promise it (some FUSE ones): look, then rename.
    struct stat st {};
    if (::fstatat(b.Dir(), b.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_FILE_EXISTS_CODE;
    if (::renameat(a.Dir(), a.Name(), b.Dir(), b.Name()) != 0) return Failed(errno, "Renaming", from);
    return 0;
}

Status RemoveFile(const std::string& path) {
    AtPath at;
    if (Status rc = at.Open(path); rc != 0) return rc;
    if (::unlinkat(at.Dir(), at.Name(), 0) != 0) return Failed(errno, "Removing", path);
    return 0;
}

std::FILE* OpenLogFile(const std::string& path, const std::vector<std::string>& sourceFiles, Status& error) {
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
    if (!sourceFiles.empty() && posix::DescriptorIsOnSource(fd, sourceFiles)) {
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

}  // namespace kalvero::platform
