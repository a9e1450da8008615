// The setup program's command line, built without starting anything, and
// the start and wait of a real process.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "stub/handoff/Launch.h"
#include "stub/extract/Remove.h"
#include "stub/startup/BufferSizes.h"
#include "stub/startup/Globals.h"

#include <fstream>
#include <sstream>

namespace {

struct LineCase {
    const char* workDir;
    const char* setupCommand;
    std::vector<const char*> arguments; // argv[1] onwards
    const char* expected;
};

std::string Build(const char* workDir, const char* setupCommand, std::vector<const char*> arguments,
                  int* fits = nullptr, LeadByteTest isLeadByte = nullptr, int owner = SETUP_PROGRAM_OF_PACKAGE)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("STUB.EXE"));
    for (const char* argument : arguments)
        argv.push_back(const_cast<char*>(argument));
    char line[COMMAND_LINE_BUFFER_SIZE];
    memset(line, 'x', sizeof line);
    int result =
        BuildSetupCommandLine(line, sizeof line, owner, workDir, setupCommand, (int)argv.size(), argv.data(), isLeadByte);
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

// The lead bytes of code page 932.
int IsCp932LeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

TEST(CommandLineQuoting, TrailByteOf0x5CIsNoBackslash)
{
    // An argument with a blank that ends in a character whose second byte is
    // 0x5C (\x95\x5C, \x83\x5C, \x8F\x5C in code page 932): that byte is
    // not doubled, and the closing quote stays a quote. Real backslashes
    // after it still are.
    const struct {
        const char* argument;
        const char* quoted;
    } cases[] = {{"a \x95\x5C", "\"a \x95\x5C\""},
                 {"C:\\My \x83\x5C\x8F\x5C", "\"C:\\My \x83\x5C\x8F\x5C\""},
                 {"a \x95\x5C\\", "\"a \x95\x5C\\\\\""},
                 {"a \x95\x5C\"b", "\"a \x95\x5C\\\"b\""}};
    for (const auto& c : cases) {
        int fits = 0;
        EXPECT_EQ(Build("C:\\T\\", "I.EXE", {c.argument}, &fits, IsCp932LeadByte),
                  std::string("C:\\T\\I.EXE ") + c.quoted)
            << c.argument;
        EXPECT_EQ(fits, 1);
    }
}

TEST(SetupProgramForm, NameAloneFullPathOrPath)
{
    const struct {
        const char* setupCommand;
        LeadByteTest isLeadByte;
        int form;
    } cases[] = {
        {"SETUP.EXE", nullptr, SETUP_PROGRAM_NAME},
        {"msiexec.exe /i sub\\x.msi", nullptr, SETUP_PROGRAM_NAME},
        {"C:\\Tools\\a.exe /q", nullptr, SETUP_PROGRAM_FULL_PATH},
        {"c:/tools/a.exe", nullptr, SETUP_PROGRAM_FULL_PATH},
        {"\\\\server\\share\\a.exe", nullptr, SETUP_PROGRAM_FULL_PATH},
        {"bin\\setup.exe", nullptr, SETUP_PROGRAM_PATH},
        {"./setup.exe", nullptr, SETUP_PROGRAM_PATH},
        {"..\\..\\windows\\system32\\cmd.exe", nullptr, SETUP_PROGRAM_PATH},
        // A drive without its root, and a root without its drive, are
        // neither a name alone nor a full path.
        {"C:cmd.exe", nullptr, SETUP_PROGRAM_PATH},
        {"\\windows\\cmd.exe", nullptr, SETUP_PROGRAM_PATH},
        // The trail byte 0x5C of a double-byte character is no separator.
        {"\x95\x5C.exe", IsCp932LeadByte, SETUP_PROGRAM_NAME},
        {"\x95\x5C.exe", nullptr, SETUP_PROGRAM_PATH},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupProgramForm(c.setupCommand, c.isLeadByte), c.form) << c.setupCommand;
}

// A program of the system gets the setup command's own arguments alone:
// neither the stub's nor -sms.
TEST(CommandLine, OfTheSystemHoldsTheSetupCommandAlone)
{
    const struct {
        const char* folder;
        const char* setupCommand;
        const char* expected;
    } cases[] = {
        {"C:\\WINDOWS\\SYSTEM32\\", "msiexec.exe /i x.msi", "C:\\WINDOWS\\SYSTEM32\\msiexec.exe /i x.msi"},
        {"C:\\WINDOWS\\SYSTEM32\\", "SETUP.EXE", "C:\\WINDOWS\\SYSTEM32\\SETUP.EXE"},
        {"C:\\MY WINDOWS\\", "cmd.exe /c exit 9", "\"C:\\MY WINDOWS\\cmd.exe\" /c exit 9"},
        {"", "C:\\TOOLS\\SETUP.EXE /q", "C:\\TOOLS\\SETUP.EXE /q"},
    };
    for (const auto& c : cases) {
        int fits = 0;
        EXPECT_EQ(Build(c.folder, c.setupCommand, {"-s", "-f2C:\\LOG.TXT", "x"}, &fits, nullptr,
                        SETUP_PROGRAM_OF_SYSTEM),
                  c.expected);
        EXPECT_EQ(fits, 1);
    }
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
    EXPECT_EQ(RunAndWait("C:\\windows\\no-such-program.exe", NULL, NULL), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(RunAndWait, WaitsForTheProgramAndKeepsItsExitCode)
{
    for (DWORD code : {0u, 1u, 3010u}) {
        char line[64];
        wsprintfA(line, "cmd.exe /c exit %lu", code);
        g_dwSetupExitCode = 12345;
        EXPECT_EQ(RunAndWait(line, NULL, NULL), 0u);
        EXPECT_EQ(g_dwSetupExitCode, code);
    }
}

// Windows refuses, with ERROR_ELEVATION_REQUIRED, to start a program whose
// manifest asks for administrator rights; Wine never does. These stand-ins
// for CreateProcessA refuse as Windows would, or with another error.
int g_refusedStarts;
std::string g_refusedLine;

BOOL WINAPI RefuseWith(DWORD error, LPSTR commandLine)
{
    ++g_refusedStarts;
    g_refusedLine = commandLine;
    SetLastError(error);
    return FALSE;
}

BOOL WINAPI NeedsElevation(LPCSTR, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                           LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION)
{
    return RefuseWith(740, commandLine);
}

BOOL WINAPI AccessDenied(LPCSTR, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                         LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION)
{
    return RefuseWith(ERROR_ACCESS_DENIED, commandLine);
}

class FirstStartRefused : public ::testing::Test {
protected:
    void Refuse(CreateProcessFunction standIn)
    {
        g_pfnCreateProcessA = standIn;
        g_refusedStarts = 0;
        g_refusedLine.clear();
    }
    void TearDown() override { g_pfnCreateProcessA = NULL; }
};

TEST_F(FirstStartRefused, ElevationRequiredStartsThroughTheShellAndWaits)
{
    Refuse(NeedsElevation);
    for (DWORD code : {0u, 3010u}) {
        char line[64];
        wsprintfA(line, "cmd.exe /c exit %lu", code);
        g_refusedStarts = 0;
        g_dwSetupExitCode = 12345;
        EXPECT_EQ(RunAndWait(line, NULL, NULL), 0u);
        // Read once the process has ended: a running one would give 259.
        EXPECT_EQ(g_dwSetupExitCode, code);
        EXPECT_EQ(g_refusedStarts, 1);
        EXPECT_EQ(g_refusedLine, line);
    }
}

TEST_F(FirstStartRefused, QuotedProgramPathIsSplitForTheShell)
{
    // The program path comes quoted when the working directory holds a blank.
    char temp[MAX_PATH], system[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    std::string folder = std::string(temp) + "sfx launch " + std::to_string(GetCurrentProcessId());
    std::string program = folder + "\\my cmd.exe";
    // Wine reuses process ids: a folder left by an earlier run may be there.
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CopyFileA((std::string(system) + "\\cmd.exe").c_str(), program.c_str(), FALSE));

    Refuse(NeedsElevation);
    std::string line = "\"" + program + "\" /c exit 7";
    g_dwSetupExitCode = 12345;
    EXPECT_EQ(RunAndWait(line.c_str(), NULL, NULL), 0u);
    EXPECT_EQ(g_dwSetupExitCode, 7u);

    DeleteFileA(program.c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(FirstStartRefused, ShellStartKeepsTheCurrentDirectory)
{
    char temp[MAX_PATH], saved[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
    std::string folder = std::string(temp) + "sfx cwd " + std::to_string(GetCurrentProcessId());
    std::string marker = folder + "\\marker.txt";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    HANDLE file = CreateFileA(marker.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));

    Refuse(NeedsElevation);
    g_dwSetupExitCode = 12345;
    EXPECT_EQ(RunAndWait("cmd.exe /c if exist marker.txt (exit 9) else (exit 8)", NULL, NULL), 0u);
    EXPECT_EQ(g_dwSetupExitCode, 9u);

    SetCurrentDirectoryA(saved);
    DeleteFileA(marker.c_str());
    // The ended program's hold on the folder, its current directory, may
    // outlast it for a moment under Wine.
    for (int attempt = 0; attempt < 20 && !RemoveDirectoryA(folder.c_str()); attempt++)
        Sleep(50);
}

TEST_F(FirstStartRefused, SecondFailureIsTheOneReported)
{
    Refuse(NeedsElevation);
    g_dwSetupExitCode = 12345;
    EXPECT_EQ(RunAndWait("C:\\windows\\no-such-program.exe -x", NULL, NULL), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(g_refusedStarts, 1);
    EXPECT_EQ(g_dwSetupExitCode, 12345u) << "nothing ran, nothing waited for";
}

TEST_F(FirstStartRefused, OtherFailuresAreNotRetried)
{
    // Through the shell this line would start and end with 0.
    Refuse(AccessDenied);
    EXPECT_EQ(RunAndWait("cmd.exe /c exit 0", NULL, NULL), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(g_refusedStarts, 1);
}

// Where RunSetupProgram takes the program from, and with what: the line and
// the current directory that CreateProcessA is given.
std::string g_startedIn;

BOOL WINAPI RecordStart(LPCSTR, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                        LPVOID, LPCSTR directory, LPSTARTUPINFOA, LPPROCESS_INFORMATION)
{
    g_startedIn = directory ? directory : "(the stub's)";
    return RefuseWith(ERROR_ACCESS_DENIED, commandLine);
}

TEST_F(FirstStartRefused, PackageProgramFromTheRunFolderAnyOtherFromTheSystem)
{
    char temp[MAX_PATH], system[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    std::string log = std::string(temp) + "sfx-choice-" + std::to_string(GetCurrentProcessId()) + ".log";
    // Nothing is made there: the record alone says what the run wrote.
    const std::string run = "C:\\NO-SUCH-RUN\\";
    lstrcpynA(WorkDir, run.c_str(), sizeof WorkDir);
    ASSERT_TRUE(RecordWritten((run + "SETUP.EXE").c_str(), 0));
    // A name alone is the package's at the top of the run folder only.
    ASSERT_TRUE(RecordWritten((run + "BIN\\CMD.EXE").c_str(), 0));
    g_hInstance = GetModuleHandleA(NULL);
    g_bSilent = 1;
    lstrcpynA(g_szLogPath, log.c_str(), sizeof g_szLogPath);
    char stub[] = "STUB.EXE", silent[] = "-s";
    char* argv[] = {stub, silent, NULL};
    g_argc = 2;
    g_argv = argv;

    const std::string systemFolder = std::string(system) + "\\";
    const struct {
        const char* setupCommand;
        std::string line;
        std::string directory;
    } cases[] = {
        {"SETUP.EXE /q", run + "SETUP.EXE -s /q -sms", "(the stub's)"},
        // Letter case aside, and with the ".exe" that Windows adds.
        {"setup /q", run + "setup -s /q", "(the stub's)"},
        {"bin\\tool.exe", run + "bin\\tool.exe -s", "(the stub's)"},
        {"cmd.exe /c exit 9", systemFolder + "cmd.exe /c exit 9", run},
        {"msiexec.exe /i SETUP.EXE.msi", systemFolder + "msiexec.exe /i SETUP.EXE.msi", run},
        {"C:\\TOOLS\\SETUP.EXE /q", "C:\\TOOLS\\SETUP.EXE /q", run},
    };
    Refuse(RecordStart);
    for (const auto& c : cases) {
        g_startedIn.clear();
        RunSetupProgram(c.setupCommand);
        EXPECT_EQ(g_refusedLine, c.line) << c.setupCommand;
        EXPECT_EQ(g_startedIn, c.directory) << c.setupCommand;
    }
    g_bSilent = 0;
    g_argc = 0;
    DeleteFileA(log.c_str());
}

TEST_F(FirstStartRefused, SilentRunLogsStringFourWithTheSecondError)
{
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    std::string log = std::string(temp) + "sfx-launch-" + std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(log.c_str());

    Refuse(NeedsElevation);
    g_hInstance = GetModuleHandleA(NULL);
    g_bSilent = 1;
    lstrcpynA(g_szLogPath, log.c_str(), sizeof g_szLogPath);
    lstrcpynA(WorkDir, "C:\\WINDOWS\\", sizeof WorkDir);
    g_argc = 0;
    RunSetupProgram("SYSTEM32\\NO-SUCH-SETUP.EXE");
    g_bSilent = 0;

    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "WinExec failed: return=2\r\n");
    EXPECT_EQ(g_refusedLine, "C:\\WINDOWS\\SYSTEM32\\NO-SUCH-SETUP.EXE -sms");
    EXPECT_EQ(g_dwSetupExitCode, 1603u);
    in.close();
    DeleteFileA(log.c_str());
}

} // namespace
