// The record of what a run wrote and its removal, on real files: what the
// record names goes (read-only files and a path of 259 characters too),
// anything beside it stays, and so does a recorded folder that holds what
// someone else put there. CleanUpRun: what the run made goes, whatever got
// into its folder otherwise stays.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdlib.h>

#include <string>

#include "stub/extract/Remove.h"
#include "stub/startup/Globals.h"

namespace {

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFile(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    CloseHandle(h);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
}

std::string NewBase(const char* stem)
{
    char temp[MAX_PATH];
    EXPECT_GT(GetTempPathA(sizeof temp, temp), 0u);
    std::string base = std::string(temp) + stem + std::to_string(GetCurrentProcessId()) + "\\";
    EXPECT_TRUE(CreateDirectoryA(base.c_str(), NULL)) << base;
    return base;
}

void RemoveBase(const std::string& base)
{
    std::string command = "cmd /c rd /s /q \"" + base + "\" >nul 2>nul";
    system(command.c_str());
}

TEST(RemoveExtractedFiles, TakesWhatTheRunWroteAndNothingElse)
{
    g_bRunEnded = 0;
    g_bFallbackWorkDir = 0;
    std::string base = NewBase("rec");
    // What was there before the run: a file and a folder of the names that
    // the run uses too, and a file in a folder that the run makes.
    MakeFile(base + "USER.TXT");
    ASSERT_TRUE(CreateDirectoryA((base + "OLD").c_str(), NULL));

    // What the run writes: folders, files (one read-only, one whose path is
    // 259 characters, one overwritten twice), and one file that it could
    // not make and forgot again.
    const std::string made = base + "MADE";
    const std::string deep = made + "\\DEEP";
    ASSERT_TRUE(RecordWritten(made.c_str(), 1));
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), NULL));
    ASSERT_TRUE(RecordWritten(deep.c_str(), 1));
    ASSERT_TRUE(CreateDirectoryA(deep.c_str(), NULL));
    std::string files[] = {made + "\\A.TXT", deep + "\\R.TXT", base + "OLD\\B.TXT",
                           deep + "\\" + std::string(MAX_PATH - 1 - deep.size() - 1, 'L')};
    ASSERT_EQ(files[3].size(), (size_t)MAX_PATH - 1);
    for (const std::string& file : files) {
        ASSERT_TRUE(RecordWritten(file.c_str(), 0));
        MakeFile(file, file == files[1] ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
    }
    ASSERT_TRUE(RecordWritten(files[0].c_str(), 0));
    ASSERT_TRUE(RecordWritten((base + "USER.TXT").c_str(), 0));
    ForgetLastWritten();

    EXPECT_TRUE(IsWritten((made + "\\deep").c_str(), 1));
    EXPECT_FALSE(IsWritten(deep.c_str(), 0));
    EXPECT_FALSE(IsWritten((base + "OLD").c_str(), 1));
    EXPECT_FALSE(IsWritten((base + "USER.TXT").c_str(), 0));

    RemoveExtractedFiles();

    for (const std::string& file : files)
        EXPECT_FALSE(Exists(file)) << file;
    EXPECT_FALSE(Exists(made));
    EXPECT_TRUE(Exists(base + "USER.TXT"));
    EXPECT_TRUE(Exists(base + "OLD"));
    RemoveBase(base);
}

TEST(RemoveExtractedFiles, RecordedFolderWithSomeoneElsesFileStays)
{
    g_bRunEnded = 0;
    g_bFallbackWorkDir = 0;
    std::string base = NewBase("reck");
    std::string made = base + "MADE";
    ASSERT_TRUE(RecordWritten(made.c_str(), 1));
    ASSERT_TRUE(CreateDirectoryA(made.c_str(), NULL));
    MakeFile(made + "\\SETUP.LOG");

    RemoveExtractedFiles();

    EXPECT_TRUE(Exists(made + "\\SETUP.LOG"));
    RemoveBase(base);
}

// As a run that failed before its setup program started leaves the state.
void CleanUpFailedRunIn(const std::string& runFolder)
{
    lstrcpynA(WorkDir, runFolder.c_str(), sizeof WorkDir);
    g_bFallbackWorkDir = 0;
    g_bRunEnded = 0;
    CleanUpRun();
}

TEST(CleanUpRun, TakesWhatTheRunMadeAndNothingThatGotIntoItsFolder)
{
    std::string base = NewBase("cur");
    std::string run = base + "~ZV00001\\";
    std::string folder = run.substr(0, run.size() - 1);
    ASSERT_TRUE(RecordWritten(folder.c_str(), 1));
    ASSERT_TRUE(CreateDirectoryA(run.c_str(), NULL));
    for (const char* directory : {"A", "A\\B", "EMPTY"}) {
        ASSERT_TRUE(RecordWritten((run + directory).c_str(), 1));
        ASSERT_TRUE(CreateDirectoryA((run + directory).c_str(), NULL)) << directory;
    }
    // Read-only, hidden and system files, as an archive may leave them, and
    // a file whose path has 259 characters.
    const struct {
        std::string name;
        DWORD attributes;
    } files[] = {{"F.TXT", FILE_ATTRIBUTE_NORMAL},
                 {"A\\B\\R.TXT", FILE_ATTRIBUTE_READONLY},
                 {"A\\HS.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY},
                 {"A\\~ZV_CMPX.~~~", FILE_ATTRIBUTE_NORMAL},
                 {"A\\" + std::string(MAX_PATH - 1 - run.size() - 2, 'L'), FILE_ATTRIBUTE_NORMAL}};
    for (const auto& file : files) {
        ASSERT_TRUE(RecordWritten((run + file.name).c_str(), 0));
        MakeFile(run + file.name, file.attributes);
    }
    // What someone else put there, which the run did not make.
    std::string planted = run + "A\\PLANTED.TXT";
    MakeFile(planted, FILE_ATTRIBUTE_READONLY);
    std::string beside = base + "BESIDE.TXT";
    MakeFile(beside);

    CleanUpFailedRunIn(run);
    for (const auto& file : files)
        EXPECT_FALSE(Exists(run + file.name)) << file.name;
    EXPECT_FALSE(Exists(run + "EMPTY"));
    EXPECT_FALSE(Exists(run + "A\\B"));
    EXPECT_TRUE(Exists(planted));
    EXPECT_TRUE(GetFileAttributesA(planted.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(Exists(beside));

    // Once: a second clean-up (the end of the session during the failure
    // message) finds the run ended and does nothing.
    SetFileAttributesA(planted.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileA(planted.c_str()));
    CleanUpRun();
    EXPECT_TRUE(Exists(run + "A"));
    RemoveBase(base);
}

} // namespace
