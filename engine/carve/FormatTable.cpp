#include "carve/Carve.h"
#include "carve/formats/Formats.h"

namespace kalvero::carve {

std::span<const Format> Formats() {
    // Order matters only where two formats share a signature; the more
    // specific row comes first. Text, whose test is what the bytes are not,
    // comes last.
    static const std::vector<Format> table = {
        JpegFormat(),
        PngFormat(),
        TiffFormat(),
        HeifFormat(),
        Mp4Format(),
        Mp3Format(),
        GifFormat(),
        BmpFormat(),
        RiffFormat(),
        FlacFormat(),
        OggFormat(),
        MatroskaFormat(),
        PdfFormat(),
        ZipFormat(),
        Ole2Format(),
        GzipFormat(),
        SqliteFormat(),
        SevenZipFormat(),
        RtfFormat(),
        RarFormat(),
        TextFormat(),
    };
    return table;
}

}  // namespace kalvero::carve
