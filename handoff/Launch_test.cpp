// The setup program's command line, built without starting anything, and
// the start and wait of a real process.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "handoff/Launch.h"
#include "shell/BufferSizes.h"
#include "shell/Globals.h"

namespace {

struct LineCase {
    const char* workDir;
    const char* setupCommand;
    std::vector<const char*> arguments; // argv[1] onwards
    const char* expected;
};

std::string Build(const char* workDir, const char* setupCommand, std::vector<const char*> arguments,
                  int* fits = nullptr)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("STUB.EXE"));
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    char line[COMMAND_LINE_BUFFER_SIZE];
    memset(line, 'x', sizeof line);
    int result = BuildSetupCommandLine(line, sizeof line, workDir, setupCommand, (int)argv.size(), argv.data());
    if (fits)
        *fits = result;
    return line;
}

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, IsBuiltAsTheStubPassesIt)
{
    const LineCase& c = GetParam();
    int fits = 0;
    EXPECT_EQ(Build(c.workDir, c.setupCommand, c.arguments, &fits), c.expected);
    EXPECT_EQ(fits, 1);
}

const LineCase kLineCases[] = {
    // The rows of the documented examples.
    {"C:\\TEMP\\", "SETUP.EXE", {}, "C:\\TEMP\\SETUP.EXE -sms"},
    {"C:\\TEMP\\", "SETUP.EXE", {"-s", "-f2C:\\LOG.TXT"}, "C:\\TEMP\\SETUP.EXE -s -f2C:\\LOG.TXT -sms"},
    {"C:\\TEMP\\", "setup.exe /x", {}, "C:\\TEMP\\setup.exe /x -sms"},
    {"C:\\TEMP\\", "INSTALL.EXE", {"-s"}, "C:\\TEMP\\INSTALL.EXE -s"},
    {"C:\\TEMP\\", "SETUP.EXE", {"-psecret", "-s"}, "C:\\TEMP\\SETUP.EXE -s -sms"},
    // The stub's arguments come between the program and the package's own.
    {"C:\\TEMP\\", "INSTALL.EXE /a /b", {"-s", "x"}, "C:\\TEMP\\INSTALL.EXE -s x /a /b"},
    // SETUP.EXE anywhere, in any case, adds -sms; the line keeps the case.
    {"C:\\TEMP\\", "MYSETUP.EXE", {}, "C:\\TEMP\\MYSETUP.EXE -sms"},
    {"C:\\TEMP\\", "Install.exe Setup.Exe", {}, "C:\\TEMP\\Install.exe Setup.Exe -sms"},
    {"C:\\TEMP\\", "SETUP.EX", {}, "C:\\TEMP\\SETUP.EX"},
    // Only an argument beginning with exactly "-p" is left out.
    {"C:\\TEMP\\", "I.EXE", {"-p", "-P", "/p", "-pa", "x-p"}, "C:\\TEMP\\I.EXE -P /p x-p"},
    // No working directory: the program part alone.
    {"", "SETUP.EXE", {}, "SETUP.EXE -sms"},
    {"C:\\MY TEMP\\", "SETUP.EXE", {}, "\"C:\\MY TEMP\\SETUP.EXE\" -sms"},
    // Blanks and quotes are quoted by the runtime's rules; nothing else is.
    {"C:\\T\\", "I.EXE", {"a b"}, "C:\\T\\I.EXE \"a b\""},
    {"C:\\T\\", "I.EXE", {"say \"hi\""}, "C:\\T\\I.EXE \"say \\\"hi\\\"\""},
    {"C:\\T\\", "I.EXE", {"C:\\with space\\"}, "C:\\T\\I.EXE \"C:\\with space\\\\\""},
    {"C:\\T\\", "I.EXE", {"a\\\\b", "tab\there"}, "C:\\T\\I.EXE a\\\\b \"tab\there\""},
    {"C:\\T\\", "I.EXE", {""}, "C:\\T\\I.EXE \"\""},
};
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kLineCases));

TEST(CommandLineLength, FitsUpTo127CharactersAndIsNeverCut)
{
    std::string head = "C:\\T\\I.EXE "; // 11 characters
    std::string exact(127 - head.size(), 'a');
    int fits = 0;
    EXPECT_EQ(Build("C:\\T\\", "I.EXE", {exact.c_str()}, &fits), head + exact);
    EXPECT_EQ(fits, 1);

    // One character too many, whether from an argument or from -sms.
    std::string over(117, 'a'); // "C:\T\I.EXE " + 117 = 128
    EXPECT_EQ(Build("C:\\T\\", "I.EXE", {over.c_str()}, &fits), "");
    EXPECT_EQ(fits, 0);
    std::string beforeSms(108, 'a'); // "C:\T\SETUP.EXE " + 108 + " -sms" = 128
    EXPECT_EQ(Build("C:\\T\\", "SETUP.EXE", {beforeSms.c_str()}, &fits), "");
    EXPECT_EQ(fits, 0);
    beforeSms.pop_back();
    EXPECT_EQ(Build("C:\\T\\", "SETUP.EXE", {beforeSms.c_str()}, &fits).size(), 127u);
    EXPECT_EQ(fits, 1);
    // The quotes count too.
    std::string spaced(127 - head.size() - 1, ' ');
    EXPECT_EQ(Build("C:\\T\\", "I.EXE", {spaced.c_str()}, &fits), "");
    EXPECT_EQ(fits, 0);
}

// What the setup program's runtime makes of the line: every argument as the
// stub received it.
TEST(CommandLineQuoting, SplitsBackToTheSameArguments)
{
    typedef LPWSTR*(WINAPI * SplitFunction)(LPCWSTR, int*);
    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_TRUE(shell);
    SplitFunction split = (SplitFunction)(void*)GetProcAddress(shell, "CommandLineToArgvW");
    ASSERT_TRUE(split);

    std::vector<const char*> arguments = {"plain", "two words", "\"quoted\"", "back\\slash",
                                          "end\\", "end with space\\", "a\\\"b", "\\\\\"", "", " "};
    std::string line = Build("C:\\T\\", "I.EXE", arguments);
    ASSERT_FALSE(line.empty());

    wchar_t wide[COMMAND_LINE_BUFFER_SIZE];
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, line.c_str(), -1, wide, COMMAND_LINE_BUFFER_SIZE), 0);
    int count = 0;
    LPWSTR* split_arguments = split(wide, &count);
    ASSERT_TRUE(split_arguments);
    ASSERT_EQ(count, (int)arguments.size() + 1) << line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        char narrow[COMMAND_LINE_BUFFER_SIZE];
        WideCharToMultiByte(CP_ACP, 0, split_arguments[i + 1], -1, narrow, sizeof narrow, NULL, NULL);
        EXPECT_STREQ(narrow, arguments[i]) << line;
    }
    LocalFree(split_arguments);
    FreeLibrary(shell);
}

TEST(RunAndWait, ReportsTheStartFailureCode)
{
    EXPECT_EQ(RunAndWait("C:\\windows\\no-such-program.exe", NULL), (DWORD)ERROR_FILE_NOT_FOUND);
    std::string tooLong(MAX_PATH, 'a');
    EXPECT_EQ(RunAndWait(tooLong.c_str(), NULL), (DWORD)ERROR_FILENAME_EXCED_RANGE);
}

TEST(RunAndWait, WaitsForTheProgramAndKeepsItsExitCode)
{
    for (DWORD code : {0u, 1u, 3010u}) {
        char line[64];
        wsprintfA(line, "cmd.exe /c exit %lu", code);
        g_dwSetupExitCode = 12345;
        EXPECT_EQ(RunAndWait(line, NULL), 0u);
        EXPECT_EQ(g_dwSetupExitCode, code);
    }
}

} // namespace
