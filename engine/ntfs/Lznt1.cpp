#include "ntfs/Lznt1.h"

#include <algorithm>
#include <cstring>

namespace kalvero {

namespace {

constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::uint16_t kChunkSizeMask = 0x0FFF;

// One compressed chunk, `in` holding exactly its data, into `out` (at most
// 4096 bytes). Returns the bytes produced, or -1 on damage.
std::ptrdiff_t DecompressChunk(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outSize) {
    std::size_t ip = 0;
    std::size_t op = 0;
    while (ip < inSize) {
        const std::uint8_t tags = in[ip++];
        for (int bit = 0; bit < 8 && ip < inSize; ++bit) {
            if (((tags >> bit) & 1) == 0) {
                if (op >= outSize) return -1;
                out[op++] = in[ip++];
                continue;
            }
            if (inSize - ip < 2) return -1;
            const std::uint16_t token = static_cast<std::uint16_t>(in[ip] | (in[ip + 1] << 8));
            ip += 2;
            // The split between offset and length moves with the position:
            // the further into the chunk, the more bits the offset takes.
            unsigned offsetBits = 4;
            for (std::size_t p = op - 1; op > 0 && p >= 0x10; p >>= 1) ++offsetBits;
            const unsigned lengthBits = 16 - offsetBits;
            const std::size_t back = (std::size_t{token} >> lengthBits) + 1;
            std::size_t length = (std::size_t{token} & ((1u << lengthBits) - 1)) + 3;
            if (back > op) return -1;
            if (length > outSize - op) return -1;
            // Overlapping copies repeat the pattern, so go byte by byte
            // where the distance is shorter than the length.
            std::uint8_t* dst = out + op;
            const std::uint8_t* src = dst - back;
            if (back >= length) {
                std::memcpy(dst, src, length);
            } else {
                for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
            }
            op += length;
        }
    }
    return static_cast<std::ptrdiff_t>(op);
}

}  // namespace

Status DecompressLznt1(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t& produced) {
    produced = 0;
    std::size_t ip = 0;
    std::size_t slice = 0;   // start of the current chunk's output
    while (slice < out.size()) {
        if (in.size() - ip < 2) break;   // the unit's data ended: the rest is zeros
        const std::uint16_t header = static_cast<std::uint16_t>(in[ip] | (in[ip + 1] << 8));
        if (header == 0) break;           // end marker
        ip += 2;
        const std::size_t size = static_cast<std::size_t>(header & kChunkSizeMask) + 1;
        if (size > in.size() - ip) return ERROR_INVALID_DATA_CODE;
        const std::size_t room = std::min(kLznt1ChunkBytes, out.size() - slice);
        if (header & kChunkCompressed) {
            std::ptrdiff_t n = DecompressChunk(in.data() + ip, size, out.data() + slice, room);
            if (n < 0) return ERROR_INVALID_DATA_CODE;
            produced = slice + static_cast<std::size_t>(n);
        } else {
            // Stored: the chunk is its 4096 bytes as they are.
            if (size > room) return ERROR_INVALID_DATA_CODE;
            std::memcpy(out.data() + slice, in.data() + ip, size);
            produced = slice + size;
        }
        ip += size;
        slice += kLznt1ChunkBytes;
    }
    return 0;
}

}  // namespace kalvero
