// What the select files page shows of a file before it is retrieved: a
// picture or the first lines of a text, made from the first bytes of the
// file held in memory only. Pure functions, so that a worker can make the
// preview and hostile bytes can be tried without a window.
#pragma once

#include "mft/FileDetail.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace preview {

enum class Kind { None, Image, Text };

// By the name's extension, in any case: jpg, jpeg, png, gif and bmp are
// pictures; txt, log, csv and the like are texts.
Kind KindOf(const std::string& utf8Name);
// By what the deep scan saw of the content where it did (a name made from
// the content may have no type), else by the name.
Kind KindOf(const kalvero::FileDetail& file);

// How much of a file each kind reads: a picture is decoded whole or not at
// all, a text shows its beginning.
inline constexpr std::size_t kMaxImageBytes = std::size_t{6} << 20;
inline constexpr std::size_t kTextBytes = 8 * 1024;
// No picture whose pixels would need more memory than this is decoded, so a
// small file can't ask for gigabytes.
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;

// The picture format the bytes begin with, and its size as its header gives
// it (for GIF, the largest frame; all frames count towards the pixels).
struct ImageHeader {
    enum Format { Unknown, Png, Jpeg, Gif, Bmp } format = Unknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pixels = 0;  // over every frame
};
ImageHeader ReadImageHeader(std::span<const std::uint8_t> bytes);

// A decoded picture scaled to fit `maxWidth` x `maxHeight` (never enlarged):
// RGB bytes, row by row. Empty when the bytes are no picture we show.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};
Picture DecodePicture(std::span<const std::uint8_t> bytes, int maxWidth, int maxHeight);

// The first bytes of a text as lines to show (UTF-8, "\n" between lines):
// UTF-16 with a byte order mark, or without one when most of its high bytes
// are zero, else UTF-8. Every character that could disturb the display is
// escaped as it is anywhere else (a tab, a lone carriage return, a control,
// a byte that is not UTF-8); a character cut by the end of what was read
// is dropped. `truncated` adds a last line of "...".
std::string TextLines(std::span<const std::uint8_t> bytes, bool truncated);

}  // namespace preview
