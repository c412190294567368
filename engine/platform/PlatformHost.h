// What the front ends and the engine need from the host besides the volume
// and the outputs: error numbers, paths, the locale, the console, the clock
// and the list of volumes.
#pragma once

#include "core/ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::platform {

// --- errors ---
#ifdef _WIN32
// The status for a Windows error code: the code itself, except where two
// codes say one thing and the engine knows only one of them (the disk is
// full, the file exists).
Status StatusFromSystemError(std::uint32_t error);
#else
// The status for a POSIX error number: its own code where one says the same
// thing, ERROR_GEN_FAILURE for anything else (the platform logs the number
// itself where the error happens, so nothing is lost).
Status StatusFromErrno(int error);
#endif

// --- paths (UTF-8) ---
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif
// Every character that separates folders in a path on this system.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif
inline bool IsPathSeparator(char c) { return kPathSeparators.find(c) != std::string_view::npos; }
// The folder that holds `path` (a root is its own folder); `path` itself
// when it names nothing above it.
std::string ParentFolder(const std::string& path);
bool PathExists(const std::string& path);
// A folder, following links (a link to a folder is one too).
bool IsDirectory(const std::string& path);
// Absolute path with "." and ".." resolved lexically; nothing else expanded.
std::string AbsolutePath(const std::string& path);
// Longest file name, in bytes, that the file system holding `dir` accepts.
std::size_t MaxNameBytes(const std::string& dir);
// Longest path, in bytes, that may be handed to the file system.
std::size_t MaxPathBytes();
// The bytes this user may still write on the file system that holds `path`
// (its nearest existing folder when `path` is not made yet).
[[nodiscard]] Status FreeSpace(const std::string& path, std::uint64_t& bytes);

// --- locale and console ---
// Makes the process's 8-bit texts UTF-8 whatever the environment says.
void EnsureUtf8Locale();
// Makes stdout and stderr take UTF-8 bytes as they are: the console shows
// them as UTF-8 and no line end is rewritten, so a listing is byte for byte
// what it is on every other system.
void PrepareConsole();
// Whether `stream` is a terminal (a console window) rather than a file or a pipe.
bool IsTerminal(std::FILE* stream);

// --- clock ---
// The local time now, formatted by strftime's rules (the C locale's names).
std::string LocalTimeNow(const char* format);

// --- volumes ---
struct VolumeInfo {
    std::string devicePath;      // /dev/sdb1; on Windows the root, C:\ .
    std::string label;           // volume label, may be empty
    std::string fileSystem;      // "NTFS" for NTFS volumes
    std::uint64_t totalBytes = 0;
    enum class Kind { Fixed, CdRom, Remote, Removable, RamDisk } kind = Kind::Fixed;
};
// The volumes whose file system is NTFS, in the system's order.
std::vector<VolumeInfo> ListNtfsVolumes();
// The volume that holds `path` as ListNtfsVolumes names it, or "" when none.
std::string DeviceOfPath(const std::string& path);

}  // namespace kalvero::platform
