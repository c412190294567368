// Reads of a raw volume as Windows demands them: every read the device sees
// starts and ends on a sector boundary and lands in sector-aligned memory,
// whatever the engine asks for; and the size a volume's boot sector gives
// when the system gives none.
#include "ntfs/BootSector.h"
#include "platform/PlatformRaw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace kalvero;
using namespace kalvero::platform;

namespace {

// A device of `size` bytes holding a pattern, which fails any read that a
// raw Windows volume would refuse and records every read it served.
struct StrictDevice {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sectorSize;
    int reads = 0;
    std::vector<std::string> misaligned;

    StrictDevice(std::size_t size, std::uint32_t sector) : bytes(size), sectorSize(sector) {
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    DeviceRead Reader() {
        return [this](std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) -> Status {
            ++reads;
            got = 0;
            const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
            if (offset % sectorSize || buffer.size() % sectorSize || address % sectorSize) {
                misaligned.push_back(std::to_string(offset) + "+" + std::to_string(buffer.size()));
                return ERROR_INVALID_PARAMETER_CODE;  // what Windows answers
            }
            if (offset >= bytes.size()) return 0;
            got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes.size() - offset));
            std::memcpy(buffer.data(), bytes.data() + offset, got);
            return 0;
        };
    }
};

// ReadExactly's loop over ReadAligned.
Status ReadAll(const DeviceRead& read, std::uint32_t sector, std::uint64_t offset, std::span<std::uint8_t> out,
               std::size_t& total) {
    total = 0;
    while (total < out.size()) {
        std::size_t got = 0;
        if (Status rc = ReadAligned(read, sector, offset + total, out.subspan(total), got); rc != 0) return rc;
        if (got == 0) break;
        total += got;
    }
    return 0;
}

}  // namespace

TEST(ReadAligned, EveryDeviceReadIsAlignedAndTheBytesAreThoseAskedFor) {
    const struct {
        std::uint64_t offset;
        std::size_t length;
        std::size_t bufferShift;  // the caller's memory, off any boundary
    } requests[] = {
        {0, 512, 0},        {0, 4096, 0},       {1, 1, 0},          {511, 2, 3},       {3, 8, 0},
        {1000, 5000, 1},    {4095, 4097, 7},    {8192, 4096, 16},   {12345, 70000, 5},
        // Longer than one bounce: answered in parts.
        {17, (std::size_t{1} << 20) + 4096, 9},
        // Up to and past the end of the device.
        {(std::size_t{4} << 20) - 100, 100, 1}, {(std::size_t{4} << 20) - 100, 1000, 0},
    };
    for (const std::uint32_t sector : {512u, 4096u}) {
        StrictDevice device(std::size_t{4} << 20, sector);
        for (const auto& r : requests) {
            SCOPED_TRACE(testing::Message() << "sector " << sector << ", " << r.length << " at " << r.offset);
            // Memory aligned to the sector, then shifted as the case says.
            std::vector<std::uint8_t> memory(r.length + 2 * 4096);
            const auto base = reinterpret_cast<std::uintptr_t>(memory.data());
            const std::size_t skip = (4096 - base % 4096) % 4096 + r.bufferShift;
            std::span<std::uint8_t> out(memory.data() + skip, r.length);
            std::size_t total = 0;
            ASSERT_EQ(ReadAll(device.Reader(), sector, r.offset, out, total), 0u);
            const std::size_t expected =
                static_cast<std::size_t>(std::min<std::uint64_t>(r.length, device.bytes.size() - r.offset));
            ASSERT_EQ(total, expected);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(total),
                                   device.bytes.begin() + static_cast<std::ptrdiff_t>(r.offset)));
        }
        EXPECT_TRUE(device.misaligned.empty()) << device.misaligned.front();
    }
}

TEST(ReadAligned, AnAlignedRequestGoesStraightToTheDeviceAndErrorsComeBack) {
    StrictDevice device(1 << 16, 512);
    alignas(4096) static std::uint8_t block[8192];
    std::size_t got = 0;
    ASSERT_EQ(ReadAligned(device.Reader(), 512, 4096, block, got), 0u);
    EXPECT_EQ(got, sizeof block);
    EXPECT_EQ(device.reads, 1);
    EXPECT_EQ(std::memcmp(block, device.bytes.data() + 4096, sizeof block), 0);

    const DeviceRead failing = [](std::uint64_t, std::span<std::uint8_t>, std::size_t& n) -> Status {
        n = 0;
        return ERROR_IO_DEVICE_CODE;
    };
    EXPECT_EQ(ReadAligned(failing, 512, 3, std::span(block, 10), got), ERROR_IO_DEVICE_CODE);
    EXPECT_EQ(got, 0u);
    // A sector size that is no power of two is refused, not guessed at.
    EXPECT_EQ(ReadAligned(device.Reader(), 1000, 0, std::span(block, 10), got), ERROR_INVALID_PARAMETER_CODE);
}

TEST(NtfsBootFacts, TheBootSectorGivesSectorSizeAndVolumeSize) {
    std::vector<std::uint8_t> boot(512);
    std::memcpy(boot.data() + 3, "NTFS    ", 8);
    const auto put = [&boot](std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) boot[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0x0B, 4096, 2);
    put(0x28, 2559, 8);  // the backup boot sector follows the counted ones
    auto facts = ReadNtfsBootFacts(boot);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->bytesPerSector, 4096u);
    EXPECT_EQ(facts->VolumeBytes(), 2560u * 4096u);

    put(0x28, 0xFFFFFFFFFFFFFFFFull, 8);
    ASSERT_TRUE(ReadNtfsBootFacts(boot));
    EXPECT_EQ(ReadNtfsBootFacts(boot)->VolumeBytes(), 0u) << "a size past 64 bits is unknown, not wrapped";

    for (const std::uint64_t badSector : {0ull, 100ull, 768ull, 8192ull}) {
        put(0x0B, badSector, 2);
        EXPECT_FALSE(ReadNtfsBootFacts(boot)) << badSector;
    }
    put(0x0B, 512, 2);
    std::memcpy(boot.data() + 3, "MSDOS5.0", 8);
    EXPECT_FALSE(ReadNtfsBootFacts(boot));
    EXPECT_FALSE(ReadNtfsBootFacts(std::span(boot).first(20)));
}
