// Messages in silent mode, read back from the log: the string table's texts
// with their placeholders filled, one line each, within their bound.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <string>

#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"

namespace {

// Leaves other bytes than zero on the stack where the message's buffer will
// lie, so that a text left without its terminator shows as more text.
__attribute__((noinline)) void DirtyTheStack()
{
    volatile char junk[4096];
    for (size_t i = 0; i < sizeof junk; i++)
        junk[i] = 'z';
}

class SilentMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        log_ = std::string(temp) + "sfx-messages-" + std::to_string(GetCurrentProcessId()) + ".log";
        DeleteFileA(log_.c_str());
        g_hInstance = GetModuleHandleA(NULL);
        g_bSilent = 1;
        lstrcpynA(g_szLogPath, log_.c_str(), sizeof g_szLogPath);
    }
    void TearDown() override
    {
        g_bSilent = 0;
        DeleteFileA(log_.c_str());
    }
    std::string Log()
    {
        std::string text;
        FILE* file = fopen(log_.c_str(), "rb");
        if (!file)
            return text;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        fclose(file);
        return text;
    }
    std::string log_;
};

TEST_F(SilentMessages, FillTheirPlaceholdersOneLineEachInOrder)
{
    // The longest path there is and the widest number: the texts fit whole.
    const std::string path = "C:\\" + std::string(MAX_PATH - 4, 'p');
    EXPECT_EQ(IDOK, ReportMessage(NULL, IDS_CREATE_FAILED, MB_OK, path.c_str(), (int)0x80000000));
    EXPECT_EQ(IDOK, ReportMessage(NULL, IDS_EXTRACT_FAILED, MB_OK, -8));
    EXPECT_EQ(IDOK, ReportMessage(NULL, IDS_CONFIRM_INSTALL, MB_YESNO, "Demo")) << "no question is asked";
    EXPECT_EQ(IDOK, ReportMessage(NULL, IDS_DECOMPRESS_FAILED, MB_OK, path.c_str()));
    EXPECT_EQ(IDOK, ReportMessage(NULL, IDS_CORRUPT, MB_OK));
    EXPECT_EQ(Log(), "Could not create destination file " + path + ".  Error number: -2147483648\r\n"
                     "Extract failed: return from extract=-8\r\n"
                     "This will install Demo. Do you wish to continue?\r\n"
                     "The decompression of " + path + " failed. There may not be enough free disk space "
                     "available in the TEMP directory.\r\n"
                     "This file is not the correct size or is corrupt, and is unusable.\r\n");
    EXPECT_STREQ("Zolvane Self-extracting EXE", g_szMsgCaption) << "loaded, and kept out of the log";
}

TEST_F(SilentMessages, AnArgumentLongerThanAPathIsCutNeverOverrun)
{
    const std::string name(1000, 'x');
    DirtyTheStack();
    ReportMessage(NULL, IDS_MKDIR_FAILED, MB_OK, name.c_str());
    const std::string text = "Could not create the directory " + name;
    EXPECT_EQ(Log(), text.substr(0, FORMATTED_MESSAGE_SIZE - 1) + "\r\n");
}

} // namespace
