// The part of the platform layer that is the same on every system.
#include "Platform.h"

namespace kalvero::platform {

Status ReadExactly(VolumeSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t* delivered) {
    std::size_t done = 0;
    Status rc = 0;
    while (done < buffer.size()) {
        std::size_t got = 0;
        rc = source.ReadAt(offset + done, buffer.subspan(done), got);
        if (rc != 0) break;
        // Success without bytes is the end of the device: stop, don't spin.
        if (got == 0) {
            rc = ERROR_HANDLE_EOF_CODE;
            break;
        }
        done += got;
    }
    if (delivered) *delivered = done;
    return rc;
}

}  // namespace kalvero::platform
