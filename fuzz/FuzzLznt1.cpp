// The LZNT1 decompressor on arbitrary bytes. The first byte picks the unit
// size (1 to 16 chunks of 4096 bytes); the rest is the unit as stored. The
// output lies in a buffer with guard bytes after it: a decompressor that
// writes past the unit, or says it produced more than the unit holds, fails.
#include "ntfs/Lznt1.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t unit = ((data[0] & 0x0F) + 1u) * kalvero::kLznt1ChunkBytes;
    constexpr std::size_t kGuard = 64;
    std::vector<std::uint8_t> out(unit + kGuard, 0xA5);
    std::size_t produced = 0;
    const kalvero::Status rc =
        kalvero::DecompressLznt1(std::span<const std::uint8_t>(data + 1, size - 1), std::span(out.data(), unit), produced);
    if (rc != 0 && rc != kalvero::ERROR_INVALID_DATA_CODE) std::abort();
    if (produced > unit) std::abort();
    for (std::size_t i = unit; i < out.size(); ++i)
        if (out[i] != 0xA5) std::abort();
    return 0;
}
