// Linux host services: error numbers, paths, the locale, the terminal and
// the clock.
#include "platform/PlatformHost.h"
#include "platform/posix/PlatformPosixInternal.h"

#include "core/Log.h"
#include "core/TextConv.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include <langinfo.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kalvero::platform {

// Maps an errno value to the Windows-style status codes the rest of the engine uses; 0 stays
// success, several errno values share one code (EMFILE and ENFILE, EACCES and EPERM), and any
// value not listed becomes ERROR_GEN_FAILURE_CODE.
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
// the mapped status, so a caller may drop the status and still leave a log line.
Status Failed(int error, const char* what, const std::string& path) {
    log::Error(log::Format("%s %s failed: %s (errno %d).", what, EscapeForDisplay(path).c_str(),
                           std::generic_category().message(error).c_str(), error));
    return StatusFromErrno(error);
}

// Walks up from the absolute form of `path` one component at a time until stat finds a directory;
// with only "/a" existing, "/a/b/c" gives "/a/b", then "/a".
std::string NearestExistingDir(const std::string& path) {
    std::string p = AbsolutePath(path);
    while (!p.empty()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
        std::size_t slash = p.rfind('/');
        if (slash == std::string::npos) break;
        // "/x" steps to "/", and "/" steps to "", which ends the loop and falls back to "/".
        p = slash == 0 ? (p == "/" ? "" : "/") : p.substr(0, slash);
    }
    return "/";
}

}  // namespace posix

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Normalizes by text alone, resolving no links: "/a/./b/../c//" keeps "a", skips ".", pushes "b",
// pops it for "..", pushes "c" and skips the empty parts, giving "/a/c".
std::string AbsolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        if (::getcwd(cwd.data(), cwd.size())) full = std::string(cwd.data()) + "/" + full;
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // `<=` lets the last component, which has no slash after it, be handled too.
    while (pos <= full.size()) {
        std::size_t slash = full.find('/', pos);
        if (slash == std::string::npos) slash = full.size();
        std::string part = full.substr(pos, slash - pos);
        if (part == "..") {
            // A ".." at the root has nothing to drop and is ignored.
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
    // The limit is asked of the nearest existing folder, since `dir` itself may not exist yet; 255
    // is used when none is reported.
    long n = ::pathconf(posix::NearestExistingDir(dir).c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// PATH_MAX counts the terminating NUL.
std::size_t MaxPathBytes() { return PATH_MAX - 1; }

Status FreeSpace(const std::string& path, std::uint64_t& bytes) {
    bytes = 0;
    struct statvfs fs {};
    const std::string dir = posix::NearestExistingDir(path);
    if (::statvfs(dir.c_str(), &fs) != 0) return posix::Failed(errno, "statvfs", dir);
    // f_bavail counts the blocks left to unprivileged users, in units of f_frsize.
    bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return 0;
}

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // A path with no slash is returned as it is, and "/x" gives "/".
    if (slash == std::string::npos) return path;
    return slash == 0 ? "/" : path.substr(0, slash);
}

void EnsureUtf8Locale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
    // Only LC_CTYPE is switched; when neither UTF-8 locale exists, the locale stays as the
    // environment set it.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

std::string LocalTimeNow(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[128] = "";
    // When localtime_r fails, the empty text is returned.
    if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace kalvero::platform
