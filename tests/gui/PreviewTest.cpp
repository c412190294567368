// The preview's pure half: which files get one, what a picture's header
// claims before anything is decoded, decoding from memory, and texts shown
// with nothing in them that could disturb the display.
#include "FilePreview.h"

#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A real picture, encoded by the library: `width` x `height`, red left half,
// blue right half.
// What the program's start does (the BMP decoder comes with the library's
// own start, which a test without a window skips).
void Decoders() {
    static const bool once = [] {
        wxInitAllImageHandlers();
        if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
        return true;
    }();
    (void)once;
}

Bytes Encoded(wxBitmapType type, int width, int height) {
    Decoders();
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width / 2, height), 220, 30, 30);
    image.SetRGB(wxRect(width / 2, 0, width - width / 2, height), 30, 60, 220);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    Bytes bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// A 24-bit BMP made byte by byte, the same halves.
Bytes Bmp(int width, int height) {
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(height);
    Bytes b(54 + pixels, 0);
    auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, static_cast<std::uint32_t>(b.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<std::uint32_t>(width));
    le32(22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    le32(34, pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 3;
            const bool left = x < width / 2;  // stored as blue, green, red
            b[at] = left ? 30 : 220;
            b[at + 1] = left ? 30 : 60;
            b[at + 2] = left ? 220 : 30;
        }
    return b;
}

// The smallest GIF there is: one red pixel.
const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
                    0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};

TEST(Preview, KindByTheNameInAnyCase) {
    const std::pair<const char*, preview::Kind> cases[] = {
        {"a.JPG", preview::Kind::Image},  {"b.jpeg", preview::Kind::Image}, {"c.Png", preview::Kind::Image},
        {"d.gif", preview::Kind::Image},  {"e.bmp", preview::Kind::Image},  {"notes.TXT", preview::Kind::Text},
        {"x.log", preview::Kind::Text},   {"y.csv", preview::Kind::Text},   {"z.json", preview::Kind::Text},
        {"movie.mp4", preview::Kind::None}, {"png", preview::Kind::None},   {"archive.txt.gz", preview::Kind::None},
        {"bitmp3", preview::Kind::None},    {"", preview::Kind::None},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(preview::KindOf(name), kind) << name;
}

TEST(Preview, HeadersGiveTheSizeBeforeAnythingIsDecoded) {
    const Bytes png = Encoded(wxBITMAP_TYPE_PNG, 30, 20);
    const Bytes jpeg = Encoded(wxBITMAP_TYPE_JPEG, 31, 21);
    Bytes gif = kGif;
    gif[6] = 32;  // the screen
    gif[8] = 22;
    const Bytes bmp = Bmp(33, 23);
    const struct {
        const Bytes& bytes;
        preview::ImageHeader::Format format;
        std::uint32_t width, height;
    } cases[] = {
        {png, preview::ImageHeader::Png, 30, 20},
        {jpeg, preview::ImageHeader::Jpeg, 31, 21},
        {gif, preview::ImageHeader::Gif, 32, 22},
        {bmp, preview::ImageHeader::Bmp, 33, 23},
    };
    for (const auto& c : cases) {
        const preview::ImageHeader h = preview::ReadImageHeader(c.bytes);
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        // Every cut of the header is read without a read past its end.
        for (std::size_t n = 0; n < std::min<std::size_t>(c.bytes.size(), 700); ++n)
            (void)preview::ReadImageHeader(std::span<const std::uint8_t>(c.bytes.data(), n));
    }
    EXPECT_EQ(preview::ReadImageHeader(Of("plain text, no picture")).format, preview::ImageHeader::Unknown);
}

TEST(Preview, PicturesAreScaledToTheirPlaceAndNeverEnlarged) {
    Decoders();
    const Bytes kinds[][2] = {{Encoded(wxBITMAP_TYPE_PNG, 40, 30), Encoded(wxBITMAP_TYPE_PNG, 800, 400)},
                              {Encoded(wxBITMAP_TYPE_JPEG, 40, 30), Encoded(wxBITMAP_TYPE_JPEG, 800, 400)},
                              {Bmp(40, 30), Bmp(800, 400)}};
    for (const auto& [smallBytes, bigBytes] : kinds) {
        SCOPED_TRACE(smallBytes.size());
        const preview::Picture small = preview::DecodePicture(smallBytes, 180, 200);
        ASSERT_EQ(small.width, 40);
        ASSERT_EQ(small.height, 30);
        ASSERT_EQ(small.rgb.size(), 40u * 30u * 3u);
        EXPECT_GT(small.rgb[(15 * 40 + 5) * 3], 150);       // red on the left
        EXPECT_GT(small.rgb[(15 * 40 + 35) * 3 + 2], 150);  // blue on the right
        const preview::Picture big = preview::DecodePicture(bigBytes, 180, 200);
        EXPECT_EQ(big.width, 180);
        EXPECT_EQ(big.height, 90);
    }
    const preview::Picture pixel = preview::DecodePicture(kGif, 180, 200);
    ASSERT_EQ(pixel.rgb.size(), 3u);
    EXPECT_EQ(pixel.rgb[0], 255);
}

TEST(Preview, HostilePicturesAreRefusedNotDecoded) {
    Decoders();
    // A PNG that claims 100000 x 100000 pixels: refused by its header,
    // before a byte of memory is asked for it.
    Bytes huge = Encoded(wxBITMAP_TYPE_PNG, 8, 8);
    Be32(huge, 16, 100000);
    Be32(huge, 20, 100000);
    EXPECT_EQ(preview::ReadImageHeader(huge).pixels, 10'000'000'000ull);
    EXPECT_TRUE(preview::DecodePicture(huge, 180, 200).rgb.empty());
    // A GIF whose screen is small but whose frame is not.
    Bytes gif = kGif;
    gif[32] = gif[33] = gif[34] = gif[35] = 0xFF;
    EXPECT_GT(preview::ReadImageHeader(gif).pixels, preview::kMaxImagePixels);
    EXPECT_TRUE(preview::DecodePicture(gif, 180, 200).rgb.empty());
    // Cut short, damaged, or only named like a picture: nothing is shown.
    const Bytes png = Encoded(wxBITMAP_TYPE_PNG, 50, 50);
    EXPECT_TRUE(preview::DecodePicture(std::span<const std::uint8_t>(png.data(), 40), 180, 200).rgb.empty());
    Bytes garbled = png;
    for (std::size_t i = 40; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
    EXPECT_TRUE(preview::DecodePicture(garbled, 180, 200).rgb.empty());
    EXPECT_TRUE(preview::DecodePicture(Of("\x89PNG but not really"), 180, 200).rgb.empty());
}

TEST(Preview, TextsAreShownEscapedInAnyOfTheirEncodings) {
    const struct {
        Bytes bytes;
        bool truncated;
        std::string shown;
    } cases[] = {
        {Of("one\r\ntwo\n"), false, "one\ntwo\n"},
        {Of("tab\there\x1b[2J\rbell\a"), false, "tab\\there\\x1b[2J\\rbell\\x07"},
        {Of("\xEF\xBB\xBFwith a mark"), false, "with a mark"},
        {Of("bad \xFF byte"), false, "bad \\xff byte"},
        // UTF-16 with a mark, both byte orders, and without one.
        {Of(std::string("\xFF\xFEh\0i\0\n\0\x1F\x04", 10)), false, "hi\n\xD0\x9F"},
        {Of(std::string("\xFE\xFF\0h\0i", 6)), false, "hi"},
        {Of(std::string("a\0b\0c\0d\0", 8)), false, "abcd"},
        // A character cut where the reading ended is left out.
        {Of("caf\xC3"), true, "caf\n..."},
        {Of("\xE2\x82"), true, "\n..."},
        {Of(std::string("\xFF\xFEo\0k\0\x3D\xD8", 8)), true, "ok\n..."},
        {Of("whole\xC3\xA9"), true, "whole\xC3\xA9\n..."},
        // The line and paragraph separators and the bidi overrides.
        {Of("a\xE2\x80\xA8" "b\xE2\x80\xAE" "c"), false, "a\\u2028b\\u202ec"},
    };
    for (const auto& c : cases) EXPECT_EQ(preview::TextLines(c.bytes, c.truncated), c.shown);
}

}  // namespace
