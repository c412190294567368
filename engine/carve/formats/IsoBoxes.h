// ISO base media boxes (MP4, MOV, 3GP, M4A, HEIC, AVIF, CR3): a size and a
// four-letter type, nested. The top level is walked through the source by
// sizes; the boxes that describe the file (moov, meta) are small enough to
// read whole and are walked in memory.
#pragma once

#include "carve/Carve.h"
#include "core/ByteReader.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kalvero::carve::iso {

constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(s[3])};
}

struct Box {
    std::uint32_t type = 0;
    std::uint64_t at = 0;      // where the box begins
    std::uint64_t header = 0;  // 8, or 16 with a 64-bit size
    std::uint64_t size = 0;    // the whole box
    std::uint64_t PayloadAt() const { return at + header; }
    std::uint64_t End() const { return at + size; }
};

// The box at `at` inside `bytes`: nothing when it does not fit there, its
// size is too small for its header, or it runs "to the end" (size zero).
std::optional<Box> BoxIn(ByteReader bytes, std::uint64_t at);
// The first child of type `type` among the boxes from `from` to `to`.
std::optional<Box> Child(ByteReader bytes, std::uint64_t from, std::uint64_t to, std::uint32_t type);
// A box's payload as a reader.
ByteReader Payload(ByteReader bytes, const Box& box);

struct TopLevel {
    std::vector<Box> boxes;
    std::uint64_t end = 0;      // just past the last box
    std::string_view problem;   // why the walk stopped short, when it did
};
// The top-level boxes from the file's start, by their sizes, while each next
// header is one of `known`, whose first type begins the file and
// appears only there. A
// known box that runs past the source's end is a cut file.
TopLevel WalkTopLevel(CarveSource& source, std::span<const std::uint32_t> known);

// A box's payload read whole (moov, meta), at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadPayload(CarveSource& source, const Box& box,
                                                     std::uint64_t limit = 64u << 20);

// The brands of the ftyp box at the head: major first, then the compatible
// ones that fit in `head`.
std::vector<std::uint32_t> Brands(std::span<const std::uint8_t> head);

}  // namespace kalvero::carve::iso
