// The carvers of OLE2 (LibreOffice's Word, Excel and PowerPoint files), gzip
// (gzip's and tar's output), SQLite (sqlite3's), 7z (p7zip's) and RTF
// (LibreOffice's) on whole, cut and damaged files and on forged structures.
#include "CarveSamples.h"

#include <zlib.h>

namespace kalvero::carve::test {
namespace {

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Case {
    const char* file;
    const char* row;
    const char* type;
    const char* title;
    const char* author;
    const char* member;
};

const Case kCases[] = {
    {"story.doc", "doc", "doc", "Harbour Survey", "Cleo Writer", ""},
    {"table.xls", "doc", "xls", "", "", ""},
    {"slides.ppt", "doc", "ppt", "Harbour Slides", "Cleo Writer", ""},
    {"story.txt.gz", "gz", "gz", "", "", "story.txt"},
    {"two-members.gz", "gz", "gz", "", "", "story.txt"},
    {"tree.tar.gz", "gz", "gz", "", "", ""},
    {"catalog.sqlite", "sqlite", "sqlite", "", "", ""},
    {"tree.7z", "7z", "7z", "", "", ""},
    {"plain-header.7z", "7z", "7z", "", "", ""},
    {"story.rtf", "rtf", "rtf", "", "", ""},
};

TEST(OtherDocumentsCarve, WholeFilesAreFoundWithTheirLengthAndKind) {
    const Bytes other = Sample("gs.pdf");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        const Verdict v = ExpectWhole(bytes, c.type);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.found->hints.title, c.title);
        EXPECT_EQ(v.found->hints.author, c.author);
        EXPECT_EQ(v.found->hints.member, c.member);
        for (const Bytes& tail : {Noise(5000, 2), Concat(Bytes(512, 0), other)}) {
            const Verdict t = Validate(c.row, Concat(bytes, tail));
            ASSERT_TRUE(t.found) << t.reason;
            EXPECT_EQ(t.found->length, bytes.size());
        }
        for (std::size_t cut : {bytes.size() - 3, bytes.size() / 2, std::size_t{600}})
            EXPECT_FALSE(Validate(c.row, Cut(bytes, cut)).found) << "cut at " << cut;
    }
}

TEST(OtherDocumentsCarve, AnOverwrittenMiddleIsRefused) {
    // gzip: anywhere in the deflate data, by the decoder or the CRC-32.
    for (const char* file : {"story.txt.gz", "tree.tar.gz", "two-members.gz"}) {
        SCOPED_TRACE(file);
        const Bytes bytes = Sample(file);
        for (std::size_t at : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 40})
            EXPECT_FALSE(Validate("gz", Overwrite(bytes, at, Noise(512, 4), 32)).found) << "at " << at;
    }
    // SQLite: a page of another file breaks its b-tree or leaves a page
    // unreached; RTF: binary bytes in 7-bit text; 7z: the header's CRC.
    const Bytes db = Sample("catalog.sqlite");
    for (std::size_t page : {1u, 2u, 10u, 30u})
        EXPECT_FALSE(Validate("sqlite", Overwrite(db, page * 1024, Noise(1024, 6), 1024)).found) << "page " << page;
    const Bytes rtf = Sample("story.rtf");
    EXPECT_FALSE(Validate("rtf", Overwrite(rtf, rtf.size() / 2, Noise(512, 6), 512)).found);
    for (const char* file : {"tree.7z", "plain-header.7z"}) {
        const Bytes z = Sample(file);
        EXPECT_FALSE(Validate("7z", Overwrite(z, z.size() - 30, Noise(16, 6), 16)).found) << file;
    }
    // OLE2: where the tables are; a sector inside a stream's data has no
    // checksum to show it.
    const Bytes doc = Sample("story.doc");
    const std::uint32_t firstFat = Get32(doc, 0x4C), firstDir = Get32(doc, 0x30);
    for (std::uint32_t sector : {firstFat, firstDir}) {
        SCOPED_TRACE(sector);
        EXPECT_FALSE(Validate("doc", Overwrite(doc, (sector + 1) * 512u, Noise(512, 5), 512)).found);
    }
}

TEST(OtherDocumentsCarve, ForgedTablesAreRefused) {
    const Bytes doc = Sample("story.doc");
    const std::uint32_t firstFat = Get32(doc, 0x4C), firstDir = Get32(doc, 0x30);
    const std::size_t fat = (firstFat + 1) * 512u;
    struct Forgery {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const Forgery forgeries[] = {
        {"the directory's chain loops on itself", fat + 4 * firstDir, firstDir},
        {"the FAT's own sector is not marked as such", fat + 4 * firstFat, 0xFFFFFFFE},
        {"a FAT sector past the source", 0x4C, 0x7FFFFFF0},
        {"a million FAT sectors", 0x2C, 1000000},
        {"a chain into a free sector", fat + 4 * firstDir, 0x00FFFFFF},
        {"a DIFAT chain that is said to exist but does not", 0x48, 5},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        Bytes b = doc;
        Put32(b, f.at, f.value);
        if (std::string_view(f.what).find("DIFAT") != std::string_view::npos) Put32(b, 0x2C, 200);
        EXPECT_FALSE(Validate("doc", b).found);
    }
}

// A gzip member made here by zlib, of `size` bytes of one value: a tiny
// stream that decodes to much.
Bytes Gzip(std::size_t size) {
    Bytes plain(size, 'a');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(size)) + 64);
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(OtherDocumentsCarve, GzipMembersThatLieAreRefused) {
    const Bytes member = Gzip(16 << 20);  // 16 MiB in about 16 KiB
    const Verdict whole = Validate("gz", member);
    ASSERT_TRUE(whole.found) << whole.reason;
    EXPECT_EQ(whole.found->length, member.size());
    Bytes wrongSize = member;
    wrongSize[wrongSize.size() - 1] ^= 1;
    EXPECT_FALSE(Validate("gz", wrongSize).found);
    Bytes reserved = member;
    reserved[3] |= 0x20;
    EXPECT_FALSE(Validate("gz", reserved).found);
    Bytes endlessName = Bytes{0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3};
    endlessName.resize(200000, 'n');
    EXPECT_FALSE(Validate("gz", endlessName).found);
    // A second member that starts right after the first but breaks is damage
    // in the file, not its end.
    const Bytes story = Sample("story.txt.gz");
    EXPECT_FALSE(Validate("gz", Concat(story, Cut(member, 100))).found);
}

}  // namespace
}  // namespace kalvero::carve::test
