// The path helpers, in the ANSI code page the test runs under. The
// double-byte cases need code page 932 (LC_ALL=ja_JP.SJIS before wine; the
// integration suite runs them so) and skip elsewhere.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "stub/extract/Paths.h"

namespace {

// Two characters of code page 932 whose trail byte is 0x5C, the backslash.
const char SO[] = "\x83\x5C";  // katakana so
const char HYO[] = "\x95\x5C"; // "table"

// In each row dir and name put together give path again: the separator stays at the end of dir and
// no byte is lost.
struct SplitCase {
    std::string path, dir, name;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, AtLastSeparator)
{
    const SplitCase& c = GetParam();
    char dir[MAX_PATH], name[MAX_PATH];
    // SplitPathAtLast takes no buffer sizes, so dir and name must each have room for the whole
    // path and its terminator.
    SplitPathAtLast(c.path.c_str(), dir, name, '\\');
    EXPECT_EQ(c.dir, dir) << c.path;
    EXPECT_EQ(c.name, name) << c.path;
}

INSTANTIATE_TEST_SUITE_P(SingleByte, Split, ::testing::Values(
    SplitCase{"C:\\A\\B.TXT", "C:\\A\\", "B.TXT"},
    SplitCase{"B.TXT", "", "B.TXT"},
    SplitCase{"C:\\A\\", "C:\\A\\", ""},
    SplitCase{"", "", ""},
    SplitCase{"\\", "\\", ""},
    // the first character is examined too, whatever the length
    SplitCase{"\\B.TXT", "\\", "B.TXT"},
    SplitCase{"A\\B\\C", "A\\B\\", "C"}));

// expected is a byte offset, with 0 standing for "not found".
struct FindCase {
    std::string text;
    int n, expected;
};

class FindNth : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindNth, Offset)
{
    const FindCase& c = GetParam();
    EXPECT_EQ(c.expected, FindNthChar(c.text.c_str(), '\\', c.n)) << c.text << " n=" << c.n;
}

// In "A\B\C" the backslashes stand at offsets 1 and 3, so a third one gives 0. In "\A\" the one at
// offset 0 still counts, which is why n = 2 finds offset 2.
INSTANTIATE_TEST_SUITE_P(SingleByte, FindNth, ::testing::Values(
    FindCase{"A\\B\\C", 1, 1}, FindCase{"A\\B\\C", 2, 3}, FindCase{"A\\B\\C", 3, 0},
    FindCase{"", 1, 0},
    FindCase{"\\A\\", 1, 0}, // an occurrence at offset 0 reads as none
    FindCase{"\\A\\", 2, 2}));

struct EndCase {
    std::string path, appended, stripped;
};

class Trailing : public ::testing::TestWithParam<EndCase> {};

TEST_P(Trailing, AppendAndStrip)
{
    const EndCase& c = GetParam();
    char buffer[MAX_PATH];
    // SeparatorAfter hands back only the text to add and leaves the path alone, so the joining is
    // done here.
    EXPECT_EQ(c.appended, c.path + SeparatorAfter(c.path.c_str())) << c.path;
    lstrcpyA(buffer, c.path.c_str());
    StripTrailingBackslash(buffer);
    EXPECT_EQ(c.stripped, buffer) << c.path;
}

// The empty path depends on EndsWithChar testing text[0] first: the search gives -1 and the length
// less one is -1 too, so without that test the strip would write before the buffer. The last row
// shows that one backslash goes, not the whole run.
INSTANTIATE_TEST_SUITE_P(SingleByte, Trailing, ::testing::Values(
    EndCase{"", "", ""},
    EndCase{"C:\\TEMP", "C:\\TEMP\\", "C:\\TEMP"},
    EndCase{"C:\\TEMP\\", "C:\\TEMP\\", "C:\\TEMP"},
    EndCase{"\\", "\\", ""},
    EndCase{"C:\\TEMP\\\\", "C:\\TEMP\\\\", "C:\\TEMP\\"}));

// ---- code page 932 ------------------------------------------------------
// Wine's ANSI code page follows the locale, which ctest leaves as it is:
// these run, disabled, from tests/test_dbcs.py under LC_ALL=ja_JP.SJIS.

class DoubleByte : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 932u) << "runs under code page 932 alone (LC_ALL=ja_JP.SJIS)"; }
};

TEST_F(DoubleByte, DISABLED_SplitNeverTakesATrailByteForTheSeparator)
{
    const SplitCase cases[] = {
        {std::string("C:\\") + SO, "C:\\", SO},
        {std::string("C:\\A") + SO + "\\B" + HYO, std::string("C:\\A") + SO + "\\", std::string("B") + HYO},
        {std::string(SO) + HYO, "", std::string(SO) + HYO},
        {std::string(HYO) + "\\X", std::string(HYO) + "\\", "X"},
    };
    for (const SplitCase& c : cases) {
        char dir[MAX_PATH], name[MAX_PATH];
        SplitPathAtLast(c.path.c_str(), dir, name, '\\');
        EXPECT_EQ(c.dir, dir);
        EXPECT_EQ(c.name, name);
    }
}

TEST_F(DoubleByte, DISABLED_FindNthSkipsDoubleByteCharacters)
{
    std::string text = std::string("A") + SO + "\\B" + HYO + "\\";
    EXPECT_EQ(3, FindNthChar(text.c_str(), '\\', 1));
    EXPECT_EQ(7, FindNthChar(text.c_str(), '\\', 2));
    EXPECT_EQ(0, FindNthChar(text.c_str(), '\\', 3));
    EXPECT_EQ(0, FindNthChar(SO, '\\', 1));
}

TEST_F(DoubleByte, DISABLED_TrailByteIsNoTrailingBackslash)
{
    char buffer[MAX_PATH];
    lstrcpyA(buffer, (std::string("C:\\") + SO).c_str());
    StripTrailingBackslash(buffer);
    EXPECT_EQ(std::string("C:\\") + SO, buffer);
    lstrcatA(buffer, SeparatorAfter(buffer));
    EXPECT_EQ(std::string("C:\\") + SO + "\\", buffer);
    EXPECT_EQ(1, EndsWithChar(buffer, '\\'));
    StripTrailingBackslash(buffer);
    EXPECT_EQ(std::string("C:\\") + SO, buffer);
    EXPECT_EQ(0, EndsWithChar(buffer, '\\'));
}

TEST(Join, RefusesWhatWouldNotFit)
{
    char out[MAX_PATH];
    // 100 + 100 + 59 is 259 characters, which with the terminator fill MAX_PATH (260) exactly; one
    // more is refused.
    std::string a(100, 'a'), b(100, 'b'), c59(59, 'c'), c60(60, 'c');
    EXPECT_EQ(1, JoinPath3(out, sizeof out, a.c_str(), b.c_str(), c59.c_str()));
    EXPECT_EQ(a + b + c59, out);
    EXPECT_EQ(0, JoinPath3(out, sizeof out, a.c_str(), b.c_str(), c60.c_str()));
    // out still held the earlier join, so this shows that a refusal empties it.
    EXPECT_STREQ("", out);
    // A smaller buffer, as the working directory's: its size is the limit.
    EXPECT_EQ(1, JoinPath3(out, 128, a.c_str(), "b", std::string(26, 'c').c_str()));
    // 100 + 1 + 27 is 128, which leaves no byte for the terminator; 26 was the longest that fits.
    EXPECT_EQ(0, JoinPath3(out, 128, a.c_str(), "b", std::string(27, 'c').c_str()));
}

} // namespace
