// VHD and VHDX images (Hyper-V, Virtual PC, VirtualBox) through libvhdi,
// read-only.
#include "platform/PlatformDevice.h"
#include "source/ImageFormats.h"
#include "source/ImageSource.h"

#include <libvhdi.h>

namespace kalvero::image {

namespace {

// Formats the error object and frees it; a null error gives "unknown error".
std::string TextOf(libvhdi_error_t*& error) { return LibyalErrorText<libvhdi_error_sprint, libvhdi_error_free>(error); }

// The close result is ignored, so a handle that never opened is still freed.
void Release(libvhdi_file_t* handle) { LibyalRelease<libvhdi_file_close, libvhdi_file_free>(handle); }

using VhdiSource = LibyalSource<libvhdi_file_t, libvhdi_error_t, libvhdi_file_read_buffer_at_offset, TextOf, Release>;

}  // namespace

// Whether the file is VHD or VHDX is decided by libvhdi when it opens the file. `vhdx` only picks
// the name used in messages and in the format label.
std::unique_ptr<platform::VolumeSource> OpenVhdi(const std::string& path, bool vhdx, const std::string& identity,
                                                 Status& error, std::string& why) {
    // `name` becomes the format label, so Identity reads "VHDX:" or "VHD:" followed by the
    // identity.
    const char* name = vhdx ? "VHDX" : "VHD";
    libvhdi_error_t* e = nullptr;
    libvhdi_file_t* file = nullptr;
    // Nothing is allocated yet, so the failure returns without a release.
    if (libvhdi_file_initialize(&file, &e) != 1) {
        why = std::string("libvhdi: ") + TextOf(e);
        error = ERROR_NOT_ENOUGH_MEMORY_CODE;
        return nullptr;
    }
    // Closing a handle that never opened only fails, quietly.
    auto fail = [&](Status code, const std::string& text) -> std::unique_ptr<platform::VolumeSource> {
        if (e) libvhdi_error_free(&e);
        Release(file);
        why = text;
        error = code;
        return nullptr;
    };
    if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1)
        return fail(ERROR_IMAGE_OPEN_FAILED_CODE,
                    std::string("a ") + name + " image that libvhdi can't open (" + TextOf(e) + ")");
    uint32_t diskType = 0;
    // The disk type is read before the size, so a differencing image is refused without being
    // sized.
    if (libvhdi_file_get_disk_type(file, &diskType, &e) != 1)
        return fail(ERROR_DISK_CORRUPT_CODE,
                    std::string("a ") + name + " image whose disk type can't be read (" + TextOf(e) + ")");
    // A differencing image holds only what changed since its parent.
    if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
        return fail(ERROR_NOT_SUPPORTED_CODE,
                    std::string("a differencing ") + name + " image, which holds only the changes to its parent image: "
                                                            "open the parent (or a merged copy) instead");
    size64_t mediaSize = 0;
    uint32_t bytesPerSector = 0;
    // A failing size query is fatal, unlike the sector-size query below.
    if (libvhdi_file_get_media_size(file, &mediaSize, &e) != 1)
        return fail(ERROR_DISK_CORRUPT_CODE, std::string("a ") + name + " image that does not say how large its disk is");
    // The prefix grows into "a VHDX image that claims a disk of … bytes".
    if (!PlausibleMediaSize(mediaSize))
        return fail(ERROR_DISK_CORRUPT_CODE, ImpossibleSizeText(vhdx ? "a VHDX" : "a VHD", mediaSize));
    // A failing sector-size query is not fatal: its error is freed and 512 is assumed, which still
    // passes through the check below.
    if (libvhdi_file_get_bytes_per_sector(file, &bytesPerSector, &e) != 1) {
        if (e) libvhdi_error_free(&e);
        bytesPerSector = 512;
    }
    // For example, 520 fails because it is not a power of two, 8192 fails because it is above
    // 4096, and 256 fails because it is below 512.
    if (!PlausibleSectorSize(bytesPerSector))
        return fail(ERROR_DISK_CORRUPT_CODE, std::string("a ") + name + " image with an impossible sector size");
    log::Message(log::Format("%s image of %llu bytes, %u-byte sectors.", name,
                             static_cast<unsigned long long>(mediaSize), bytesPerSector));
    error = 0;
    // The handle now belongs to the source, which releases it in its destructor.
    return std::make_unique<VhdiSource>(file, name, identity, mediaSize, bytesPerSector);
}

}  // namespace kalvero::image
