#include "sfxpack/package/InstallLimits.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A setup command whose program is a file of the package.
SetupProgram OfPackage(const std::string& command)
{
    SetupProgram setup;
    setup.Command = command;
    setup.Form = SetupProgramForm(command.c_str(), nullptr);
    setup.InPackage = !command.empty();
    return setup;
}

// One that the package does not carry: a name alone or a full path.
SetupProgram OfSystem(const std::string& command)
{
    SetupProgram setup = OfPackage(command);
    setup.InPackage = false;
    return setup;
}

TEST(InstallLimits, CommandLineIsMeasuredOnTheStubsOwnLine)
{
    struct Case {
        const char* SetupCommand;
        int TempLength;
        int Length;
        int LongestTemp;
    } cases[] = {
        // The working directory (TEMP and the run's 9), the program, " -sms".
        {"SETUP.EXE", TYPICAL_TEMP_LENGTH, 49 + 9 + 9 + 5, 127 - 9 - 14},
        {"setup.exe /S", TYPICAL_TEMP_LENGTH, 58 + 12 + 5, 127 - 9 - 17},
        // No SETUP.EXE, no -sms.
        {"INSTALL.EXE /q", TYPICAL_TEMP_LENGTH, 58 + 14, 127 - 9 - 14},
        {"SETUP.EXE", SHORTEST_TEMP_LENGTH, 12 + 9 + 5, 127 - 9 - 14},
        {"A.EXE", 100, 109 + 5, 127 - 9 - 5},
    };
    for (const Case& c : cases) {
        CommandLineFigures figures = MeasureCommandLine(OfPackage(c.SetupCommand), c.TempLength);
        EXPECT_EQ(figures.Length, c.Length) << c.SetupCommand;
        EXPECT_EQ(figures.Left, 127 - c.Length) << c.SetupCommand;
        EXPECT_EQ(figures.LongestTemp, c.LongestTemp) << c.SetupCommand;
    }
}

// A program of the system: the system folder assumed for a name alone, no
// TEMP, no -sms; only the run's folder limits the TEMP.
TEST(InstallLimits, SystemProgramIsMeasuredUnderTheAssumedSystemFolder)
{
    const struct {
        const char* SetupCommand;
        int Length;
    } cases[] = {
        {"msiexec.exe /i x.msi", 20 + 20},
        {"SETUP.EXE", 20 + 9},
        {"C:\\Tools\\SETUP.EXE /q", 21},
    };
    for (const auto& c : cases) {
        for (int tempLength : {(int)SHORTEST_TEMP_LENGTH, (int)TYPICAL_TEMP_LENGTH}) {
            CommandLineFigures figures = MeasureCommandLine(OfSystem(c.SetupCommand), tempLength);
            EXPECT_EQ(figures.Length, c.Length) << c.SetupCommand;
            EXPECT_EQ(figures.LongestTemp, 127 - 9) << c.SetupCommand;
        }
    }
}

TEST(InstallLimits, PathIsTheLongerOfTheFileAndTheTemporaryArchive)
{
    // Every run's working directory is its own folder below TEMP: 49 + 9.
    struct Case {
        size_t Subdirectory, File;
        int Length;
        bool TemporaryArchive;
    } cases[] = {
        {200, 20, 58 + 220, false},
        {200, 5, 58 + 200 + 12, true},
        {200, 12, 58 + 212, false},
        {10, 10, 58 + 22, true},
    };
    for (const Case& c : cases) {
        PathFigures figures = MeasurePath({"x", "x", c.Subdirectory, c.File}, TYPICAL_TEMP_LENGTH);
        EXPECT_EQ(figures.Length, c.Length) << c.Subdirectory << "+" << c.File;
        EXPECT_EQ(figures.TemporaryArchive, c.TemporaryArchive) << c.Subdirectory << "+" << c.File;
        EXPECT_EQ(figures.LongestTemp, std::min(118, 259 - (c.Length - 49))) << c.Subdirectory << "+" << c.File;
    }
}

// Warnings for what fails under the assumed TEMP, problems for what fails
// under any; the edges: 127 characters of command line, 259 of path.
TEST(InstallLimits, WarnsUnderTheAssumedTempAndRefusesWhatNoTempCanHold)
{
    struct Case {
        const char* What;
        SetupProgram Setup;
        InstallPath Path;
        int TempLength;
        size_t Warnings, Problems;
        const char* Fragment;
    } cases[] = {
        {"roomy", OfPackage("SETUP.EXE"), {"a", "a", 10, 10}, TYPICAL_TEMP_LENGTH, 0, 0, ""},
        // 58 + 37 + 5 = 100: 27 left, fewer than the reserve.
        {"few arguments left", OfPackage("SETUP.EXE " + std::string(27, 'x')), {"a", "a", 0, 5}, TYPICAL_TEMP_LENGTH, 1, 0,
         "takes 100 of its 127 characters under a TEMP of 49 characters (58 with the run's own folder), leaving 27"},
        {"line too long under the TEMP", OfPackage("SETUP.EXE " + std::string(60, 'x')), {"a", "a", 0, 5}, TYPICAL_TEMP_LENGTH, 1, 0,
         "is 133 characters"},
        // 12 + 110 + 5 = 127 fits the shortest; one more does not.
        {"line at the edge", OfPackage("SETUP.EXE " + std::string(100, 'x')), {"a", "a", 0, 5}, SHORTEST_TEMP_LENGTH, 1, 0,
         "leaving 0"},
        {"line past the edge", OfPackage("SETUP.EXE " + std::string(101, 'x')), {"a", "a", 0, 5}, TYPICAL_TEMP_LENGTH, 0, 1,
         "would be 128 characters even under the shortest TEMP (C:\\)"},
        // No setup program: the files are made in the run's own folder too,
        // and moved into TEMP at the end.
        {"path of 259", OfPackage(""), {"a", "a", 200, 10}, 38, 0, 0, ""},
        {"path of 260", OfPackage(""), {"a", "a", 200, 10}, 39, 1, 0,
         "the path of its temporary archive (~ZV_CMPX.~~~) is 260 characters under a TEMP of 39 characters (48 "
         "with the run's own folder), past the 259 Windows allows; it fits under a TEMP of up to 38"},
        {"path that no TEMP holds", OfPackage(""), {"a", "a", 236, 12}, TYPICAL_TEMP_LENGTH, 0, 1,
         "its path would be 260 characters even under the shortest TEMP"},
        {"TEMP too long for the run's folder, no setup program", OfPackage(""), {"a", "a", 0, 5}, 119, 1, 0,
         "cannot make the run's own folder"},
        {"path that the run's folder pushes over", OfPackage("I.EXE"), {"a", "a", 240, 8}, SHORTEST_TEMP_LENGTH, 0, 1,
         "would be 264 characters"},
        {"TEMP too long for the run's folder", OfPackage("I.EXE"), {"a", "a", 0, 5}, 119, 2, 0, "cannot make the run's own folder"},
        // The system's program takes none of the caller's arguments: no
        // warning of how few are left, and a line past the edge under the
        // assumed system folder is a problem. 20 + 107 = 127.
        {"system line at the edge", OfSystem("A.EXE " + std::string(101, 'x')), {"a", "a", 0, 5}, TYPICAL_TEMP_LENGTH, 0, 0, ""},
        {"system line past the edge", OfSystem("A.EXE " + std::string(102, 'x')), {"a", "a", 0, 5}, SHORTEST_TEMP_LENGTH, 0, 1,
         "would be 128 characters from the system folder (C:\\Windows\\System32\\ assumed)"},
        {"system program with a run folder", OfSystem("C:\\X.EXE"), {"a", "a", 0, 5}, 119, 1, 0, "cannot make the run's own folder"},
    };
    for (const Case& c : cases) {
        Problems problems;
        CheckInstallLimits(c.Setup, "--setup", {c.Path}, c.TempLength, &problems);
        EXPECT_EQ(problems.Warnings().size(), c.Warnings) << c.What;
        EXPECT_EQ(problems.List().size(), c.Problems) << c.What;
        std::string all;
        for (const Failure& f : problems.Warnings())
            all += f.Message + "\n";
        for (const Failure& f : problems.List())
            all += f.Message + "\n";
        EXPECT_NE(all.find(c.Fragment), std::string::npos) << c.What << ": " << all;
    }
}

} // namespace
