// The scan every front end runs: its steps and checkpoints, the order of the
// files it hands out, and how it ends when the volume can't be read.
#include "core/ErrorCodes.h"
#include "drive/NTFSDrive.h"
#include "fixtures/NtfsBuilder.h"
#include "platform/PlatformDevice.h"
#include "recovery/ScanRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kalvero;
using namespace kalvero::test;

namespace {

// Builds the resident data of a recycle-bin companion: a 24-byte head with the value 1 at offset
// 0, then the path as UTF-16 code units from byte 24, zero-filled to 544 bytes in all.
Bytes Companion(const std::u16string& path) {
    Bytes b(24 + 520, 0);
    PutU64(b, 0, 1);
    for (std::size_t i = 0; i < path.size(); ++i) PutU16(b, 24 + 2 * i, path[i]);
    return b;
}

// Deleted files in an order that is neither the records' nor the names':
// two recycled files (one with a companion, one without), plain files, and
// a companion of its own.
Bytes Volume() {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    // Record 30 is zeta and record 33 is alpha, so ordering by record and ordering by name give
    // different sequences.
    v.SetRecord(30, DeletedFile(rs, u"zeta.txt", ResidentData(Bytes(10, 'z'))));
    // This companion shares "AB12CD.txt" with the recycled file at record 40, which the first test
    // expects to be renamed to report.txt, the last part of this path.
    v.SetRecord(31, DeletedFile(rs, u"$IAB12CD.txt", ResidentData(Companion(u"C:\\Users\\u\\Documents\\report.txt"))));
    v.SetRecord(33, DeletedFile(rs, u"alpha.txt", ResidentData(Bytes(10, 'a'))));
    v.SetRecord(40, DeletedFile(rs, u"$RAB12CD.txt", ResidentData(Bytes(20, 'r'))));
    // The recycled file at 41 has no "$INO12CD.txt" companion, so it is expected to keep its
    // generated name.
    v.SetRecord(41, DeletedFile(rs, u"$RNO12CD.txt", ResidentData(Bytes(20, 'n'))));
    // Eighteen more files go in records 42 to 59, named filea.bin to filer.bin. With the five
    // above, that makes the 23 deleted files the tests count.
    for (std::uint32_t n = 42; n < 60; ++n)
        v.SetRecord(n, DeletedFile(rs, u"file" + std::u16string(1, static_cast<char16_t>(u'a' + n - 42)) + u".bin",
                                   ResidentData(Bytes(4, static_cast<std::uint8_t>(n)))));
    return v.Build();
}

// Short tags keep the expected call lists compact; "?" is returned only for a value outside the
// four listed steps.
const char* StepName(ScanStep step) {
    switch (step) {
    case ScanStep::ReadingVolume: return "read";
    case ScanStep::ListingFiles: return "list";
    case ScanStep::NamingFiles: return "name";
    case ScanStep::DeepScanning: return "deep";
    }
    return "?";
}

// Records the calls a front end sees; `stopAtPoll` answers true to that poll
// (1 = after reading, 2 = after listing; 0 never).
struct Recorder {
    std::vector<std::string> calls;
    int polls = 0;
    // Polls are counted from 1, so the default of 0 never matches and the run is never stopped.
    int stopAtPoll = 0;
    ScanCallbacks Callbacks() {
        ScanCallbacks c;
        c.onStepStarted = [this](ScanStep s) { calls.push_back(std::string("start ") + StepName(s)); };
        c.onStepDone = [this](ScanStep s) { calls.push_back(std::string("done ") + StepName(s)); };
        c.stopRequested = [this] {
            calls.push_back("poll");
            // The count is incremented before the comparison, so the first poll compares 1 with
            // stopAtPoll.
            return ++polls == stopAtPoll;
        };
        return c;
    }
};

}  // namespace

TEST(ScanRun, ListsEveryDeletedFileInRecordOrderWithRecycleBinNamesBack) {
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    // The map stores only a pointer to this local, which stays alive for the whole scan.
    FileDetail stale{};
    stale.fileName = "from an earlier scan";
    map.emplace(9999, &stale);
    Recorder recorder;
    ScanResult result = ScanVolume(drive, platform::MemoryVolume(Volume()), map, recorder.Callbacks());

    ASSERT_EQ(result.status, 0u);
    EXPECT_FALSE(result.stopped);
    // One poll falls between each pair of steps and none after naming; no deep-scanning step
    // appears in this run.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"start read", "done read", "poll", "start list", "done list",
                                                        "poll", "start name", "done name"}));
    EXPECT_EQ(map.count(9999), 0u) << "the map is cleared before the files are listed";
    ASSERT_EQ(result.rows.size(), map.size());
    ASSERT_EQ(result.rows.size(), 23u);
    // Strictly increasing record numbers: zeta (30) comes before alpha (33), so the rows are not
    // sorted by name.
    for (std::size_t i = 1; i < result.rows.size(); ++i)
        EXPECT_LT(result.rows[i - 1].detail->recordNumber, result.rows[i].detail->recordNumber) << i;

    // On a missing record this logs a failure and returns a default ScanRow, whose detail must not
    // be dereferenced.
    auto row = [&](std::uint32_t record) {
        for (const ScanRow& r : result.rows)
            if (r.detail->recordNumber == record) return r;
        ADD_FAILURE() << "no row for record " << record;
        return ScanRow{};
    };
    EXPECT_EQ(row(40).detail->fileName, "report.txt");
    EXPECT_EQ(row(40).detail->attributeText, "Deleted in Recycle Bin");
    EXPECT_TRUE(row(40).recycleBin);
    EXPECT_EQ(row(41).detail->fileName, "$RNO12CD.txt") << "no companion: the name stays";
    EXPECT_FALSE(row(41).recycleBin);
    EXPECT_EQ(row(31).detail->fileName, "$IAB12CD.txt") << "the companion keeps its own row";
    EXPECT_EQ(row(30).detail->fileName, "zeta.txt");
    EXPECT_FALSE(row(30).recycleBin);

    // A second scan of the same volume hands out the same rows in the same order.
    CNTFSDrive again;
    // A different bucket count and empty callbacks show that the row order depends on neither the
    // map's layout nor a front end.
    DeletedFileHashMap map2(1000);
    ScanResult second = ScanVolume(again, platform::MemoryVolume(Volume()), map2, {});
    ASSERT_EQ(second.rows.size(), result.rows.size());
    for (std::size_t i = 0; i < second.rows.size(); ++i) {
        EXPECT_EQ(second.rows[i].detail->recordNumber, result.rows[i].detail->recordNumber);
        EXPECT_EQ(second.rows[i].detail->fileName, result.rows[i].detail->fileName);
    }
}

TEST(ScanRun, AStopRequestEndsTheRunAtTheNextCheckpoint) {
    const struct {
        int stopAtPoll;
        std::vector<std::string> calls;
        bool listed;
    } cases[] = {
        {1, {"start read", "done read", "poll"}, false},
        {2, {"start read", "done read", "poll", "start list", "done list", "poll"}, true},
    };
    for (const auto& c : cases) {
        CNTFSDrive drive;
        DeletedFileHashMap map(10);
        FileDetail stale{};
        map.emplace(9999, &stale);
        Recorder recorder;
        recorder.stopAtPoll = c.stopAtPoll;
        ScanResult result = ScanVolume(drive, platform::MemoryVolume(Volume()), map, recorder.Callbacks());
        EXPECT_EQ(result.status, 0u) << c.stopAtPoll;
        EXPECT_TRUE(result.stopped) << c.stopAtPoll;
        // Rows stay empty even when the map was already filled by listing.
        EXPECT_TRUE(result.rows.empty()) << c.stopAtPoll;
        EXPECT_EQ(recorder.calls, c.calls) << c.stopAtPoll;
        EXPECT_EQ(map.count(9999), c.listed ? 0u : 1u) << c.stopAtPoll;
        if (c.listed) {
            EXPECT_EQ(map.size(), 23u);
            // Stopped before naming: the recycled file keeps its generated name.
            EXPECT_EQ(map.at(40)->fileName, "$RAB12CD.txt");
        }
    }
}

TEST(ScanRun, AVolumeThatCanNotBeReadEndsTheRunWithItsCode) {
    {
        CNTFSDrive drive;
        DeletedFileHashMap map(10);
        Recorder recorder;
        // A path that cannot be opened fails before any volume data is read and yields
        // ERROR_OPEN_FAILED_CODE.
        ScanResult result = ScanVolume(drive, std::string("/nonexistent/volume"), map, recorder.Callbacks());
        EXPECT_EQ(result.status, ERROR_OPEN_FAILED_CODE);
        EXPECT_EQ(result.failedStep, ScanStep::ReadingVolume);
        // After a failed step there is neither a "done" call nor a poll.
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"start read"});
    }
    {
        CNTFSDrive drive;
        DeletedFileHashMap map(10);
        Recorder recorder;
        // 64 KiB of zeros opens as a source but holds no boot sector, so the read step fails with
        // a nonzero status.
        ScanResult result = ScanVolume(drive, platform::MemoryVolume(Bytes(64 * 1024, 0)), map, recorder.Callbacks());
        EXPECT_NE(result.status, 0u);
        EXPECT_EQ(result.failedStep, ScanStep::ReadingVolume);
        EXPECT_TRUE(result.rows.empty());
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"start read"});
    }
}
