// Windows outputs: files created with CREATE_NEW (never over anything, and a
// link at the name is the thing that is there, never followed), folders, the
// log file, and the same-volume guard. What a process creates belongs to the
// user running it, so nothing is handed over to anyone.
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "platform/win32/PlatformWin32Internal.h"

#include "core/Log.h"

#include <virtdisk.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <memory>
#include <mutex>

namespace kalvero::platform {

using win32::Failed;
using win32::Narrow;
using win32::SystemPath;
using win32::Wide;

std::optional<Owner> InvokingUserFrom(const char*, const char*, const char*) { return std::nullopt; }
std::optional<Owner> InvokingUser() { return std::nullopt; }
std::optional<std::string> HomeFolderOf(std::uint32_t) { return std::nullopt; }

namespace {
std::mutex g_ownerMutex;
std::optional<Owner> g_owner;
}  // namespace

void SetOutputOwner(std::optional<Owner> owner) {
    std::lock_guard lock(g_ownerMutex);
    g_owner = owner;
}

std::optional<Owner> OutputOwner() {
    std::lock_guard lock(g_ownerMutex);
    return g_owner;
}

namespace {

FILETIME AsFileTime(std::uint64_t ticks) {
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

class Win32OutputFile : public OutputFile {
public:
    Win32OutputFile(HANDLE handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    ~Win32OutputFile() override {
        if (m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
    }
    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
            OVERLAPPED at{};
            const std::uint64_t position = offset + done;
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            DWORD written = 0;
            if (!::WriteFile(m_handle, bytes.data() + done, chunk, &written, &at))
                return Failed(::GetLastError(), "Writing", m_path);
            if (written == 0) return ERROR_DISK_FULL_CODE;
            done += written;
        }
        return 0;
    }
    Status SetSize(std::uint64_t size) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        if (size > static_cast<std::uint64_t>(INT64_MAX) ||
            !::SetFileInformationByHandle(m_handle, FileEndOfFileInfo, &end, sizeof end))
            return Failed(size > static_cast<std::uint64_t>(INT64_MAX) ? ERROR_FILE_TOO_LARGE : ::GetLastError(),
                          "Setting the size of", m_path);
        return 0;
    }
    Status SetTimes(std::uint64_t creationTime, std::uint64_t modificationTime, std::uint64_t accessTime) override {
        if (creationTime == 0 && modificationTime == 0 && accessTime == 0) return 0;
        const FILETIME creation = AsFileTime(creationTime), access = AsFileTime(accessTime),
                       modification = AsFileTime(modificationTime);
        if (!::SetFileTime(m_handle, creationTime ? &creation : nullptr, accessTime ? &access : nullptr,
                           modificationTime ? &modification : nullptr))
            return Failed(::GetLastError(), "Setting the times of", m_path);
        return 0;
    }
    Status Close() override {
        if (m_handle == INVALID_HANDLE_VALUE) return 0;
        const bool ok = ::CloseHandle(m_handle) != 0;
        m_handle = INVALID_HANDLE_VALUE;
        return ok ? 0 : Failed(::GetLastError(), "Closing", m_path);
    }

private:
    HANDLE m_handle;
    std::string m_path;
};

}  // namespace

std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error) {
    // CREATE_NEW fails on anything at the name; with FILE_FLAG_OPEN_REPARSE_POINT
    // a link there is that thing, even one that leads nowhere. The file
    // takes the folder's permissions, as everything a user saves does.
    const HANDLE handle = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Failed(::GetLastError(), "Creating", path);
        return nullptr;
    }
    error = 0;
    return std::make_unique<Win32OutputFile>(handle, path);
}

Status CopyRange(VolumeSource&, std::uint64_t, OutputFile&, std::uint64_t, std::uint64_t, std::uint64_t& copied) {
    // Windows has no copy between a raw volume and a file inside the kernel.
    copied = 0;
    return ERROR_NOT_SUPPORTED_CODE;
}

Status MakeDirectories(const std::string& path) {
    const std::string abs = AbsolutePath(path);
    // The part that names the drive or share stays whole: C:\ or \\server\share\ .
    std::size_t pos = 0;
    if (abs.size() >= 3 && abs[1] == ':') {
        pos = 3;
    } else if (abs.rfind("\\\\", 0) == 0) {
        const std::size_t server = abs.find('\\', 2);
        const std::size_t share = server == std::string::npos ? server : abs.find('\\', server + 1);
        pos = share == std::string::npos ? abs.size() : share + 1;
    }
    while (pos < abs.size()) {
        std::size_t slash = abs.find('\\', pos);
        if (slash == std::string::npos) slash = abs.size();
        const std::string sofar = abs.substr(0, slash);
        const std::wstring wide = SystemPath(sofar);
        if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
            const DWORD e = ::GetLastError();
            if (e != ERROR_ALREADY_EXISTS) return Failed(e, "Creating folder", sofar);
            const DWORD attributes = ::GetFileAttributesW(wide.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return slash == abs.size() ? ERROR_DIRECTORY_CODE : Failed(ERROR_DIRECTORY, "Opening folder", sofar);
        }
        pos = slash + 1;
    }
    return 0;
}

namespace {

// The folders MakeFoldersInside entered while an EnteredFoldersScope lives
// on this thread (a run's files are all written on the thread that made
// their folders), each held open for the scope's length. Windows has no
// *at calls to reach a file through a folder once checked; a handle that
// does not share delete access does as well here: as long as it is open,
// nobody can rename, remove or replace that folder, so the path the check
// passed leads to the folder that was checked until the run ends.
struct EnteredFolders {
    int scopes = 0;
    std::map<std::wstring, HANDLE> folders;
};
thread_local EnteredFolders t_entered;

// One spelling of a folder's path for the map: Windows names ignore case.
std::wstring FolderKey(const std::wstring& path) {
    std::wstring key = path;
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return key;
}

// Opens the folder itself, never what a reparse point there leads to, so
// that the attributes looked at are those of the thing held open. The
// system weighs the sharing of a handle only when it may read, write or
// delete: one that only reads attributes would hold nothing.
HANDLE OpenFolderHeld(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

Status MakeFoldersInside(const std::string& base, const std::string& below,
                         const std::vector<std::string>& sourceFiles, std::string& refused) {
    refused.clear();
    std::string sofar = base;
    while (sofar.size() > 3 && IsPathSeparator(sofar.back())) sofar.pop_back();
    std::size_t pos = 0;
    while (pos < below.size()) {
        std::size_t slash = below.find_first_of("\\/", pos);
        if (slash == std::string::npos) slash = below.size();
        const std::string name = below.substr(pos, slash - pos);
        pos = slash + 1;
        if (name.empty()) continue;
        if (!IsPathSeparator(sofar.back())) sofar += '\\';
        sofar += name;
        const std::wstring wide = SystemPath(sofar);
        if (t_entered.scopes > 0 && t_entered.folders.count(FolderKey(wide))) continue;
        if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return Failed(::GetLastError(), "Creating folder", sofar);
        // Held without sharing delete access, it can't be swapped between
        // this look and the run's last file; a folder someone is renaming or
        // removing right now can't be held, and is no place to write.
        const HANDLE held = OpenFolderHeld(wide);
        if (held == INVALID_HANDLE_VALUE) return Failed(::GetLastError(), "Opening folder", sofar);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(held, &info)) {
            const DWORD e = ::GetLastError();
            ::CloseHandle(held);
            return Failed(e, "Opening folder", sofar);
        }
        // A junction, a symbolic link or a volume mounted there: a reparse
        // point leads elsewhere, and is never entered.
        Status rc = 0;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            rc = ERROR_DIRECTORY_CODE;
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            rc = ERROR_STOPPED_ON_SYMLINK_CODE;
        else if (IsOnSourceVolume(sofar, sourceFiles))
            rc = ERROR_ACCESS_DENIED_CODE;
        if (rc != 0) {
            ::CloseHandle(held);
            refused = sofar;
            return rc;
        }
        if (t_entered.scopes > 0)
            t_entered.folders.emplace(FolderKey(wide), held);
        else
            ::CloseHandle(held);
    }
    return 0;
}

EnteredFoldersScope::EnteredFoldersScope() { ++t_entered.scopes; }

EnteredFoldersScope::~EnteredFoldersScope() {
    if (--t_entered.scopes > 0) return;
    for (const auto& [path, handle] : t_entered.folders) ::CloseHandle(handle);
    t_entered.folders.clear();
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING nothing at `to` is ever replaced.
    if (::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), 0)) return 0;
    const DWORD e = ::GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return ERROR_FILE_EXISTS_CODE;
    return Failed(e, "Renaming", from);
}

Status RemoveFile(const std::string& path) {
    if (!::DeleteFileW(SystemPath(path).c_str())) return Failed(::GetLastError(), "Removing", path);
    return 0;
}

namespace {

// What identifies the volume a path lies on: its volume name
// (\\?\Volume{...}\) where the system gives one, else its mount point in
// upper case (C:\, or the share of a network path).
std::wstring VolumeKey(const std::wstring& path) {
    wchar_t mount[MAX_PATH + 1] = L"";
    if (!::GetVolumePathNameW(path.c_str(), mount, MAX_PATH)) return {};
    wchar_t name[MAX_PATH + 1] = L"";
    if (::GetVolumeNameForVolumeMountPointW(mount, name, MAX_PATH)) return name;
    std::wstring key = mount;
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    if (key.rfind(L"\\\\?\\", 0) == 0) key = key.substr(4);
    return key;
}

// The nearest folder at or above `path` that exists.
std::wstring NearestExistingFolder(const std::string& path) {
    std::string p = AbsolutePath(path);
    for (;;) {
        const DWORD attributes = ::GetFileAttributesW(SystemPath(p).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemPath(p);
        const std::string up = ParentFolder(p);
        if (up == p) return SystemPath(p);
        p = up;
    }
}

// The number of the physical disk a source such as \\.\PhysicalDrive2 names.
std::optional<DWORD> PhysicalDriveNumber(const std::string& source) {
    std::string lower = source;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string prefix = "\\\\.\\physicaldrive";
    if (lower.rfind(prefix, 0) != 0 || lower.size() == prefix.size()) return std::nullopt;
    DWORD n = 0;
    for (std::size_t i = prefix.size(); i < lower.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(lower[i])) || n > 1000) return std::nullopt;
        n = n * 10 + static_cast<DWORD>(lower[i] - '0');
    }
    return n;
}

// Whether the volume of `folder` has a part on disk `disk`; unknown counts
// as yes, since writing there could change the source.
bool VolumeIsOnDisk(const std::wstring& folder, DWORD disk) {
    wchar_t mount[MAX_PATH + 1] = L"";
    if (!::GetVolumePathNameW(folder.c_str(), mount, MAX_PATH)) return true;
    wchar_t name[MAX_PATH + 1] = L"";
    if (!::GetVolumeNameForVolumeMountPointW(mount, name, MAX_PATH)) return true;
    std::wstring device = name;
    if (!device.empty() && device.back() == L'\\') device.pop_back();  // the volume itself, not its root folder
    const HANDLE volume = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return true;
    alignas(VOLUME_DISK_EXTENTS) unsigned char buffer[sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT)];
    DWORD returned = 0;
    const bool known = ::DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer,
                                         sizeof buffer, &returned, nullptr) != 0;
    ::CloseHandle(volume);
    if (!known) return true;
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer);
    for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 32; ++i)
        if (extents->Extents[i].DiskNumber == disk) return true;
    return false;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

std::optional<BY_HANDLE_FILE_INFORMATION> FileInfo(const std::wstring& path) {
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    return ok ? std::optional(info) : std::nullopt;
}

// Whether the volume of `folder` lies on a virtual disk the system attached
// from the file `image` (a VHD or VHDX mounted in Explorer or Disk
// Management). Where the system can't say, it is taken as no: a volume
// that is not a virtual disk has nothing to say, and virtdisk.dll is
// loaded only when asked, so a system without it still runs.
bool VolumeStoredIn(const std::wstring& folder, const BY_HANDLE_FILE_INFORMATION& image) {
    wchar_t mount[MAX_PATH + 1] = L"";
    if (!::GetVolumePathNameW(folder.c_str(), mount, MAX_PATH)) return false;
    wchar_t name[MAX_PATH + 1] = L"";
    if (!::GetVolumeNameForVolumeMountPointW(mount, name, MAX_PATH)) return false;
    std::wstring device = name;
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    using GetDependencies = DWORD(WINAPI*)(HANDLE, GET_STORAGE_DEPENDENCY_FLAG, ULONG, PSTORAGE_DEPENDENCY_INFO, PULONG);
    static const GetDependencies getDependencies = [] {
        const HMODULE library = ::LoadLibraryExW(L"virtdisk.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library) return GetDependencies{};
        return reinterpret_cast<GetDependencies>(
            reinterpret_cast<void*>(::GetProcAddress(library, "GetStorageDependencyInformation")));
    }();
    if (!getDependencies) return false;
    const HANDLE volume = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return false;
    // A stack of differencing disks names each file it is stored in; a few
    // KiB hold any real one.
    constexpr ULONG kBytes = 16384;
    const auto buffer = std::make_unique<std::uint64_t[]>(kBytes / sizeof(std::uint64_t));
    auto* info = reinterpret_cast<STORAGE_DEPENDENCY_INFO*>(buffer.get());
    info->Version = STORAGE_DEPENDENCY_INFO_VERSION_2;
    ULONG used = 0;
    const DWORD rc = getDependencies(volume, GET_STORAGE_DEPENDENCY_FLAG_HOST_VOLUMES, kBytes, info, &used);
    ::CloseHandle(volume);
    if (rc != ERROR_SUCCESS) return false;
    const ULONG most = (kBytes - offsetof(STORAGE_DEPENDENCY_INFO, Version2Entries)) / sizeof(STORAGE_DEPENDENCY_INFO_TYPE_2);
    for (ULONG i = 0; i < info->NumberEntries && i < most; ++i) {
        const STORAGE_DEPENDENCY_INFO_TYPE_2& entry = info->Version2Entries[i];
        if (!entry.HostVolumeName || !entry.DependentVolumeRelativePath) continue;
        std::wstring backing = entry.HostVolumeName;
        if (!backing.empty() && backing.back() != L'\\') backing += L'\\';
        const wchar_t* relative = entry.DependentVolumeRelativePath;
        while (*relative == L'\\') ++relative;
        backing += relative;
        const auto backingInfo = FileInfo(backing);
        if (backingInfo && SameFile(*backingInfo, image)) return true;
    }
    return false;
}

// The guard for a target given by its folder and, when it exists, the file.
bool OnSource(const std::wstring& folder, const std::optional<BY_HANDLE_FILE_INFORMATION>& file,
              const std::string& sourcePath) {
    if (const auto device = win32::DriveDevicePath(sourcePath)) {
        const std::wstring root = device->substr(4) + L"\\";
        const std::wstring source = VolumeKey(root), target = VolumeKey(folder);
        return !source.empty() && source == target;
    }
    if (const auto disk = PhysicalDriveNumber(sourcePath)) return VolumeIsOnDisk(folder, *disk);
    // An image file: only what can reach its bytes, the file itself or a
    // volume mounted from it. New files beside an image never change it,
    // and a disk imaged onto an external drive is recovered onto that drive.
    const auto imageInfo = FileInfo(SystemPath(sourcePath));
    if (!imageInfo) return false;  // no source there: nothing to guard
    if (file && SameFile(*file, *imageInfo)) return true;
    return VolumeStoredIn(folder, *imageInfo);
}

}  // namespace

bool IsOnSourceVolume(const std::string& path, const std::vector<std::string>& sourceFiles) {
    const std::wstring wide = SystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    std::optional<BY_HANDLE_FILE_INFORMATION> file;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) file = FileInfo(wide);
    const std::wstring folder = NearestExistingFolder(path);
    return std::any_of(sourceFiles.begin(), sourceFiles.end(),
                       [&](const std::string& source) { return OnSource(folder, file, source); });
}

std::FILE* OpenLogFile(const std::string& path, const std::vector<std::string>& sourceFiles, Status& error) {
    const std::wstring wide = SystemPath(path);
    const HANDLE handle = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Failed(::GetLastError(), "Opening the log file", path);
        return nullptr;
    }
    const bool created = ::GetLastError() != ERROR_ALREADY_EXISTS;
    // The path was checked before; this is the file actually opened.
    if (!sourceFiles.empty()) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
        const std::wstring folder = NearestExistingFolder(ParentFolder(AbsolutePath(path)));
        const auto onSource = [&](const std::string& source) { return OnSource(folder, info, source); };
        if (!known || std::any_of(sourceFiles.begin(), sourceFiles.end(), onSource)) {
            ::CloseHandle(handle);
            if (created) ::DeleteFileW(wide.c_str());
            error = ERROR_ACCESS_DENIED_CODE;
            return nullptr;
        }
    }
    // Binary: the log's lines end as they do on every system.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        error = ERROR_TOO_MANY_OPEN_FILES_CODE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) {
        _close(fd);
        error = ERROR_NOT_ENOUGH_MEMORY_CODE;
        return nullptr;
    }
    error = 0;
    return file;
}

}  // namespace kalvero::platform
