// The free-space rule fed with figures, the directory chain on real
// directories, and the choice of the working directory from TEMP and the
// fallback.
#include <gtest/gtest.h>

#include <windows.h>
#include <direct.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "stub/extract/WorkDir.h"
#include "stub/startup/Globals.h"

namespace {

struct SpaceCase {
    DWORD needed, sectorsPerCluster, bytesPerSector, freeClusters;
    int enough;
};

class Space : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(Space, Rule)
{
    const SpaceCase& c = GetParam();
    EXPECT_EQ(c.enough, HasEnoughSpace(c.needed, c.sectorsPerCluster, c.bytesPerSector, c.freeClusters))
        << c.needed << " bytes, " << c.freeClusters << " clusters of " << c.sectorsPerCluster;
}

INSTANTIATE_TEST_SUITE_P(Figures, Space, ::testing::Values(
    // 1,000,000 bytes in 512-byte sectors need 1954 sectors
    SpaceCase{1000000, 1, 512, 1954, 0},
    SpaceCase{1000000, 1, 512, 1955, 1},
    SpaceCase{1000000, 8, 512, 244, 0},  // 1952 free sectors
    SpaceCase{1000000, 8, 512, 245, 1},  // 1960
    // an exact multiple of the sector size still counts one sector more
    SpaceCase{1024, 1, 512, 3, 0},
    SpaceCase{1024, 1, 512, 4, 1},
    SpaceCase{0, 1, 512, 1, 0},
    SpaceCase{0, 1, 512, 2, 1},
    SpaceCase{1000, 1, 0, 100000, 0}, // no sector size: no room can be shown
    SpaceCase{1000, 0, 512, 100000, 0},
    // more than 2^32 free sectors must not wrap to a small count
    SpaceCase{1000000, 0x10000, 512, 0x10000, 1},
    SpaceCase{0xFFFFFFFF, 1, 1, 0xFFFFFFFF, 0}));

// A fresh directory below the test's TEMP, removed again afterwards.
class Directory : public ::testing::Test {
protected:
    std::string base; // ends in a backslash
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        char unique[64];
        wsprintfA(unique, "wdtest%lu-%lu\\", GetCurrentProcessId(), GetTickCount());
        base = std::string(temp) + unique;
        ASSERT_TRUE(CreateDirectoryA(base.c_str(), NULL));
        log = base + "log.txt";
        g_bSilent = 1;
        lstrcpyA(g_szLogPath, log.c_str());
        g_hInstance = GetModuleHandleA(NULL);
    }
    void TearDown() override
    {
        std::string command = "cmd /c rd /s /q \"" + base + "\" >nul 2>nul";
        system(command.c_str());
    }
    bool IsDirectory(const std::string& relative)
    {
        DWORD attributes = GetFileAttributesA((base + relative).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    bool Exists(const std::string& relative)
    {
        return GetFileAttributesA((base + relative).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string Log()
    {
        FILE* file = fopen(log.c_str(), "rb");
        if (!file)
            return "";
        char buffer[1024];
        size_t got = fread(buffer, 1, sizeof buffer, file);
        fclose(file);
        return std::string(buffer, got);
    }
    std::string log;
};

TEST_F(Directory, ChainCreatesEachLevelThatABackslashCloses)
{
    struct Case {
        const char* relative;
        const char* made[3];
        const char* notMade;
    };
    const Case cases[] = {
        {"", {}, nullptr},
        {"A\\B\\", {"A", "A\\B"}, nullptr},
        {"C\\D", {"C"}, "C\\D"},
        {"\\E\\", {}, "E"}, // an occurrence at offset 0 reads as none
        {"A\\B\\F\\", {"A", "A\\B", "A\\B\\F"}, nullptr}, // levels this run made go on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(1, CreateDirectoryChain(base.c_str(), c.relative)) << c.relative;
        for (const char* made : c.made) {
            if (made) {
                EXPECT_TRUE(IsDirectory(made)) << made;
            }
        }
        if (c.notMade) {
            EXPECT_FALSE(Exists(c.notMade)) << c.notMade;
        }
    }
    EXPECT_EQ("", Log());
}

TEST_F(Directory, ChainFailureShowsMessage9WithTheLevel)
{
    // Anything in the way that the run did not make, a folder too, is not
    // the run's: the level fails, and nothing is made below it.
    FILE* file = fopen((base + "F").c_str(), "wb");
    ASSERT_TRUE(file);
    fclose(file);
    ASSERT_TRUE(CreateDirectoryA((base + "D").c_str(), NULL));
    EXPECT_EQ(0, CreateDirectoryChain(base.c_str(), "F\\G\\"));
    EXPECT_EQ(0, CreateDirectoryChain(base.c_str(), "D\\G\\"));
    EXPECT_FALSE(Exists("D\\G"));
    EXPECT_EQ("Could not create the directory " + base + "F.\r\n" + "Could not create the directory " + base +
                  "D.\r\n",
              Log());
}

TEST_F(Directory, ChainTooLongFailsNamingAsMuchAsFitsAPath)
{
    std::string relative(300, 'x');
    relative += "\\";
    EXPECT_EQ(0, CreateDirectoryChain(base.c_str(), relative.c_str()));
    // The level is cut to MAX_PATH less its terminator; the message shows
    // all of that.
    EXPECT_EQ("Could not create the directory " + (base + relative).substr(0, MAX_PATH - 1) + ".\r\n", Log());
}

TEST_F(Directory, RunFolderIsNewShortAndUpperCase)
{
    // Two runs below one base get two folders, each new and empty.
    char first[WORK_DIR_BUFFER_SIZE], second[WORK_DIR_BUFFER_SIZE];
    ASSERT_EQ(1, MakeRunFolder(base.c_str(), first));
    ASSERT_EQ(1, MakeRunFolder(base.c_str(), second));
    EXPECT_STRNE(first, second);
    for (const char* folder : {first, second}) {
        std::string path = folder;
        ASSERT_EQ(0u, path.find(base)) << path;
        std::string name = path.substr(base.size());
        ASSERT_FALSE(name.empty());
        EXPECT_EQ('\\', name.back()) << name;
        name.pop_back();
        EXPECT_LE(name.size(), 8u) << name;
        EXPECT_EQ(std::string::npos, name.find('\\')) << name;
        std::string upper = name;
        CharUpperA(&upper[0]);
        EXPECT_EQ(upper, name);
        EXPECT_TRUE(IsDirectory(name));
    }
    EXPECT_EQ("", Log());
}

TEST_F(Directory, RunFolderThatCannotBeMadeShowsMessage9)
{
    // A missing base: IDS_MKDIR_FAILED names the folder that was tried.
    char workDir[WORK_DIR_BUFFER_SIZE] = "unchanged";
    std::string missing = base + "missing\\";
    EXPECT_EQ(0, MakeRunFolder(missing.c_str(), workDir));
    EXPECT_STREQ("unchanged", workDir);
    std::string log = Log();
    EXPECT_EQ(0u, log.find("Could not create the directory " + missing + "~")) << log;
    EXPECT_EQ(missing.size() + 8 + sizeof "Could not create the directory .\r\n" - 1, log.size()) << log;
}

TEST_F(Directory, RunFolderFitsTheWorkingDirectoryOrIsNotMade)
{
    // The folder, eight characters and a backslash, must fit the 127 of
    // the working directory: a base of 118 leaves room, one of 119 none,
    // and then nothing is made there.
    const struct {
        size_t length;
        int made;
    } cases[] = {{118, 1}, {119, 0}};
    for (const auto& c : cases) {
        std::string deep = base + std::string(c.length - base.size() - 1, 'd') + "\\";
        ASSERT_TRUE(CreateDirectoryA(deep.c_str(), NULL));
        char workDir[WORK_DIR_BUFFER_SIZE] = "unchanged";
        EXPECT_EQ(c.made, MakeRunFolder(deep.c_str(), workDir)) << c.length;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((deep + "*").c_str(), &found);
        ASSERT_NE(INVALID_HANDLE_VALUE, search);
        int entries = 0;
        do
            entries += found.cFileName[0] != '.';
        while (FindNextFileA(search, &found));
        FindClose(search);
        EXPECT_EQ(c.made, entries) << c.length;
        if (c.made)
            EXPECT_EQ(WORK_DIR_BUFFER_SIZE - 1, lstrlenA(workDir));
        else
            EXPECT_STREQ("unchanged", workDir);
    }
}

// SelectWorkDir reads TEMP through the runtime (getenv), so the cases set it
// with _putenv.
class Select : public Directory {
protected:
    void SetTemp(const std::string& value) { _putenv(("TEMP=" + value).c_str()); }
    std::string Fallback()
    {
        char windows[MAX_PATH];
        GetWindowsDirectoryA(windows, MAX_PATH);
        std::string path = windows;
        if (path.back() != '\\')
            path += "\\";
        path += "~TEMPEX.DIR";
        CharUpperA(&path[0]);
        return path;
    }
};

TEST_F(Select, FromTemp)
{
    std::string lower = base;
    CharLowerA(&lower[0]);
    std::string upper = base;
    CharUpperA(&upper[0]);
    const std::string values[] = {lower, lower.substr(0, lower.size() - 1)};
    for (const std::string& value : values) {
        SetTemp(value);
        char workDir[WORK_DIR_BUFFER_SIZE] = "";
        g_bFallbackWorkDir = 1;
        ASSERT_TRUE(SelectWorkDir(workDir)) << value;
        EXPECT_EQ(upper, workDir) << value;
        EXPECT_EQ(0, g_bFallbackWorkDir);
    }
}

TEST_F(Select, FallbackCreatedOrFound)
{
    std::string fallback = Fallback();
    RemoveDirectoryA(fallback.c_str());
    std::string tooLong = "C:\\" + std::string(124, 'T'); // 127 bytes, no room for the backslash
    const std::string values[] = {"", tooLong, "Q:"};
    for (int unset = 1; unset >= 0; unset--) {
        for (const std::string& value : values) {
            if (unset)
                _putenv("TEMP=");
            else
                SetTemp(value);
            RemoveDirectoryA(fallback.c_str());
            char workDir[WORK_DIR_BUFFER_SIZE] = "";
            ASSERT_TRUE(SelectWorkDir(workDir)) << value;
            EXPECT_EQ(fallback + "\\", workDir) << value;
            EXPECT_EQ(1, g_bFallbackWorkDir) << value;
            // found, not created: used but not marked
            ASSERT_TRUE(SelectWorkDir(workDir));
            EXPECT_EQ(fallback + "\\", workDir);
            EXPECT_EQ(0, g_bFallbackWorkDir);
            if (unset)
                break;
        }
    }
    RemoveDirectoryA(fallback.c_str());
}

} // namespace
