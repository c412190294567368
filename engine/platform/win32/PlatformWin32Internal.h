// Helpers that the Windows files of the platform layer share. Every path the
// layer is given is UTF-8; every call to the system takes UTF-16 (the wide
// API, never the 8-bit one, whose code page depends on the manifest).
#pragma once

#include "core/ErrorCodes.h"
#include "ntfs/BootSector.h"
#include "platform/PlatformDevice.h"
#include "platform/PlatformRaw.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>

namespace kalvero::platform::win32 {

// UTF-8 to UTF-16 and back (MultiByteToWideChar and WideCharToMultiByte with
// CP_UTF8; the C library's conversions follow its locale, which is not UTF-8).
std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The path to hand to the system: absolute, backslashes, and beyond the old
// 260-character limit in the \\?\ form that lifts it.
std::wstring SystemPath(const std::string& utf8);

// StatusFromSystemError, after logging what failed, on what, and the
// system's own number and text for it.
Status Failed(DWORD error, const char* what, const std::string& path);

// "\\.\X:" when `path` names a drive ("X:", "X:\", "X:/" or "\\.\X:"):
// the raw volume. Nothing for anything else.
std::optional<std::wstring> DriveDevicePath(const std::string& path);

// Opens the raw volume `devicePath` read-only (quietly: no log line when
// it can't). INVALID_HANDLE_VALUE and `error` set on failure.
HANDLE OpenRawVolume(const std::wstring& devicePath, DWORD& error);

// What the boot sector of the raw volume `handle` says, read as any read of
// a raw volume is (aligned); nothing when it is not NTFS or can't be read.
std::optional<NtfsBootFacts> ProbeBootSector(HANDLE handle);

// Size and sector size of the raw volume `handle`: the disk driver's
// answers where it gives them, else the boot sector's. Left as they are
// when neither is known.
void DescribeVolume(HANDLE handle, std::uint64_t& size, std::uint32_t& sectorSize);

}  // namespace kalvero::platform::win32
