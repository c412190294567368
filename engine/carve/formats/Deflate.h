// Deflate streams inside carved files (gzip members, ZIP members, PDF
// streams): a stream's end is where its decoder says it is, and its CRC-32
// or Adler-32 tells a whole stream from one whose middle was overwritten.
#pragma once

#include "carve/Carve.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kalvero::carve {

struct Inflated {
    std::uint64_t consumed = 0;  // compressed bytes up to the stream's end
    std::uint64_t produced = 0;  // bytes it decodes to
    std::uint32_t crc = 0;       // CRC-32 of those bytes
};

enum class Wrapper : std::uint8_t { Raw, Zlib };

// Decodes the stream at `offset` to its end, keeping only its length, size
// and CRC-32 (and the first `keepLimit` bytes in `kept`, when given). Nothing
// when the data is not a valid stream, the source ends first, or the stream
// runs past `maxInput` compressed or `maxOutput` decoded bytes. A zlib
// wrapper's Adler-32 is checked by the decoder.
std::optional<Inflated> Inflate(CarveSource& source, std::uint64_t offset, Wrapper wrapper, std::uint64_t maxInput,
                                std::uint64_t maxOutput, std::string* kept = nullptr, std::size_t keepLimit = 0);

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);
// CRC-32 of `length` source bytes at `offset`, or nothing where they can't be read.
std::optional<std::uint32_t> Crc32Of(CarveSource& source, std::uint64_t offset, std::uint64_t length);

}  // namespace kalvero::carve
