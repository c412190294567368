// The part of the platform layer that is the same on every system.
#include "Platform.h"

namespace kalvero::platform {

Status ReadExactly(VolumeSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t got = 0;
        Status rc = source.ReadAt(offset + done, buffer.subspan(done), got);
        if (rc != 0) return rc;
        // Success without bytes is the end of the device: stop, don't spin.
        if (got == 0) return ERROR_HANDLE_EOF_CODE;
        done += got;
    }
    return 0;
}

}  // namespace kalvero::platform
