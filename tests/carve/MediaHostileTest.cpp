// Structures made to mislead: sizes past the source, tables that are not
// prefix codes, offsets pointing outside, loops and claims of huge counts.
// Each is a clear rejection, quickly, never a crash or a read outside the
// buffer (the sanitizer build runs these too).
#include "CarveSamples.h"

#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kalvero::carve::test {
namespace {

// Writes the low 16 bits of `v` high byte first, the order PNG lengths, JPEG segment lengths and
// ISO box sizes are stored in; Put16(b, 0x1234) appends 0x12 then 0x34.
void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Two Put16 calls, high half first, give a 4-byte big-endian number; 0x01020304 appends 01 02 03
// 04.
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
// Copies the characters only, with no terminator, so a four-character type such as "IHDR" takes
// exactly four bytes.
void Append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }

// The row's validator, timed: a hostile input is answered at once.
Verdict Quickly(std::string_view type, const Bytes& bytes) {
    MemorySource source(bytes);
    // Only the validate call is timed, so building the input does not count against the two
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    Verdict v = Row(type).validate(source);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    if (v.found) {
        // Even a find must never claim more bytes than the buffer holds, since recovery would then
        // copy past it.
        EXPECT_LE(v.found->length, bytes.size());
    }
    return v;
}

// ---- JPEG: a smallest real image, one 8x8 grey block, then broken copies.

struct JpegParts {
    // 8x8 is one block of one component, so the one block in `entropy` covers the whole image.
    std::uint16_t width = 8, height = 8;
    // 0xC0 is a baseline frame; a case swaps in 0xC2 to make it progressive.
    std::uint8_t sof = 0xC0;
    // Each table is a class/id byte, sixteen counts of codes by length, then the symbols: 18 bytes
    // each here. Index 1 is the DC table's count of one-bit codes, and index 18 is where the AC
    // table starts; the broken cases rely on both positions.
    Bytes dht = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,   // DC: "0" -> 0
                 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};  // AC: "0" -> end of block
    // Placed right after the start marker, ahead of the quantisation and Huffman segments.
    Bytes extra;                           // segments before the frame
    // One component (id 1) using DC and AC table 0, spectral selection 0 to 63, no successive
    // approximation.
    Bytes scanHeader = {1, 1, 0x00, 0, 63, 0};
    Bytes entropy = {0x3F};                // "00" (DC 0, end of block) padded with ones
    Bytes tail;                            // after the end marker
};

// The length counts its own two bytes but not the marker: a 2-byte body gives FF xx 00 04 and the
// body.
Bytes Segment(std::uint8_t marker, const Bytes& body) {
    Bytes b{0xFF, marker};
    Put16(b, static_cast<unsigned>(body.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Start marker, `extra`, a 65-byte quantisation segment, the Huffman tables, the frame, the scan
// header, the entropy bytes, the end marker, then `tail`; each case varies one part of this order.
Bytes Jpeg(const JpegParts& p) {
    Bytes b{0xFF, 0xD8};
    for (auto part : {p.extra, Segment(0xDB, Bytes(65, 1)), Segment(0xC4, p.dht)}) b.insert(b.end(), part.begin(), part.end());
    // Precision 8, then height before width, as the frame header lays them out.
    Bytes sof{8};
    Put16(sof, p.height);
    Put16(sof, p.width);
    // One component: id 1, sampling 1x1, then its table selector byte.
    sof.insert(sof.end(), {1, 1, 0x11, 0});
    for (auto part : {Segment(p.sof, sof), Segment(0xDA, p.scanHeader), p.entropy}) b.insert(b.end(), part.begin(), part.end());
    b.insert(b.end(), {0xFF, 0xD9});
    b.insert(b.end(), p.tail.begin(), p.tail.end());
    return b;
}

TEST(HostileJpeg, TheSmallestImageIsWholeAndEachBreakIsNamed) {
    // The validator runs a second time only to print its reason when the first found nothing.
    ASSERT_TRUE(Quickly("jpg", Jpeg({})).found) << Quickly("jpg", Jpeg({})).reason;
    EXPECT_EQ(Quickly("jpg", Jpeg({})).found->length, Jpeg({}).size());

    struct Broken {
        const char* what;
        JpegParts parts;
    };
    // Each case starts from the defaults and changes one thing, so its rejection names that one
    // break.
    std::vector<Broken> cases;
    {
        JpegParts p;
        // 65535 x 65535 is about 4.3 billion pixels, yet `entropy` holds a single 8x8 block.
        p.width = 0xFFFF;
        p.height = 0xFFFF;
        cases.push_back({"a frame of four billion pixels with one block of data", p});
    }
    {
        JpegParts p;
        p.width = 0xFFFF;
        p.height = 0xFFFF;
        p.sof = 0xC2;
        // Spectral selection 1 to 63: an AC scan, as only a progressive frame has.
        p.scanHeader = {1, 1, 0x00, 1, 63, 0};
        cases.push_back({"a progressive frame too large to track", p});
    }
    {
        JpegParts p;
        // At most two one-bit codes exist ("0" and "1"), so three of them cannot form a prefix
        // code.
        p.dht[1] = 3;  // three codes of one bit
        // Two more DC symbols go in after the first (index 17), so the table still has as many
        // symbols as its counts say and only the code lengths are at fault.
        p.dht.insert(p.dht.begin() + 18, {0x01, 0x02});
        cases.push_back({"a Huffman table that is no prefix code", p});
    }
    {
        JpegParts p;
        // 0x22 selects DC table 2 and AC table 2, while `dht` defines only table 0 of each class.
        p.scanHeader = {1, 1, 0x22, 0, 63, 0};
        cases.push_back({"a scan naming undefined tables", p});
    }
    {
        JpegParts p;
        // Component id 9, while the frame defines only id 1.
        p.scanHeader = {1, 9, 0x00, 0, 63, 0};
        cases.push_back({"a scan of a component the frame lacks", p});
    }
    {
        JpegParts p;
        // Two bytes follow the padded single block before the end marker.
        p.entropy = {0x3F, 0x12, 0x34};
        cases.push_back({"data after the last block", p});
    }
    {
        JpegParts p;
        // FF D0 is RST0, placed after the only block, with no restart interval segment defined.
        p.entropy = {0x3F, 0xFF, 0xD0};
        cases.push_back({"a restart marker where none is due", p});
    }
    {
        JpegParts p;
        // A restart interval segment (0xDD) of one MCU. Width 16 makes two blocks side by side, so
        // exactly one restart marker falls between them.
        p.extra = Segment(0xDD, {0x00, 0x01});
        p.width = 16;
        p.entropy = {0x3F, 0xFF, 0xD3, 0x3F};  // the second block's marker should be RST0
        cases.push_back({"restart markers out of sequence", p});
    }
    {
        // A Multi-Picture index whose second picture starts inside the first.
        Bytes mpf;
        // The explicit length keeps the embedded zeros: "MPF\0", then a little-endian TIFF header
        // whose first directory is 8 bytes in.
        Append(mpf, std::string_view("MPF\0II*\0\x08\0\0\0", 12));
        // One entry: tag 0xB002 (bytes 02 B0), type 7, count 32, value at 26. Counted from the
        // TIFF header, 26 is just past this 18-byte directory, where `entries` is appended.
        mpf.insert(mpf.end(), {1, 0, 0x02, 0xB0, 7, 0, 32, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0});
        // Two 16-byte entries; in the second, size sits at +4 and offset at +8, little-endian, as
        // in MediaCarveTest's index.
        Bytes entries(32, 0);
        entries[16 + 4] = 100;  // size
        // Offset 4 from the TIFF header still lies inside this APP2 segment, so the "second
        // picture" overlaps the first.
        entries[16 + 8] = 4;    // offset: inside this very segment
        mpf.insert(mpf.end(), entries.begin(), entries.end());
        JpegParts p;
        p.extra = Segment(0xE2, mpf);
        cases.push_back({"a Multi-Picture entry that overlaps the first picture", p});
    }
    for (const auto& c : cases) {
        const Verdict v = Quickly("jpg", Jpeg(c.parts));
        EXPECT_FALSE(v.found) << c.what;
        // A rejection must also carry a reason.
        EXPECT_FALSE(v.reason.empty()) << c.what;
    }

    // A segment whose length runs past the source.
    Bytes b = Jpeg({});
    // The first segment is the quantisation one, FF DB at bytes 2 and 3 with length 00 43 at 4 and
    // 5. Setting byte 4 to 0xFF makes the length 0xFF43 (65347) in a 20-byte buffer.
    b.resize(20);
    b[4] = 0xFF;
    EXPECT_FALSE(Quickly("jpg", b).found);
    // Nothing but fill bytes after the start marker.
    Bytes fill{0xFF, 0xD8};
    // The start marker, then 99,998 0xFF bytes, each of which can be read as fill before a marker
    // that never comes.
    fill.resize(100000, 0xFF);
    EXPECT_FALSE(Quickly("jpg", fill).found);
}

// ---- PNG: chunks with their CRCs, and chunks that lie.

Bytes Chunk(std::string_view type, const Bytes& data, bool goodCrc = true, std::uint32_t length = 0xFFFFFFFF) {
    Bytes b;
    // 0xFFFFFFFF means no override, so the length is the data's; any other value is written as
    // given, whatever data follows.
    Put32(b, length == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : length);
    Append(b, type);
    b.insert(b.end(), data.begin(), data.end());
    // The CRC covers the type and data but not the length, as PNG defines it.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    // (zlib answers a null buffer with its initial value, not the sum so far.)
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    // A bad CRC differs from the right one only in its lowest bit.
    Put32(b, static_cast<std::uint32_t>(crc) ^ (goodCrc ? 0u : 1u));
    return b;
}

Bytes Png(std::vector<Bytes> chunks) {
    // Signature, then the chunks in the order given, so a case can misorder or leave them out.
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& c : chunks) b.insert(b.end(), c.begin(), c.end());
    return b;
}

TEST(HostilePng, ChunksThatLieAreRejected) {
    // 1x1, bit depth 8, colour type 0, and zero for compression, filter and interlace.
    const Bytes ihdr = Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    // A short compressed payload for the single pixel.
    const Bytes idat = Chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    const Bytes iend = Chunk("IEND", {});
    ASSERT_TRUE(Quickly("png", Png({ihdr, idat, iend})).found) << Quickly("png", Png({ihdr, idat, iend})).reason;

    Bytes huge = Chunk("tEXt", {1, 2, 3});
    // The length's top byte becomes 0x7F: 0x7F000003, about two gigabytes, with three data bytes
    // behind it.
    huge[0] = 0x7F;
    // 0x80000000 is 2^31, one past the largest chunk length PNG allows.
    const std::pair<const char*, Bytes> cases[] = {
        {"a chunk claiming two gigabytes", Png({ihdr, huge, idat, iend})},
        {"a length past the format's bound", Png({ihdr, Chunk("tEXt", {}, true, 0x80000000u), iend})},
        {"a bad CRC", Png({ihdr, Chunk("IDAT", {1, 2, 3}, false), iend})},
        {"no image data", Png({ihdr, iend})},
        {"no header first", Png({idat, ihdr, iend})},
        {"no end chunk", Png({ihdr, idat})},
        {"a chunk type of digits", Png({ihdr, Chunk("12ab", {}), idat, iend})},
        {"an end chunk with data", Png({ihdr, idat, Chunk("IEND", {0})})},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(Quickly("png", bytes).found) << what;
}

// ---- ISO base media: boxes by size, chunk tables against mdat.

Bytes Box(std::string_view type, const Bytes& payload) {
    // The size includes the 8-byte header: a 16-byte payload gives size 24.
    Bytes b;
    Put32(b, static_cast<std::uint32_t>(payload.size() + 8));
    Append(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Movie {
    // Zero stands for the default: the mdat payload's first byte, computed in Mp4.
    std::uint32_t chunkOffset = 0;  // 0: the mdat payload's start
    std::uint32_t sampleCount = 2;
    std::uint32_t firstChunk = 1;
    std::uint32_t sampleSize = 100;
};

// ftyp takes bytes 0 to 23, mdat's header 24 to 31 and its 200-byte payload 32 to 231, then moov.
// By default one chunk at 32 holds 2 samples of 100 bytes, filling the payload exactly.
Bytes Mp4(const Movie& m) {
    Bytes ftyp = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    Bytes mdat = Box("mdat", Bytes(200, 0x11));
    Bytes stco{0, 0, 0, 0};
    Put32(stco, 1);
    // ftyp.size() + 8 is 24 + 8 = 32, past mdat's own header.
    Put32(stco, m.chunkOffset ? m.chunkOffset : static_cast<std::uint32_t>(ftyp.size() + 8));
    // One sample-to-chunk entry: from chunk `firstChunk`, 2 samples per chunk, sample description
    // 1.
    Bytes stsc{0, 0, 0, 0};
    Put32(stsc, 1);
    Put32(stsc, m.firstChunk);
    Put32(stsc, 2);
    Put32(stsc, 1);
    // A nonzero uniform size means no per-sample sizes follow; with size 0 the table should list
    // `sampleCount` of them, and here lists none.
    Bytes stsz{0, 0, 0, 0};
    Put32(stsz, m.sampleSize);
    Put32(stsz, m.sampleCount);
    Bytes hdlr(24, 0);
    // The handler type sits 8 bytes in, after version/flags and a zero field.
    std::memcpy(hdlr.data() + 8, "vide", 4);
    Bytes stbl = Box("stbl", Cat({Box("stsc", stsc), Box("stsz", stsz), Box("stco", stco)}));
    Bytes trak = Box("trak", Box("mdia", Cat({Box("hdlr", hdlr), Box("minf", stbl)})));
    return Cat({ftyp, mdat, Box("moov", trak)});
}

TEST(HostileMp4, BoxesAndTablesThatPointOutsideAreRejected) {
    // Repeated only to print the reason when nothing was found.
    ASSERT_TRUE(Quickly("mp4", Mp4({})).found) << Quickly("mp4", Mp4({})).reason;
    EXPECT_EQ(Quickly("mp4", Mp4({})).found->length, Mp4({}).size());

    Bytes pastEnd = Mp4({});
    // Byte 27 is the low byte of mdat's size (208). As 0x7F (127), mdat ends at 151, inside its
    // own payload, where four 0x11 bytes read as a size of 0x11111111.
    pastEnd[27] = 0x7F;  // mdat's size
    Bytes zero = Mp4({});
    // In ISO base media a size of 0 means the box runs to the end of the file.
    std::fill(zero.begin() + 24, zero.begin() + 28, 0);
    Bytes tiny = Mp4({});
    std::fill(tiny.begin() + 24, tiny.begin() + 28, 0);
    // Size 4 is less than the 8 bytes of the box's own header.
    tiny[27] = 4;
    Bytes large = Mp4({});  // a 64-bit size past the end
    // Size 1 means a 64-bit size follows the type; here those eight bytes are mdat's 0x11 payload,
    // far beyond the file.
    large[27] = 1;
    const std::pair<const char*, Bytes> cases[] = {
        {"chunks past the media data", Mp4({.sampleSize = 150})},
        {"a chunk offset outside the file", Mp4({.chunkOffset = 0xFFFFFF00u})},
        {"a million samples in a table of none", Mp4({.sampleCount = 1000000, .sampleSize = 0})},
        {"sample-to-chunk from chunk zero", Mp4({.firstChunk = 0})},
        {"a box past the end", pastEnd},
        {"a box of size zero (to an unknown end)", zero},
        {"a box smaller than its header", tiny},
        {"a 64-bit size past the end", large},
        {"no movie box", Cat({Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0}), Box("mdat", Bytes(50, 0))})},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(Quickly("mp4", bytes).found) << what;

    // Boxes nested past their parent's end.
    Bytes nested = Mp4({});
    // The byte before "stbl" is the low byte of its size. Set to 0xF0, the box claims 240 bytes
    // while its minf parent is 84.
    for (std::size_t i = 0; i + 4 < nested.size(); ++i)
        if (std::memcmp(&nested[i], "stbl", 4) == 0) nested[i - 1] = 0xF0;
    EXPECT_FALSE(Quickly("mp4", nested).found);
}

// ---- GIF, BMP, RIFF: sizes and chains that lie.

Bytes Le32(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }

// A 2-colour global table (flags 0x80, black and white), one image of `width` x 1 with LZW minimum
// code size 2, its data in a single sub-block, the block terminator, then the trailer 0x3B unless
// left out.
Bytes Gif(const Bytes& lzw, std::uint8_t width = 2, bool trailer = true) {
    Bytes b;
    Append(b, "GIF89a");
    b.insert(b.end(), {width, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // 2-colour global table
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, width, 0, 1, 0, 0, 2, static_cast<std::uint8_t>(lzw.size())});
    b.insert(b.end(), lzw.begin(), lzw.end());
    b.push_back(0);
    if (trailer) b.push_back(0x3B);
    return b;
}

TEST(HostileSmallFormats, GifBmpAndRiffThatLieAreRejected) {
    // Codes (3 bits): clear 4, pixel 0, pixel 1, end 5 -> 0b101'001'000'100.
    const Bytes twoPixels = {0x44, 0x0A};
    ASSERT_TRUE(Quickly("gif", Gif(twoPixels)).found) << Quickly("gif", Gif(twoPixels)).reason;
    // Width 3 needs three pixels; the stream decodes two.
    EXPECT_FALSE(Quickly("gif", Gif(twoPixels, 3)).found) << "fewer pixels than the image has";
    // 0x7C gives codes 4 (clear) then 7; after a clear with minimum size 2 the next code to be
    // defined is 6, so 7 names nothing yet.
    EXPECT_FALSE(Quickly("gif", Gif({0x7C, 0x0A})).found) << "a code not yet defined";
    EXPECT_FALSE(Quickly("gif", Gif(twoPixels, 2, false)).found) << "no trailer";
    Bytes endless = Gif(twoPixels, 2, false);
    // 5000 bytes of 0x21, GIF's extension introducer, where the trailer would be.
    endless.resize(endless.size() + 5000, 0x21);
    EXPECT_FALSE(Quickly("gif", endless).found) << "extensions to the end";

    // A 14-byte file header (BM, file size, reserved, pixel offset) and a 40-byte info header
    // (width, height, one plane, 24 bits, six zero fields): 54 bytes. `have` then truncates or
    // pads with 0x55.
    auto bmp = [](std::uint32_t fileSize, std::uint32_t pixelsAt, std::int32_t w, std::int32_t h, std::size_t have) {
        Bytes b{'B', 'M'};
        for (auto part : {Le32(fileSize), Le32(0), Le32(pixelsAt), Le32(40), Le32(static_cast<std::uint32_t>(w)),
                          Le32(static_cast<std::uint32_t>(h)), Bytes{1, 0, 24, 0}, Le32(0), Le32(0), Le32(0), Le32(0),
                          Le32(0), Le32(0)})
            b.insert(b.end(), part.begin(), part.end());
        b.resize(have, 0x55);
        return b;
    };
    // 2x2 at 24 bits: each row is 6 bytes padded to 8, so 16 bytes of pixels end at 70.
    ASSERT_TRUE(Quickly("bmp", bmp(54 + 16, 54, 2, 2, 54 + 16)).found);
    EXPECT_FALSE(Quickly("bmp", bmp(54 + 16, 54, 2, 2, 60)).found) << "file size past the end";
    // A 200-pixel row is 600 bytes, so two rows need 1200 bytes, well past both the 70 declared
    // and the 100 present.
    EXPECT_FALSE(Quickly("bmp", bmp(54 + 16, 54, 200, 2, 100)).found) << "pixels larger than the file";
    EXPECT_FALSE(Quickly("bmp", bmp(54 + 16, 10, 2, 2, 70)).found) << "pixels inside the headers";
    EXPECT_FALSE(Quickly("bmp", bmp(54 + 16, 54, 0x7FFFFFFF, 0x7FFFFFFF, 70)).found) << "dimensions that overflow";
    EXPECT_FALSE(Quickly("bmp", bmp(1000, 54, 2, 2, 1000)).found) << "a size far beyond the pixels";

    // The RIFF size counts what follows it, the form type included.
    auto riff = [](std::string_view form, std::uint32_t size, const Bytes& chunks) {
        Bytes b;
        Append(b, "RIFF");
        auto s = Le32(size);
        b.insert(b.end(), s.begin(), s.end());
        Append(b, form);
        b.insert(b.end(), chunks.begin(), chunks.end());
        return b;
    };
    // The declared size and the bytes present are set separately, so a case can make them
    // disagree.
    auto chunk = [](std::string_view id, std::uint32_t size, std::size_t have) {
        Bytes b;
        Append(b, id);
        auto s = Le32(size);
        b.insert(b.end(), s.begin(), s.end());
        b.resize(b.size() + have, 0);
        return b;
    };
    // fmt (8 + 16) and data (8 + 8) take 40 bytes; with the form type, a true RIFF size is 44.
    const Bytes wave = Cat({chunk("fmt ", 16, 16), chunk("data", 8, 8)});
    // The "avi" row is the one handed these RIFF files, here of form WAVE.
    ASSERT_TRUE(Quickly("avi", riff("WAVE", 4 + 40, wave)).found);
    EXPECT_FALSE(Quickly("avi", riff("WAVE", 4 + 40 + 100, wave)).found) << "RIFF size past the end";
    // Size 36 ends the RIFF 8 bytes before the data chunk does.
    EXPECT_FALSE(Quickly("avi", riff("WAVE", 4 + 32, wave)).found) << "chunks overrun the RIFF size";
    // 4 + 24 covers the form and fmt only.
    EXPECT_FALSE(Quickly("avi", riff("WAVE", 4 + 24, chunk("fmt ", 16, 16))).found) << "no data chunk";
    EXPECT_FALSE(Quickly("avi", riff("WAVE", 4 + 32, Cat({chunk("fmt ", 16, 16), chunk("data", 0xFFFFFFF0u, 0)})))
                     .found)
        << "a chunk claiming four gigabytes";
    // Lists nested deeper than any file nests them.
    Bytes nested = chunk("data", 0, 0);
    // Each layer adds 12 bytes (LIST, a size, "abcd") and its size is true (inner size + 4), so
    // only the depth of 50 is hostile.
    for (int i = 0; i < 50; ++i) {
        Bytes list;
        Append(list, "LIST");
        auto s = Le32(static_cast<std::uint32_t>(nested.size() + 4));
        list.insert(list.end(), s.begin(), s.end());
        Append(list, "abcd");
        nested = Cat({list, nested});
    }
    // The RIFF size is also true: form, fmt and the nested lists.
    EXPECT_FALSE(Quickly("avi", riff("WAVE", static_cast<std::uint32_t>(4 + 24 + nested.size()),
                                      Cat({chunk("fmt ", 16, 16), nested})))
                     .found);
}

// ---- TIFF: directories that loop or point outside, and the raws' types.

// A little-endian TIFF: IFD0 at 8 with `entries` (tag, type, count, value),
// then `tail` bytes.
Bytes Tiff(const std::vector<std::array<std::uint32_t, 4>>& entries, std::uint32_t next, std::size_t tail,
           std::uint8_t cr2 = 0) {
    // Little-endian, 42, first directory at 8.
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
    // The CR2 variant points the directory at 16 and puts "CR" and the given byte at 8; a case
    // passes 2 and expects "cr2".
    if (cr2) b = {'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', cr2, 0, 0, 0, 0, 0};
    // The entry count takes two bytes, only the low one set, so fewer than 256 entries.
    b.push_back(static_cast<std::uint8_t>(entries.size()));
    b.push_back(0);
    for (const auto& e : entries) {
        // Each entry is 12 bytes: tag, type (one byte and a zero), then count and value, each 4
        // bytes little-endian.
        b.insert(b.end(), {static_cast<std::uint8_t>(e[0]), static_cast<std::uint8_t>(e[0] >> 8),
                           static_cast<std::uint8_t>(e[1]), 0});
        for (std::uint32_t v : {e[2], e[3]}) {
            auto le = Le32(v);
            b.insert(b.end(), le.begin(), le.end());
        }
    }
    auto le = Le32(next);
    b.insert(b.end(), le.begin(), le.end());
    // The directory of `strip` ends at 50; a tail of 400 makes a 450-byte file, so the find's
    // length of 300 comes from the strip, not the source's end.
    b.resize(b.size() + tail, 0x77);
    return b;
}

TEST(HostileTiff, DirectoriesThatLoopOrPointOutsideAreRejected) {
    // One strip of 100 bytes at 200: the file ends at 300.
    const std::vector<std::array<std::uint32_t, 4>> strip = {{256, 3, 1, 10}, {273, 4, 1, 200}, {279, 4, 1, 100}};
    auto whole = Quickly("tif", Tiff(strip, 0, 400));
    ASSERT_TRUE(whole.found) << whole.reason;
    EXPECT_EQ(whole.found->length, 300u);
    EXPECT_EQ(whole.found->type, "tif");

    // A colour filter array from a maker with a raw format of its own.
    auto arw = strip;
    // Photometric 32803, a colour filter array.
    arw.push_back({262, 3, 1, 32803});
    // Make as ASCII, count 4, its four characters held in the value field itself.
    arw.push_back({271, 2, 4, 'S' | 'O' << 8 | 'N' << 16 | 'Y' << 24});
    EXPECT_EQ(Quickly("tif", Tiff(arw, 0, 400)).found->type, "arw");
    // With Make gone the colour filter array alone gives "tif".
    arw.pop_back();
    EXPECT_EQ(Quickly("tif", Tiff(arw, 0, 400)).found->type, "tif");
    EXPECT_EQ(Quickly("tif", Tiff(strip, 0, 400, 2)).found->type, "cr2");
    auto dng = strip;
    // DNGVersion as 4 BYTEs in the value field: 01 04 00 00.
    dng.push_back({50706, 1, 4, 0x00000401});
    EXPECT_EQ(Quickly("tif", Tiff(dng, 0, 400)).found->type, "dng");

    const std::pair<const char*, Bytes> cases[] = {
        {"a chain back to itself", Tiff(strip, 8, 400)},
        {"a strip past the end", Tiff({{273, 4, 1, 200}, {279, 4, 1, 100}}, 0, 100)},
        {"a strip at an offset that wraps", Tiff({{273, 4, 1, 0xFFFFFFF0u}, {279, 4, 1, 0x20}}, 0, 100)},
        {"offsets without sizes", Tiff({{273, 4, 1, 200}}, 0, 400)},
        {"a million strips in a small file", Tiff({{273, 4, 1000000, 60}, {279, 4, 1000000, 60}}, 0, 400)},
        {"a next directory past the end", Tiff(strip, 0x7FFFFFF0u, 400)},
        {"a value past the end", Tiff({{273, 4, 1, 200}, {279, 4, 1, 100}, {305, 2, 5000, 100}}, 0, 400)},
        {"no image data", Tiff({{256, 3, 1, 10}}, 0, 400)},
        {"a SubIFD pointing at its parent", Tiff({{273, 4, 1, 200}, {279, 4, 1, 100}, {330, 4, 1, 8}}, 0, 400)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(Quickly("tif", bytes).found) << what;
}

// A BigTIFF: the 16-byte header, IFD0 at 16 with `entries` (tag, type,
// count, value or offset, each 8 bytes but tag and type), then `tail` bytes
// (0x77) from `tailAt` on; little-endian, or big-endian ("MM").
Bytes BigTiff(const std::vector<std::array<std::uint64_t, 4>>& entries, std::uint64_t next, std::size_t tailAt,
              std::size_t tail, bool bigEndian = false) {
    // Header: byte order, 43, offset size 8, a zero, first directory at 16. Then an 8-byte entry
    // count, 20-byte entries (2 + 2 + 8 + 8) and the 8-byte next offset.
    Bytes b;
    auto put = [&](std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian ? size - 1 - i : i);
            b.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    b = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    put(43, 2);
    put(8, 2);
    put(0, 2);
    put(16, 8);
    put(entries.size(), 8);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 8);
        put(e[3], 8);
    }
    put(next, 8);
    // Building a file whose tail would overwrite its own directory is refused rather than written.
    if (b.size() > tailAt) throw std::runtime_error("the tail overlaps the directory");
    // Zeros up to `tailAt`, then `tail` bytes of 0x77.
    b.resize(tailAt, 0);
    b.resize(tailAt + tail, 0x77);
    return b;
}

TEST(HostileTiff, BigTiffIsWalkedByItsOwnSizes) {
    // Two strips of 100 bytes at 200 and 300, their offsets (LONG8) out of
    // the entry at 112: the file ends at 400.
    const std::vector<std::array<std::uint64_t, 4>> strips = {
        {256, 3, 1, 10}, {273, 16, 2, 112}, {279, 4, 2, 100 | std::uint64_t{100} << 32}, {262, 3, 1, 1}};
    // Writes 200 and 300 at 112 and 120, over the tail's 0x77, in the file's byte order.
    auto withOffsets = [](Bytes b, bool bigEndian = false) {
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 8; ++k)
                b[112 + 8 * i + k] = static_cast<std::uint8_t>((200ull + 100ull * std::uint64_t(i)) >> (8 * (bigEndian ? 7 - k : k)));
        return b;
    };
    // Total sizes of 400, 500 and 4096 all give a find of 400, where the second strip ends.
    for (const std::size_t tail : {400u, 500u, 4096u}) {
        const Bytes file = withOffsets(BigTiff(strips, 0, 112, tail - 112));
        auto whole = Quickly("tif", file);
        ASSERT_TRUE(whole.found) << whole.reason;
        EXPECT_EQ(whole.found->length, 400u);
        EXPECT_EQ(whole.found->type, "tif");
    }
    // Big-endian: the sizes of two SHORTs held in the entry's first bytes.
    auto bigEndian = strips;
    // A value that fits is stored in the field's first bytes; in a big-endian 64-bit field those
    // are the high ones, hence the shifts of 48 and 32.
    bigEndian[2] = {279, 3, 2, std::uint64_t{100} << 48 | std::uint64_t{100} << 32};
    bigEndian[0][3] = std::uint64_t{10} << 48;
    bigEndian[3][3] = std::uint64_t{1} << 48;
    auto big = Quickly("tif", withOffsets(BigTiff(bigEndian, 0, 112, 400, true), true));
    ASSERT_TRUE(big.found) << big.reason;
    EXPECT_EQ(big.found->length, 400u);

    auto with = [&](std::size_t i, std::array<std::uint64_t, 4> e) {
        auto entries = strips;
        entries[i] = e;
        return withOffsets(BigTiff(entries, 0, 112, 400));
    };
    Bytes notEight = withOffsets(BigTiff(strips, 0, 112, 400));
    // Byte 4 is the offset-size field, which BigTIFF gives as 8.
    notEight[4] = 4;
    Bytes wraps = withOffsets(BigTiff(strips, 0, 112, 400));
    // The second offset (bytes 120 to 127) becomes 2^64 - 1.
    std::fill_n(wraps.begin() + 120, 8, 0xFF);
    const std::pair<const char*, Bytes> cases[] = {
        {"cut in the second strip", Cut(withOffsets(BigTiff(strips, 0, 112, 400)), 350)},
        {"a chain back to itself", withOffsets(BigTiff(strips, 16, 112, 400))},
        {"a next directory past the end", withOffsets(BigTiff(strips, 0xFFFFFFFFFFFFull, 112, 400))},
        {"a strip at an offset that wraps", wraps},
        {"offsets as 8-byte numbers of a count past the file", with(1, {273, 16, 0x10000000000ull, 112})},
        {"offsets of a type no number has", with(1, {273, 2, 2, 112})},
        {"offsets without sizes", with(2, {254, 4, 1, 0})},
        {"no image data", BigTiff({{256, 3, 1, 10}}, 0, 112, 400)},
        {"an offset size other than 8", notEight},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(Quickly("tif", bytes).found) << what;
}

// ---- Matroska: element sizes that lie.

Bytes Ebml(std::uint32_t id, const Bytes& payload, int idBytes, std::uint64_t size = ~0ull) {
    Bytes b;
    // The ID's bytes high first, `idBytes` of them.
    for (int i = idBytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    const std::uint64_t n = size == ~0ull ? payload.size() : size;
    // Every size uses the eight-byte form: 0x01, then seven bytes high first. By default the size
    // is the payload's; a given `size` claims whatever it says.
    b.push_back(0x01);  // an eight-byte size
    for (int i = 6; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(HostileMatroska, SizesThatLieAreRejected) {
    Bytes docType{'w', 'e', 'b', 'm'};
    const Bytes header = Ebml(0x1A45DFA3, Ebml(0x4282, docType, 2), 4);
    // A cluster holding a timecode (0xE7) and a 30-byte simple block (0xA3).
    const Bytes cluster = Ebml(0x1F43B675, Cat({Ebml(0xE7, {0}, 1), Ebml(0xA3, Bytes(30, 1), 1)}), 4);
    ASSERT_TRUE(Quickly("mkv", Cat({header, Ebml(0x18538067, cluster, 4)})).found);

    // Seven bytes of all ones mark an unknown size, used here on an element inside a segment whose
    // size is known.
    Bytes unknownInside = Cat({header, Ebml(0x18538067, Ebml(0x1549A966, {}, 4, 0x00FFFFFFFFFFFFFFull), 4)});
    const std::pair<const char*, Bytes> cases[] = {
        {"a segment past the end", Cat({header, Ebml(0x18538067, cluster, 4, 5000)})},
        {"a block past its cluster", Cat({header, Ebml(0x18538067, Ebml(0x1F43B675, Ebml(0xA3, Bytes(30, 1), 1, 90), 4), 4)})},
        {"an element of unknown size in a sized segment", unknownInside},
        {"a foreign element in a sized segment", Cat({header, Ebml(0x18538067, Cat({cluster, Ebml(0x4282, {}, 2)}), 4)})},
        {"no clusters", Cat({header, Ebml(0x18538067, Ebml(0x1549A966, {}, 4), 4)})},
        {"another document type", Cat({Ebml(0x1A45DFA3, Ebml(0x4282, {'x'}, 2), 4), Ebml(0x18538067, cluster, 4)})},
        {"an EBML header claiming a terabyte", Ebml(0x1A45DFA3, {}, 4, 1ull << 40)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(Quickly("mkv", bytes).found) << what;
}

}  // namespace
}  // namespace kalvero::carve::test
