#include "format/CaseFold.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Fold(std::string text, int codePage)
{
    FoldNameCase(&text[0], (int)text.size(), codePage, CodePageLeadByteTest(codePage));
    return text;
}

struct FoldCase {
    int CodePage;
    std::string A, B;
    bool Same; // one file on Windows
};

class CaseFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(CaseFold, NamesThatWindowsTakesForOneFileFoldAlike)
{
    const FoldCase& c = GetParam();
    EXPECT_EQ(Fold(c.A, c.CodePage) == Fold(c.B, c.CodePage), c.Same) << c.CodePage << " " << c.A << " " << c.B;
    EXPECT_EQ(Fold(c.A, c.CodePage).size(), c.A.size());
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, CaseFold,
    ::testing::Values(FoldCase{1252, "readme.TXT", "README.txt", true},
                      FoldCase{1252, "\xC9.txt", "\xE9.txt", true},             // É é
                      FoldCase{1252, "\xC4" "dir", "\xE4" "dir", true},         // Ä ä
                      FoldCase{1252, "\xFF", "\x9F", true},                     // ÿ Ÿ
                      FoldCase{1252, "\xDF", "SS", false},                      // ß is not SS
                      FoldCase{1252, "\xE9", "E", false},                       // é is not E
                      FoldCase{1251, "\xDF.txt", "\xFF.txt", true},             // Я я
                      FoldCase{1251, "\xC9.txt", "\xE9.txt", true},             // Й й
                      FoldCase{1253, "\xCC", "\xEC", true},                     // Μ μ
                      FoldCase{1254, "\xFD", "I", false},                       // ı stays apart from I
                      FoldCase{437, "\x80", "\x87", true},                      // Ç ç
                      FoldCase{932, "\x82\x60.txt", "\x82\x81.txt", true},      // Ａ ａ
                      FoldCase{932, "\x81\xBE", "\x87\x9C", true},              // ∪: two codes, one character
                      FoldCase{932, "\x83\x61", "\x83\x41", false},             // a trail byte is no letter
                      FoldCase{936, "\xA3\xC1", "\xA3\xE1", true},              // Ａ ａ
                      FoldCase{949, "\xA5\xC1", "\xA5\xE1", true},              // Α α
                      FoldCase{950, "\xA2\xCF", "\xA2\xE9", true}));            // Ａ ａ

TEST(CaseFold, UnknownCodePageFoldsAsciiOnly)
{
    std::string text = "ab\xE9";
    EXPECT_EQ(FoldNameCase(&text[0], (int)text.size(), 65001, nullptr), -1);
    EXPECT_EQ(text, "AB\xE9");
}

} // namespace
