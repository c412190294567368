/*
 * Checks that ByteReader reads little- and big-endian integers from a byte vector, and refuses
 * with an empty optional any read or sub-range past its end, even where offset plus length wraps.
 */
#include "core/ByteReader.h"

#include <gtest/gtest.h>

#include <vector>

using kalvero::ByteReader;

TEST(ByteReader, ReadsLittleEndianAndRefusesWhatDoesNotFit) {
    std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    ByteReader r(bytes);
    EXPECT_EQ(r.ReadU16LittleEndian(0), 0x0201);
    EXPECT_EQ(r.ReadU32LittleEndian(1), 0x05040302u);
    EXPECT_EQ(r.ReadU64LittleEndian(1), 0x0908070605040302ull);
    // From offset 2, eight bytes would end at 10, one past the nine held.
    EXPECT_FALSE(r.ReadU64LittleEndian(2).has_value());
    EXPECT_FALSE(r.ReadU8(9).has_value());
    EXPECT_FALSE(r.ReadU16LittleEndian(~0ull).has_value());  // no wrap-around
    // 4 plus 2^64 minus 3 overflows, so the end must not wrap to a small value.
    EXPECT_FALSE(r.Sub(4, ~0ull - 2).has_value());
    EXPECT_EQ(r.Sub(8, 1)->ReadU8(0), 0x09);
    EXPECT_EQ(r.ReadI8(0), 1);
}

TEST(ByteReader, ReadsBigEndianWithTheSameBounds) {
    std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    ByteReader r(bytes);
    EXPECT_EQ(r.ReadU16BigEndian(0), 0x0102);
    EXPECT_EQ(r.ReadU32BigEndian(1), 0x02030405u);
    EXPECT_EQ(r.ReadU64BigEndian(1), 0x0203040506070809ull);
    EXPECT_FALSE(r.ReadU64BigEndian(2).has_value());
    EXPECT_FALSE(r.ReadU32BigEndian(~0ull - 1).has_value());
}
