/*
 * Checks the name helpers against tables of inputs and expected results, with code pages opened
 * through Page. Some byte strings are run both under 932, where 0x5C or 0x61 can be the second
 * half of a character, and under 1252, where each byte stands alone. A helper that ignored the
 * code page would fail one of the two.
 */
#include "Names.h"

#include <gtest/gtest.h>

#include "CodePage.h"

namespace {

std::unique_ptr<CodePage> Page(int number)
{
    std::string error;
    std::unique_ptr<CodePage> page = CodePage::Open(number, &error);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a pointer does not allow.
    EXPECT_TRUE(page) << error;
    return page;
}

TEST(Names, SplitAtLastBackslash)
{
    struct Case {
        int Page;
        const char* Name;
        const char* Directory;
        const char* File;
    } cases[] = {
        {1252, "C:\\A\\B.TXT", "C:\\A\\", "B.TXT"},
        {1252, "B.TXT", "", "B.TXT"},
        {1252, "C:\\A\\", "C:\\A\\", ""},
        {1252, "", "", ""},
        // 0x95 0x5C is one character in 932; its trail byte is no separator.
        {932, "DIR\\\x95\x5C", "DIR\\", "\x95\x5C"},
        {932, "\x95\x5C" "A.TXT", "", "\x95\x5C" "A.TXT"},
        // In 1252 the same bytes hold a real backslash.
        {1252, "\x95\x5C" "A.TXT", "\x95\x5C", "A.TXT"},
    };
    // The table splits literals such as "\x5C" "A.TXT" because the hex escape would otherwise take
    // the following A as another digit.
    for (const Case& c : cases) {
        // The page lives only to the end of this statement; the parts stay valid because they view
        // the literal in c.Name.
        NameParts parts = SplitAtLastBackslash(c.Name, *Page(c.Page));
        EXPECT_EQ(parts.Directory, c.Directory) << c.Name;
        EXPECT_EQ(parts.File, c.File) << c.Name;
    }
}

TEST(Names, EndsWithBackslashAndFoldCaseKeepDoubleByteCharacters)
{
    EXPECT_TRUE(EndsWithBackslash("ROOT\\", *Page(932)));
    EXPECT_FALSE(EndsWithBackslash("ROOT\x95\x5C", *Page(932)));
    EXPECT_TRUE(EndsWithBackslash("ROOT\x95\x5C", *Page(1252)));
    EXPECT_FALSE(EndsWithBackslash("", *Page(1252)));
    // The trail byte 0x61 ('a') of a 932 character stays as it is.
    EXPECT_EQ(FoldCase("ab\x83\x61z", *Page(932)), "AB\x83\x61Z");
    // Under 1252 the 0x61 is the letter a and is folded to 0x41.
    EXPECT_EQ(FoldCase("ab\x83\x61z", *Page(1252)), "AB\x83\x41Z");
}

TEST(Names, SplitContainedPathRefusesWhatLeavesTheFolder)
{
    struct Case {
        const char* Path;
        bool Contained;
        std::vector<std::string> Parts;
    } cases[] = {
        {"", true, {}},
        {"sub\\", true, {"sub"}},
        {"a\\b/c", true, {"a", "b", "c"}},
        {"a\\.\\b\\", true, {"a", "b"}},
        {"..\\x", false, {}},
        {"a\\..\\..\\x", false, {}},
        {"\\abs", false, {}},
        {"/abs", false, {}},
        {"C:\\x", false, {}},
        {"C:x", false, {}},
        {"file:stream", false, {}},
        {"a\\...\\x", false, {}},
        {"a\\. .\\x", false, {}},
        {".. \\x", false, {}},
        {"a\\.x.\\...b", true, {"a", ".x.", "...b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(SplitContainedPath(c.Path, *Page(1252), &parts), c.Contained) << c.Path;
        // After a refusal parts may hold what came before the bad part, such as "a" for
        // "a\..\..\x", so it is not compared.
        if (c.Contained) {
            EXPECT_EQ(parts, c.Parts) << c.Path;
        }
    }
    // A trail byte of 0x5C does not split a 932 name.
    std::vector<std::string> parts;
    ASSERT_TRUE(SplitContainedPath("\x95\x5C\\b", *Page(932), &parts));
    EXPECT_EQ(parts, (std::vector<std::string>{"\x95\x5C", "b"}));
}

TEST(Names, SegmentSubdirectoryDropsTheSourceRootLength)
{
    std::string subdirectory, file;
    // 7 is the byte length of "C:\SRC\", final backslash included.
    ASSERT_TRUE(SegmentSubdirectory("C:\\SRC\\sub\\a.txt", 7, *Page(1252), &subdirectory, &file));
    EXPECT_EQ(subdirectory, "sub\\");
    EXPECT_EQ(file, "a.txt");
    ASSERT_TRUE(SegmentSubdirectory("C:\\SRC\\a.txt", 7, *Page(1252), &subdirectory, &file));
    EXPECT_EQ(subdirectory, "");
    // The dropped bytes are not compared, as in the stub.
    ASSERT_TRUE(SegmentSubdirectory("X:\\OTH\\a.txt", 7, *Page(1252), &subdirectory, &file));
    EXPECT_EQ(subdirectory, "");
    // Without a backslash the directory part has 0 bytes, fewer than 7.
    EXPECT_FALSE(SegmentSubdirectory("a.txt", 7, *Page(1252), &subdirectory, &file));
}

TEST(Names, ForbiddenNameCharacter)
{
    EXPECT_EQ(ForbiddenNameCharacter("plain name.txt"), 0);
    EXPECT_EQ(ForbiddenNameCharacter("caf\xC3\xA9"), 0);
    // These pin only that something is reported, not which character.
    for (const char* name : {"a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\tb", "a.", "a ", "..."})
        EXPECT_NE(ForbiddenNameCharacter(name), 0) << name;
}

TEST(Names, NamesDevice)
{
    for (const char* name : {"CON", "nul", "Aux", "PRN", "COM1", "lpt9", "nul.txt", "AUX .c", "com1.tar.gz"})
        EXPECT_TRUE(NamesDevice(name)) << name;
    // Near misses: a number outside 1 to 9, a missing digit, extra characters, and a device name
    // placed after the dot.
    for (const char* name : {"CONSOLE", "COM", "COM0", "COM10", "LPT", "xnul", "nul_", "a.nul", "CON2"})
        EXPECT_FALSE(NamesDevice(name)) << name;
}

TEST(Names, EscapeControlCharacters)
{
    EXPECT_EQ(EscapeControlCharacters("A\r\nB\x01"), "A\\x0D\\x0AB\\x01");
    // 0xE9 is above 0x20 only when read as unsigned.
    EXPECT_EQ(EscapeControlCharacters("plain \xE9"), "plain \xE9");
}

} // namespace
