// qcow and qcow2 images (QEMU, libvirt) through libqcow, read-only.
#include "platform/PlatformDevice.h"
#include "source/ImageFormats.h"
#include "source/ImageSource.h"

#include <libqcow.h>

namespace kalvero::image {

namespace {

// Formats the error object and frees it, leaving the pointer cleared by the free. A null error
// gives "unknown error".
std::string TextOf(libqcow_error_t*& error) { return LibyalErrorText<libqcow_error_sprint, libqcow_error_free>(error); }

void Release(libqcow_file_t* handle) { LibyalRelease<libqcow_file_close, libqcow_file_free>(handle); }

using QcowSource = LibyalSource<libqcow_file_t, libqcow_error_t, libqcow_file_read_buffer_at_offset, TextOf, Release>;

}  // namespace

// Steps run in order: create the handle, open it, refuse encrypted images, refuse overlays, then
// check the size. Every failure after the handle exists goes through `fail`, which frees it.
std::unique_ptr<platform::VolumeSource> OpenQcow(const std::string& path, const std::string& identity, Status& error,
                                                 std::string& why) {
    libqcow_error_t* e = nullptr;
    libqcow_file_t* file = nullptr;
    // No handle exists yet, so there is nothing to release.
    if (libqcow_file_initialize(&file, &e) != 1) {
        why = "libqcow: " + TextOf(e);
        error = ERROR_NOT_ENOUGH_MEMORY_CODE;
        return nullptr;
    }
    // Closing a handle that never opened only fails, quietly.
    auto fail = [&](Status code, const std::string& text) -> std::unique_ptr<platform::VolumeSource> {
        if (e) libqcow_error_free(&e);
        Release(file);
        why = text;
        error = code;
        return nullptr;
    };
    if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &e) != 1)
        return fail(ERROR_IMAGE_OPEN_FAILED_CODE, "a qcow2 image that libqcow can't open (" + TextOf(e) + ")");
    uint32_t encryption = 0;
    // A failing query is refused the same way as an encrypted image, so an image whose encryption
    // cannot be read is reported as encrypted.
    if (libqcow_file_get_encryption_method(file, &encryption, &e) != 1 ||
        encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
        if (e) libqcow_error_free(&e);
        return fail(ERROR_NOT_SUPPORTED_CODE, "an encrypted qcow2 image");
    }
    // An overlay holds only what changed since its backing image.
    size_t backingName = 0;
    // A size of 0 or 1 counts as no backing file. A failing query is not fatal here.
    if (libqcow_file_get_utf8_backing_filename_size(file, &backingName, &e) == 1 && backingName > 1)
        return fail(ERROR_NOT_SUPPORTED_CODE,
                    "a qcow2 overlay, which holds only the changes to its backing image: open the backing image "
                    "(or a copy made with qemu-img convert) instead");
    // This frees any error left by the size query, so the next call starts from null.
    if (e) libqcow_error_free(&e);
    size64_t mediaSize = 0;
    if (libqcow_file_get_media_size(file, &mediaSize, &e) != 1)
        return fail(ERROR_DISK_CORRUPT_CODE, "a qcow2 image that does not say how large its disk is");
    // A size above the signed 64-bit maximum, such as one with its top bit set, is refused as
    // damage.
    if (!PlausibleMediaSize(mediaSize)) return fail(ERROR_DISK_CORRUPT_CODE, ImpossibleSizeText("a qcow2", mediaSize));
    log::Message(log::Format("qcow2 image of %llu bytes.", static_cast<unsigned long long>(mediaSize)));
    error = 0;
    // No sector size is asked of libqcow, so 512 is fixed. The label "qcow2" also covers version 1
    // images, and Identity reads "qcow2:" followed by the identity.
    return std::make_unique<QcowSource>(file, "qcow2", identity, mediaSize, 512);
}

}  // namespace kalvero::image
