// The segment header read from a real file, and the paths a segment name
// gives below the working directory, refusals included.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "format/NameRule.h"
#include "format/Scramble.h"
#include "stub/extract/Paths.h"
#include "stub/extract/Segment.h"
#include "stub/startup/Globals.h"

namespace {

// One name and what should come of it. For a refused name the two path fields stay empty and are
// not compared, so they say nothing about what the buffers hold.
struct DeriveCase {
    std::string name, sourceRoot;
    ExtractOutcome outcome;
    std::string subDirectory, filePart;
};

class Derive : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(Derive, Paths)
{
    const DeriveCase& c = GetParam();
    char sub[MAX_PATH], file[MAX_PATH];
    // Only the length of sourceRoot is passed on, never its text. With the root "C:\SRC\" seven
    // bytes go from the front of any name, so "D:\OTHER\A.TXT" loses "D:\OTHE" and gives "R\" and
    // "A.TXT".
    EXPECT_EQ(c.outcome, DeriveSegmentPaths(c.name.c_str(), (int)c.sourceRoot.size(), sub, file)) << c.name;
    if (c.outcome == EXTRACT_OK) {
        // The subdirectory keeps its closing backslash, so that subdirectory and file part joined
        // are the path below the working directory: "SUB\" and "A.TXT".
        EXPECT_EQ(c.subDirectory, sub) << c.name;
        EXPECT_EQ(c.filePart, file) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Derive, ::testing::Values(
    DeriveCase{"C:\\SRC\\SUB\\A.TXT", "C:\\SRC\\", EXTRACT_OK, "SUB\\", "A.TXT"},
    DeriveCase{"C:\\SRC\\A.TXT", "C:\\SRC\\", EXTRACT_OK, "", "A.TXT"},
    // a root without its closing backslash: the file lands straight in WorkDir
    DeriveCase{"C:\\SRC\\A.TXT", "C:\\SRC", EXTRACT_OK, "", "A.TXT"},
    DeriveCase{"A.TXT", "", EXTRACT_OK, "", "A.TXT"},
    DeriveCase{"X\\Y\\A.TXT", "", EXTRACT_OK, "X\\Y\\", "A.TXT"},
    // the dropped bytes are not compared with the root
    DeriveCase{"D:\\OTHER\\A.TXT", "C:\\SRC\\", EXTRACT_OK, "R\\", "A.TXT"},
    DeriveCase{"DIR.D\\..A\\A..TXT", "", EXTRACT_OK, "DIR.D\\..A\\", "A..TXT"},
    // refused: shorter than the root, absolute, or climbing
    DeriveCase{"C:\\A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"A.TXT", "C:\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\A.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"\\WINDOWS\\A.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\\\X\\A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\..\\A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\X\\..\\..\\A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\...\\A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\X/../../A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\X\\..", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"/etc/A.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:A.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    // refused: a device for a directory or a file, a control character
    DeriveCase{"NUL", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"C:\\SRC\\AUX\\A.TXT", "C:\\SRC\\", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"SUB\\com1.log", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"A\r\nB.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"R\\ \\F.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    // the superscript digits as the running code page (1252 under the
    // tests) reads them: the devices COM1 to COM3 too
    DeriveCase{"SUB\\COM\xB9.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    DeriveCase{"LPT\xB2\\A.TXT", "", EXTRACT_BAD_HEADER, "", ""},
    // ... and what only looks like a device is a name
    DeriveCase{"COM10.TXT", "", EXTRACT_OK, "", "COM10.TXT"},
    DeriveCase{"CONSOLE\\A.TXT", "", EXTRACT_OK, "CONSOLE\\", "A.TXT"},
    // the device part of the root is dropped with it, never looked at
    DeriveCase{"C:\\NUL\\A.TXT", "C:\\NUL\\", EXTRACT_OK, "", "A.TXT"}));

// The limit is on each part, not on the whole name: a part and its terminator must fit MAX_PATH
// (260) bytes, so 259 is the longest.
TEST(Derive, PartsThatDoNotFitAreRefused)
{
    char sub[MAX_PATH], file[MAX_PATH];
    // 260 bytes without a backslash are all file part, one more than fits.
    std::string longName(260, 'N');
    EXPECT_EQ(EXTRACT_BAD_HEADER, DeriveSegmentPaths(longName.c_str(), 0, sub, file));
    std::string longDir = std::string(259, 'D') + "\\";
    EXPECT_EQ(EXTRACT_BAD_HEADER, DeriveSegmentPaths(longDir.c_str(), 0, sub, file));
    // The subdirectory is 258 letters and the backslash, 259 bytes, which with the terminator
    // fills its buffer exactly. The whole name is 260 bytes long and still passes.
    std::string fits = std::string(258, 'D') + "\\X";
    EXPECT_EQ(EXTRACT_OK, DeriveSegmentPaths(fits.c_str(), 0, sub, file));
}

// A name in another code page than the running one (1252 here): read as
// that code page's characters, split into folders at them, held to the
// name rule as them, and made into run paths below WorkDir.
struct RunPathCase {
    const char* Name;
    UINT CodePage;
    ExtractOutcome Outcome;
    const wchar_t* Folder; // the target directory below WorkDir
    const wchar_t* File;
};

TEST(DeriveRunPaths, NamesOfAnotherCodePage)
{
    const RunPathCase cases[] = {
        // 表示\ソフト.txt: 95 5C, 83 5C are characters, not backslashes
        {"\x95\\\x8E\xA6\\\x83\\\x83t\x83g.txt", 932, EXTRACT_OK, L"\x8868\x793A\\", L"\x30BD\x30D5\x30C8.txt"},
        // 十\能.txt
        {"\x8F\\\\\x94\\.txt", 932, EXTRACT_OK, L"\x5341\\", L"\x80FD.txt"},
        // 表 in GBK; a name of the running code page's characters stays ANSI
        {"\xB1\xED\\A.TXT", 936, EXTRACT_OK, L"\x8868\\", L"A.TXT"},
        {"SUB\\A.TXT", 932, EXTRACT_OK, L"SUB\\", L"A.TXT"},
        // the rule, on the characters: 95 5C is no separator, so no part
        // climbs here, but a true ".." does
        {"\x95\\..\\A.TXT", 932, EXTRACT_OK, L"\x8868..\\", L"A.TXT"},
        {"\x95\\\\..\\A.TXT", 932, EXTRACT_BAD_HEADER, nullptr, nullptr},
        {"\x8F\\\\NUL", 932, EXTRACT_BAD_HEADER, nullptr, nullptr},
        // bytes that are no characters of the code page
        {"\x81\x20.TXT", 932, EXTRACT_BAD_HEADER, nullptr, nullptr},
    };
    lstrcpyA(WorkDir, "C:\\W\\");
    for (const RunPathCase& c : cases) {
        char target[WIDE_PATH_SIZE], archive[WIDE_PATH_SIZE], extracted[WIDE_PATH_SIZE];
        int at = -1;
        ASSERT_EQ(c.Outcome, DeriveSegmentRunPaths(c.Name, 0, c.CodePage, target, &at, archive, extracted)) << c.Name;
        if (c.Outcome != EXTRACT_OK)
            continue;
        WCHAR wide[MAX_PATH];
        ToWidePath(target, wide);
        EXPECT_EQ(std::wstring(L"C:\\W\\") + c.Folder, wide) << c.Name;
        // The subdirectory begins right after WorkDir, in the run path's own bytes.
        EXPECT_EQ(target[0] == WIDE_PATH_MARK ? 1 + lstrlenA(WorkDir) : lstrlenA(WorkDir), at) << c.Name;
        ToWidePath(archive, wide);
        EXPECT_EQ(std::wstring(L"C:\\W\\") + c.Folder + L"~ZV_CMPX.~~~", wide) << c.Name;
        ToWidePath(extracted, wide);
        EXPECT_EQ(std::wstring(L"C:\\W\\") + c.Folder + c.File, wide) << c.Name;
    }
    WorkDir[0] = 0;
}

// The stub splits such names at the lead bytes that Windows gives the code
// page, sfxpack at the name rule's: for the code pages that sfxpack builds
// in, the two are one.
TEST(DeriveRunPaths, WindowsLeadBytesAreTheNameRules)
{
    for (int page : {932, 936, 949, 950}) {
        LeadByteTest rule = CodePageLeadByteTest(page);
        ASSERT_NE(rule, nullptr);
        for (int byte = 0; byte < 256; byte++)
            EXPECT_EQ(IsDBCSLeadByteEx((UINT)page, (BYTE)byte) != 0, rule((unsigned char)byte) != 0)
                << page << " " << byte;
    }
}

// The driver and the removal open the package alike: the test program's own
// file stands in for the stub's.
TEST(OpenSegments, RefusesADataOffsetOutsideTheFile)
{
    // A zeroed descriptor has DataOffset 0, so the stream starts at the first byte of the
    // executable, where every Windows program has "MZ".
    PackageDescriptor descriptor = {};
    FILE* package = nullptr;
    ASSERT_EQ(EXTRACT_OK, OpenSegments(GetModuleHandleA(NULL), &descriptor, 0, NULL, &package));
    char image[2] = {};
    EXPECT_EQ(1u, fread(image, sizeof image, 1, package));
    EXPECT_EQ(0, memcmp(image, "MZ", 2));
    fclose(package);
    descriptor.DataOffset = 100;
    ASSERT_EQ(EXTRACT_OK, OpenSegments(GetModuleHandleA(NULL), &descriptor, 0, NULL, &package));
    EXPECT_EQ(100, ftell(package));
    fclose(package);

    // With a leastLength of 0 only DataOffset can cause the refusal: the first two values are
    // negative, the third lies past the end of the file.
    for (int dataOffset : {-1, -4096, 0x7FFFFFFF}) {
        descriptor.DataOffset = dataOffset;
        package = nullptr;
        EXPECT_EQ(EXTRACT_CORRUPT, OpenSegments(GetModuleHandleA(NULL), &descriptor, 0, NULL, &package)) << dataOffset;
        // OpenSegments has closed the file itself by now; the null pointer tells the caller that
        // there is nothing left to close.
        EXPECT_EQ(nullptr, package);
    }
    // the least length the driver asks for (PackageSize)
    descriptor.DataOffset = 0;
    EXPECT_EQ(EXTRACT_CORRUPT, OpenSegments(GetModuleHandleA(NULL), &descriptor, 0x7FFFFFFF, NULL, &package));
}

// A package file holding the given bytes, read from its start.
class Header : public ::testing::Test {
protected:
    FILE* file = nullptr;
    // Replaces the file pointer without closing the old one, so a test that calls this twice must
    // close the first file itself. The rewind is also what allows reading after writing on the
    // same stream.
    void Open(const std::vector<unsigned char>& bytes)
    {
        file = tmpfile();
        ASSERT_TRUE(file);
        fwrite(bytes.data(), 1, bytes.size(), file);
        rewind(file);
    }
    // Runs after a failed ASSERT in the test body too, so the temporary file is closed, and with
    // that deleted, either way.
    void TearDown() override
    {
        if (file)
            fclose(file);
    }
};

// Lowest byte first, as the header fields are stored: 260 gives 04 01 00 00, and -5 gives FB FF FF
// FF.
std::vector<unsigned char> Le32(int value)
{
    return {(unsigned char)value, (unsigned char)(value >> 8), (unsigned char)(value >> 16),
            (unsigned char)(value >> 24)};
}

std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only the name is scrambled in a segment header, not the numbers around it. No terminator is
// written; ReadSegmentName adds it after descrambling.
std::vector<unsigned char> Scrambled(const std::string& text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    ScrambleBytes(bytes.data(), (int)bytes.size());
    return bytes;
}

TEST_F(Header, ReadsNameAndSizes)
{
    Open(Le32(9) + Scrambled("SUB\\A.TXT") + Le32(0x5A6B2821) + Le32(123));
    char name[NAME_BUFFER_SIZE];
    ASSERT_EQ(EXTRACT_OK, ReadSegmentName(file, name));
    EXPECT_STREQ("SUB\\A.TXT", name);
    DWORD dosDateTime = 0;
    int size = 0;
    // Must follow ReadSegmentName, which leaves the stream just behind the name, where these two
    // fields begin.
    ASSERT_EQ(EXTRACT_OK, ReadSegmentSizes(file, &dosDateTime, &size));
    EXPECT_EQ(0x5A6B2821u, dosDateTime);
    EXPECT_EQ(123, size);
}

// The longest length accepted. The terminator goes to name[260], so the buffer needs at least 261
// bytes.
TEST_F(Header, NameOf260BytesIsAccepted)
{
    std::string longName(260, 'Q');
    Open(Le32(260) + Scrambled(longName));
    char name[NAME_BUFFER_SIZE];
    ASSERT_EQ(EXTRACT_OK, ReadSegmentName(file, name));
    EXPECT_EQ(longName, name);
}

TEST_F(Header, Refusals)
{
    struct Case {
        std::vector<unsigned char> bytes;
        // The sizes outcome counts only where the name is read successfully; in the other cases
        // its EXTRACT_OK is a filler that is never compared.
        ExtractOutcome name, sizes;
    };
    // Short reads and bad values are told apart: a length of 5 with two bytes behind it is a
    // failed read, while 261 is refused before any name byte is read. A lone time field fails as a
    // short read, because both sizes are read together.
    const Case cases[] = {
        {{1, 0}, EXTRACT_READ_HEADER_FAILED, EXTRACT_OK},
        {Le32(0), EXTRACT_BAD_HEADER, EXTRACT_OK},
        {Le32(-1), EXTRACT_BAD_HEADER, EXTRACT_OK},
        {Le32(261), EXTRACT_BAD_HEADER, EXTRACT_OK},
        {Le32(5) + Scrambled("AB"), EXTRACT_READ_HEADER_FAILED, EXTRACT_OK},
        {Le32(1) + Scrambled("A") + Le32(0), EXTRACT_OK, EXTRACT_READ_HEADER_FAILED},
        {Le32(1) + Scrambled("A") + Le32(0) + Le32(0), EXTRACT_OK, EXTRACT_BAD_HEADER},
        {Le32(1) + Scrambled("A") + Le32(0) + Le32(-5), EXTRACT_OK, EXTRACT_BAD_HEADER},
    };
    for (const Case& c : cases) {
        // Closes the previous case's file before Open replaces the pointer; TearDown closes the
        // last one.
        if (file)
            fclose(file);
        Open(c.bytes);
        char name[NAME_BUFFER_SIZE];
        ExtractOutcome got = ReadSegmentName(file, name);
        EXPECT_EQ(c.name, got);
        if (got == EXTRACT_OK) {
            DWORD dosDateTime;
            int size;
            EXPECT_EQ(c.sizes, ReadSegmentSizes(file, &dosDateTime, &size));
        }
    }
}

} // namespace
