#include "format/Scramble.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Scramble, TableIsTheFormats)
{
    const unsigned char expected[SCRAMBLE_TABLE_SIZE] = {0x3B, 0xA1, 0x5E, 0xC7, 0x92, 0x0D, 0x6F, 0xE4};
    EXPECT_EQ(Bytes(ScrambleTable, ScrambleTable + SCRAMBLE_TABLE_SIZE), Bytes(expected, expected + 8));
}

// Stored bytes worked out by hand from the format's rule, over more than two
// groups of eight, so that every position k = 0 to 7 and the restart at 8 and
// 16 are covered.
TEST(Scramble, FixedVector)
{
    const Bytes plain = {'S', 'E', 'T', 'U', 'P', '.', 'E', 'X', 'E', ' ', '-', 's', 0, 0, 0, 0, 0};
    const Bytes stored = {0xD0, 0x56, 0x4C, 0xBB, 0xD1, 0xD2, 0xF5, 0x87, 0xDB,
                          0x0F, 0x63, 0xD9, 0x53, 0x6A, 0x7F, 0xDF, 0x79};
    Bytes buffer = plain;
    ScrambleBytes(buffer.data(), (int)buffer.size());
    EXPECT_EQ(buffer, stored);
    DescrambleBytes(buffer.data(), (int)buffer.size());
    EXPECT_EQ(buffer, plain);
}

TEST(Scramble, PositionsWithoutAndWithFullRotation)
{
    const unsigned char* T = ScrambleTable;
    for (int value = 0; value < 256; value++) {
        Bytes buffer(24, (unsigned char)value);
        DescrambleBytes(buffer.data(), (int)buffer.size());
        for (int position : {7, 15, 23}) // k = 7, r = 0: two XORs, no rotation
            EXPECT_EQ(buffer[position], (unsigned char)(value ^ T[0] ^ T[7])) << value;
        unsigned char x = (unsigned char)(value ^ T[7]); // k = 0, r = 7
        unsigned char rotated = (unsigned char)((x >> 7) | (x << 1));
        for (int position : {0, 8, 16})
            EXPECT_EQ(buffer[position], (unsigned char)(rotated ^ T[0])) << value;
    }
}

TEST(Scramble, LengthZeroOrLessLeavesTheBuffer)
{
    for (int length : {0, -1, -8, -2147483647 - 1}) {
        Bytes buffer = {1, 2, 3, 4};
        DescrambleBytes(buffer.data(), length);
        ScrambleBytes(buffer.data(), length);
        EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4})) << length;
    }
}

TEST(Scramble, RoundTripsOverRandomData)
{
    std::mt19937 random(20240229);
    for (int round = 0; round < 200; round++) {
        Bytes plain(random() % 700);
        for (unsigned char& byte : plain)
            byte = (unsigned char)random();
        Bytes buffer = plain;
        ScrambleBytes(buffer.data(), (int)buffer.size());
        DescrambleBytes(buffer.data(), (int)buffer.size());
        EXPECT_EQ(buffer, plain);
        // Descrambling is a permutation at every position, so the other order holds too.
        DescrambleBytes(buffer.data(), (int)buffer.size());
        ScrambleBytes(buffer.data(), (int)buffer.size());
        EXPECT_EQ(buffer, plain);
    }
}

} // namespace
