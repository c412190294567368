/*
 * Walks ISO base media boxes in two ways: over a CarveSource by sizes from offset zero
 * (WalkTopLevel), and inside a payload already read into memory (BoxIn, Child, Payload). A caller
 * walks the top level first, reads one box's payload with ReadPayload, then looks for children
 * within it by offset. Every check is made against the bytes available, so a box that does not fit
 * either ends the walk with a problem or yields nothing. Brands reads the ftyp words straight from
 * a head buffer.
 */
#include "carve/formats/IsoBoxes.h"
#include "core/CheckedMath.h"

#include <algorithm>

namespace kalvero::carve::iso {

// A size of 1 means a 64-bit size follows the type, making the header 16 bytes.
std::optional<Box> BoxIn(ByteReader bytes, std::uint64_t at) {
    auto size32 = bytes.ReadU32BigEndian(at);
    auto type = bytes.ReadU32BigEndian(at + 4);
    if (!size32 || !type) return std::nullopt;
    Box box{*type, at, 8, *size32};
    if (*size32 == 1) {
        auto size64 = bytes.ReadU64BigEndian(at + 8);
        if (!size64) return std::nullopt;
        box.header = 16;
        box.size = *size64;
    }
    // A size of zero is below any header, so this test also rejects "to the end" boxes.
    if (box.size < box.header || !bytes.Has(at, box.size)) return std::nullopt;
    return box;
}

std::optional<Box> Child(ByteReader bytes, std::uint64_t from, std::uint64_t to, std::uint32_t type) {
    for (std::uint64_t at = from; at + 8 <= to;) {
        auto box = BoxIn(bytes, at);
        // A child that crosses `to` ends the search rather than being skipped, so a damaged
        // sibling hides any later match.
        if (!box || box->End() > to) return std::nullopt;
        if (box->type == type) return box;
        at = box->End();
    }
    return std::nullopt;
}

ByteReader Payload(ByteReader bytes, const Box& box) {
    // A box that does not fit gives an empty reader, so later reads on it fail instead of going
    // out of range.
    return bytes.Sub(box.PayloadAt(), box.size - box.header).value_or(ByteReader{});
}

TopLevel WalkTopLevel(CarveSource& source, std::span<const std::uint32_t> known) {
    TopLevel walk;
    std::uint64_t at = 0;
    while (at < source.Size()) {
        // Sixteen bytes hold the type and a 64-bit size; near the end, fewer are read.
        auto head = ReadBlock(source, at, std::min<std::uint64_t>(16, source.Size() - at));
        if (!head || head->size() < 8) break;
        ByteReader r(*head);
        // At least 8 bytes are known to be present here, so the dereference holds.
        const std::uint32_t type = *r.ReadU32BigEndian(4);
        if (std::find(known.begin(), known.end(), type) == known.end()) break;
        // The file-type box begins a file: a second one is the next file's.
        if (walk.boxes.empty() != (type == known.front())) break;
        Box box{type, at, 8, *r.ReadU32BigEndian(0)};
        if (box.size == 1) {
            auto size64 = r.ReadU64BigEndian(8);
            if (!size64) {
                walk.problem = "a box runs past the end";
                break;
            }
            box.header = 16;
            box.size = *size64;
        }
        if (box.size == 0) {
            // "To the end of the file": an end nothing else confirms.
            walk.problem = "a box that runs to an unknown end";
            break;
        }
        if (box.size < box.header) {
            walk.problem = "a box smaller than its header";
            break;
        }
        // Compared against the remaining bytes rather than computing at + size, which cannot
        // overflow this way.
        if (box.size > source.Size() - at) {
            walk.problem = "a box runs past the end";
            break;
        }
        walk.boxes.push_back(box);
        at += box.size;
    }
    // Past the last box that was accepted, even when a problem stopped the walk, so callers must
    // check problem first.
    walk.end = at;
    return walk;
}

std::optional<std::vector<std::uint8_t>> ReadPayload(CarveSource& source, const Box& box, std::uint64_t limit) {
    return ReadBlock(source, box.PayloadAt(), box.size - box.header, limit);
}

std::vector<std::uint32_t> Brands(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    std::vector<std::uint32_t> brands;
    auto size = r.ReadU32BigEndian(0);
    if (!size || !r.Equals(4, "ftyp", 4)) return brands;
    if (auto major = r.ReadU32BigEndian(8)) brands.push_back(*major);
    // Compatible brands start at 16, after the major brand and minor version, and stop at the
    // box's end or the head's, whichever comes first.
    for (std::uint64_t at = 16; at + 4 <= std::min<std::uint64_t>(*size, head.size()); at += 4)
        brands.push_back(*r.ReadU32BigEndian(at));
    return brands;
}

}  // namespace kalvero::carve::iso
