// What the three image readers share: one lock around the library's handle
// (each library keeps state per handle, and the scan reads from more than
// one thread), the checks on each read, and the logging of read errors.
#pragma once

#include "core/Log.h"
#include "platform/PlatformDevice.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <cstdint>
#include <limits>

namespace kalvero::image {

// Sector sizes a disk can have; an image claiming another is damaged.
inline bool PlausibleSectorSize(std::uint64_t bytes) {
    return bytes >= 512 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}

// The libraries read at signed 64-bit offsets: a disk larger than those
// reach (a qcow2 header's size read as negative) is no disk but damage.
inline bool PlausibleMediaSize(std::uint64_t bytes) {
    return bytes <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// "an E01 image that claims a disk of 18446744073709551104 bytes, more than any disk holds"
inline std::string ImpossibleSizeText(const char* format, std::uint64_t bytes) {
    return log::Format("%s image that claims a disk of %llu bytes, more than any disk holds", format,
                       static_cast<unsigned long long>(bytes));
}

// A damaged image can fail chunk after chunk, and each chunk a library could
// not read costs it memory it keeps (libewf holds the chunk's buffer) and
// the run time. So the library is asked for one region (kUnreadableRegion
// bytes, aligned) at a time, a region that failed once is not asked for
// again, and past kMaxUnreadableRegions of them nothing more is asked and
// every read fails at once: what a damaged image costs is bounded by what
// those regions hold.
inline constexpr std::size_t kMaxUnreadableRegions = 256;
inline constexpr std::uint64_t kUnreadableRegion = 64 * 1024;

class LockedImageSource : public platform::VolumeSource {
public:
    LockedImageSource(std::string format, std::string identity, std::uint64_t size, std::uint32_t sectorSize)
        : m_format(std::move(format)), m_identity(std::move(identity)), m_size(size), m_sectorSize(sectorSize) {}

    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) final {
        got = 0;
        if (offset >= m_size || buffer.empty()) return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_size - offset));
        std::string why;
        std::uint64_t failedAt = 0;
        bool failed = false;
        std::size_t done = 0;
        {
            std::lock_guard lock(m_mutex);
            while (done < want) {
                const std::uint64_t at = offset + done;
                const std::uint64_t region = at / kUnreadableRegion;
                const auto piece = static_cast<std::size_t>(
                    std::min<std::uint64_t>(want - done, (region + 1) * kUnreadableRegion - at));
                if (m_unreadable.size() >= kMaxUnreadableRegions || m_unreadable.contains(region)) return ERROR_IO_DEVICE_CODE;
                const std::int64_t n = ReadLocked(at, buffer.subspan(done, piece), why);
                if (n < 0) {
                    m_unreadable.insert(region);
                    if (m_unreadable.size() == kMaxUnreadableRegions)
                        log::Error(log::Format("%zu regions of the %s image could not be read: nothing more is read "
                                               "from it.",
                                               kMaxUnreadableRegions, m_format.c_str()));
                    failedAt = at;
                    failed = true;
                    break;
                }
                done += static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(piece)));
                if (static_cast<std::size_t>(n) < piece) break;   // the image's end
            }
        }
        if (failed) {
            const int count = m_readErrors.fetch_add(1) + 1;
            if (count <= 10)
                log::Error(log::Format("Reading %s at byte %llu failed: %s", m_format.c_str(),
                                       static_cast<unsigned long long>(failedAt), why.c_str()));
            return ERROR_IO_DEVICE_CODE;
        }
        got = done;
        return 0;
    }
    std::uint64_t Size() const final { return m_size; }
    std::uint32_t SectorSize() const final { return m_sectorSize; }
    std::string Identity() const final { return m_format + ":" + m_identity; }
    // The image file's pages stay in the system's cache and each library
    // keeps its own cache of tables and chunks: reading records again as
    // they are needed costs less than copying the whole MFT out first.
    bool RereadIsCheap() const final { return true; }

protected:
    // Called with the lock held; -1 (with `why`) on failure.
    virtual std::int64_t ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer, std::string& why) = 0;

private:
    std::string m_format;
    std::string m_identity;
    std::uint64_t m_size;
    std::uint32_t m_sectorSize;
    std::mutex m_mutex;
    std::set<std::uint64_t> m_unreadable;  // kUnreadableRegion-sized regions a read failed in
    std::atomic<int> m_readErrors{0};
};

// The text of a libewf/libvhdi/libqcow error, which is freed.
template <auto Sprint, auto Free, typename Error>
std::string LibyalErrorText(Error*& error) {
    if (!error) return "unknown error";
    char text[512] = {};
    Sprint(error, text, sizeof text);
    Free(&error);
    return text;
}

// Closes and frees a handle; a failing close has nothing left to tell.
template <auto Close, auto Free, typename Handle>
void LibyalRelease(Handle* handle) {
    Close(handle, nullptr);
    Free(&handle, nullptr);
}

// libewf, libvhdi and libqcow share one shape: a handle read at an offset,
// an error object to describe and free, a handle to close and free.
template <typename Handle, typename Error, auto Read, auto ErrorText, auto Release>
class LibyalSource : public LockedImageSource {
public:
    LibyalSource(Handle* handle, std::string format, std::string identity, std::uint64_t size, std::uint32_t sectorSize)
        : LockedImageSource(std::move(format), std::move(identity), size, sectorSize), m_handle(handle) {}
    ~LibyalSource() override { Release(m_handle); }
    LibyalSource(const LibyalSource&) = delete;
    LibyalSource& operator=(const LibyalSource&) = delete;

protected:
    std::int64_t ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer, std::string& why) override {
        Error* error = nullptr;
        const std::int64_t n = Read(m_handle, buffer.data(), buffer.size(), static_cast<std::int64_t>(offset), &error);
        if (n < 0) why = ErrorText(error);
        return n;
    }
    Handle* LibraryHandle() const { return m_handle; }

private:
    Handle* m_handle;
};

}  // namespace kalvero::image
