#include "sfxpack/names/Names.h"

#include <gtest/gtest.h>

#include "sfxpack/names/CodePage.h"

namespace {

// Uses EXPECT_TRUE because gtest's fatal assertions return without a value and so fit only void
// functions; a page that does not open is reported and comes back null.
std::unique_ptr<CodePage> Page(int number)
{
    std::string error;
    std::unique_ptr<CodePage> page = CodePage::Open(number, &error);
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
    for (const Case& c : cases) {
        // The page is gone after this statement, but parts holds views into the literal behind
        // c.Name, so the checks below can still read them.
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
    // In 1252 the byte 0x61 is a letter of its own and folds to 0x41.
    EXPECT_EQ(FoldCase("ab\x83\x61z", *Page(1252)), "AB\x83\x41Z");
}

TEST(Names, PlaceSegmentNamesWhatTheRuleRefuses)
{
    struct Case {
        int Page;
        const char* Name;
        size_t RootLength;
        int Result;
        const char* Subdirectory; // or, for a refusal, the fault
        const char* File;
    } cases[] = {
        {1252, "C:\\SRC\\sub\\a.txt", 7, NAME_SAFE, "sub\\", "a.txt"},
        {1252, "C:\\SRC\\a.txt", 7, NAME_SAFE, "", "a.txt"},
        {1252, "a.txt", 7, NAME_OUTSIDE_ROOT, "", ""},
        {1252, "sub\\aux.c\\a.txt", 0, NAME_DEVICE, "aux.c", ""},
        {1252, "sub/../../a.txt", 0, NAME_CLIMBS, "..", ""},
        {1252, "a\x01" "b", 0, NAME_CONTROL_CHARACTER, "\x01", ""},
        {1252, "R\\ \\F.TXT", 0, NAME_BLANK, " ", ""},
        // a root without its closing backslash: the file lands straight below
        {1252, "C:\\SRC\\a.txt", 6, NAME_SAFE, "", "a.txt"},
        // 0x95 0x5C is one character in 932: no separator, no climbing
        {932, "\x95\\..\\a.txt", 0, NAME_SAFE, "\x95\\..\\", "a.txt"},
        {1252, "\x95\\..\\a.txt", 0, NAME_CLIMBS, "..", ""},
        // the superscript one is a double-byte character of 949: no byte of
        // the name says device, its characters do
        {949, "sub\\COM\xA9\xF6.txt", 0, NAME_DEVICE, "COM\xA9\xF6.txt", ""},
        {949, "ok\\LPT\xA9\xF7\\a.txt", 0, NAME_DEVICE, "LPT\xA9\xF7", ""},
        {949, "sub\\COM\xA9\xF8.txt", 0, NAME_DEVICE, "COM\xA9\xF8.txt", ""},
        {949, "sub\\COM\xB0\xA1.txt", 0, NAME_SAFE, "sub\\", "COM\xB0\xA1.txt"},
    };
    for (const Case& c : cases) {
        SegmentPlace place = PlaceSegment(c.Name, c.RootLength, *Page(c.Page));
        EXPECT_EQ(place.Result, c.Result) << c.Name;
        if (c.Result == NAME_SAFE) {
            EXPECT_EQ(place.Subdirectory, c.Subdirectory) << c.Name;
            EXPECT_EQ(place.File, c.File) << c.Name;
        } else {
            EXPECT_EQ(place.Fault, c.Subdirectory) << c.Name;
        }
    }
    EXPECT_EQ(DescribeNameRefusal(PlaceSegment("sub\\nul\\a", 0, *Page(1252)), *Page(1252), "out"),
              "\"nul\" names a device on Windows, not a file");
    EXPECT_EQ(DescribeNameRefusal(PlaceSegment("a\rb", 0, *Page(1252)), *Page(1252), "out"),
              "its name holds a control character (0x0D)");
    EXPECT_EQ(DescribeNameRefusal(PlaceSegment("sub\\. \\a", 0, *Page(1252)), *Page(1252), "out"),
              "its part \". \" is blanks and at most one dot, which Windows trims away");
    EXPECT_EQ(DescribeNameRefusal(PlaceSegment("..\\a", 0, *Page(1252)), *Page(1252), "out"),
              "its part \"..\" goes up a folder, so it would land outside out");
    EXPECT_EQ(DescribeNameRefusal(PlaceSegment("a:b", 0, *Page(1252)), *Page(1252), "out"),
              "\"a:b\" begins with a drive (a:), so it would land outside out");
    EXPECT_EQ(DescribeNameRefusal(PlaceSegment("\\a", 0, *Page(1252)), *Page(1252), "out"),
              "it begins with a separator (a path from a drive's top), so it would land outside out");
}

TEST(Names, SplitNamePartsDropsEmptyAndDotParts)
{
    struct Case {
        int Page;
        const char* Name;
        std::vector<std::string> Parts;
    } cases[] = {
        {1252, "", {}},
        {1252, "sub\\", {"sub"}},
        {1252, "a\\b/c", {"a", "b", "c"}},
        {1252, "a\\.\\\\b\\", {"a", "b"}},
        {932, "\x95\\\\b", {"\x95\\", "b"}},
        {1252, "\x95\\\\b", {"\x95", "b"}},
    };
    // The name "a\.\\b\" falls into "a", ".", "", "b" and ""; only "a" and "b" may remain.
    for (const Case& c : cases)
        EXPECT_EQ(SplitNameParts(c.Name, *Page(c.Page)), c.Parts) << c.Name;
}

TEST(Names, ForbiddenNameCharacter)
{
    // A space or a dot within the name is allowed; these two are refused only at its end, as in
    // "..." below.
    EXPECT_EQ(ForbiddenNameCharacter("plain name.txt"), 0);
    EXPECT_EQ(ForbiddenNameCharacter("caf\xC3\xA9"), 0);
    for (const char* name : {"a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a.", "a ", "..."})
        EXPECT_NE(ForbiddenNameCharacter(name), 0) << name;
}

TEST(Names, EscapeTerminalControls)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain caf\xC3\xA9 \xE6\x97\xA5", "plain caf\xC3\xA9 \xE6\x97\xA5"}, // UTF-8 stays
        {"A\r\nB\x1B[2K\x7F", "A\\x0D\\x0AB\\x1B[2K\\x7F"},                // C0 and DEL
        {"\xC2\x9B" "31m \xC2\x85", "\\u009B31m \\u0085"},                  // C1: CSI, NEL
        {"a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xE2\x80\xAA", "a\\u202Eb\\u2066c\\u202A"}, // bidirectional
        {"\x9B\xE9\xC0\x80\xED\xA0\x80\xE2\x80", "\\x9B\\xE9\\xC0\\x80\\xED\\xA0\\x80\\xE2\\x80"}, // not UTF-8
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(EscapeTerminalControls(text), shown) << shown;
}

TEST(Names, EscapeControlCharacters)
{
    EXPECT_EQ(EscapeControlCharacters("A\r\nB\x01"), "A\\x0D\\x0AB\\x01");
    // The byte 0xE9 is negative where char is signed and must still not pass for a control
    // character.
    EXPECT_EQ(EscapeControlCharacters("plain \xE9"), "plain \xE9");
}

} // namespace
