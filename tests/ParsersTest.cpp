// Byte-level cases for the structures read from disk: boot sector geometry,
// update sequence fixups, run lists, attribute headers, LZNT1 units, folder
// references, the cluster bitmap and Recycle Bin companions.
#include "core/ErrorCodes.h"
#include "fixtures/NtfsBuilder.h"
#include "mft/ClaimsByAge.h"
#include "mft/ClusterBitmap.h"
#include "mft/FolderPaths.h"
#include "ntfs/Attribute.h"
#include "ntfs/BootSector.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"
#include "ntfs/Lznt1.h"
#include "recovery/RecycleBin.h"

#include <gtest/gtest.h>

using namespace kalvero;
using namespace kalvero::test;

namespace {

Bytes Boot(std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster, std::uint8_t clustersPerRecord) {
    Bytes b(512, 0);
    const char* oem = "NTFS    ";
    for (int i = 0; i < 8; ++i) b[3 + i] = static_cast<std::uint8_t>(oem[i]);
    PutU16(b, 0x0B, bytesPerSector);
    b[0x0D] = sectorsPerCluster;
    PutU64(b, 0x28, 1000);
    PutU64(b, 0x30, 4);
    b[0x40] = clustersPerRecord;
    return b;
}

struct GeometryCase {
    std::uint16_t bps;
    std::uint8_t spc;
    std::uint8_t cpr;
    Status status;
    std::uint32_t clusterSize;
    std::uint64_t recordSize;
};

}  // namespace

TEST(BootSector, DecodesAndValidatesGeometry) {
    const GeometryCase cases[] = {
        {512, 8, 0xF6, 0, 4096, 1024},
        {512, 8, 0xF4, 0, 4096, 4096},
        {512, 1, 2, 0, 512, 1024},           // positive: clusters per record
        {4096, 1, 0xF6, 0, 4096, 1024},
        {512, 128, 0xF6, 0, 65536, 1024},
        {512, 0xF4, 0xF6, 0, 2u * 1024 * 1024, 1024},  // 2^12 sectors: Windows 10's 2 MiB clusters
        {512, 0xF3, 0xF6, ERROR_INVALID_PARAMETER_CODE, 0, 0},  // 4 MiB cluster
        {512, 0, 0xF6, ERROR_INVALID_PARAMETER_CODE, 0, 0},
        {512, 3, 0xF6, ERROR_INVALID_PARAMETER_CODE, 0, 0},
        {0, 8, 0xF6, ERROR_INVALID_PARAMETER_CODE, 0, 0},
        {100, 8, 0xF6, ERROR_INVALID_PARAMETER_CODE, 0, 0},
        {8192, 1, 0xF6, ERROR_INVALID_PARAMETER_CODE, 0, 0},
        {512, 8, 0, ERROR_INVALID_PARAMETER_CODE, 0, 0},
        {512, 8, 0x80, ERROR_INVALID_PARAMETER_CODE, 0, 0},   // 2^128
        {512, 8, 0xE0, ERROR_INVALID_PARAMETER_CODE, 0, 0},   // 2^32
        {512, 8, 0xF7, 0, 4096, 512},
        {512, 8, 0xF8, 0, 4096, 256},
        {512, 8, 0xF9, ERROR_INVALID_PARAMETER_CODE, 0, 0},   // 128-byte records
        {512, 128, 2, ERROR_INVALID_PARAMETER_CODE, 0, 0},    // 128 KiB records
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bps << "/" << int(c.spc) << "/" << int(c.cpr));
        BootSectorInfo info;
        Status rc = ParseBootSector(Boot(c.bps, c.spc, c.cpr), info);
        EXPECT_EQ(rc, c.status);
        if (c.status == 0) {
            EXPECT_EQ(info.bytesPerCluster, c.clusterSize);
            EXPECT_EQ(info.recordSize, c.recordSize);
            EXPECT_EQ(info.mftCluster, 4u);
        }
    }
    BootSectorInfo info;
    EXPECT_EQ(ParseBootSector(Bytes(100, 0), info), ERROR_INVALID_PARAMETER_CODE);
    // The clusters are the whole ones in the sector count, as the $Bitmap
    // covers them: a count that is a multiple of the cluster (as Windows XP
    // writes it) gives no cluster more for the backup boot sector.
    const std::pair<std::uint64_t, std::uint64_t> counts[] = {{8000, 1000}, {7999, 999}, {8007, 1000}, {7, 0}};
    for (const auto& [sectors, clusters] : counts) {
        Bytes boot = Boot(512, 8, 0xF6);
        PutU64(boot, 0x28, sectors);
        ASSERT_EQ(ParseBootSector(boot, info), 0u);
        EXPECT_EQ(info.totalClusters, clusters) << sectors << " sectors";
    }
    Bytes fat = Boot(512, 8, 0xF6);
    fat[3] = 'M';
    EXPECT_FALSE(HasNtfsSignature(fat));
    EXPECT_TRUE(HasNtfsSignature(Boot(512, 8, 0xF6)));
}

TEST(BootSector, NtfsIsRecognisedByTheOemIdsFirstFourBytes) {
    const std::string sector(509, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool ntfs;
    };
    const Case cases[] = {
        {"ntfs.img", std::string("\xEB\x52\x90NTFS    ", 11) + sector, true},
        {"fat.img", std::string("\xEB\x3C\x90mkfs.fat", 11) + sector, false},
        {"shifted.img", std::string("\xEB\x52NTFS    ", 10) + sector, false},
        {"lower.img", std::string("\xEB\x52\x90ntfs    ", 11) + sector, false},
        {"short.img", std::string("\xEB\x52\x90NT", 5), false},
        {"empty.img", std::string(), false},
    };
    for (const Case& c : cases) {
        const Bytes bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(HasNtfsSignature(bytes), c.ntfs) << c.name;
    }
}

TEST(Fixups, RestoresEveryStrideAndRejectsTornOrForeignRecords) {
    Bytes value(900);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Bytes rec = MakeRecord(1024, 0, {ResidentData(value)});
    Bytes fixed = rec;
    ASSERT_TRUE(ApplyRecordFixups(fixed));
    // The stride tails hold the sequence number on disk and the data after fixups.
    EXPECT_EQ(rec[510], 0x07);
    EXPECT_NE(fixed[510], 0x07);
    auto walker = AttributeWalker(fixed);
    auto data = walker.Next();
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), data->value.begin()));

    Bytes torn = rec;
    torn[1022] ^= 0xFF;  // second stride written by another write
    EXPECT_FALSE(ApplyRecordFixups(torn));
    EXPECT_EQ(torn[1022], rec[1022] ^ 0xFF);  // left as it was

    Bytes baad = rec;
    baad[0] = 'B', baad[1] = 'A', baad[2] = 'A', baad[3] = 'D';
    EXPECT_FALSE(ApplyRecordFixups(baad));
    Bytes zeros(1024, 0);
    EXPECT_FALSE(ApplyRecordFixups(zeros));

    Bytes badCount = rec;
    PutU16(badCount, 6, 9);  // claims 8 strides in a 1 KiB record
    EXPECT_FALSE(ApplyRecordFixups(badCount));
    Bytes outside = rec;
    PutU16(outside, 4, 508);  // array would overlap the first stride's tail
    EXPECT_FALSE(ApplyRecordFixups(outside));

    Bytes big = MakeRecord(4096, 0, {ResidentData(Bytes(3000, 0x5A))});
    EXPECT_TRUE(ApplyRecordFixups(big));
}

namespace {
struct RunCase {
    const char* what;
    Bytes bytes;
    std::vector<DataRun> runs;
    bool damaged;
};
}  // namespace

TEST(RunList, DecodesRunsAndRejectsDamage) {
    const RunCase cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0, 0x18, 0x5634, false}}, false},
        {"negative second offset", {0x11, 0x10, 0x40, 0x11, 0x04, 0xF0, 0x00}, {{0, 0x10, 0x40, false}, {0x10, 4, 0x30, false}}, false},
        {"offset field of value 0", {0x11, 0x10, 0x40, 0x11, 0x04, 0x00, 0x00}, {{0, 0x10, 0x40, false}, {0x10, 4, 0x40, false}}, false},
        {"sparse run", {0x11, 0x10, 0x40, 0x01, 0x04, 0x11, 0x02, 0x08, 0x00},
         {{0, 0x10, 0x40, false}, {0x10, 4, 0, true}, {0x14, 2, 0x48, false}}, false},
        {"no terminator", {0x11, 0x10, 0x40}, {{0, 0x10, 0x40, false}}, false},
        {"length field of 9 bytes", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 0}, {}, true},
        {"offset field of 9 bytes", {0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {}, true},
        {"zero-size length field", {0x10, 0x05, 0x00}, {}, true},
        {"zero length", {0x11, 0x00, 0x05, 0x00}, {}, true},
        {"before cluster 0", {0x11, 0x04, 0xF0, 0x00}, {}, true},
        {"runs past its buffer", {0x31, 0x04, 0x10}, {}, true},
        {"8-byte fields", {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1, 2, false}}, false},
        {"cluster overflow", {0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0},
         {{0, 1, 0x7FFFFFFFFFFFFFFFull, false}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DataRun> runs;
        EXPECT_EQ(DecodeRunList(c.bytes, 0, runs), !c.damaged);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].vcn, c.runs[i].vcn);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
            EXPECT_EQ(runs[i].sparse, c.runs[i].sparse);
            if (!runs[i].sparse) {
                EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            }
        }
    }
}

TEST(AttributeWalker, StopsAtDamageInsteadOfLeavingTheRecord) {
    Bytes rec = MakeRecord(1024, 0, {StandardInformation(0x20), FileName(u"a.txt"), ResidentData(Bytes(10, 1))});
    ASSERT_TRUE(ApplyRecordFixups(rec));
    auto count = [](const Bytes& r) {
        AttributeWalker w(r);
        int n = 0;
        while (w.Next()) ++n;
        return n;
    };
    EXPECT_EQ(count(rec), 3);
    const std::size_t first = rec[0x14];
    const std::size_t second = first + rec[first + 4];

    Bytes zeroLength = rec;
    PutU32(zeroLength, second + 4, 0);
    EXPECT_EQ(count(zeroLength), 1);

    Bytes pastRecord = rec;
    PutU32(pastRecord, second + 4, 0x10000);
    EXPECT_EQ(count(pastRecord), 1);

    Bytes valuePast = rec;
    PutU32(valuePast, second + 0x10, 5000);  // resident value length
    EXPECT_EQ(count(valuePast), 1);

    Bytes firstOutside = rec;
    PutU16(firstOutside, 0x14, 1020);
    EXPECT_EQ(count(firstOutside), 0);
}

// LZNT1 units as NTFS writes them, and units an attacker writes: a chunk
// that claims more bytes than remain, a back-reference before the start of
// its chunk, a copy that would run past the chunk's 4096 bytes. Each is an
// error, and nothing is written outside the unit.
namespace {

Bytes Chunk(bool compressed, const Bytes& body) {
    const auto header = static_cast<std::uint16_t>((compressed ? 0x8000 : 0) | 0x3000 | (body.size() - 1));
    Bytes out{static_cast<std::uint8_t>(header & 0xFF), static_cast<std::uint8_t>(header >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Lznt1, DecompressesStoredAndCompressedChunks) {
    // "abc", then a copy of 9 bytes from 3 back: "abcabcabcabc".
    const Bytes abc = Chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20});
    const Bytes stored = Chunk(false, Pattern(4096, 7));
    Bytes unit(3 * 4096 + 512, 0xEE);   // the tail stands for the bytes after the unit
    std::span<std::uint8_t> out(unit.data(), 3 * 4096);
    std::size_t produced = 0;
    ASSERT_EQ(DecompressLznt1(Cat({abc, stored, Bytes{0, 0}}), out, produced), 0u);
    EXPECT_EQ(Bytes(unit.begin(), unit.begin() + 12), (Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}));
    // The first chunk's slice is 4096 bytes whatever it yielded; the next
    // chunk starts after it.
    EXPECT_EQ(Bytes(unit.begin() + 4096, unit.begin() + 8192), Pattern(4096, 7));
    EXPECT_EQ(produced, 8192u);
    EXPECT_EQ(unit[3 * 4096], 0xEE);
}

TEST(Lznt1, RejectsHostileChunksWithoutWritingPastTheUnit) {
    const struct {
        const char* what;
        Bytes in;
    } cases[] = {
        {"a chunk header claiming more than remains", Bytes{0xFF, 0xB0, 0x00, 'a'}},
        {"a back-reference before the chunk's start", Chunk(true, {0x01, 0x00, 0x00})},
        {"a back-reference further back than the bytes so far", Chunk(true, {0x02, 'a', 0x00, 0x10})},
        {"a copy longer than the chunk's 4096 bytes", Chunk(true, {0x02, 'a', 0xFF, 0x0F})},
        {"a copy token cut in half", Chunk(true, {0x02, 'a', 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes unit(4096 + 64, 0xEE);
        std::size_t produced = 0;
        EXPECT_EQ(DecompressLznt1(c.in, std::span<std::uint8_t>(unit.data(), 4096), produced), ERROR_INVALID_DATA_CODE);
        EXPECT_EQ(Bytes(unit.begin() + 4096, unit.end()), Bytes(64, 0xEE));
    }
}

// Folder paths from parent references: live and deleted folders, a parent
// record reused since (its sequence number moved on), a parent that is no
// folder, loops and a chain deeper than any real volume.
TEST(FolderPaths, FollowsParentsAndRefusesToGuess) {
    auto ref = [](std::uint64_t record, std::uint16_t sequence) { return record | (std::uint64_t{sequence} << 48); };
    std::vector<FolderRecord> folders = {
        {5, ref(5, 5), 5, true, "."},
        {40, ref(5, 5), 3, true, "Documents"},
        {41, ref(40, 3), 8, false, "Trip"},            // deleted: its sequence went from 7 to 8
        {42, ref(41, 7), 2, false, "day2"},            // knew Trip as 41/7
        {43, ref(5, 5), 9, true, "Reused"},            // record 43 held another folder, sequence 6, before
        {50, ref(51, 1), 1, false, "loopA"},
        {51, ref(50, 1), 1, false, "loopB"},
        {52, ref(52, 1), 1, false, "self"},
    };
    const std::uint64_t deep = 1000;
    for (std::uint64_t i = 0; i < 20000; ++i)
        folders.push_back({deep + i, ref(i == 19999 ? 5 : deep + i + 1, 1), 1, true, "d"});
    FolderPaths paths(folders);
    EXPECT_EQ(paths.PathOf(ref(5, 5)), "/");
    EXPECT_EQ(paths.PathOf(ref(40, 3)), "/Documents");
    EXPECT_EQ(paths.PathOf(ref(42, 2)), "/Documents/Trip/day2");
    EXPECT_EQ(paths.PathOf(ref(41, 9)), std::nullopt);             // a later folder than this one
    EXPECT_EQ(paths.PathOf(ref(43, 6)), std::nullopt);             // reused: never the new folder's path
    EXPECT_EQ(paths.PathOf(ref(40, 2)), std::nullopt);
    EXPECT_EQ(paths.PathOf(ref(77, 1)), std::nullopt);             // no folder there
    EXPECT_EQ(paths.PathOf(ref(50, 1)), std::nullopt);
    EXPECT_EQ(paths.PathOf(ref(52, 1)), std::nullopt);
    EXPECT_EQ(paths.PathOf(ref(deep, 1)), std::nullopt);           // 20,000 levels
    EXPECT_EQ(paths.PathOf(ref(deep + 19990, 1)), "/d/d/d/d/d/d/d/d/d/d");
}

TEST(ClusterBitmap, CountsFreeClustersOfRuns) {
    Bytes bits(32, 0);
    for (std::uint64_t c : {3u, 64u, 65u, 130u, 200u}) bits[c / 8] = static_cast<std::uint8_t>(bits[c / 8] | (1u << (c % 8)));
    ClusterBitmap bitmap(bits, 250);
    EXPECT_EQ(bitmap.FreeIn(0, 250), 245u);
    EXPECT_EQ(bitmap.FreeIn(60, 10), 8u);
    EXPECT_EQ(bitmap.FreeIn(240, 100), 10u);   // past the volume: taken
    const std::vector<DataRun> runs = {{0, 4, 0, false}, {4, 100, 0, true}, {104, 200, 60, false}};
    ClusterShare share = IntactClusters(bitmap, runs, 120);
    EXPECT_EQ(share.total, 120u);
    EXPECT_EQ(share.intact, 3u + 100u + 14u);
}

TEST(ClaimsByAge, ClustersSharedWithANewerFileAreLostToTheOlder) {
    Bytes bits(32, 0);
    bits[12] = 0xFF;   // clusters 96-103 in use by a live file
    const ClusterBitmap bitmap(bits, 256);
    struct File {
        ClaimAge age;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;   // lcn, length
        std::uint64_t taken;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
    };
    const std::vector<Case> cases = {
        {"apart", {{{10, 0}, {{10, 5}}, 0}, {{20, 0}, {{20, 5}}, 0}}},
        {"older under newer", {{{10, 0}, {{10, 10}}, 4}, {{20, 0}, {{16, 10}}, 0}}},
        // Times first: a larger log sequence number does not make a record
        // older in time newer.
        {"time before log sequence", {{{10, 900}, {{10, 10}}, 10}, {{20, 1}, {{10, 10}}, 0}}},
        {"same time, then log sequence", {{{10, 900}, {{10, 10}}, 0}, {{10, 1}, {{10, 10}}, 10}}},
        {"same age: both lose", {{{10, 0}, {{10, 10}}, 5}, {{10, 0}, {{15, 10}}, 5}}},
        // Clusters the $Bitmap already counts as taken are not taken twice.
        {"live clusters counted once", {{{10, 0}, {{90, 20}}, 12}, {{20, 0}, {{90, 20}}, 0}}},
        {"three over one another",
         {{{10, 0}, {{50, 30}}, 30}, {{20, 0}, {{40, 20}, {70, 5}}, 15}, {{30, 0}, {{45, 10}, {60, 20}}, 0}}},
        {"one file across two", {{{10, 0}, {{0, 4}, {8, 4}}, 4}, {{20, 0}, {{2, 8}}, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClaimsByAge claims;
        for (const File& f : c.files) {
            const auto id = claims.AddFile(f.age);
            for (auto [lcn, length] : f.runs) claims.AddRun(id, lcn, length);
        }
        const auto taken = claims.TakenByNewer(bitmap);
        ASSERT_EQ(taken.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(taken[i], c.files[i].taken) << "file " << i;
    }
}

TEST(ClaimsByAge, RunsThatWrapOrRepeatStayBounded) {
    const ClusterBitmap bitmap(Bytes(32, 0), 256);
    ClaimsByAge claims;
    const auto wraps = claims.AddFile({5, 0});
    claims.AddRun(wraps, ~std::uint64_t{0} - 2, 10);
    claims.AddRun(wraps, 0, 0);
    claims.AddRun(7, 0, 10);   // no such file
    // Thousands of files of one age over the same clusters: each loses them,
    // and the work stays linear.
    for (int i = 0; i < 20000; ++i) claims.AddRun(claims.AddFile({9, 0}), 100, 50);
    const auto taken = claims.TakenByNewer(bitmap);
    EXPECT_EQ(taken[wraps], 0u);
    EXPECT_EQ(taken[1], 50u);
    EXPECT_EQ(taken.back(), 50u);
}

TEST(RecycleBin, CompanionsAreReadNoFurtherThanTheirFormat) {
    Bytes v1(544, 0);
    PutU64(v1, 0, 1);
    Bytes v2(28, 0);
    PutU64(v2, 0, 2);
    EXPECT_FALSE(CompanionTooLarge(v1, 544));
    EXPECT_TRUE(CompanionTooLarge(v1, 545));
    EXPECT_FALSE(CompanionTooLarge(v2, 28 + 2 * 32767));
    EXPECT_TRUE(CompanionTooLarge(v2, 4ull << 30));
    const std::u16string path = u"C:\\Users\\u\\report.txt";
    Bytes v1Path = v1;
    for (std::size_t i = 0; i < path.size(); ++i) PutU16(v1Path, 24 + 2 * i, static_cast<std::uint16_t>(path[i]));
    EXPECT_EQ(FormerPathFromCompanion(v1Path), "C:\\Users\\u\\report.txt");
    EXPECT_EQ(FormerNameFromCompanion(v1Path), "report.txt");
}
