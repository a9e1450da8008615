#include "sfxpack/names/AnsiCodePages.h"

#include <gtest/gtest.h>

namespace {

using Pages = std::vector<int>;

TEST(AnsiCodePages, TheSystemsThatCannotHoldAName)
{
    AnsiCodePages pages;
    const Pages singleByte = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
    EXPECT_EQ(pages.Lacking("readme.txt"), Pages{});
    EXPECT_EQ(pages.Lacking("\xE8\xA1\xA8\xE7\xA4\xBA"), singleByte); // 表示: in every double-byte one
    // ソ: not in Big5 (950) either.
    Pages notSo = singleByte;
    notSo.insert(notSo.begin() + 1, 950);
    EXPECT_EQ(pages.Lacking("\xE3\x82\xBD"), notSo);
    // café, and the same decomposed (as macOS stores it), which build composes.
    const Pages notCafe = {874, 932, 949, 950, 1251, 1253, 1255};
    EXPECT_EQ(pages.Lacking("caf\xC3\xA9"), notCafe);
    EXPECT_EQ(pages.Lacking("cafe\xCC\x81"), notCafe);
}

TEST(AnsiCodePages, SystemsAreNamedWithTheirCodePages)
{
    EXPECT_EQ(DescribeAnsiSystems({932}), "Japanese (932) Windows");
    EXPECT_EQ(DescribeAnsiSystems({874, 1253, 1255}), "Thai (874), Greek (1253) and Hebrew (1255) Windows");
}

} // namespace
