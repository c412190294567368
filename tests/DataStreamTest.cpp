// The streamer on layouts a hostile record can describe: what it writes, and
// that the work it does follows the runs, not the sizes they claim.
#include "core/ErrorCodes.h"
#include "fixtures/NtfsBuilder.h"
#include "mft/DataStream.h"
#include "mft/MFTRecord.h"
#include "mft/VolumeRecords.h"
#include "ntfs/Fixups.h"
#include "platform/PlatformDevice.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <utility>
#include <vector>

using namespace kalvero;
using namespace kalvero::test;

namespace {

constexpr std::uint32_t kCluster = 4096;
constexpr std::uint64_t kUnitClusters = 16;

// Remembers where each write went and how long it was.
class WriteLog : public DataSink {
public:
    std::uint8_t* Direct(std::uint64_t, std::size_t) override { return nullptr; }
    Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
        writes.emplace_back(position, bytes.size());
        return 0;
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;
};

// One compression unit's data: 'abc' repeated over the first 12 bytes.
const Bytes kPackedUnit = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};

}  // namespace

#ifndef _WIN32
// A compressed stream whose holes claim 2^62 bytes: the holes are passed
// run by run, so the two units with data come out and the stream ends at
// once. Walked unit by unit it would take 2^46 steps; the child that
// streams it gets a few seconds of processor time.
TEST(DataStream, CompressedHolesArePassedRunByRunWhateverTheirLength) {
    Bytes volume(4 * kCluster, 0);
    std::copy(kPackedUnit.begin(), kPackedUnit.end(), volume.begin() + kCluster);
    auto source = platform::MemoryVolume(volume);
    // The volume's size unknown, so that nothing but the streamer bounds the holes.
    DataStreamer streamer(source.get(), VolumeGeometry{0, kCluster, 0});
    const std::uint64_t hole = std::uint64_t{1} << 50;   // clusters
    const std::vector<DataRun> runs = {
        {0, 1, 1, false},
        {1, kUnitClusters - 1, 0, true},
        {kUnitClusters, hole, 0, true},
        {kUnitClusters + hole, 1, 1, false},
        {kUnitClusters + hole + 1, kUnitClusters - 1, 0, true},
    };
    StreamLayout layout;
    layout.runs = runs;
    layout.dataSize = layout.initializedSize = layout.allocatedSize = (2 * kUnitClusters + hole) * kCluster;
    layout.compressed = true;
    layout.compressionUnitClusters = kUnitClusters;
    const std::uint64_t lastUnit = (kUnitClusters + hole) * kCluster;
    auto streamInChild = [&] {
        rlimit cpu{5, 5};
        setrlimit(RLIMIT_CPU, &cpu);
        WriteLog sink;
        std::uint64_t reports = 0;
        streamer.SetProgressCallback([&](std::uint64_t, std::uint64_t) { ++reports; });
        const Status rc = streamer.StreamTo(layout, sink);
        const bool right = rc == 0 && sink.writes.size() == 2 && sink.writes[0].first == 0 &&
                           sink.writes[1].first == lastUnit && sink.writes[1].second == kUnitClusters * kCluster &&
                           reports <= 3;
        std::_Exit(right ? 0 : 1);
    };
    EXPECT_EXIT(streamInChild(), ::testing::ExitedWithCode(0), "");
}
#endif

// A run, holes included, longer than the whole volume makes terabytes of a
// file out of a few clusters: damage, found before anything is written. A
// compressed stream needs a compression unit NTFS writes.
TEST(DataStream, LayoutsNoVolumeHolds) {
    const VolumeGeometry geometry{0, kCluster, 1000};
    struct Case {
        const char* what;
        std::vector<DataRun> runs;
        std::uint64_t dataSize;
        std::uint32_t unitClusters;   // 0: not compressed
        bool sparse;
        const char* damage;           // "" when sound
    };
    const std::uint64_t hole43 = (std::uint64_t{1} << 43) / kCluster;
    const Case cases[] = {
        {"a sparse file whose holes fit the volume", {{0, 1, 10, false}, {1, 999, 0, true}}, 1000 * kCluster, 0, true, ""},
        {"a compressed file whose holes fit the volume", {{0, 1, 10, false}, {1, 15, 0, true}, {16, 984, 0, true}},
         1000 * kCluster, 16, false, ""},
        {"an 8 TiB hole in a compressed file", {{0, 1, 10, false}, {1, 15, 0, true}, {16, hole43, 0, true}},
         (16 + hole43) * kCluster, 16, false, "A run of the file's data (2147483648 clusters) is longer than the volume (1000 clusters)."},
        {"an 8 TiB hole in a sparse file, as NTFS allows", {{0, 1, 10, false}, {1, hole43, 0, true}},
         (1 + hole43) * kCluster, 0, true, ""},
        {"a run of clusters longer than the volume", {{0, 1001, 0, false}}, 1001 * kCluster, 0, false,
         "A run of the file's data (1001 clusters) is longer than the volume (1000 clusters)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamLayout layout;
        layout.runs = c.runs;
        layout.dataSize = layout.initializedSize = layout.allocatedSize = c.dataSize;
        layout.compressed = c.unitClusters != 0;
        layout.compressionUnitClusters = c.unitClusters;
        layout.sparse = c.sparse;
        EXPECT_EQ(LayoutDamage(layout, geometry), c.damage);
    }
    StreamLayout noUnit;
    const std::vector<DataRun> runs = {{0, 16, 10, false}};
    noUnit.runs = runs;
    noUnit.dataSize = noUnit.initializedSize = noUnit.allocatedSize = 16 * kCluster;
    noUnit.compressed = true;
    noUnit.compressionUnitClusters = 0;
    EXPECT_EQ(LayoutDamage(noUnit, geometry), "The file's compression unit is not one NTFS writes.");
}

// A file read whole into memory claims more than memory should give it:
// gigabytes of holes, with or without a volume size to hold them to. The
// read is refused with a status before anything is allocated.
TEST(DataStream, AFileReadIntoMemoryIsBoundedByWhatItMayClaim) {
    constexpr std::uint32_t kRecord = 1024, kSmallCluster = 512, kVolumeClusters = 2048;
    auto volume = platform::MemoryVolume(Pattern(kVolumeClusters * kSmallCluster, 7));
    auto record = [](const Bytes& data) {
        Bytes r = DeletedFile(kRecord, u"claims.bin", data);
        EXPECT_TRUE(ApplyRecordFixups(r));
        return r;
    };
    // Compressed: one unit with data, then a hole claiming ~4 GB.
    const std::uint64_t claim = 4227813111;
    const std::uint64_t claimClusters = (claim + kSmallCluster - 1) / kSmallCluster;
    Bytes compressed = NonResidentData(EncodeRunList({{1, 10}, {15, -1}, {claimClusters - 16, -1}}), 0, claimClusters - 1,
                                       claimClusters * kSmallCluster, claim, claim, 0x0001);
    compressed[0x22] = 4;
    // Sparse: 200 holes, each within the volume, claiming 200 MiB in all.
    std::vector<RunSpec> holes = {{1, 10}};
    for (int i = 0; i < 200; ++i) holes.push_back({kVolumeClusters, -1});
    const std::uint64_t sparseClusters = 1 + 200 * std::uint64_t{kVolumeClusters};
    const Bytes sparse = NonResidentData(EncodeRunList(holes), 0, sparseClusters - 1, sparseClusters * kSmallCluster,
                                         sparseClusters * kSmallCluster, sparseClusters * kSmallCluster, 0x8000);
    ASSERT_GT(sparseClusters * kSmallCluster, kMaxInMemoryFileBytes);
    struct Case {
        const char* what;
        Bytes data;
        std::uint64_t volumeClusters;   // 0: unknown
        Status expected;
    };
    const Case cases[] = {
        {"a compressed 4 GB claim, volume size unknown", compressed, 0, ERROR_NOT_ENOUGH_MEMORY_CODE},
        {"a compressed 4 GB claim on a 1 MiB volume", compressed, kVolumeClusters, ERROR_FILE_CORRUPT_CODE},
        {"a sparse 200 MiB claim in holes the volume could hold", sparse, kVolumeClusters, ERROR_NOT_ENOUGH_MEMORY_CODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = record(c.data);
        CMFTRecord r;
        r.SetDriveHandle(volume.get());
        ASSERT_EQ(r.SetRecordInfo(0, kRecord, kSmallCluster), 0u);
        r.SetVolumeClusters(c.volumeClusters);
        EXPECT_EQ(r.ExtractFile(bytes.data(), bytes.size(), false, nullptr), c.expected);
        EXPECT_EQ(r.dataBuffer.capacity(), 0u);
    }
}

// A geometry no record can be read with is refused when a record is set up
// with it, never left for the record to parse with sizes it never got.
TEST(VolumeRecords, RefusesAGeometryNoRecordCanBeReadWith) {
    const struct {
        std::uint64_t recordSize;
        std::uint32_t bytesPerCluster;
        Status expected;
    } cases[] = {
        {1024, 4096, 0},
        {0, 4096, ERROR_INVALID_PARAMETER_CODE},
        {1023, 4096, ERROR_INVALID_PARAMETER_CODE},
        {1024, 0, ERROR_INVALID_PARAMETER_CODE},
        {std::uint64_t{1} << 32, 4096, ERROR_INVALID_PARAMETER_CODE},
    };
    for (const auto& c : cases) {
        VolumeRecords records;
        records.recordSize = c.recordSize;
        records.geometry.bytesPerCluster = c.bytesPerCluster;
        CMFTRecord record;
        std::vector<std::uint8_t> scratch;
        EXPECT_EQ(records.Setup(record, 30, scratch), c.expected) << c.recordSize << " / " << c.bytesPerCluster;
    }
}
