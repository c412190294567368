// One accessor per format file in this folder; FormatTable.cpp puts them in
// the order candidates are tried. Adding a format is a file here, a line
// below and a row in the table.
#pragma once

#include "carve/Carve.h"

namespace kalvero::carve {

const Format& PdfFormat();
const Format& ZipFormat();
const Format& Ole2Format();
const Format& GzipFormat();
const Format& SqliteFormat();
const Format& SevenZipFormat();
const Format& RtfFormat();
const Format& JpegFormat();
const Format& PngFormat();
const Format& TiffFormat();
const Format& HeifFormat();
const Format& Mp4Format();
const Format& Mp3Format();
const Format& GifFormat();
const Format& BmpFormat();
const Format& RiffFormat();
const Format& FlacFormat();
const Format& OggFormat();
const Format& MatroskaFormat();
const Format& RarFormat();
const Format& TextFormat();

}  // namespace kalvero::carve
