// The only door to the operating system. Everything the engine and the front
// ends need from the host (reading a source volume, creating output files,
// folders, volume discovery, locale) is declared here; PlatformPosix.cpp
// implements it for Linux, a Win32 file will implement it for Windows, and
// PlatformMemory.cpp provides an in-memory source for tests and fuzzing.
#pragma once

#include "ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvero::platform {

// A source volume opened read-only. Reads are positioned; nothing keeps a
// file position, so a source can be shared by any number of readers.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // Reads up to `buffer.size()` bytes at `offset`; `got` is what arrived.
    // A read that delivers fewer bytes than asked for is not an error here:
    // the caller decides (see ReadExactly).
    virtual Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) = 0;
    // Size of the source in bytes (0 when unknown).
    virtual std::uint64_t Size() const = 0;
    // Logical sector size of the device (512 for image files).
    virtual std::uint32_t SectorSize() const = 0;
    // Identity of the device or file, for "is the destination on the source?"
    virtual std::string Identity() const = 0;
    // True when reading the same bytes again costs little and risks nothing
    // (an image file, whose pages the system keeps): the engine then reads
    // MFT records from the source as it needs them. A device may be failing,
    // so its MFT is read once, into memory.
    virtual bool RereadIsCheap() const { return false; }
};

// Reads the whole buffer, looping over partial reads; a read that makes no
// progress ends with ERROR_HANDLE_EOF instead of spinning.
// `delivered`, when given, receives the bytes that did arrive.
Status ReadExactly(VolumeSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t* delivered = nullptr);

// Opens a block device or an image file for reading only.
std::unique_ptr<VolumeSource> OpenVolume(const std::string& path, Status& error);

// A source over bytes held in memory (tests, fuzzing). The bytes are copied.
// `rereadIsCheap` makes it behave as an image file does, else as a device.
std::unique_ptr<VolumeSource> MemoryVolume(std::vector<std::uint8_t> bytes, bool rereadIsCheap = false);

// A file created new for the retrieved data; never an existing one.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Sets the final length; bytes never written read back as zeros.
    virtual Status SetSize(std::uint64_t size) = 0;
    // Gives the file the times it had on the volume, as FILETIME ticks
    // (100 ns since 1601-01-01 UTC); 0 leaves that time as it is. A system
    // that keeps no creation time ignores it. Outputs that keep no times at
    // all (a sink that only counts bytes) may ignore the call.
    virtual Status SetTimes(std::uint64_t creationTime, std::uint64_t modificationTime, std::uint64_t accessTime) {
        (void)creationTime, (void)modificationTime, (void)accessTime;
        return 0;
    }
    virtual Status Close() = 0;
};

// An output held in memory (tests, fuzzing): keeps the bytes and the times
// set on it. Writes past `limit` bytes fail as a full disk would.
class MemoryOutputFile : public OutputFile {
public:
    explicit MemoryOutputFile(std::uint64_t limit = std::uint64_t{1} << 30) : m_limit(limit) {}
    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    Status SetSize(std::uint64_t size) override;
    Status SetTimes(std::uint64_t creationTime, std::uint64_t modificationTime, std::uint64_t accessTime) override;
    Status Close() override;
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    bool Closed() const { return m_closed; }
    // The times as last set (0 for one never set).
    std::uint64_t CreationTime() const { return m_creation; }
    std::uint64_t ModificationTime() const { return m_modification; }
    std::uint64_t AccessTime() const { return m_access; }

private:
    std::uint64_t m_limit;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_creation = 0, m_modification = 0, m_access = 0;
    bool m_closed = false;
};

// Copies `length` bytes from `source` at `sourceOffset` into `output` at
// `outputOffset` inside the kernel when the platform can (no pass through
// user memory); `copied` counts what arrived. Returns ERROR_NOT_SUPPORTED
// before copying anything when it can't, and the caller reads and writes.
using kalvero::ERROR_NOT_SUPPORTED_CODE;
Status CopyRange(VolumeSource& source, std::uint64_t sourceOffset, OutputFile& output, std::uint64_t outputOffset,
                 std::uint64_t length, std::uint64_t& copied);

// Creates `path` exclusively (ERROR_FILE_EXISTS when anything is there),
// readable by its owner only, and hands it to the output owner (below).
std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error);

// Renames `from` to `to` unless something is at `to` already
// (ERROR_FILE_EXISTS then); never replaces anything.
[[nodiscard]] Status RenameNoReplace(const std::string& from, const std::string& to);

// Removes a file (never a folder).
[[nodiscard]] Status RemoveFile(const std::string& path);

// Opens a log file for appending: an existing file keeps its owner and mode,
// a new one is created readable by its owner only and handed to the output
// owner. When `sourcePath` is given, the file opened is checked once more
// against the source (see IsOnSourceVolume; the caller checks the path
// before calling): a file that turns out to be there is closed unwritten and
// ERROR_ACCESS_DENIED returned. Null with `error` set when it can't be opened.
std::FILE* OpenLogFile(const std::string& path, const std::string& sourcePath, Status& error);

// --- who the outputs belong to ---
// A privileged run started for someone else (sudo, pkexec) gives every file
// and folder it creates to that person: otherwise the rescued files belong to
// root, and the user can neither delete nor move them.
struct Owner {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    bool operator==(const Owner&) const = default;
};
// The user named by sudo's SUDO_UID/SUDO_GID or else by pkexec's PKEXEC_UID
// (with that user's primary group). Nothing when the ids are missing, not
// plain decimal numbers, 0 (root asked for root: nothing to hand over) or
// name no user. An invalid SUDO_GID falls back to the user's primary group.
std::optional<Owner> InvokingUserFrom(const char* sudoUid, const char* sudoGid, const char* pkexecUid);
// InvokingUserFrom the environment, when this process runs as root (anyone
// else can't give files away, and what they create is theirs already).
std::optional<Owner> InvokingUser();
// The owner of what CreateNewFile, MakeDirectories and OpenLogFile create:
// InvokingUser(), read once, unless set here (tests).
void SetOutputOwner(std::optional<Owner> owner);
std::optional<Owner> OutputOwner();

// The status for a POSIX error number: its own code where one says the same
// thing, ERROR_GEN_FAILURE for anything else (the platform logs the number
// itself where the error happens, so nothing is lost).
Status StatusFromErrno(int error);

// A large zero-filled block of memory (the MFT image). Faulting in hundreds
// of megabytes page by page costs more than reading them, so the platform
// may back it with large pages.
class LargeBuffer {
public:
    LargeBuffer() = default;
    LargeBuffer(std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    LargeBuffer(LargeBuffer&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer();
    std::uint8_t* get() const { return m_data; }
    std::size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }
    void reset();

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};
// At least `size` bytes; nothing (an empty buffer) when the memory can't be had.
LargeBuffer AllocateLargeBuffer(std::size_t size);

// Granularity at which output windows may start.
std::uint32_t AllocationGranularity();

// --- paths and folders (UTF-8) ---
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
bool PathExists(const std::string& path);
// Creates `path` and any missing parent. Every folder created here is
// readable by its owner only and handed to the output owner; folders that
// exist already are left as they are.
Status MakeDirectories(const std::string& path);
// Absolute path with "." and ".." resolved lexically; nothing else expanded.
std::string AbsolutePath(const std::string& path);
// Longest file name, in bytes, that the file system holding `dir` accepts.
std::size_t MaxNameBytes(const std::string& dir);
// Longest path, in bytes, that may be handed to the file system.
std::size_t MaxPathBytes();
inline constexpr char kPathSeparator = '/';

// True when writing at `path` could change the bytes of the source: `path`
// is the source itself (a log file named after the image), or the file
// system that holds it (its nearest existing folder) is stored on the
// source. Both sides are followed down to what stores them: loop devices to
// their backing files, partitions to their disk, mapped devices to the
// devices below them, FUSE mounts (ntfs-3g) to the image or device they
// were mounted from. Two partitions of one disk don't overlap; a disk and
// its partitions do; any two views of one file do.
bool IsOnSourceVolume(const std::string& path, const std::string& sourcePath);

// --- locale ---
// Makes the process's 8-bit texts UTF-8 whatever the environment says.
void EnsureUtf8Locale();

// --- volumes ---
struct VolumeInfo {
    std::string devicePath;      // /dev/sdb1
    std::string label;           // volume label, may be empty
    std::string fileSystem;      // "NTFS" for NTFS volumes
    std::uint64_t totalBytes = 0;
    enum class Kind { Fixed, CdRom, Remote, Removable, RamDisk } kind = Kind::Fixed;
};
// The block devices whose file system is NTFS.
std::vector<VolumeInfo> ListNtfsVolumes();
// The block device that holds `path`, or "" when none.
std::string DeviceOfPath(const std::string& path);

// Whether the source at `path` can be opened for reading.
bool CanOpenForReading(const std::string& path);

}  // namespace kalvero::platform
