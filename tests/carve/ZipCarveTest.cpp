// The ZIP carver on archives and documents made by real tools: whole files
// found with their exact length and kind, cut and overwritten ones refused,
// and archives whose records lie about each other.
#include "CarveSamples.h"

#include <cstring>
#include <functional>

namespace kalvero::carve::test {
namespace {

struct ZipCase {
    const char* file;
    const char* type;
    Category category;
    const char* title;   // empty when the content names none
    const char* author;
    const char* member;  // the first member, for archives
};

const ZipCase kZipCases[] = {
    {"infozip.zip", "zip", Category::Archive, "", "", "story.txt"},
    {"streamed.zip", "zip", Category::Archive, "", "", "-"},  // data descriptors, ZIP64 fields
    {"zip64.zip", "zip", Category::Archive, "", "", "story.txt"},
    {"p7zip.zip", "zip", Category::Archive, "", "", "story.txt"},
    {"bsdtar.zip", "zip", Category::Archive, "", "", "story.txt"},
    {"app.jar", "jar", Category::Archive, "", "", "META-INF/"},
    {"story.docx", "docx", Category::Document, "Harbour Survey", "Cleo Writer", ""},
    {"story.odt", "odt", Category::Document, "Harbour Survey", "Cleo Writer", ""},
    {"story.epub", "epub", Category::Document, "Harbour Survey", "Cleo Writer", ""},
    {"table.xlsx", "xlsx", Category::Document, "", "", ""},
    {"table.ods", "ods", Category::Document, "", "", ""},
    {"slides.pptx", "pptx", Category::Document, "Harbour Slides", "Cleo Writer", ""},
    {"slides.odp", "odp", Category::Document, "Harbour Slides", "Cleo Writer", ""},
};

TEST(ZipCarve, WholeFilesAreFoundWithTheirLengthKindAndHints) {
    for (const ZipCase& c : kZipCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        const Verdict v = ExpectWhole(bytes, c.type);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.found->category, c.category);
        EXPECT_EQ(v.found->confidence, Confidence::High);
        EXPECT_EQ(v.found->hints.title, c.title);
        EXPECT_EQ(v.found->hints.author, c.author);
        EXPECT_EQ(v.found->hints.member, c.member);
    }
    EXPECT_EQ(IdentifyBytes(Sample("story.docx")).found->hints.date, "2024-03-05 10:11:12");
}

TEST(ZipCarve, WhatFollowsTheEndRecordIsNotPartOfTheFile) {
    const Bytes other = Sample("gs.pdf");
    for (const ZipCase& c : kZipCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        for (const Bytes& tail : {Noise(8192, 1), Concat(Bytes(4096 - bytes.size() % 4096, 0), other), bytes}) {
            const Verdict v = Validate("zip", Concat(bytes, tail));
            ASSERT_TRUE(v.found) << v.reason;
            EXPECT_EQ(v.found->length, bytes.size());
        }
    }
}

TEST(ZipCarve, CutOrOverwrittenFilesAreRefused) {
    const Bytes other = Noise(4096, 7);
    for (const ZipCase& c : kZipCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        for (std::size_t cut : {bytes.size() - 1, bytes.size() - 22, bytes.size() / 2, std::size_t{600}})
            EXPECT_FALSE(Validate("zip", Cut(bytes, cut)).found) << "cut at " << cut;
        // A sector of the middle taken by another file: a member's CRC-32 or
        // its deflate stream, or the records around it, no longer hold.
        const std::size_t middle = bytes.size() / 2 / 512 * 512;
        EXPECT_FALSE(Validate("zip", Overwrite(bytes, middle, other, 512)).found) << "overwritten at " << middle;
    }
}

// Little-endian field writes for forging records.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::size_t Find(const Bytes& b, std::string_view sig, std::size_t from = 0) {
    for (std::size_t i = from; i + sig.size() <= b.size(); ++i)
        if (std::memcmp(b.data() + i, sig.data(), sig.size()) == 0) return i;
    return b.size();
}

// Info-ZIP writes an encrypted member's sizes in a descriptor after data no
// decoder here can read: the descriptor whose size is the distance to it ends
// the member, and the central directory must agree.
TEST(ZipCarve, AnEncryptedArchiveIsFoundToItsEndRecord) {
    const Bytes bytes = Sample("encrypted.zip");
    const Verdict v = ExpectWhole(bytes, "zip");
    ASSERT_TRUE(v.found);
    EXPECT_EQ(v.found->hints.member, "story.txt");
    for (const Bytes& tail : {Noise(8192, 1), Concat(Bytes(4096 - bytes.size() % 4096, 0), bytes)}) {
        const Verdict t = Validate("zip", Concat(bytes, tail));
        ASSERT_TRUE(t.found) << t.reason;
        EXPECT_EQ(t.found->length, bytes.size());
    }
    for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t{2000}})
        EXPECT_FALSE(Validate("zip", Cut(bytes, cut)).found) << "cut at " << cut;
    // The first descriptor one byte off: no descriptor ends the member.
    Bytes forged = bytes;
    const std::size_t descriptor = Find(forged, "PK\x07\x08");
    ASSERT_LT(descriptor, forged.size());
    Put32(forged, descriptor + 8, Get32(forged, descriptor + 8) + 1);
    EXPECT_FALSE(Validate("zip", forged).found);
}

TEST(ZipCarve, RecordsThatLieAboutEachOtherAreRefused) {
    const Bytes zip = Sample("infozip.zip");
    const std::size_t end = Find(zip, "PK\x05\x06");
    const std::size_t central = Find(zip, "PK\x01\x02");
    ASSERT_LT(end, zip.size());
    struct Forgery {
        const char* what;
        std::function<void(Bytes&)> forge;
    };
    const Forgery forgeries[] = {
        {"directory offset outside the file", [&](Bytes& b) { Put32(b, end + 16, 0xFFFFFF00u); }},
        {"directory offset one entry late", [&](Bytes& b) { Put32(b, end + 16, static_cast<std::uint32_t>(central + 1)); }},
        {"entry count too high", [&](Bytes& b) { Put16(b, end + 8, 99); Put16(b, end + 10, 99); }},
        {"comment past the end", [&](Bytes& b) { Put16(b, end + 20, 0xFFFF); }},
        {"entry pointing where no member starts", [&](Bytes& b) { Put32(b, central + 42, 7); }},
        {"entry pointing at the second member twice", [&](Bytes& b) {
             const std::size_t second = Find(b, "PK\x01\x02", central + 4);
             Put32(b, central + 42, Get32(b, second + 42));
         }},
        {"member size past the source", [&](Bytes& b) { Put32(b, 18, 0x7FFFFFFFu); }},
        {"CRC changed in both records", [&](Bytes& b) { b[14] ^= 1; b[central + 16] ^= 1; }},
        {"a multi-disk archive", [&](Bytes& b) { Put16(b, end + 4, 1); }},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        Bytes b = zip;
        f.forge(b);
        EXPECT_FALSE(Validate("zip", b).found);
    }
}

}  // namespace
}  // namespace kalvero::carve::test
