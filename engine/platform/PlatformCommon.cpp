// The parts of the platform layer that are the same on every system.
#include "platform/PlatformDevice.h"
#include "platform/PlatformRaw.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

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

namespace {

bool Aligned(std::uint64_t value, std::uint32_t sectorSize) { return (value & (sectorSize - 1)) == 0; }

// Sector-aligned memory for one bounced read.
struct AlignedBlock {
    AlignedBlock(std::size_t size, std::uint32_t alignment)
        : data(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{alignment}, std::nothrow))),
          align(alignment) {}
    ~AlignedBlock() {
        if (data) ::operator delete(data, std::align_val_t{align});
    }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    std::uint8_t* data;
    std::uint32_t align;
};

}  // namespace

Status ReadAligned(const DeviceRead& read, std::uint32_t sectorSize, std::uint64_t offset,
                   std::span<std::uint8_t> buffer, std::size_t& got) {
    got = 0;
    if (sectorSize == 0 || (sectorSize & (sectorSize - 1)) != 0) return ERROR_INVALID_PARAMETER_CODE;
    if (buffer.empty()) return 0;
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    if (Aligned(offset, sectorSize) && Aligned(buffer.size(), sectorSize) && Aligned(address, sectorSize))
        return read(offset, buffer, got);

    // The sectors that cover the request, at most kMaxBouncedRead of them:
    // the caller asks again for the rest.
    const std::uint64_t start = offset & ~std::uint64_t{sectorSize - 1};
    const std::size_t lead = static_cast<std::size_t>(offset - start);
    const std::size_t wanted = std::min(buffer.size(), kMaxBouncedRead - lead);
    const std::size_t span = (lead + wanted + sectorSize - 1) & ~std::size_t{sectorSize - 1};
    if (start > std::numeric_limits<std::uint64_t>::max() - span) return ERROR_HANDLE_EOF_CODE;
    AlignedBlock block(span, sectorSize);
    if (!block.data) return ERROR_NOT_ENOUGH_MEMORY_CODE;
    std::size_t arrived = 0;
    const Status rc = read(start, std::span<std::uint8_t>(block.data, span), arrived);
    if (rc != 0) return rc;
    // Whatever arrived past the start of the request is the answer: a device
    // that ends inside the covering span delivers less.
    if (arrived > lead) {
        got = std::min(arrived - lead, wanted);
        std::memcpy(buffer.data(), block.data + lead, got);
    }
    return 0;
}

}  // namespace kalvero::platform
