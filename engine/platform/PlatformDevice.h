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
