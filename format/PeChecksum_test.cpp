/*
 * Checks the PE checksum against hand-worked sums and, where the build supplies an executable,
 * against the value its linker stored. Each file is fed in pieces of several lengths, because the
 * result must not depend on where the pieces are cut.
 */
#include "format/PeChecksum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/ByteOrder.h"
#include "format/PeResource.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The last piece may be shorter than the others. piece must not be 0, or the loop would not
// advance.
uint32_t ChecksumInPieces(const Bytes& file, uint32_t fieldOffset, size_t piece)
{
    PeChecksum checksum;
    PeChecksumBegin(&checksum, fieldOffset);
    for (size_t at = 0; at < file.size(); at += piece)
        PeChecksumAdd(&checksum, file.data() + at, std::min(piece, file.size() - at));
    return PeChecksumEnd(&checksum);
}

TEST(PeChecksum, WordsFoldedWithTheFieldAsZeroPlusTheLength)
{
    // Expected is the folded sum plus the length. In the carry case 0xFFFF + 0x0002 = 0x10001,
    // which folds to 0x0002. With the field at 1 to 4, byte 5 is still the high half of its word,
    // hence 0x2000.
    struct Case {
        const char* What;
        Bytes File;
        uint32_t FieldOffset;
        uint32_t Expected;
    } cases[] = {
        {"words and a last odd byte", {0x01, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0x02}, 2, 0x0003 + 7},
        {"a carry comes back in", {0xFF, 0xFF, 0x02, 0x00, 0, 0, 0, 0}, 4, 0x0002 + 8},
        {"a field at an odd offset", {0x10, 0xEE, 0xEE, 0xEE, 0xEE, 0x20, 0x30}, 1, 0x0010 + 0x2000 + 0x30 + 7},
        {"the field past the end", {0x34, 0x12}, 100, 0x1234 + 2},
    };
    for (const Case& c : cases) {
        for (size_t piece : {1, 2, 3, 64})
            EXPECT_EQ(ChecksumInPieces(c.File, c.FieldOffset, piece), c.Expected) << c.What << ", pieces of " << piece;
    }
}

#ifdef SFX_PE_FIXTURES
// The linker writes the checksum of the executables that the build makes.
TEST(PeChecksum, AgreesWithTheLinkerInPiecesOfAnySize)
{
    std::ifstream in(std::string(SFX_PE_FIXTURES) + "/descriptor.exe", std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    PeLayout layout;
    ASSERT_EQ(LocatePeLayout(file.data(), (uint32_t)file.size(), &layout), PE_OK);
    uint32_t stored = ReadLE32(file.data() + layout.ChecksumOffset);
    // Zero would mean that the linker stored no checksum, which leaves nothing to compare with.
    ASSERT_NE(stored, 0u);
    for (size_t piece : {(size_t)1, (size_t)3, (size_t)4097, file.size()})
        EXPECT_EQ(ChecksumInPieces(file, layout.ChecksumOffset, piece), stored) << "pieces of " << piece;
}
#endif

} // namespace
