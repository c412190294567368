// The walk over the MFT when memory runs out on either of its threads, and
// when the image file it reads in place shrinks under it.
#include "core/ErrorCodes.h"
#include "fixtures/NtfsBuilder.h"
#include "fixtures/TempFolder.h"
#include "mft/DataStream.h"
#include "mft/MftImage.h"
#include "mft/MftWalk.h"
#include "platform/PlatformDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

using namespace kalvero;
using namespace kalvero::test;

namespace {

constexpr std::uint32_t kRecord = 1024;
constexpr std::uint32_t kCluster = 4096;
constexpr std::uint64_t kRecords = 12 * 1024;   // twelve blocks: the helper thread takes some

// Keeps a detail for every record, and runs out of memory at the records
// it is told to.
class Keeper : public RecordVisitor {
public:
    Keeper(std::uint64_t failFrom, std::uint64_t failTo, std::atomic<int>& failures)
        : m_failFrom(failFrom), m_failTo(failTo), m_failures(failures) {}
    void Visit(std::uint64_t number, std::span<const std::uint8_t>, const RecordHeader&, BlockFinds& finds,
               DetailStore& store) override {
        if (number >= m_failFrom && number < m_failTo) {
            ++m_failures;
            throw std::bad_alloc();
        }
        FileDetail d;
        d.recordNumber = static_cast<std::uint32_t>(number);
        finds.files.push_back(store.Keep(std::move(d)));
    }

private:
    std::uint64_t m_failFrom, m_failTo;
    std::atomic<int>& m_failures;
};

}  // namespace

TEST(MftWalk, RunningOutOfMemoryOnEitherThreadIsAStatus) {
    Bytes mft(kRecords * kRecord, 0);
    const Bytes deleted = MakeRecord(kRecord, 0, {StandardInformation(0x20), FileName(u"f.txt")});
    for (std::uint64_t n = 0; n < kRecords; ++n)
        std::copy(deleted.begin(), deleted.end(), mft.begin() + static_cast<std::ptrdiff_t>(n * kRecord));
    auto volume = platform::MemoryVolume(mft);
    DataStreamer streamer(volume.get(), VolumeGeometry{0, kCluster, mft.size() / kCluster});
    auto image = MftInPlace(streamer, {{0, mft.size() / kCluster, 0, false}}, kRecord, mft.size());
    struct Case {
        const char* what;
        std::uint64_t failFrom, failTo;
        Status expected;
    };
    const Case cases[] = {
        {"no failure", 0, 0, 0},
        {"in the first block, always this thread's", 3, 4, ERROR_NOT_ENOUGH_MEMORY_CODE},
        {"in every block but the first, whichever thread takes it", 1024, kRecords, ERROR_NOT_ENOUGH_MEMORY_CODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> failures{0};
        DetailStore store;
        WalkResult result;
        Status rc = ~Status{0};
        EXPECT_NO_THROW(rc = WalkMft(
                            *image, 0, kRecords,
                            [&] { return std::make_unique<Keeper>(c.failFrom, c.failTo, failures); }, store,
                            [](std::uint64_t, std::uint64_t) {}, result));
        EXPECT_EQ(rc, c.expected);
        if (c.expected == 0) {
            std::size_t files = 0;
            for (const auto& block : result.blocks) files += block.files.size();
            EXPECT_EQ(files, kRecords);
        } else {
            EXPECT_GT(failures.load(), 0);
            EXPECT_TRUE(result.blocks.empty());
        }
    }
}

// Someone truncates the image file while the scan reads its MFT in place:
// the pages gone from the file must end the walk, and any later read of a
// record, in a clear error, not a SIGBUS that ends the process.
TEST(MftWalk, AnImageFileCutShortUnderTheScanIsAnErrorNotACrash) {
#ifdef _WIN32
    GTEST_SKIP() << "image files are read, not mapped, on Windows";
#else
    Bytes mft(kRecords * kRecord, 0);
    const Bytes deleted = MakeRecord(kRecord, 0, {StandardInformation(0x20), FileName(u"f.txt")});
    for (std::uint64_t n = 0; n < kRecords; ++n)
        std::copy(deleted.begin(), deleted.end(), mft.begin() + static_cast<std::ptrdiff_t>(n * kRecord));
    const std::filesystem::path folder = NewTempFolder("kalvero-mftwalk");
    const std::string path = (folder / "mft.img").string();
    const auto fileBytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        std::uint64_t keptRecords;   // the file is cut to this many, after the image was made
        Status expected;
    };
    const Case cases[] = {
        {"left whole", kRecords, 0},
        {"cut in the middle of a block", kRecords / 2 + 100, ERROR_HANDLE_EOF_CODE},
        {"cut to nothing", 0, ERROR_HANDLE_EOF_CODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(mft.data()), static_cast<std::streamsize>(mft.size()));
        }
        Status rc = 0;
        auto volume = platform::OpenVolume(path, rc);
        ASSERT_EQ(rc, 0u);
        DataStreamer streamer(volume.get(), VolumeGeometry{0, kCluster, mft.size() / kCluster});
        auto image = MftInPlace(streamer, {{0, mft.size() / kCluster, 0, false}}, kRecord, mft.size());
        if (c.keptRecords != kRecords) std::filesystem::resize_file(path, c.keptRecords * kRecord);

        std::atomic<int> failures{0};
        DetailStore store;
        WalkResult result;
        rc = WalkMft(
            *image, 0, kRecords, [&] { return std::make_unique<Keeper>(0, 0, failures); }, store,
            [](std::uint64_t, std::uint64_t) {}, result);
        EXPECT_EQ(rc, c.expected);
        std::size_t files = 0;
        for (const auto& block : result.blocks) files += block.files.size();
        EXPECT_EQ(files, c.expected == 0 ? kRecords : 0);

        // A record the file still holds reads as it did; one it lost, and
        // after a failure any record, says why it can't be had.
        std::vector<std::uint8_t> scratch;
        const RecordRead last = image->Read(kRecords - 1, scratch);
        EXPECT_EQ(last.state, c.expected == 0 ? RecordState::Ok : RecordState::Unreadable);
        if (c.expected != 0) {
            EXPECT_EQ(last.error, c.expected);
        } else {
            EXPECT_EQ(fileBytes(), mft) << "the scan wrote to its source";
        }
        image.reset();
    }
    std::filesystem::remove_all(folder);
#endif
}
