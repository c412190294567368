// Windows host services: error codes, UTF-8 and UTF-16, paths, the locale,
// the console and the clock.
#include "platform/PlatformHost.h"
#include "platform/win32/PlatformWin32Internal.h"

#include "core/Log.h"
#include "core/TextConv.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <io.h>

namespace kalvero::platform {

Status StatusFromSystemError(std::uint32_t error) {
    switch (error) {
    case ERROR_ALREADY_EXISTS: return ERROR_FILE_EXISTS_CODE;
    case ERROR_HANDLE_DISK_FULL: return ERROR_DISK_FULL_CODE;
    // A device unplugged: the engine knows it by one code.
    case ERROR_DEVICE_NOT_CONNECTED: return ERROR_DEV_NOT_EXIST_CODE;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ERROR_BUSY_CODE;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT: return ERROR_IO_DEVICE_CODE;
    default: return error;
    }
}

namespace win32 {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

namespace {

std::wstring FullPath(const std::wstring& path) {
    if (path.empty()) return path;
    // Already in the form that is never rewritten.
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring out(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return out;
}

// Paths this long no longer fit the old limit (a folder may take 248).
constexpr std::size_t kShortPathLimit = 240;

}  // namespace

std::wstring SystemPath(const std::string& utf8) {
    std::wstring full = FullPath(Wide(utf8));
    if (full.size() < kShortPathLimit || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

Status Failed(DWORD error, const char* what, const std::string& path) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                     reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n && text ? Narrow(std::wstring(text, n)) : StatusText(error);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    log::Error(log::Format("%s %s failed: %s (error %lu).", what, EscapeForDisplay(path).c_str(), message.c_str(),
                           static_cast<unsigned long>(error)));
    return StatusFromSystemError(error);
}

std::optional<std::wstring> DriveDevicePath(const std::string& path) {
    std::string p = path;
    if (p.rfind("\\\\.\\", 0) == 0) p = p.substr(4);
    const bool letter = p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
    if (!letter) return std::nullopt;
    if (p.size() > 3 || (p.size() == 3 && p[2] != '\\' && p[2] != '/')) return std::nullopt;
    std::wstring device = L"\\\\.\\";
    device += static_cast<wchar_t>(p[0] >= 'a' ? p[0] - 'a' + 'A' : p[0]);
    device += L':';
    return device;
}

}  // namespace win32

std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) return path;
    // A drive's root is its own folder: C:\x is in C:\ .
    if (slash == 2 && path[1] == ':') return path.substr(0, 3);
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool PathExists(const std::string& path) {
    // The attributes of a link itself: a link that leads nowhere is there too.
    return ::GetFileAttributesW(win32::SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
    // The attributes of what a link leads to: opened with backup semantics,
    // the only way CreateFileW opens a folder.
    const HANDLE h = ::CreateFileW(win32::SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string AbsolutePath(const std::string& path) {
    std::wstring full = win32::SystemPath(path.empty() ? std::string(".") : path);
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) full = L"\\\\" + full.substr(8);
    else if (full.rfind(L"\\\\?\\", 0) == 0 && full.size() > 6 && full[5] == L':') full = full.substr(4);
    // No trailing separator, except on a drive's root (C:\).
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return win32::Narrow(full);
}

// NTFS, FAT and exFAT all take 255 UTF-16 units in a name; 255 bytes of
// UTF-8 never need more.
std::size_t MaxNameBytes(const std::string&) { return 255; }

// The \\?\ form takes about 32767 UTF-16 units, and a UTF-8 byte count is
// never smaller than the UTF-16 one.
std::size_t MaxPathBytes() { return 32000; }

Status FreeSpace(const std::string& path, std::uint64_t& bytes) {
    bytes = 0;
    // The nearest folder that exists: the one the files would go below.
    std::string dir = path;
    while (!dir.empty() && !IsDirectory(dir)) {
        const std::string parent = ParentFolder(dir);
        if (parent == dir) break;
        dir = parent;
    }
    ULARGE_INTEGER available {};
    if (!::GetDiskFreeSpaceExW(win32::SystemPath(dir).c_str(), &available, nullptr, nullptr))
        return win32::Failed(::GetLastError(), "GetDiskFreeSpaceEx", dir);
    bytes = available.QuadPart;
    return 0;
}

void EnsureUtf8Locale() {
    // The manifest makes UTF-8 the process code page; the C runtime
    // (msvcrt) can't take a UTF-8 locale, and nothing here converts through
    // it: every conversion is MultiByteToWideChar's.
}

void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    // Text mode would turn every \n into \r\n: a listing piped to a file
    // would differ from the Linux one byte for byte.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(std::FILE* stream) {
    // _isatty says yes to NUL and every other character device.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

std::string LocalTimeNow(const char* format) {
    const __time64_t now = _time64(nullptr);
    std::tm local{};
    char text[128] = "";
    if (_localtime64_s(&local, &now) == 0) std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace kalvero::platform
