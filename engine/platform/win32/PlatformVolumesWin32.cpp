// Volume discovery on Windows: the drive letters in order, their types,
// labels and sizes. A volume counts as NTFS when its boot sector says so:
// the file system name the system reports is not trusted where the raw
// volume can be read, and else by a query only NTFS answers: the file
// system name the system reports is not trusted (under wine every drive
// reports "NTFS"). Nothing here writes to a volume.
#include "platform/PlatformHost.h"
#include "platform/PlatformRaw.h"
#include "platform/win32/PlatformWin32Internal.h"

#include <winioctl.h>

#include <memory>

namespace kalvero::platform {

namespace {

VolumeInfo::Kind KindOf(UINT type) {
    switch (type) {
    case DRIVE_REMOVABLE: return VolumeInfo::Kind::Removable;
    case DRIVE_REMOTE: return VolumeInfo::Kind::Remote;
    case DRIVE_CDROM: return VolumeInfo::Kind::CdRom;
    case DRIVE_RAMDISK: return VolumeInfo::Kind::RamDisk;
    default: return VolumeInfo::Kind::Fixed;
    }
}

bool AnswersAsNtfs(const std::wstring& device) {
    const HANDLE volume = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return false;
    NTFS_VOLUME_DATA_BUFFER data{};
    DWORD returned = 0;
    const bool ntfs = ::DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned,
                                        nullptr) != 0;
    ::CloseHandle(volume);
    return ntfs;
}

}  // namespace

std::vector<VolumeInfo> ListNtfsVolumes() {
    std::vector<VolumeInfo> volumes;
    wchar_t roots[1024] = L"";
    const DWORD length = ::GetLogicalDriveStringsW(1023, roots);
    if (length == 0 || length > 1023) return volumes;
    for (const wchar_t* root = roots; *root; root += wcslen(root) + 1) {
        const UINT type = ::GetDriveTypeW(root);
        if (type == DRIVE_UNKNOWN) continue;
        if (type == DRIVE_NO_ROOT_DIR) break;
        wchar_t label[256] = L"", fileSystem[256] = L"";
        if (!::GetVolumeInformationW(root, label, 255, nullptr, nullptr, nullptr, fileSystem, 255)) continue;
        VolumeInfo info;
        info.devicePath = win32::Narrow(root);
        info.label = win32::Narrow(label);
        info.kind = KindOf(type);
        const std::wstring device = L"\\\\.\\" + std::wstring(root, 2);
        DWORD error = 0;
        const HANDLE probe = win32::OpenRawVolume(device, error);
        if (probe != INVALID_HANDLE_VALUE) {
            const bool ntfs = win32::ProbeBootSector(probe).has_value();
            std::uint32_t sectorSize = 512;
            if (ntfs) win32::DescribeVolume(probe, info.totalBytes, sectorSize);
            ::CloseHandle(probe);
            if (!ntfs) continue;
        } else {
            // Without the right to read the volume (no administrator
            // rights) NTFS's own query answers: no other file system
            // knows it, and wine, which calls every drive NTFS, doesn't.
            if (!AnswersAsNtfs(device)) continue;
            ULARGE_INTEGER total{};
            if (!::GetDiskFreeSpaceExW(root, nullptr, &total, nullptr)) continue;
            info.totalBytes = total.QuadPart;
        }
        info.fileSystem = "NTFS";
        volumes.push_back(std::move(info));
    }
    return volumes;
}

std::string DeviceOfPath(const std::string& path) {
    if (path.empty()) return {};
    const std::wstring wide = win32::SystemPath(path);
    wchar_t mount[MAX_PATH + 1] = L"";
    if (!::GetVolumePathNameW(wide.c_str(), mount, MAX_PATH)) return {};
    std::wstring root = mount;
    if (root.rfind(L"\\\\?\\", 0) == 0) root = root.substr(4);
    // Volumes are listed by their drive roots (C:\); one mounted in a folder
    // has none.
    if (root.size() != 3 || root[1] != L':') return {};
    return win32::Narrow(root);
}

}  // namespace kalvero::platform
