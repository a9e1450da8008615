/*
 * Checks the quoting of arguments, the encoding of a request and the parsing of a report on plain
 * strings, without starting a launcher. Several parser tests build their input from PACKAGE and
 * SETUP, process 10 and its child 11, and append further lines. The order of those lines matters,
 * since ParseLauncherOutput refuses a line that comes too late or names a process not yet
 * reported.
 */
#include "sfxpack/run/LauncherProtocol.h"

#include <gtest/gtest.h>

namespace {

TEST(QuoteWindowsArgument, QuotesWhatCommandLineToArgvWWouldSplitOrDrop)
{
    // Both columns carry C++ escapes on top of the Windows ones. In the case with a backslash
    // before a quote, the argument is 4 characters, a\"b, and the result 8: two outer quotes, a,
    // three backslashes, the inner quote and b.
    const struct {
        const char* Argument;
        const char* Quoted;
    } cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\", "C:\\dir\\"},             // backslashes alone stay as they are
        {"", "\"\""},                           // an empty argument would vanish
        {"two words", "\"two words\""},
        {"a\"b", "\"a\\\"b\""},                 // a quote is escaped
        {"a\\\"b", "\"a\\\\\\\"b\""},           // and the backslashes before it doubled
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""}, // as are those before the closing quote
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteWindowsArgument(c.Argument), c.Quoted) << c.Argument;
}

TEST(LauncherArguments, EncodesEveryTextInHexAndTheCommandLineGoesOnInput)
{
    LaunchRequest request;
    request.CommandLine = "a \"b\" -pS";
    request.Set = {{"TEMP", "C:\\T"}};
    request.CurrentDirectory = "C:\\";
    request.TimeLimitSeconds = 30;
    request.OutputFile = "C:\\O";
    request.ErrorFile = "C:\\E";
    // Compared in order, as LauncherArguments appends them. The variable's name stays plain text
    // while its value C:\T becomes 43, 3a, 5c, 54.
    EXPECT_EQ(LauncherArguments(request), (std::vector<std::string>{"-", "+TEMP=433a5c54", "@433a5c", "T30000",
                                                                    "O433a5c4f", "E433a5c45"}));
    // The blanks and quotes of the command line are 20 and 22 here, so the final line end is the
    // only white space sent.
    EXPECT_EQ(LauncherInput(request), "6120226222202d7053\n");
}

// "C:\P.EXE" and "C:\S.EXE x", and "C:\", in hex.
const char PACKAGE[] = "process 10 1 433a5c502e455845 433a5c502e455845 433a5c\n";
// Its second number, the parent, is the id in PACKAGE; SetupProgram finds it by that.
const char SETUP[] = "process 11 10 433a5c532e455845 433a5c532e4558452078 433a5c\n";

TEST(ParseLauncherOutput, ReadsProcessesFilesAndExitCodes)
{
    // Process 12 stands before the setup program but has parent 1, so taking simply the second
    // process would fail this test. Its three "-" are empty texts, and no exit line follows for
    // it.
    std::string output = std::string(PACKAGE) + "process 12 1 - - -\n" + SETUP
                         + "file 11 444154415c\nexit 11 4294967295\nexit 10 1000\ndone\n";
    LaunchReport report;
    std::string error;
    ASSERT_TRUE(ParseLauncherOutput(output, &report, &error)) << error;
    ASSERT_EQ(report.Processes.size(), 3u);
    EXPECT_EQ(report.Package()->Image, "C:\\P.EXE");
    EXPECT_EQ(report.Package()->ExitCode, 1000u);
    // The setup program is the package's child, not merely a later process.
    const LaunchedProcess* setup = report.SetupProgram();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->CommandLine, "C:\\S.EXE x");
    EXPECT_EQ(setup->CurrentDirectory, "C:\\");
    // The largest code that fits in 32 bits; the next test has one more refused.
    EXPECT_EQ(setup->ExitCode, 4294967295u);
    EXPECT_EQ(setup->Files, std::vector<std::string>{"DATA\\"});
    // Index 1 is process 12, as processes keep the order of their lines.
    EXPECT_EQ(report.Processes[1].Image, "");
    EXPECT_FALSE(report.Processes[1].ExitCode);
    EXPECT_FALSE(report.TimedOut);
}

TEST(ParseLauncherOutput, RefusesWhatTheLauncherDoesNotSay)
{
    // Where the defect lies in an earlier line, the text still has its "done", so that the refusal
    // cannot come from a report that merely ends early.
    const struct {
        const char* Why;
        std::string Output;
    } cases[] = {
        {"no last line", std::string(PACKAGE) + "exit 10 0\n"},
        {"nothing at all", ""},
        {"a file of a process never reported", std::string(PACKAGE) + "file 99 41\ndone\n"},
        {"an exit code past 32 bits", std::string(PACKAGE) + "exit 10 4294967296\ndone\n"},
        {"hex that is not", std::string("process 10 1 4g - -\ndone\n")},
        {"a short line", std::string("process 10 1\ndone\n")},
        {"Wine's own words", std::string("wine: could not load kernel32.dll\ndone\n")},
        // What a package could add to a report that it reached: a second
        // exit after the real one, or anything after the end.
        {"a second exit of the package", std::string(PACKAGE) + "exit 10 1603\nexit 10 0\ndone\n"},
        {"a line after the package's exit", std::string(PACKAGE) + SETUP + "exit 10 1603\nexit 11 0\ndone\n"},
        {"a line after the end", std::string(PACKAGE) + "exit 10 1603\ndone\nexit 10 0\n"},
        {"a second end", std::string(PACKAGE) + "exit 10 1603\ndone\ndone\n"},
    };
    for (const auto& c : cases) {
        LaunchReport report;
        std::string error;
        EXPECT_FALSE(ParseLauncherOutput(c.Output, &report, &error)) << c.Why;
        EXPECT_FALSE(error.empty()) << c.Why;
    }
}

TEST(ParseLauncherOutput, TheFirstExitOfAProcessCounts)
{
    LaunchReport report;
    std::string error;
    // The second exit of process 11 is accepted but ignored, because the package has not ended
    // yet. After "exit 10" the same line would make the whole report fail.
    ASSERT_TRUE(ParseLauncherOutput(std::string(PACKAGE) + SETUP + "exit 11 5\nexit 11 0\nexit 10 1603\ndone\n",
                                    &report, &error))
        << error;
    EXPECT_EQ(report.SetupProgram()->ExitCode, 5u);
    EXPECT_EQ(report.Package()->ExitCode, 1603u);
}

TEST(ParseLauncherOutput, AStartFailureNeedsNoLastLine)
{
    LaunchReport report;
    std::string error;
    // The line ends in "\r\n", so this also covers Windows line ends. With no process line before
    // it, Package() has nothing to point to.
    ASSERT_TRUE(ParseLauncherOutput("start-failed 193\r\n", &report, &error)) << error;
    EXPECT_EQ(report.StartError, 193ul);
    EXPECT_EQ(report.Package(), nullptr);
}

} // namespace
