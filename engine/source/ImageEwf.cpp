// E01 images (EnCase, FTK, SMART) through libewf, read-only.
#include "platform/PlatformDevice.h"
#include "source/ImageFormats.h"
#include "source/ImageSource.h"

#include <libewf.h>

#include <utility>
#include <vector>

namespace kalvero::image {

namespace {

std::string TextOf(libewf_error_t*& error) { return LibyalErrorText<libewf_error_sprint, libewf_error_free>(error); }

void Release(libewf_handle_t* handle) { LibyalRelease<libewf_handle_close, libewf_handle_free>(handle); }

using EwfLibrarySource = LibyalSource<libewf_handle_t, libewf_error_t, libewf_handle_read_random, TextOf, Release>;

// libewf gives a chunk whose data does not match its checksum (or does not
// inflate) as zeros, and only notes its sectors in its list of checksum
// errors, once: a read that touches them is a failed one here, so that
// damage is said and not listed as empty space.
class EwfSource final : public EwfLibrarySource {
public:
    EwfSource(libewf_handle_t* handle, std::string identity, std::uint64_t size, std::uint32_t sectorSize)
        : EwfLibrarySource(handle, "E01", std::move(identity), size, sectorSize), m_sectorSize(sectorSize) {}

protected:
    std::int64_t ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer, std::string& why) override {
        const std::int64_t n = EwfLibrarySource::ReadLocked(offset, buffer, why);
        if (n <= 0) return n;
        std::uint32_t count = 0;
        libewf_error_t* error = nullptr;
        if (libewf_handle_get_number_of_checksum_errors(LibraryHandle(), &count, &error) != 1) {
            if (error) libewf_error_free(&error);
            return n;
        }
        // The list only grows; only its new entries are fetched.
        for (std::uint32_t i = static_cast<std::uint32_t>(m_bad.size()); i < count; ++i) {
            std::uint64_t first = 0, sectors = 0;
            if (libewf_handle_get_checksum_error(LibraryHandle(), i, &first, &sectors, &error) != 1) {
                if (error) libewf_error_free(&error);
                first = sectors = 0;
            }
            m_bad.emplace_back(first * m_sectorSize, (first + sectors) * m_sectorSize);
        }
        const std::uint64_t end = offset + static_cast<std::uint64_t>(n);
        for (const auto& [from, to] : m_bad) {
            if (from < end && offset < to) {
                why = "a chunk whose data does not match its checksum";
                return -1;
            }
        }
        return n;
    }

private:
    std::uint32_t m_sectorSize;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_bad;   // byte ranges, as libewf lists them
};

}  // namespace

std::vector<std::string> EwfSegments(const std::string& path) {
    libewf_error_t* error = nullptr;
    char** names = nullptr;
    int count = 0;
    // Segment names follow the first one's: image.E01, image.E02, ...
    // image.EAA; a first file with another name stands alone.
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) != 1 || count < 1) {
        if (error) libewf_error_free(&error);
        return {path};
    }
    std::vector<std::string> segments(names, names + count);
    libewf_glob_free(names, count, nullptr);
    if (segments.front() != path) segments.insert(segments.begin(), path);
    return segments;
}

std::unique_ptr<platform::VolumeSource> OpenEwf(const std::string& path, const std::string& identity, Status& error,
                                                std::string& why) {
    const std::vector<std::string> segments = EwfSegments(path);
    std::vector<char*> names;
    for (const std::string& s : segments) names.push_back(const_cast<char*>(s.c_str()));
    libewf_error_t* e = nullptr;
    libewf_handle_t* handle = nullptr;
    if (libewf_handle_initialize(&handle, &e) != 1) {
        why = "libewf: " + TextOf(e);
        error = ERROR_NOT_ENOUGH_MEMORY_CODE;
        return nullptr;
    }
    auto fail = [&](Status code, const std::string& text) -> std::unique_ptr<platform::VolumeSource> {
        if (e) libewf_error_free(&e);
        Release(handle);
        why = text;
        error = code;
        return nullptr;
    };
    if (libewf_handle_open(handle, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ, &e) != 1)
        return fail(ERROR_IMAGE_OPEN_FAILED_CODE, "an E01 image that libewf can't open (" + TextOf(e) + ")");
    size64_t mediaSize = 0;
    uint32_t bytesPerSector = 0;
    if (libewf_handle_get_media_size(handle, &mediaSize, &e) != 1)
        return fail(ERROR_DISK_CORRUPT_CODE, "an E01 image that does not say how large its disk is (" + TextOf(e) + ")");
    if (!PlausibleMediaSize(mediaSize)) return fail(ERROR_DISK_CORRUPT_CODE, ImpossibleSizeText("an E01", mediaSize));
    if (libewf_handle_get_bytes_per_sector(handle, &bytesPerSector, &e) != 1 || !PlausibleSectorSize(bytesPerSector))
        return fail(ERROR_DISK_CORRUPT_CODE, "an E01 image with an impossible sector size");
    log::Message(log::Format("E01 image of %llu bytes in %zu segment file(s), %u-byte sectors.",
                             static_cast<unsigned long long>(mediaSize), segments.size(), bytesPerSector));
    error = 0;
    return std::make_unique<EwfSource>(handle, identity, mediaSize, bytesPerSector);
}

}  // namespace kalvero::image
