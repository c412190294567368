// Which container a file is, and the door to the library that reads it.
#include "source/ImageFormats.h"

#include "core/ByteReader.h"

#if KALVERO_IMAGE_FORMATS
namespace kalvero::image {
// These are defined in ImageEwf.cpp, ImageVhdi.cpp and ImageQcow.cpp. They are declared only in
// builds with the libraries, so a build without them never refers to them.
std::vector<std::string> EwfSegments(const std::string& path);
std::unique_ptr<platform::VolumeSource> OpenEwf(const std::string& path, const std::string& identity, Status& error,
                                                std::string& why);
std::unique_ptr<platform::VolumeSource> OpenVhdi(const std::string& path, bool vhdx, const std::string& identity,
                                                 Status& error, std::string& why);
std::unique_ptr<platform::VolumeSource> OpenQcow(const std::string& path, const std::string& identity, Status& error,
                                                 std::string& why);
}  // namespace kalvero::image
#endif

namespace kalvero {

// Head signatures are tried first, each at offset 0. The tail is looked at only when none of them
// matches, so a dynamic VHD is already found by its head copy of the footer.
ImageFormat DetectImageFormat(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
    const ByteReader h(head);
    if (h.Equals(0, "EVF\x09\x0d\x0a\xff\x00", 8)) return ImageFormat::Ewf;
    if (h.Equals(0, "EVF2\x0d\x0a\x81\x00", 8)) return ImageFormat::Ewf2;
    if (h.Equals(0, "LVF\x09\x0d\x0a\xff\x00", 8) || h.Equals(0, "LEF2\x0d\x0a\x81\x00", 8))
        return ImageFormat::LogicalEwf;
    if (h.Equals(0, "vhdxfile", 8)) return ImageFormat::Vhdx;
    // Dynamic and differencing VHDs begin with a copy of their footer.
    if (h.Equals(0, "conectix", 8)) return ImageFormat::Vhd;
    if (h.Equals(0, "QFI\xfb", 4)) return ImageFormat::Qcow;
    // A fixed VHD is the raw disk followed by a 512-byte footer (511 bytes
    // from Virtual PC before 2004).
    const ByteReader t(tail);
    // The tail must be exactly 512 bytes. With a 511-byte footer, the last 512 bytes begin with
    // one byte of disk data, so the signature sits at offset 1 instead of 0.
    if (t.Size() == 512 && (t.Equals(0, "conectix", 8) || t.Equals(1, "conectix", 8))) return ImageFormat::Vhd;
    return ImageFormat::None;
}

// None breaks out of the switch and gets the generic phrase.
std::string ImageFormatPhrase(ImageFormat format) {
    switch (format) {
    case ImageFormat::Ewf: return "an E01 image";
    case ImageFormat::Ewf2: return "an Ex01 image";
    case ImageFormat::LogicalEwf: return "a logical evidence file (L01)";
    case ImageFormat::Vhd: return "a VHD image";
    case ImageFormat::Vhdx: return "a VHDX image";
    case ImageFormat::Qcow: return "a qcow2 image";
    case ImageFormat::None: break;
    }
    return "a disk image";
}

// None is never readable here, so OpenImage refuses a raw source just as it refuses Ex01 and L01.
bool CanReadImageFormat(ImageFormat format) {
#if KALVERO_IMAGE_FORMATS
    // Debian 12's libewf (20140813) knows only the first version of the
    // format: Ex01 files are refused by it.
    return format == ImageFormat::Ewf || format == ImageFormat::Vhd || format == ImageFormat::Vhdx ||
           format == ImageFormat::Qcow;
#else
    (void)format;
    return false;
#endif
}

// Only E01 is split into segment files; every other format, Ewf2 included, is the one file at
// `path`.
std::vector<std::string> ImageFiles(ImageFormat format, const std::string& path) {
#if KALVERO_IMAGE_FORMATS
    if (format == ImageFormat::Ewf) return image::EwfSegments(path);
#else
    (void)format;
#endif
    return {path};
}

std::unique_ptr<platform::VolumeSource> OpenImage(ImageFormat format, const std::string& path,
                                                  const std::string& identity, Status& error, std::string& why) {
    // This is the refusal path. `error` is always ERROR_NOT_SUPPORTED_CODE, and `why` names the
    // reason. For example, None falls to the last branch: "a disk image, which is not supported in
    // this build".
    if (!CanReadImageFormat(format)) {
        error = ERROR_NOT_SUPPORTED_CODE;
        if (format == ImageFormat::LogicalEwf)
            why = ImageFormatPhrase(format) + ", which holds copies of files rather than a disk";
        else if (format == ImageFormat::Ewf2)
            why = ImageFormatPhrase(format) + " (EnCase 7 version 2), which this build's libewf can't read: convert it "
                                              "to E01 or raw with another tool";
        else
            why = ImageFormatPhrase(format) + ", which is not supported in this build";
        return nullptr;
    }
#if KALVERO_IMAGE_FORMATS
    // Vhd and Vhdx share one opener; the bool only picks the name used in its messages.
    switch (format) {
    case ImageFormat::Ewf: return image::OpenEwf(path, identity, error, why);
    case ImageFormat::Vhd: return image::OpenVhdi(path, false, identity, error, why);
    case ImageFormat::Vhdx: return image::OpenVhdi(path, true, identity, error, why);
    case ImageFormat::Qcow: return image::OpenQcow(path, identity, error, why);
    default: break;
    }
#else
    (void)path, (void)identity;
#endif
    // Here `error` is set but `why` is left as the caller passed it.
    error = ERROR_NOT_SUPPORTED_CODE;
    return nullptr;
}

}  // namespace kalvero
