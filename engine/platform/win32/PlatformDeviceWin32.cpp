// Windows sources: raw volumes (\\.\X:) and image files, opened read-only
// through CreateFileW and read at offsets with ReadFile. Every read the
// system sees starts and ends on a sector boundary and lands in memory
// aligned the same way: a raw volume refuses anything else on Windows (wine
// does not, so the tests check it through the read observer below).
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformRaw.h"
#include "platform/win32/PlatformWin32Internal.h"

#include "core/Log.h"

#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace kalvero::platform {

using win32::Failed;

namespace {

// One ReadFile moves at most this much (a DWORD counts the bytes).
constexpr std::size_t kMaxReadFile = std::size_t{1} << 30;

std::mutex g_observerMutex;
DeviceReadObserver g_observer;

void Observe(std::uint64_t offset, std::size_t length, const void* memory) {
    std::lock_guard lock(g_observerMutex);
    if (g_observer) g_observer(offset, length, reinterpret_cast<std::uintptr_t>(memory));
}

// One ReadFile, positioned through OVERLAPPED: no shared file pointer, so
// any number of threads may read at once. The end of the file or device
// delivers nothing, which is no error here.
bool HandleRead(HANDLE handle, std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got, DWORD& error) {
    got = 0;
    const std::size_t length = std::min(buffer.size(), kMaxReadFile);
    Observe(offset, length, buffer.data());
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD arrived = 0;
    if (::ReadFile(handle, buffer.data(), static_cast<DWORD>(length), &arrived, &at)) {
        got = arrived;
        return true;
    }
    error = ::GetLastError();
    return error == ERROR_HANDLE_EOF;
}

// A source that keeps failing would log every read of the walk; the first
// few say what is wrong.
constexpr int kLoggedReadErrors = 10;

class Win32Source : public VolumeSource {
public:
    Win32Source(HANDLE handle, std::uint64_t size, std::uint32_t sectorSize, std::string identity, std::string path,
                bool device)
        : m_handle(handle), m_size(size), m_sectorSize(sectorSize), m_identity(std::move(identity)),
          m_path(std::move(path)), m_device(device) {}
    ~Win32Source() override { ::CloseHandle(m_handle); }

    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        return ReadAligned([this](std::uint64_t at, std::span<std::uint8_t> into,
                                  std::size_t& arrived) { return DeviceRead(at, into, arrived); },
                           m_sectorSize, offset, buffer, got);
    }
    std::uint64_t Size() const override { return m_size; }
    std::uint32_t SectorSize() const override { return m_sectorSize; }
    std::string Identity() const override { return m_identity; }
    bool RereadIsCheap() const override { return !m_device; }

private:
    Status DeviceRead(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) {
        DWORD error = 0;
        if (HandleRead(m_handle, offset, buffer, got, error)) return 0;
        return ReadFailed(error, offset);
    }

    Status ReadFailed(DWORD error, std::uint64_t offset) {
        const int count = m_readErrors.fetch_add(1) + 1;
        if (count > kLoggedReadErrors) return StatusFromSystemError(error);
        const std::string what = log::Format("Reading at byte %llu of", static_cast<unsigned long long>(offset));
        const Status rc = Failed(error, what.c_str(), m_path);
        if (count == kLoggedReadErrors) log::Error("Further read errors of the source are not logged one by one.");
        return rc;
    }

    HANDLE m_handle;
    std::uint64_t m_size;
    std::uint32_t m_sectorSize;
    std::string m_identity;
    std::string m_path;
    bool m_device;
    std::atomic<int> m_readErrors{0};
};

}  // namespace

void ObserveDeviceReads(DeviceReadObserver observer) {
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

namespace win32 {

HANDLE OpenRawVolume(const std::wstring& devicePath, DWORD& error) {
    const HANDLE handle = ::CreateFileW(devicePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    return handle;
}

// The first bytes of the volume, read aligned for any sector size.
std::optional<NtfsBootFacts> ProbeBootSector(HANDLE handle) {
    std::vector<std::uint8_t> first(kBootProbeBytes);
    const DeviceRead read = [handle](std::uint64_t at, std::span<std::uint8_t> into, std::size_t& arrived) -> Status {
        DWORD error = 0;
        return HandleRead(handle, at, into, arrived, error) ? 0 : StatusFromSystemError(error);
    };
    std::size_t done = 0;
    while (done < first.size()) {
        std::size_t got = 0;
        if (ReadAligned(read, kBootProbeBytes, done, std::span(first).subspan(done), got) != 0 || got == 0)
            return std::nullopt;
        done += got;
    }
    return ReadNtfsBootFacts(first);
}

// Size and sector size of a raw volume: the disk driver's answers where it
// gives them, else what the boot sector says (a volume handle under wine
// answers no disk ioctl, error 50, and GetFileSizeEx says 0).
void DescribeVolume(HANDLE handle, std::uint64_t& size, std::uint32_t& sectorSize) {
    DWORD returned = 0;
    DISK_GEOMETRY geometry{};
    bool sectorKnown = false;
    if (::DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                          nullptr) &&
        geometry.BytesPerSector >= 512 && (geometry.BytesPerSector & (geometry.BytesPerSector - 1)) == 0) {
        sectorSize = geometry.BytesPerSector;
        sectorKnown = true;
    }
    GET_LENGTH_INFORMATION length{};
    const bool sizeKnown = ::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                                             &returned, nullptr) &&
                           length.Length.QuadPart > 0;
    if (sizeKnown) size = static_cast<std::uint64_t>(length.Length.QuadPart);
    if (sizeKnown && sectorKnown) return;
    const auto facts = ProbeBootSector(handle);
    if (!facts) return;
    if (!sectorKnown) sectorSize = facts->bytesPerSector;
    if (!sizeKnown) size = facts->VolumeBytes();
}

}  // namespace win32

std::unique_ptr<VolumeSource> OpenVolume(const std::string& path, Status& error) {
    if (const auto device = win32::DriveDevicePath(path)) {
        DWORD e = 0;
        const HANDLE handle = win32::OpenRawVolume(*device, e);
        if (handle == INVALID_HANDLE_VALUE) {
            error = Failed(e, "Opening the source", path);
            return nullptr;
        }
        // Lets reads reach the volume's last sectors (the backup boot
        // sector lies past the end the file system claims).
        DWORD returned = 0;
        ::DeviceIoControl(handle, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned, nullptr);
        std::uint64_t size = 0;
        std::uint32_t sectorSize = 512;
        win32::DescribeVolume(handle, size, sectorSize);
        if (size == 0) log::Message(log::Format("The size of %s is not known.", path.c_str()));
        error = 0;
        return std::make_unique<Win32Source>(handle, size, sectorSize, "volume:" + win32::Narrow(device->substr(4)),
                                             path, true);
    }
    const std::wstring wide = win32::SystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY_CODE;
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = Failed(::GetLastError(), "Opening the source", path);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (!::GetFileInformationByHandle(handle, &info) || !::GetFileSizeEx(handle, &size)) {
        error = Failed(::GetLastError(), "Looking at the source", path);
        ::CloseHandle(handle);
        return nullptr;
    }
    char identity[96];
    std::snprintf(identity, sizeof identity, "file:%lx:%lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    error = 0;
    return std::make_unique<Win32Source>(handle, static_cast<std::uint64_t>(size.QuadPart), 512, identity, path, false);
}

bool CanOpenForReading(const std::string& path) {
    if (path.empty()) return false;
    if (const auto device = win32::DriveDevicePath(path)) {
        DWORD e = 0;
        const HANDLE handle = win32::OpenRawVolume(*device, e);
        if (handle == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(handle);
        return true;
    }
    const std::wstring wide = win32::SystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

void LargeBuffer::reset() {
    if (m_data) ::VirtualFree(m_data, 0, MEM_RELEASE);
    m_data = nullptr;
    m_size = 0;
}

LargeBuffer AllocateLargeBuffer(std::size_t size) {
    if (size == 0) return {};
    // Committed pages read as zeros; large pages need a privilege that a
    // normal run lacks, so none are asked for.
    void* p = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return {};
    return LargeBuffer(static_cast<std::uint8_t*>(p), size);
}

}  // namespace kalvero::platform
