// Byte-level cases for the structures read from disk: boot sector geometry,
// update sequence fixups, run lists and attribute headers.
#include "Attribute.h"
#include "BootSector.h"
#include "DataRuns.h"
#include "ErrorCodes.h"
#include "Fixups.h"
#include "fixtures/NtfsBuilder.h"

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
    Bytes fat = Boot(512, 8, 0xF6);
    fat[3] = 'M';
    EXPECT_FALSE(HasNtfsSignature(fat));
    EXPECT_TRUE(HasNtfsSignature(Boot(512, 8, 0xF6)));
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
