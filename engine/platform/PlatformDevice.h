// The source volume: a block device, a raw Windows volume or an image file,
// opened read-only and read at offsets. Nothing here can write to it.
#pragma once

#include "core/ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kalvero::platform {

// Bytes of a source seen in place, straight from the system's cache: nothing
// copied, no fresh memory to clear. A source can shrink or fail under such a
// view (an image truncated by someone else, a disk behind it that errs);
// the pages it can no longer give then read as zeros instead of ending the
// process, and Failure() says so from then on, so that whoever read through
// the view throws away what it read.
class MappedRegion {
public:
    virtual ~MappedRegion() = default;
    virtual std::span<const std::uint8_t> Bytes() const = 0;
    // 0 while every page touched came from the source; ERROR_HANDLE_EOF once
    // the source was found shorter than the view, ERROR_IO_DEVICE once it failed.
    virtual Status Failure() const = 0;
};

// A stretch of the source, in bytes.
struct SourcePiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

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
    // `pieces` seen end to end as one view, where the source and the system
    // allow it (an image file whose pieces start and, but for the last, end
    // on the system's page boundaries); nothing otherwise, and the caller
    // reads instead.
    virtual std::unique_ptr<MappedRegion> Map(std::span<const SourcePiece> /*pieces*/) { return nullptr; }
};

// Reads the whole buffer, looping over partial reads; a read that makes no
// progress ends with ERROR_HANDLE_EOF instead of spinning.
// `delivered`, when given, receives the bytes that did arrive.
Status ReadExactly(VolumeSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t* delivered = nullptr);

// Opens a volume or an image file for reading only. On Linux `path` is a
// block device or a file; on Windows a drive ("C:", "C:\" or "\\.\C:",
// opened as the raw volume) or a file.
std::unique_ptr<VolumeSource> OpenVolume(const std::string& path, Status& error);

// Whether the source at `path` can be opened for reading.
bool CanOpenForReading(const std::string& path);

// A source over bytes held in memory (tests, fuzzing). The bytes are copied.
// `rereadIsCheap` makes it behave as an image file does, else as a device.
std::unique_ptr<VolumeSource> MemoryVolume(std::vector<std::uint8_t> bytes, bool rereadIsCheap = false);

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
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        if (this != &other) {
            reset();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() { reset(); }
    std::uint8_t* get() const { return m_data; }
    std::size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }
    void reset();  // gives the memory back the way the platform took it

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};
// At least `size` bytes; nothing (an empty buffer) when the memory can't be had.
LargeBuffer AllocateLargeBuffer(std::size_t size);

}  // namespace kalvero::platform
