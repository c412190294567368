// The reader every carver walks candidates with: reads succeed whole or not
// at all, never past the candidate's space, and a window boundary is
// invisible to the walk.
#include "carve/Carve.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kalvero::carve {
namespace {

// A source that delivers at most `chunk` bytes a call and counts its calls,
// as a device read that stops short would.
class ShortReads final : public CarveSource {
public:
    ShortReads(std::span<const std::uint8_t> bytes, std::size_t chunk) : m_bytes(bytes), m_chunk(chunk) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        ++calls;
        if (offset >= m_bytes.size()) return 0;
        const std::size_t n = std::min({out.size(), m_chunk, static_cast<std::size_t>(m_bytes.size() - offset)});
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    int calls = 0;

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_chunk;
};

std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return v;
}

TEST(CarveReader, NumbersInBothByteOrdersAcrossWindowBoundaries) {
    const auto bytes = Counting(600 * 1024);
    MemorySource source(bytes);
    // Start a few bytes before the first window's end so that every width
    // straddles it once.
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{256 * 1024 - 3}, std::uint64_t{256 * 1024 - 1}}) {
        StreamCursor c(source, start);
        auto be = c.U32BigEndian();
        ASSERT_TRUE(be);
        EXPECT_EQ(*be, (std::uint32_t{bytes[start]} << 24) | (std::uint32_t{bytes[start + 1]} << 16) |
                           (std::uint32_t{bytes[start + 2]} << 8) | bytes[start + 3]);
        auto le = c.U16LittleEndian();
        ASSERT_TRUE(le);
        EXPECT_EQ(*le, bytes[start + 4] | (bytes[start + 5] << 8));
        EXPECT_EQ(c.Position(), start + 6);
    }
}

TEST(CarveReader, ReadsAtTheEndFailWithoutMoving) {
    const auto bytes = Counting(10);
    MemorySource source(bytes);
    StreamCursor c(source, 7);
    EXPECT_FALSE(c.U32BigEndian());
    EXPECT_EQ(c.Position(), 7u);
    EXPECT_FALSE(c.Skip(4));
    EXPECT_FALSE(c.Seek(11));
    EXPECT_TRUE(c.Seek(10));
    EXPECT_FALSE(c.U8());
    EXPECT_FALSE(c.Peek());
}

TEST(CarveReader, AShortDeviceReadIsNotTakenForData) {
    const auto bytes = Counting(4096);
    ShortReads source(bytes, 100);
    StreamCursor c(source);
    std::uint8_t block[200];
    // The source delivers 100 of 200: the read fails rather than hand back a
    // half-filled block.
    EXPECT_FALSE(c.Read(block));
    EXPECT_EQ(c.Position(), 0u);
    EXPECT_FALSE(ReadBlock(source, 0, 200));
    auto small = ReadBlock(source, 50, 20);
    ASSERT_TRUE(small);
    EXPECT_TRUE(std::equal(small->begin(), small->end(), bytes.begin() + 50));
}

TEST(CarveReader, ABlockLengthFromTheCandidateIsBounded) {
    const auto bytes = Counting(64);
    MemorySource source(bytes);
    EXPECT_FALSE(ReadBlock(source, 0, 65));
    EXPECT_FALSE(ReadBlock(source, 60, 8));
    EXPECT_FALSE(ReadBlock(source, ~std::uint64_t{0}, 2));
    EXPECT_FALSE(ReadBlock(source, 0, 64, 32));
    EXPECT_TRUE(ReadBlock(source, 0, 64));
}

TEST(CarveReader, AWalkCostsAReadPerWindowNotPerByte) {
    const auto bytes = Counting(1 << 20);
    ShortReads source(bytes, bytes.size());
    StreamCursor c(source);
    std::uint64_t sum = 0;
    while (auto b = c.U8()) sum += *b;
    EXPECT_EQ(sum, std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0}));
    EXPECT_LE(source.calls, 6);
}

}  // namespace
}  // namespace kalvero::carve
