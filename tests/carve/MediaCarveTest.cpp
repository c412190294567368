// Real files made by real tools, whole and then cut, overwritten in the
// middle and followed by other bytes: each is accepted only whole, with its
// exact length (so recovery writes it byte for byte), its type and the names
// its content gives.
#include "CarveSamples.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kalvero::carve::test {
namespace {

struct Case {
    std::string_view sample;
    std::string_view type;  // what the validator says the file is
    Category category;
    // Whether the structure can tell another file's bytes in the middle
    // (checksums, a decoder); containers of opaque media data cannot.
    bool damageTells;
    NameHints hints;  // the fields given must match; empty ones are not checked
    // Bytes at the end that carry no check (an ID3v1 tag): a zero there is
    // a changed byte, not a cut.
    std::size_t uncheckedTail = 0;
    Confidence confidence = Confidence::High;
};

constexpr std::size_t kAll = std::size_t{1} << 40;

NameHints Hints(std::string title, std::string author, std::string date, std::string camera) {
    return NameHints{std::move(title), std::move(author), std::move(date), std::move(camera), {}};
}

const Case kCases[] = {
    {"camera.jpg", "jpg", Category::Image, true, Hints("", "", "2023-07-14 09:30:12", "Canon EOS 80D")},
    {"progressive.jpg", "jpg", Category::Image, true, {}},
    {"gray-restart.jpg", "jpg", Category::Image, true, {}},
    {"arithmetic.jpg", "jpg", Category::Image, false, {}},
    {"titled.png", "png", Category::Image, true, Hints("Harbour at dusk", "", "", "")},
    {"animated.png", "png", Category::Image, true, {}},
    {"photo.heic", "heic", Category::Image, false, Hints("", "", "2022-08-01 18:00:00", "Apple iPhone 12")},
    {"photo.avif", "avif", Category::Image, false, {}},
    {"clip.mp4", "mp4", Category::Video, false, Hints("Beach day", "Ana", "", "")},
    {"faststart.mp4", "mp4", Category::Video, false, {}},
    {"clip.mov", "mov", Category::Video, false, {}},
    {"song.m4a", "m4a", Category::Audio, false, Hints("Tune", "", "", "")},
    {"clip.3gp", "3gp", Category::Video, false, {}},
    {"song.mp3", "mp3", Category::Audio, true, Hints("Night swim", "Ana", "2021", ""), 128},
    {"plain.mp3", "mp3", Category::Audio, true, {}, 128},
    {"animated.gif", "gif", Category::Image, true, {}},
    {"camera.tif", "tif", Category::Image, false, Hints("", "", "2019-03-02 11:00:00", "NIKON COOLPIX P7000"), kAll},
    {"pages.tif", "tif", Category::Image, false, {}, kAll},
    // BigTIFF: the same pictures with 64-bit offsets.
    {"camera-big.tif", "tif", Category::Image, false, Hints("", "", "", "NIKON COOLPIX P7000"), kAll},
    {"pages-big.tif", "tif", Category::Image, false, {}, kAll},
    {"song.flac", "flac", Category::Audio, true, Hints("Waves", "Ana", "", "")},
    {"mono8.flac", "flac", Category::Audio, true, {}},
    {"song.ogg", "ogg", Category::Audio, true, Hints("Rain", "Ana", "2020-05-01", "")},
    {"voice.opus", "opus", Category::Audio, true, {}},
    // Raw pixels, sound samples and media chunks skipped by size: the
    // headers' sizes are all there is to check.
    {"photo24.bmp", "bmp", Category::Image, false, {}, kAll},
    {"palette8.bmp", "bmp", Category::Image, false, {}, kAll},
    {"memo.wav", "wav", Category::Audio, false, Hints("Voice memo", "Ana", "", ""), kAll},
    {"clip.avi", "avi", Category::Video, false, {}, kAll},
    {"photo.webp", "webp", Category::Image, false, {}, kAll},
    {"clip.mkv", "mkv", Category::Video, false, Hints("Hike", "", "", "")},
    {"clip.webm", "webm", Category::Video, false, {}},
    // Written to a pipe: no sizes say where it ends, so zeros after a cut
    // look like its end; hence low confidence.
    {"live.mkv", "mkv", Category::Video, false, {}, kAll, Confidence::Low},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.sample; }


class RealFile : public ::testing::TestWithParam<Case> {};

TEST_P(RealFile, WholeIsFoundWithItsLengthTypeAndNames) {
    const Case& c = GetParam();
    const auto bytes = Sample(c.sample);
    const Verdict v = IdentifyBytes(bytes);
    ASSERT_TRUE(v.found) << v.reason;
    EXPECT_EQ(v.found->length, bytes.size());
    EXPECT_EQ(v.found->type, c.type);
    EXPECT_EQ(v.found->category, c.category);
    EXPECT_EQ(v.found->confidence, c.confidence);
    for (auto [want, got] : {std::pair{c.hints.title, v.found->hints.title}, {c.hints.author, v.found->hints.author},
                             {c.hints.date, v.found->hints.date}, {c.hints.camera, v.found->hints.camera}})
        if (!want.empty()) {
            EXPECT_EQ(got, want);
        }
}

TEST_P(RealFile, FollowedByOtherBytesStopsAtItsOwnEnd) {
    const Case& c = GetParam();
    const auto bytes = Sample(c.sample);
    // What a cluster's slack and the next clusters hold: zeros, noise, or
    // another file of the same kind right behind it.
    for (const auto& tail : {std::vector<std::uint8_t>(5000, 0), Noise(70000, 3), bytes}) {
        auto padded = bytes;
        padded.insert(padded.end(), tail.begin(), tail.end());
        const Verdict v = IdentifyBytes(padded);
        ASSERT_TRUE(v.found) << v.reason;
        EXPECT_EQ(v.found->length, bytes.size());
    }
}

TEST_P(RealFile, CutShortIsRejected) {
    const Case& c = GetParam();
    const auto bytes = Sample(c.sample);
    for (std::size_t keep : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        const Bytes cut = Cut(bytes, keep);
        const Verdict v = IdentifyBytes(cut);
        EXPECT_FALSE(v.found) << "kept " << keep << " of " << bytes.size();
        EXPECT_FALSE(v.reason.empty());
        // The cut file followed by zeros (a cluster's slack) is no better,
        // unless zeros are what was cut off, or the cut is within the last
        // bytes of a format whose payload carries no check (there it is
        // the same as a damaged byte).
        if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(keep), bytes.end(), [](auto b) { return b == 0; }) ||
            keep + std::max<std::size_t>(c.uncheckedTail, c.damageTells ? 0 : 64) > bytes.size())
            continue;
        std::vector<std::uint8_t> slack(cut.begin(), cut.end());
        slack.resize(keep + 8192, 0);
        // A format that can't tell a cut from its own end (a bare MP3 frame
        // chain) may take it, but only as a find of low confidence, which
        // is never listed unless asked for.
        const Verdict taken = IdentifyBytes(slack);
        EXPECT_FALSE(taken.found && taken.found->confidence == Confidence::High) << "kept " << keep << " then zeros";
    }
}

TEST_P(RealFile, AnotherFilesClusterInTheMiddleIsRejected) {
    const Case& c = GetParam();
    if (!c.damageTells) GTEST_SKIP() << "the format's media data carries no check";
    const auto bytes = Sample(c.sample);
    for (std::size_t at : {bytes.size() / 2, bytes.size() * 3 / 4}) {
        auto damaged = bytes;
        const std::size_t from = std::min(at & ~std::size_t{511}, bytes.size() - 1024);
        const auto noise = Noise(1024, static_cast<unsigned>(at));
        std::copy(noise.begin(), noise.end(), damaged.begin() + static_cast<std::ptrdiff_t>(from));
        EXPECT_FALSE(IdentifyBytes(damaged).found) << "noise at " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, RealFile, ::testing::ValuesIn(kCases), [](const auto& param) {
    std::string name(param.param.sample);
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

// Many encoders write an MP3 with neither a frame count nor a tag: its
// chain of frames is all there is. It is whole when the rest of its last
// sector is zeros, as the writer leaves it, but a file cut there and
// followed by zeros looks the same, so such a find is of low confidence;
// a chain that stops inside other bytes is a cut.
TEST(BareMp3, EndsWhereItsLastSectorIsZeros) {
    const Bytes plain = Sample("plain.mp3");
    ASSERT_GT(plain.size(), 128u);
    const Bytes bare = Cut(plain, plain.size() - 128);  // its ID3v1 tag gone
    ASSERT_NE(bare.size() % 512, 0u);
    const Bytes sectorTail(512 - bare.size() % 512, 0);

    struct Ending {
        const char* what;
        Bytes after;
        bool whole;
        Confidence confidence = Confidence::Low;
    };
    const Ending endings[] = {
        // The space ends where the chain does (a file the volume still
        // holds begins there): nothing can have been cut off.
        {"the end of the space", {}, true, Confidence::High},
        {"zeros", Bytes(5000, 0), true},
        {"its sector's zeros, then older bytes", Concat(sectorTail, Noise(4096, 5)), true},
        {"another file of its kind after its sector", Concat(sectorTail, bare), true},
        {"other bytes right after its last frame", Noise(4096, 6), false},
    };
    for (const Ending& e : endings) {
        const Verdict v = IdentifyBytes(Concat(bare, e.after));
        EXPECT_EQ(v.found.has_value(), e.whole) << e.what << ": " << v.reason;
        if (v.found) {
            EXPECT_EQ(v.found->length, bare.size()) << e.what;
            EXPECT_EQ(v.found->type, "mp3");
            EXPECT_EQ(v.found->confidence, e.confidence) << e.what;
        }
    }
    // Cut inside a frame and followed by another file's bytes: the last
    // frame's length reaches into them and no sector of zeros follows.
    for (std::size_t keep : {bare.size() / 2 + 7, bare.size() - 50})
        EXPECT_FALSE(IdentifyBytes(Concat(Cut(bare, keep), Noise(8192, 7))).found) << "kept " << keep;
    // With its tag it stays a find of high confidence.
    EXPECT_EQ(IdentifyBytes(Concat(plain, Bytes(5000, 0))).found->confidence, Confidence::High);
}

// A camera's or phone's JPEG that carries further pictures listed in its
// Multi-Picture index (a large preview, a gain map), and a motion photo with
// its video after the picture: one file each, whole or not at all.
TEST(JpegWithMore, MultiPictureAndMotionPhotoAreOneFile) {
    const Bytes first = Sample("camera.jpg");
    const Bytes second = Sample("gray-restart.jpg");
    // APP2 "MPF": a TIFF header, one directory with the MP entry list of two
    // pictures; offsets count from the TIFF header (10 bytes into the file).
    Bytes mpf = {'M', 'P', 'F', 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x02, 0xB0, 7, 0, 32, 0, 0, 0, 26, 0, 0, 0,
                 0, 0, 0, 0};
    mpf.resize(mpf.size() + 32, 0);
    Bytes picture = {0xFF, 0xD8, 0xFF, 0xE2, 0, static_cast<std::uint8_t>(mpf.size() + 2)};
    for (std::uint8_t b : mpf) picture.push_back(b);
    for (std::size_t i = 2; i < first.size(); ++i) picture.push_back(first[i]);
    const std::uint32_t offset = static_cast<std::uint32_t>(picture.size() - 10);
    const std::size_t list = 2 + 4 + 30 + 16;  // the second entry
    for (int i = 0; i < 4; ++i) {
        picture[list + 4 + i] = static_cast<std::uint8_t>(second.size() >> (8 * i));
        picture[list + 8 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    const Bytes both = Concat(picture, second);
    ExpectWhole(both, "jpg");
    EXPECT_FALSE(IdentifyBytes(Cut(both, both.size() - 100)).found) << "the second picture cut short";
    EXPECT_FALSE(IdentifyBytes(Overwrite(both, picture.size() + second.size() / 2, Noise(512, 9), 512)).found)
        << "the second picture overwritten";

    const Bytes motion = Concat(first, Sample("clip.mp4"));
    ExpectWhole(motion, "jpg");
    EXPECT_EQ(IdentifyBytes(Concat(motion, Noise(3000, 4))).found->length, motion.size());
    // A video that is not whole is not the picture's: the picture alone.
    EXPECT_EQ(IdentifyBytes(Cut(motion, motion.size() - 10)).found->length, first.size());
}

}  // namespace
}  // namespace kalvero::carve::test
