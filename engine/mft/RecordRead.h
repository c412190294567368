// The answer to "give me MFT record N": its bytes with the fixups applied, or
// why not. A damaged record (no "FILE", a torn write) says something about
// the volume; an unreadable one says something about the source (a bad
// sector, a dying disk, an image cut short) and carries the source's code.
#pragma once

#include "core/ErrorCodes.h"

#include <cstdint>
#include <span>

namespace kalvero {

enum class RecordState : std::uint8_t { Ok, Damaged, Unreadable };

struct RecordRead {
    RecordState state = RecordState::Damaged;
    std::span<const std::uint8_t> bytes;   // only when Ok
    Status error = 0;                      // only when Unreadable

    bool Ok() const { return state == RecordState::Ok; }
    static RecordRead Good(std::span<const std::uint8_t> b) { return {RecordState::Ok, b, 0}; }
    static RecordRead Bad() { return {RecordState::Damaged, {}, 0}; }
    static RecordRead Failed(Status code) { return {RecordState::Unreadable, {}, code}; }
};

}  // namespace kalvero
