// Vorbis comments ("TITLE=...", "ARTIST=..."), the tags of Ogg Vorbis, Opus
// and FLAC: a vendor string, then length-prefixed UTF-8 fields.
#pragma once

#include "carve/Carve.h"

namespace kalvero::carve {

// Fills the empty fields of `hints` from the comment block `bytes` (starting
// at its vendor length).
void VorbisCommentHints(std::span<const std::uint8_t> bytes, NameHints& hints);

}  // namespace kalvero::carve
