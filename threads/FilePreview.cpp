/*
 * Turns the first bytes of a file into what a preview shows. It classifies the file by extension,
 * reads the picture format and size from the header without decoding, and either decodes and
 * scales a picture to RGB or turns text into escaped lines. DecodePicture calls ReadImageHeader
 * first, so the pixel limit is checked before wxImage allocates anything. The format readers index
 * bytes only after a length check, and the Be/Le helpers give zero past the end. TextLines picks
 * UTF-16 or UTF-8, drops a character cut off by the end, and escapes each line through
 * kalvero::EscapeForDisplay.
 */
#include "FilePreview.h"

#include "core/TextConv.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace preview {

namespace {

bool EndsWith(const std::string& lower, std::initializer_list<const char*> extensions) {
    for (const char* ext : extensions) {
        const std::string e = std::string(".") + ext;
        // The name must be longer than the extension with its dot, so "a.txt" matches "txt" but a
        // bare ".txt" does not.
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// Reads past the end give zero: every caller checks the length it needs first.
std::uint32_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]) : 0;
}
std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 2 <= b.size() ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 4 <= b.size() ? (Be16(b, at) << 16 | Be16(b, at + 2)) : 0;
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 4 <= b.size() ? (Le16(b, at) | Le16(b, at + 2) << 16) : 0;
}

// Size is the largest frame in each direction, while pixels sum every frame. Two 100x10 GIF frames
// give 100x10 and 2000 pixels.
void Frame(ImageHeader& h, std::uint32_t width, std::uint32_t height) {
    h.width = std::max(h.width, width);
    h.height = std::max(h.height, height);
    h.pixels += std::uint64_t{width} * height;
}

// Walks the segments after the start marker and stops at the first frame header, at scan data, or
// at anything out of place. A result still at zero size is refused by DecodePicture.
ImageHeader Jpeg(std::span<const std::uint8_t> b) {
    ImageHeader h;
    h.format = ImageHeader::Jpeg;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return h;  // not where a marker must be
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone with no length field, so only the two marker bytes are
        // skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const std::uint32_t length = Be16(b, at + 2);
        if (length < 2) return h;
        // Start-of-frame markers, less the three in that range that are not frame headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > b.size()) return h;
            // A frame header holds its length, one precision byte, then the height at +5 and the
            // width at +7.
            Frame(h, Be16(b, at + 7), Be16(b, at + 5));
            return h;
        }
        if (marker == 0xDA || marker == 0xD9) return h;  // scan data before any frame header
        // The length counts its own two bytes but not the marker. A length of 16 at offset 2 moves
        // on to offset 20.
        at += 2 + length;
    }
    return h;
}

// Skips GIF data sub-blocks from `at`; returns the offset after the
// terminator, or the end when they run past it.
std::size_t SkipSubBlocks(std::span<const std::uint8_t> b, std::size_t at) {
    // Each sub-block begins with its byte count. A zero count ends the chain, so the offset after
    // that zero byte is returned.
    while (at < b.size()) {
        const std::size_t n = b[at];
        at += 1 + n;
        if (n == 0) return at;
    }
    return b.size();
}

ImageHeader Gif(std::span<const std::uint8_t> b) {
    ImageHeader h;
    h.format = ImageHeader::Gif;
    if (b.size() < 13) return h;
    h.width = Le16(b, 6);
    h.height = Le16(b, 8);
    std::size_t at = 13;
    // A global color table has 2 << (flags & 7) entries of 3 bytes each. Flags ending in 7 give
    // 256 entries, or 768 bytes.
    if (b[10] & 0x80) at += 3u * (2u << (b[10] & 7));
    while (at < b.size()) {
        const std::uint8_t block = b[at];
        if (block == 0x3B) break;  // trailer
        if (block == 0x21) {
            // An extension is skipped past its label byte, then its sub-blocks.
            at = SkipSubBlocks(b, at + 2);
        } else if (block == 0x2C) {
            if (at + 10 > b.size()) break;
            Frame(h, Le16(b, at + 5), Le16(b, at + 7));
            const std::uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80) at += 3u * (2u << (flags & 7));
            // The byte skipped is the LZW code size, which precedes the image data's sub-blocks.
            at = SkipSubBlocks(b, at + 1);  // after the LZW code size
        } else {
            break;
        }
    }
    // A GIF's frames are drawn on its screen: the screen counts too.
    h.pixels = std::max(h.pixels, std::uint64_t{h.width} * h.height);
    return h;
}

}  // namespace

Kind KindOf(const std::string& utf8Name) {
    std::string lower = utf8Name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (EndsWith(lower, {"jpg", "jpeg", "jpe", "png", "gif", "bmp"})) return Kind::Image;
    if (EndsWith(lower, {"txt", "text", "log", "csv", "tsv", "ini", "inf", "cfg", "conf", "xml", "json", "md", "htm",
                         "html", "css", "js", "c", "cpp", "h", "hpp", "cs", "java", "py", "sh", "bat", "cmd", "ps1",
                         "sql", "yml", "yaml", "tex", "srt", "nfo", "reg"}))
        return Kind::Text;
    return Kind::None;
}

Kind KindOf(const kalvero::FileDetail& file) {
    // The "find." prefix turns the deep scan's content type into the extension that the name-based
    // KindOf tests.
    return file.type.empty() ? KindOf(file.fileName) : KindOf("find." + file.type);
}

ImageHeader ReadImageHeader(std::span<const std::uint8_t> b) {
    static const std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Needs the signature plus the first chunk's type, so width and height sit at 16 and 20 as
    // big-endian values.
    if (b.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), b.begin()) && Be32(b, 12) == 0x49484452) {
        ImageHeader h;
        h.format = ImageHeader::Png;
        Frame(h, Be32(b, 16), Be32(b, 20));
        return h;
    }
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Jpeg(b);
    if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') return Gif(b);
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
        ImageHeader h;
        h.format = ImageHeader::Bmp;
        const std::uint32_t infoSize = Le32(b, 14);
        if (infoSize == 12) {  // the old OS/2 header: 16-bit sizes
            Frame(h, Le16(b, 18), Le16(b, 20));
        } else {
            const auto width = static_cast<std::int32_t>(Le32(b, 18));
            const auto height = static_cast<std::int32_t>(Le32(b, 22));  // negative: top-down rows
            const auto magnitude = [](std::int32_t v) {
                // The negation is done in 64 bits, so the smallest int32 gives 2147483648 rather
                // than overflowing.
                return v < 0 ? static_cast<std::uint32_t>(-(static_cast<std::int64_t>(v))) : static_cast<std::uint32_t>(v);
            };
            Frame(h, magnitude(width), magnitude(height));
        }
        return h;
    }
    return {};
}

Picture DecodePicture(std::span<const std::uint8_t> bytes, int maxWidth, int maxHeight) {
    const ImageHeader header = ReadImageHeader(bytes);
    // These checks happen before any decoding, so a header claiming too many pixels costs nothing.
    // A zero-sized or unknown header is refused here as well.
    if (header.format == ImageHeader::Unknown || header.width == 0 || header.height == 0 ||
        header.pixels > kMaxImagePixels || maxWidth <= 0 || maxHeight <= 0)
        return {};
    static const wxBitmapType kTypes[] = {wxBITMAP_TYPE_INVALID, wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_JPEG,
                                          wxBITMAP_TYPE_GIF, wxBITMAP_TYPE_BMP};
    // The table is indexed by ImageHeader::Format, so its order must stay Unknown, Png, Jpeg, Gif,
    // Bmp.
    const wxBitmapType type = kTypes[header.format];
    if (!wxImage::FindHandler(type)) return {};
    // A damaged picture is simply not shown: the library's complaints about
    // it are nothing the user must read.
    wxLogNull quiet;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(in, type) || !image.IsOk()) return {};
    // What was decoded, not what the header promised, is what is scaled.
    int width = image.GetWidth(), height = image.GetHeight();
    if (width <= 0 || height <= 0) return {};
    if (width > maxWidth || height > maxHeight) {
        // One factor for both sides keeps the aspect ratio. Fitting 1000x200 into 300x300 gives
        // min(0.3, 1.5) = 0.3, so 300x60. The max(1, …) keeps a thin picture at least one pixel
        // wide.
        const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
        width = std::max(1, static_cast<int>(width * scale));
        height = std::max(1, static_cast<int>(height * scale));
        image.Rescale(width, height, wxIMAGE_QUALITY_BILINEAR);
    }
    if (image.HasAlpha() || image.HasMask()) {
        // Transparent parts on white, as a viewer shows them.
        wxImage flat(width, height);
        flat.SetRGB(wxRect(0, 0, width, height), 255, 255, 255);
        flat.Paste(image, 0, 0, wxIMAGE_ALPHA_BLEND_COMPOSE);
        image = flat;
    }
    Picture picture;
    picture.width = width;
    picture.height = height;
    const unsigned char* data = image.GetData();
    // Three bytes per pixel with no padding, matching the width and height just stored. After the
    // flattening above the image has no alpha, so this is all its data.
    picture.rgb.assign(data, data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return picture;
}

std::string TextLines(std::span<const std::uint8_t> bytes, bool truncated) {
    std::string utf8;
    bool bigEndian = false, utf16 = false;
    std::size_t start = 0;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        utf16 = true;
        start = 2;
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        utf16 = bigEndian = true;
        start = 2;
    } else if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        start = 3;
    } else if (bytes.size() >= 4) {
        // Without a mark: Latin text in UTF-16 has a zero in most of one
        // half of its bytes and hardly any in the other.
        std::size_t zeroEven = 0, zeroOdd = 0;
        // Counts zeros at even and odd offsets across whole 16-bit units only. A trailing odd byte
        // is ignored.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            zeroEven += bytes[i] == 0;
            zeroOdd += bytes[i + 1] == 0;
        }
        const std::size_t units = bytes.size() / 2;
        // "A\0B\0" has 2 units, zeroOdd 2 and zeroEven 0. Since 4 > 2 and 0 < 2, it is read as
        // little-endian UTF-16.
        if (zeroOdd * 2 > units && zeroEven * 8 < units) utf16 = true;
        else if (zeroEven * 2 > units && zeroOdd * 8 < units) utf16 = bigEndian = true;
    }
    if (utf16) {
        std::vector<std::uint8_t> le(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
        // An odd last byte is half a unit and is dropped before the byte swap and conversion.
        if (le.size() % 2) le.pop_back();
        if (bigEndian)
            for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
        // A surrogate pair cut by the end of what was read.
        if (le.size() >= 2 && (le[le.size() - 1] & 0xFC) == 0xD8) le.resize(le.size() - 2);
        utf8 = kalvero::Utf16LeToUtf8(le, le.size() / 2);
    } else {
        utf8.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
        if (truncated) {
            // A character cut by the end of what was read.
            std::size_t keep = utf8.size();
            // Looks back at most four bytes for the lead byte of the last character. If the end
            // ends with E2 82, the lead E2 needs 3 bytes but only 2 are there, so both are cut.
            for (std::size_t back = 1; back <= 4 && back <= utf8.size(); ++back) {
                const auto c = static_cast<unsigned char>(utf8[utf8.size() - back]);
                if ((c & 0xC0) == 0x80) continue;
                const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (need > back) keep = utf8.size() - back;
                break;
            }
            utf8.resize(keep);
        }
    }
    std::string out;
    std::size_t from = 0;
    // The loop runs once beyond the last newline. Text ending in "\n" therefore yields a last
    // empty line, and empty input yields one empty line.
    while (from <= utf8.size()) {
        std::size_t end = utf8.find('\n', from);
        if (end == std::string::npos) end = utf8.size();
        std::string_view line(utf8.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The separator is written before every line but the first, so no newline trails the
        // output unless "..." follows.
        if (from > 0) out += '\n';
        out += kalvero::EscapeForDisplay(line);
        from = end + 1;
    }
    if (truncated) out += "\n...";
    return out;
}

}  // namespace preview
