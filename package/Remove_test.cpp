// RemoveDirectoryChain on real directories: emptied levels of a segment's
// subdirectory go, anything that still holds something stays, and the base
// directory is never removed, whatever the parts that would name it.
// CleanUpRun before the setup program: the run's own folder goes whole, and
// nothing beside it.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "package/Remove.h"
#include "shell/Globals.h"

namespace {

struct ChainCase {
    const char* name;
    std::vector<const char*> directories; // created below the base, in order
    std::vector<const char*> files;       // created below the base
    const char* subPath;
    std::vector<const char*> gone;        // below the base
    std::vector<const char*> kept;        // below the base; "" is the base itself
};

class RemoveDirectoryChainTest : public ::testing::TestWithParam<ChainCase> {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        static int counter;
        base_ = std::string(temp) + "rdc" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(counter++) + "\\";
        ASSERT_TRUE(CreateDirectoryA(base_.c_str(), NULL));
    }
    void TearDown() override
    {
        // Best effort, deepest first.
        const ChainCase& c = GetParam();
        for (const char* file : c.files)
            DeleteFileA((base_ + file).c_str());
        for (auto it = c.directories.rbegin(); it != c.directories.rend(); ++it)
            RemoveDirectoryA((base_ + *it).c_str());
        RemoveDirectoryA(base_.c_str());
    }
    bool Exists(const char* below) const
    {
        return GetFileAttributesA((base_ + below).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string base_;
};

TEST_P(RemoveDirectoryChainTest, RemovesOnlyEmptiedLevels)
{
    const ChainCase& c = GetParam();
    for (const char* directory : c.directories)
        ASSERT_TRUE(CreateDirectoryA((base_ + directory).c_str(), NULL)) << directory;
    for (const char* file : c.files) {
        HANDLE h = CreateFileA((base_ + file).c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
        CloseHandle(h);
    }

    EXPECT_EQ(RemoveDirectoryChain(base_.c_str(), c.subPath), 1);

    for (const char* below : c.gone)
        EXPECT_FALSE(Exists(below)) << below;
    for (const char* below : c.kept)
        EXPECT_TRUE(Exists(below)) << (*below ? below : "the base");
}

const ChainCase kChainCases[] = {
    {"Empty", {"A"}, {}, "", {}, {"", "A"}},
    {"OneLevel", {"A"}, {}, "A\\", {"A"}, {""}},
    {"WithoutTrailingBackslash", {"A", "A\\B"}, {}, "A\\B", {"A\\B", "A"}, {""}},
    {"EveryEmptiedLevel", {"A", "A\\B", "A\\B\\C", "A\\B\\C\\D"}, {}, "A\\B\\C\\D\\", {"A"}, {""}},
    {"SharedParentStays", {"A", "A\\B", "A\\C"}, {}, "A\\B\\", {"A\\B"}, {"A", "A\\C"}},
    {"ParentWithAFileStays", {"A", "A\\B"}, {"A\\kept.txt"}, "A\\B\\", {"A\\B"}, {"A", "A\\kept.txt"}},
    {"LevelWithAFileStays", {"A", "A\\B"}, {"A\\B\\new.txt"}, "A\\B\\", {}, {"A", "A\\B", "A\\B\\new.txt"}},
    {"BackslashAlone", {}, {}, "\\", {}, {""}},
    {"DotIsTheBase", {}, {}, ".\\", {}, {""}},
    {"DotInside", {"A", "A\\B"}, {}, "A\\.\\B\\", {"A\\B", "A"}, {""}},
    {"DotDotNeverLeavesTheBase", {}, {}, "..\\", {}, {""}},
    // Windows trims these parts to nothing or to ".": each names the base
    {"BlankIsTheBase", {}, {}, " \\", {}, {""}},
    {"DotAndBlankIsTheBase", {}, {}, ". \\", {}, {""}},
    {"BlankAndDotIsTheBase", {}, {}, " .\\", {}, {""}},
    {"BlankBelowALevelIsThatLevel", {"A"}, {}, "A\\ \\", {"A"}, {""}},
};
INSTANTIATE_TEST_SUITE_P(Cases, RemoveDirectoryChainTest, ::testing::ValuesIn(kChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// As a run that failed before its setup program started leaves the state.
void CleanUpFailedRunIn(const std::string& runFolder)
{
    lstrcpynA(WorkDir, runFolder.c_str(), sizeof WorkDir);
    g_bRunFolder = 1;
    g_bWalkBegan = 1;
    g_bSetupRan = 0;
    g_bFallbackWorkDir = 0;
    CleanUpRun(GetModuleHandleA(NULL));
}

TEST(CleanUpRun, DeletesTheRunFolderWholeAndNothingBesideIt)
{
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    std::string base = std::string(temp) + "cur" + std::to_string(GetCurrentProcessId()) + "\\";
    std::string run = base + "~ZV00001\\";
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), NULL));
    for (const char* directory : {"", "A\\", "A\\B\\", "EMPTY\\"})
        ASSERT_TRUE(CreateDirectoryA((run + directory).c_str(), NULL)) << directory;
    // Read-only, hidden and system files, as an archive may leave them.
    const struct {
        const char* name;
        DWORD attributes;
    } files[] = {{"F.TXT", FILE_ATTRIBUTE_NORMAL},
                 {"A\\B\\R.TXT", FILE_ATTRIBUTE_READONLY},
                 {"A\\HS.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY},
                 {"A\\~ZV_CMPX.~~~", FILE_ATTRIBUTE_NORMAL}};
    for (const auto& file : files) {
        std::string path = run + file.name;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << file.name;
        CloseHandle(h);
        ASSERT_TRUE(SetFileAttributesA(path.c_str(), file.attributes)) << file.name;
    }
    std::string beside = base + "BESIDE.TXT";
    HANDLE h = CreateFileA(beside.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    CleanUpFailedRunIn(run);

    EXPECT_FALSE(Exists(run));
    EXPECT_TRUE(Exists(beside));
    DeleteFileA(beside.c_str());
    RemoveDirectoryA(base.c_str());
}

// A folder that tests/test_run_folder.py makes, with links that Wine
// shows for Unix symbolic links to a folder outside it: the links are not
// followed. Skipped when the variable is not set.
TEST(CleanUpRun, FolderGivenFromOutside)
{
    const char* given = getenv("SFX_TEST_RUN_FOLDER");
    if (!given)
        GTEST_SKIP() << "SFX_TEST_RUN_FOLDER is not set";
    CleanUpFailedRunIn(given);
}

} // namespace
