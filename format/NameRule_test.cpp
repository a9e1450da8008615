#include "format/NameRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Code page 932's lead bytes, as the rule reads every name of that code page.
const LeadByteTest Lead932 = CodePageLeadByteTest(932);

int Check(const std::string& name, LeadByteTest isLeadByte, int* faultAt = nullptr)
{
    return CheckRelativeName(name.data(), (int)name.size(), isLeadByte, faultAt);
}

int CheckUnits(const std::u16string& name, int* faultAt = nullptr)
{
    std::vector<uint16_t> units(name.begin(), name.end());
    return CheckNameUnits(units.data(), (int)units.size(), faultAt);
}

// ---------------------------------------------------------------------------
// What may land below a directory. 0x95 0x5C is one double-byte character in
// code page 932, a byte and a backslash in a single-byte code page.

struct NameCase {
    std::string Name;
    int Result;       // single-byte code page
    int ResultIn932;
};

class RelativeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(RelativeNames, Result)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(Check(c.Name, nullptr), c.Result) << c.Name;
    EXPECT_EQ(Check(c.Name, Lead932), c.ResultIn932) << c.Name;
}

// The same rule over characters: each byte of a single-byte name as the
// character of its value (as code page 1252 reads these names) is judged
// as the bytes are.
TEST_P(RelativeNames, SameOverUnits)
{
    const NameCase& c = GetParam();
    std::u16string units;
    for (char byte : c.Name)
        units += (char16_t)(unsigned char)byte;
    EXPECT_EQ(CheckUnits(units), c.Result) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelativeNames,
    ::testing::Values(
        NameCase{"a.txt", NAME_SAFE, NAME_SAFE}, NameCase{"sub/dir/a.txt", NAME_SAFE, NAME_SAFE},
        NameCase{"sub\\a.txt", NAME_SAFE, NAME_SAFE}, NameCase{"", NAME_SAFE, NAME_SAFE},
        // parts that only look like climbing, and harmless "." and empty parts
        NameCase{"..a", NAME_SAFE, NAME_SAFE}, NameCase{"a..b/c", NAME_SAFE, NAME_SAFE},
        NameCase{"./a", NAME_SAFE, NAME_SAFE}, NameCase{".hidden", NAME_SAFE, NAME_SAFE},
        NameCase{"a\\\\b", NAME_SAFE, NAME_SAFE}, NameCase{"sub\\", NAME_SAFE, NAME_SAFE},
        // absolute: a root or a drive
        NameCase{"/etc/passwd", NAME_ABSOLUTE, NAME_ABSOLUTE}, NameCase{"\\a.txt", NAME_ABSOLUTE, NAME_ABSOLUTE},
        NameCase{"C:a.txt", NAME_ABSOLUTE, NAME_ABSOLUTE}, NameCase{"z:\\a.txt", NAME_ABSOLUTE, NAME_ABSOLUTE},
        NameCase{"\\\\server\\share\\a", NAME_ABSOLUTE, NAME_ABSOLUTE},
        // climbing, also as Windows reads dots and blanks
        NameCase{"../a.txt", NAME_CLIMBS, NAME_CLIMBS}, NameCase{"a/../../b", NAME_CLIMBS, NAME_CLIMBS},
        NameCase{"a\\..\\b", NAME_CLIMBS, NAME_CLIMBS}, NameCase{"a/..", NAME_CLIMBS, NAME_CLIMBS},
        NameCase{"..", NAME_CLIMBS, NAME_CLIMBS}, NameCase{"...\\a", NAME_CLIMBS, NAME_CLIMBS},
        NameCase{".. /a", NAME_CLIMBS, NAME_CLIMBS}, NameCase{"sub/. ./a", NAME_CLIMBS, NAME_CLIMBS},
        // blanks, or one dot and blanks, which Windows trims to nothing or to "."
        NameCase{"R\\ \\F.TXT", NAME_BLANK, NAME_BLANK}, NameCase{" ", NAME_BLANK, NAME_BLANK},
        NameCase{". \\F.TXT", NAME_BLANK, NAME_BLANK}, NameCase{"sub/ ./a", NAME_BLANK, NAME_BLANK},
        NameCase{"sub/  .  ", NAME_BLANK, NAME_BLANK},
        // a blank beside a name is part of the name
        NameCase{" a/b c/d ", NAME_SAFE, NAME_SAFE}, NameCase{"a. /b", NAME_SAFE, NAME_SAFE},
        // a device in any directory, with an extension, a stream or blanks
        NameCase{"NUL", NAME_DEVICE, NAME_DEVICE}, NameCase{"NUL\\A.TXT", NAME_DEVICE, NAME_DEVICE},
        NameCase{"sub/aux", NAME_DEVICE, NAME_DEVICE}, NameCase{"Com1.log", NAME_DEVICE, NAME_DEVICE},
        NameCase{"lpt9 .txt/a", NAME_DEVICE, NAME_DEVICE}, NameCase{"PRN", NAME_DEVICE, NAME_DEVICE},
        // the superscript digits of code page 1252, and the console's own names
        NameCase{"COM\xB9", NAME_DEVICE, NAME_DEVICE}, NameCase{"sub\\lpt\xB2.txt", NAME_DEVICE, NAME_DEVICE},
        NameCase{"Com\xB3 ", NAME_DEVICE, NAME_DEVICE}, NameCase{"CONIN$", NAME_DEVICE, NAME_DEVICE},
        NameCase{"conout$.log", NAME_DEVICE, NAME_DEVICE}, NameCase{"COM\xB4", NAME_SAFE, NAME_SAFE},
        NameCase{"CONIN$X", NAME_SAFE, NAME_SAFE},
        // a colon anywhere in a relative name opens a stream
        NameCase{":x", NAME_STREAM, NAME_STREAM}, NameCase{"sub\\:x", NAME_STREAM, NAME_STREAM},
        NameCase{"ab:c", NAME_STREAM, NAME_STREAM}, NameCase{"con:", NAME_STREAM, NAME_STREAM},
        NameCase{"COM0", NAME_SAFE, NAME_SAFE}, NameCase{"COM10.TXT", NAME_SAFE, NAME_SAFE},
        NameCase{"CONX.txt", NAME_SAFE, NAME_SAFE}, NameCase{"nulx/a", NAME_SAFE, NAME_SAFE},
        NameCase{"a.nul", NAME_SAFE, NAME_SAFE}, NameCase{"CONSOLE\\A.TXT", NAME_SAFE, NAME_SAFE},
        // control characters, a zero byte among them
        NameCase{"a\tb", NAME_CONTROL_CHARACTER, NAME_CONTROL_CHARACTER},
        NameCase{"a\r\nb", NAME_CONTROL_CHARACTER, NAME_CONTROL_CHARACTER},
        NameCase{std::string("a\0b", 3), NAME_CONTROL_CHARACTER, NAME_CONTROL_CHARACTER},
        NameCase{std::string("\x95\0", 2), NAME_CONTROL_CHARACTER, NAME_CONTROL_CHARACTER},
        // a trail byte of 0x5C is no separator in 932
        NameCase{"\x95\\..\\a", NAME_CLIMBS, NAME_SAFE}, NameCase{"\x95\\\\..\\a", NAME_CLIMBS, NAME_CLIMBS},
        NameCase{"\x95\\NUL", NAME_DEVICE, NAME_SAFE}, NameCase{"a\\\x95", NAME_SAFE, NAME_SAFE},
        NameCase{"\x95\\ ", NAME_BLANK, NAME_SAFE}));

// Characters that no byte of a single-byte name gives: the superscripts
// as a UTF-8 name or a double-byte code page (949 has them) gives them,
// characters beyond U+00FF, and surrogates.
TEST(RelativeNames, UnitsAsTheyCome)
{
    struct {
        std::u16string Name;
        int Result, FaultAt;
    } cases[] = {
        {u"COM\u00B9.txt", NAME_DEVICE, 0},
        {u"sub/LPT\u00B2", NAME_DEVICE, 4},
        {u"com\u00B3 .log", NAME_DEVICE, 0},
        {u"COM\u2074", NAME_SAFE, 0},          // superscript four is no device's
        {u"CO\u039C1", NAME_SAFE, 0},          // a Greek capital mu is no M
        {u"\uFF0E\uFF0E/a", NAME_SAFE, 0},    // full-width dots are a name
        {u"\u0100\u5C5C\\..\\a", NAME_CLIMBS, 3}, // units are no trail bytes
        {u"a\U0001F600/../../b", NAME_CLIMBS, 4},
        {u"\xD83D:x", NAME_STREAM, 0},        // a lone surrogate is a character too
        {u"a\u0001", NAME_CONTROL_CHARACTER, 1},
        {u"a\u0081", NAME_SAFE, 0},            // a C1 control is a character of file names
        {u"C:/x", NAME_ABSOLUTE, 0},
        {u"\uFF23:/x", NAME_STREAM, 0},        // a full-width letter is no drive
    };
    for (const auto& c : cases) {
        int faultAt = -1;
        EXPECT_EQ(CheckUnits(c.Name, &faultAt), c.Result)
            << (int)c.Name.size();
        if (c.Result != NAME_SAFE) {
            EXPECT_EQ(faultAt, c.FaultAt) << (int)c.Name.size();
        }
    }
}

TEST(RelativeNames, FaultNamesThePartOrTheCharacter)
{
    struct {
        const char* Name;
        int Result, FaultAt;
    } cases[] = {
        {"sub/aux/a", NAME_DEVICE, 4},
        {"a/b/../c", NAME_CLIMBS, 4},
        {"dir/a\x01.txt", NAME_CONTROL_CHARACTER, 5},
        {"a/b/ /c", NAME_BLANK, 4},
        {"C:\\a", NAME_ABSOLUTE, 0},
        {"sub\\ab:c", NAME_STREAM, 4},
    };
    for (const auto& c : cases) {
        int faultAt = -1;
        EXPECT_EQ(Check(c.Name, nullptr, &faultAt), c.Result) << c.Name;
        EXPECT_EQ(faultAt, c.FaultAt) << c.Name;
    }
}

// ---------------------------------------------------------------------------
// Separators, characters and parts.

TEST(Separators, DoubleByteCharactersAreNeverSeparators)
{
    const std::string table = "\x95\\"; // one character in 932
    struct {
        std::string Text;
        LeadByteTest IsLeadByte;
        int Last; // FindLastSeparator with '\'
    } cases[] = {
        {"C:\\A\\B.TXT", nullptr, 4},
        {"B.TXT", nullptr, -1},
        {"C:\\A\\", nullptr, 4},
        {"", nullptr, -1},
        {"\\", nullptr, 0},
        {"DIR\\" + table, Lead932, 3},
        {"DIR\\" + table, nullptr, 5},
        {table + "A.TXT", Lead932, -1},
        // a lead byte at the very end is a character of its own
        {"A\\\x95", Lead932, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindLastSeparator(c.Text.data(), (int)c.Text.size(), '\\', c.IsLeadByte), c.Last) << c.Text;
    EXPECT_EQ(NameCharacterWidth(table.data(), 2, 0, Lead932), 2);
    EXPECT_EQ(NameCharacterWidth(table.data(), 1, 0, Lead932), 1);
    EXPECT_EQ(NameCharacterWidth(table.data(), 2, 0, nullptr), 1);
}

TEST(Separators, PartsEndAtEitherSeparator)
{
    const std::string name = "a/bc\\\x95\\d";
    int length = (int)name.size();
    EXPECT_EQ(FindPartEnd(name.data(), length, 0, nullptr), 1);
    EXPECT_EQ(FindPartEnd(name.data(), length, 2, nullptr), 4);
    EXPECT_EQ(FindPartEnd(name.data(), length, 5, nullptr), 6);
    EXPECT_EQ(FindPartEnd(name.data(), length, 5, Lead932), length);
    EXPECT_EQ(FindPartEnd(name.data(), length, length, nullptr), length);
}

// ---------------------------------------------------------------------------
// Where a segment goes: the directory part less the source root's length.

struct LayoutCase {
    std::string Name;
    int RootLength;
    int Result;
    std::string Subdirectory, File;
};

class SegmentLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SegmentLayout, Parts)
{
    const LayoutCase& c = GetParam();
    SegmentNameLayout layout;
    EXPECT_EQ(LayOutSegmentName(c.Name.data(), (int)c.Name.size(), c.RootLength, nullptr, &layout), c.Result)
        << c.Name;
    if (c.Result == NAME_SAFE) {
        EXPECT_EQ(c.Name.substr((size_t)layout.Subdirectory, (size_t)(layout.File - layout.Subdirectory)),
                  c.Subdirectory);
        EXPECT_EQ(c.Name.substr((size_t)layout.File), c.File);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentLayout,
    ::testing::Values(LayoutCase{"C:\\SRC\\SUB\\A.TXT", 7, NAME_SAFE, "SUB\\", "A.TXT"},
                      LayoutCase{"C:\\SRC\\A.TXT", 7, NAME_SAFE, "", "A.TXT"},
                      LayoutCase{"A.TXT", 0, NAME_SAFE, "", "A.TXT"},
                      // the dropped bytes are not compared with the root, nor checked
                      LayoutCase{"D:\\OTHER\\A.TXT", 7, NAME_SAFE, "R\\", "A.TXT"},
                      LayoutCase{"C:\\NUL\\A.TXT", 7, NAME_SAFE, "", "A.TXT"},
                      // a root without its closing backslash leaves it before the rest
                      LayoutCase{"C:\\SRC\\A.TXT", 6, NAME_SAFE, "", "A.TXT"},
                      LayoutCase{"C:\\SRC\\SUB\\A.TXT", 6, NAME_SAFE, "SUB\\", "A.TXT"},
                      LayoutCase{"C:\\SRC\\\\A.TXT", 6, NAME_ABSOLUTE, "", ""},
                      LayoutCase{"C:\\SRC\\ \\A.TXT", 6, NAME_BLANK, "", ""},
                      LayoutCase{"C:\\A.TXT", 7, NAME_OUTSIDE_ROOT, "", ""},
                      LayoutCase{"A.TXT", 3, NAME_OUTSIDE_ROOT, "", ""},
                      LayoutCase{"A.TXT", -1, NAME_OUTSIDE_ROOT, "", ""},
                      // the rest is held to the rule, the file part included
                      LayoutCase{"C:\\SRC\\A.TXT", 0, NAME_ABSOLUTE, "", ""},
                      LayoutCase{"C:\\SRC\\\\X\\A.TXT", 7, NAME_ABSOLUTE, "", ""},
                      LayoutCase{"C:\\SRC\\X\\..", 7, NAME_CLIMBS, "", ""},
                      LayoutCase{"NUL\\A.TXT", 0, NAME_DEVICE, "", ""},
                      LayoutCase{"SUB\\com1.log", 0, NAME_DEVICE, "", ""}));

TEST(SegmentLayout, RootWithoutItsBackslashIsReadByCharacters)
{
    // A root that ends in the double-byte character 0x95 0x5C ends in no
    // backslash in 932, and in one in a single-byte code page.
    const std::string name = "R\x95\\\\A.TXT";
    SegmentNameLayout layout;
    ASSERT_EQ(LayOutSegmentName(name.data(), (int)name.size(), 3, Lead932, &layout), NAME_SAFE);
    EXPECT_EQ(layout.Subdirectory, 4);
    EXPECT_EQ(layout.File, 4);
    EXPECT_EQ(LayOutSegmentName(name.data(), (int)name.size(), 3, nullptr, &layout), NAME_ABSOLUTE);
}

// The folders of a name are those of its own code page: in 932 a trail
// byte of 0x5C (表 95 5C, ソ 83 5C, 十 8F 5C, 能 94 5C) separates nothing,
// in a single-byte code page every 0x5C does; 0xE9 (é in 1252) begins a
// character in 932 and takes the backslash after it.
TEST(SegmentLayout, FoldersAreThoseOfTheCodePage)
{
    struct {
        std::string Name;
        int CodePage;
        std::string Subdirectory;
    } cases[] = {
        {"\x95\\\x8E\xA6\\\x83\\\x83t\x83g.txt", 932, "\x95\\\x8E\xA6\\"},
        {"\x95\\\x8E\xA6\\\x83\\\x83t\x83g.txt", 1252, "\x95\\\x8E\xA6\\\x83\\"},
        {"\x8F\\\\\x94\\.txt", 932, "\x8F\\\\"},
        {"\x8F\\\\\x94\\.txt", 1252, "\x8F\\\\\x94\\"},
        // 表 in GBK is B1 ED: no 0x5C, but its lead bytes are 936's
        {"\xB1\xED\\\xA5\\.txt", 936, "\xB1\xED\\"},
        {"caf\xE9\\na\xEFve\\r\xE9sum\xE9.txt", 1252, "caf\xE9\\na\xEFve\\"},
        {"caf\xE9\\na\xEFve\\r\xE9sum\xE9.txt", 932, "caf\xE9\\na\xEFve\\"},
        {"caf\xE9\\r\xE9sum\xE9.txt", 932, ""},
    };
    for (const auto& c : cases) {
        SegmentNameLayout layout;
        ASSERT_EQ(LayOutSegmentName(c.Name.data(), (int)c.Name.size(), 0, CodePageLeadByteTest(c.CodePage), &layout),
                  NAME_SAFE)
            << c.Name;
        EXPECT_EQ(c.Name.substr(0, (size_t)layout.File), c.Subdirectory) << c.Name << " in " << c.CodePage;
    }
    for (int page : {437, 1252, 1251, 874, 65001})
        EXPECT_EQ(CodePageLeadByteTest(page), nullptr) << page;
}

TEST(SegmentLayout, FaultIsAnOffsetInTheWholeName)
{
    const std::string name = "ROOT\\SUB\\AUX\\A.TXT";
    SegmentNameLayout layout;
    ASSERT_EQ(LayOutSegmentName(name.data(), (int)name.size(), 5, nullptr, &layout), NAME_DEVICE);
    EXPECT_EQ(layout.FaultAt, 9);
}

} // namespace
