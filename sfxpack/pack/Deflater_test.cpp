#include "sfxpack/pack/Deflater.h"

#include <string.h>

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

std::vector<unsigned char> Bytes(size_t size, unsigned seed, bool random)
{
    static const char* words[] = {"setup ", "package ", "segment ", "archive ", "stub ", "\r\n", "descriptor "};
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes;
    while (bytes.size() < size) {
        if (random) {
            bytes.push_back((unsigned char)generator());
        } else {
            const char* word = words[generator() % 7];
            bytes.insert(bytes.end(), word, word + strlen(word));
        }
    }
    bytes.resize(size);
    return bytes;
}

// The stream inflated by zlib, all of it: false unless it ends where its
// last block does.
bool Inflate(const std::vector<unsigned char>& stream, std::vector<unsigned char>* out)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = (uInt)stream.size();
    unsigned char buffer[1 << 16];
    int result;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (result == Z_OK);
    bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Pieces deflated one by one and put end to end read back as their bytes
// end to end: text in dynamic blocks, random data in stored blocks, short
// pieces in static ones, and pieces that end at many bit positions of a
// byte (where fewer than three bits are left, the stored block's header
// takes a byte of its own). Each piece but the last ends at a byte boundary
// in an empty stored block, and does not end the stream.
TEST(Deflater, PiecesJoinIntoOneStream)
{
    struct Case {
        const char* Name;
        std::vector<size_t> Sizes;
        bool Random;
    } cases[] = {
        {"text", {300000, 70000, 1, 2, 3, 5000, 40000}, false},
        {"random", {70000, 1, 65535, 65536, 200000}, true},
        {"short pieces", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}, false},
    };
    for (int level : {1, 6, 7, 9, 12}) {
        Deflater deflater(level);
        bool ownByte = false, sharedByte = false; // where the stored block's header went
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " at level " + std::to_string(level));
            std::vector<unsigned char> joined, expected, piece;
            for (size_t i = 0; i < c.Sizes.size(); i++) {
                std::vector<unsigned char> bytes = Bytes(c.Sizes[i], (unsigned)(i + 1), c.Random);
                bool last = i + 1 == c.Sizes.size();
                ASSERT_TRUE(deflater.Compress(bytes.data(), bytes.size(), last, &piece));
                std::vector<unsigned char> alone;
                if (!last) {
                    ASSERT_GE(piece.size(), 5u);
                    EXPECT_EQ(std::vector<unsigned char>(piece.end() - 4, piece.end()),
                              std::vector<unsigned char>({0x00, 0x00, 0xFF, 0xFF}));
                    EXPECT_FALSE(Inflate(piece, &alone)) << "piece " << i << " ends the stream";
                    // The byte before the lengths holds the header: alone
                    // (all 0), or after the end of the piece's last block.
                    (piece[piece.size() - 5] == 0 ? ownByte : sharedByte) = true;
                }
                joined.insert(joined.end(), piece.begin(), piece.end());
                expected.insert(expected.end(), bytes.begin(), bytes.end());
            }
            std::vector<unsigned char> inflated;
            EXPECT_TRUE(Inflate(joined, &inflated));
            EXPECT_TRUE(inflated == expected);
        }
        EXPECT_TRUE(ownByte && sharedByte) << "level " << level;
    }
}

// The same piece gives the same bytes whatever came before it.
TEST(Deflater, APieceDependsOnItsBytesAlone)
{
    std::vector<unsigned char> text = Bytes(100000, 9, false), first, again;
    Deflater fresh(7), used(7);
    ASSERT_TRUE(fresh.Compress(text.data(), text.size(), false, &first));
    std::vector<unsigned char> other = Bytes(50000, 10, true), ignored;
    ASSERT_TRUE(used.Compress(other.data(), other.size(), true, &ignored));
    ASSERT_TRUE(used.Compress(text.data(), text.size(), false, &again));
    EXPECT_TRUE(first == again);
}

} // namespace
