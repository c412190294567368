// The streamer on layouts a hostile record can describe: what it writes, and
// that the work it does follows the runs, not the sizes they claim.
#include "core/ErrorCodes.h"
#include "fixtures/NtfsBuilder.h"
#include "mft/DataStream.h"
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
        {"an 8 TiB hole in a sparse file", {{0, 1, 10, false}, {1, hole43, 0, true}}, (1 + hole43) * kCluster, 0, true,
         "A run of the file's data (2147483648 clusters) is longer than the volume (1000 clusters)."},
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

