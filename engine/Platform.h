// The only door to the operating system. Everything the engine and the front
// ends need from the host (reading a source volume, creating output files,
// folders, volume discovery, locale) is declared here; PlatformPosix.cpp
// implements it for Linux, a Win32 file will implement it for Windows, and
// PlatformMemory.cpp provides an in-memory source for tests and fuzzing.
#pragma once

#include "ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
    virtual Status Close() = 0;
};

// Copies `length` bytes from `source` at `sourceOffset` into `output` at
// `outputOffset` inside the kernel when the platform can (no pass through
// user memory); `copied` counts what arrived. Returns ERROR_NOT_SUPPORTED
// before copying anything when it can't, and the caller reads and writes.
inline constexpr Status ERROR_NOT_SUPPORTED_CODE = 50;
Status CopyRange(VolumeSource& source, std::uint64_t sourceOffset, OutputFile& output, std::uint64_t outputOffset,
                 std::uint64_t length, std::uint64_t& copied);

// Creates `path` exclusively (ERROR_FILE_EXISTS when anything is there).
std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error);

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
Status MakeDirectories(const std::string& path);
// Absolute path with "." and ".." resolved lexically; nothing else expanded.
std::string AbsolutePath(const std::string& path);
// Longest file name, in bytes, that the file system holding `dir` accepts.
std::size_t MaxNameBytes(const std::string& dir);
// Longest path, in bytes, that may be handed to the file system.
std::size_t MaxPathBytes();
inline constexpr char kPathSeparator = '/';

// True when the file system that would hold `path` (its nearest existing
// folder) is backed by the source volume: the same block device, or, for an
// image file, a loop device that maps that same image.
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
