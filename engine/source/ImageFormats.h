// Disk images in the container formats people bring from forensic and
// virtual-machine tools: EnCase (E01) through libewf, VHD and VHDX through
// libvhdi, qcow2 through libqcow. Each is opened read-only and read as the
// disk it holds, through the same VolumeSource as a raw image, so that a
// partition table or a volume inside is found as on any other source.
// Formats are told by their content, never by the file's name.
#pragma once

#include "platform/PlatformDevice.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kalvero {

enum class ImageFormat {
    None,        // not a container: the bytes are the disk or volume itself
    Ewf,         // EnCase 1-7 / FTK / SMART (E01, S01)
    Ewf2,        // EnCase 7 version 2 (Ex01)
    LogicalEwf,  // logical evidence (L01, Lx01): files, not a disk
    Vhd,
    Vhdx,
    Qcow,        // qcow and qcow2
};

// The format the first bytes of a file (at least 8) and its last 512 bytes
// (a fixed VHD has its only header there) say it is.
ImageFormat DetectImageFormat(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

// "an E01 image", "a VHDX image", ...: what the user brought, for messages.
std::string ImageFormatPhrase(ImageFormat format);

// Whether this build can read `format` (the libraries are not part of
// every build: the Windows one has none of them).
bool CanReadImageFormat(ImageFormat format);

// The files that make up the image at `path`: every segment of a split E01
// (found by libewf's naming rules, the first being `path`), else `path`.
std::vector<std::string> ImageFiles(ImageFormat format, const std::string& path);

// Opens the image read-only as the disk it holds. `identity` names the
// image file (VolumeSource::Identity of the file itself). On failure returns
// null, `error` set and `why` saying what is wrong for the user.
std::unique_ptr<platform::VolumeSource> OpenImage(ImageFormat format, const std::string& path,
                                                  const std::string& identity, Status& error, std::string& why);

}  // namespace kalvero
