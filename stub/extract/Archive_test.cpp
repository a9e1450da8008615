// ExpandArchive on real files: what it writes below the current directory,
// the WM_EXTRACT_PROGRESS messages it sends to g_hProgressDlg (a
// message-only window here, so no display is needed), and the queue drain.
#include <gtest/gtest.h>

#include <windows.h>
#include <direct.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "stub/extract/Archive.h"
#include "stub/extract/Paths.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Progress.h"

namespace {

typedef std::vector<unsigned char> Bytes;

void Put16(Bytes& out, unsigned value)
{
    out.push_back((unsigned char)value);
    out.push_back((unsigned char)(value >> 8));
}

void Put32(Bytes& out, unsigned long value)
{
    Put16(out, (unsigned)(value & 0xFFFF));
    Put16(out, (unsigned)(value >> 16));
}

struct Entry {
    std::string name;
    Bytes data;
    unsigned attributes;
};

// A ZIP of stored entries, 2001-02-03 04:05:06.
Bytes StoredZip(const std::vector<Entry>& entries)
{
    const unsigned dosTime = (4 << 11) | (5 << 5) | 3, dosDate = (21 << 9) | (2 << 5) | 3;
    Bytes out, directory;
    for (const Entry& entry : entries) {
        unsigned long crc = crc32(0, entry.data.data(), (uInt)entry.data.size());
        unsigned long offset = (unsigned long)out.size();
        Put32(out, 0x04034B50);
        Put16(out, 10), Put16(out, 0), Put16(out, 0), Put16(out, dosTime), Put16(out, dosDate);
        Put32(out, crc), Put32(out, entry.data.size()), Put32(out, entry.data.size());
        Put16(out, (unsigned)entry.name.size()), Put16(out, 0);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());

        Put32(directory, 0x02014B50);
        Put16(directory, 20), Put16(directory, 10), Put16(directory, 0), Put16(directory, 0);
        Put16(directory, dosTime), Put16(directory, dosDate);
        Put32(directory, crc), Put32(directory, entry.data.size()), Put32(directory, entry.data.size());
        Put16(directory, (unsigned)entry.name.size()), Put16(directory, 0), Put16(directory, 0);
        Put16(directory, 0), Put16(directory, 0), Put32(directory, entry.attributes), Put32(directory, offset);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    unsigned long directoryOffset = (unsigned long)out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    Put32(out, 0x06054B50);
    Put16(out, 0), Put16(out, 0), Put16(out, (unsigned)entries.size()), Put16(out, (unsigned)entries.size());
    Put32(out, directory.size()), Put32(out, directoryOffset), Put16(out, 0);
    return out;
}

// The progress messages the window got, wParam and lParam.
std::vector<std::pair<WPARAM, LPARAM>> g_progress;
int g_postedSeen;
const UINT POSTED_MESSAGE = WM_APP + 7;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_EXTRACT_PROGRESS) {
        g_progress.push_back(std::make_pair(wParam, lParam));
        return 0;
    }
    if (message == POSTED_MESSAGE) {
        g_postedSeen++;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class Expand : public ::testing::Test {
protected:
    std::string directory; // the current directory while expanding, with a backslash
    char savedDirectory[MAX_PATH];
    HWND window = NULL;

    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        char unique[64];
        wsprintfA(unique, "artest%lu-%lu\\", GetCurrentProcessId(), GetTickCount());
        directory = std::string(temp) + unique;
        ASSERT_TRUE(CreateDirectoryA(directory.c_str(), NULL));
        _getcwd(savedDirectory, MAX_PATH);
        ASSERT_EQ(0, _chdir(directory.c_str()));

        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.hInstance = GetModuleHandleA(NULL);
        windowClass.lpszClassName = "ArchiveTestSink";
        RegisterClassA(&windowClass);
        window = CreateWindowExA(0, "ArchiveTestSink", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                 GetModuleHandleA(NULL), NULL);
        ASSERT_TRUE(window);
        g_hProgressDlg = window;
        g_progress.clear();
        g_postedSeen = 0;
    }

    void TearDown() override
    {
        g_hProgressDlg = NULL;
        DestroyWindow(window);
        _chdir(savedDirectory);
        std::string command = "cmd /c rd /s /q \"" + directory + "\" >nul 2>nul";
        system(command.c_str());
    }

    // Writes the archive beside the output and expands it by its full path.
    int ExpandBytes(const Bytes& archive)
    {
        std::string path = directory + "~ZV_CMPX.~~~";
        FILE* file = fopen(path.c_str(), "wb");
        fwrite(archive.data(), 1, archive.size(), file);
        fclose(file);
        char filePath[WIDE_PATH_SIZE] = "";
        int result = ExpandArchive(path.c_str(), "", filePath);
        remove(path.c_str());
        return result;
    }

    std::string Read(const std::string& name)
    {
        FILE* file = fopen((directory + name).c_str(), "rb");
        if (!file)
            return "<missing>";
        std::string text;
        int c;
        while ((c = fgetc(file)) != EOF)
            text += (char)c;
        fclose(file);
        return text;
    }
};

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST_F(Expand, OneEntryReportsUpTo100AndDrainsTheQueue)
{
    std::string data(20000, 'x');
    PostMessageA(window, POSTED_MESSAGE, 0, 0);
    EXPECT_EQ(1, ExpandBytes(StoredZip({{"SUB/A.TXT", Text(data), 0x21}})));
    EXPECT_EQ(data, Read("SUB\\A.TXT"));
    EXPECT_EQ(1, g_postedSeen);

    ASSERT_GE(g_progress.size(), 2u);
    for (size_t i = 1; i < g_progress.size(); i++)
        EXPECT_LE(g_progress[i - 1].second, g_progress[i].second);
    EXPECT_EQ(100, g_progress.back().second);
    EXPECT_EQ(100u, g_progress.back().first);

    DWORD attributes = GetFileAttributesA((directory + "SUB\\A.TXT").c_str());
    EXPECT_EQ((DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), attributes);
    SetFileAttributesA((directory + "SUB\\A.TXT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Expand, EmptyJobReportsMinusOneInBothHalves)
{
    EXPECT_EQ(1, ExpandBytes(StoredZip({{"E.TXT", Bytes(), 0x20}})));
    EXPECT_EQ("", Read("E.TXT"));
    ASSERT_EQ(1u, g_progress.size());
    // -1 as the progress window reads its WPARAM, (int)wParam: all bits
    // set in 32-bit and 64-bit Windows alike.
    EXPECT_EQ(-1, (int)g_progress[0].first);
    EXPECT_EQ(-1, g_progress[0].second);
}

TEST_F(Expand, TwoEntriesReportOneJob)
{
    EXPECT_EQ(2, ExpandBytes(StoredZip({{"A.TXT", Text(std::string(6000, 'a')), 0x20},
                                        {"B.TXT", Text(std::string(6000, 'b')), 0x20}})));
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(100, g_progress.back().second);
    // the first entry's last report is half the job
    bool half = false;
    for (auto& report : g_progress)
        half |= report.second == 50;
    EXPECT_TRUE(half);
}

TEST_F(Expand, NoProgressWindowNoMessages)
{
    g_hProgressDlg = NULL;
    EXPECT_EQ(1, ExpandBytes(StoredZip({{"A.TXT", Text("abc"), 0x20}})));
    EXPECT_EQ("abc", Read("A.TXT"));
    EXPECT_TRUE(g_progress.empty());
}

// Bytes that no stage boundary can hide: each position has its own value.
Bytes Numbered(size_t size, unsigned seed)
{
    Bytes data(size);
    unsigned value = seed;
    for (size_t i = 0; i < size; i++) {
        value = value * 1103515245u + 12345u;
        data[i] = (unsigned char)(value >> 16);
    }
    return data;
}

TEST_F(Expand, EntriesAcrossTheFileStagesArriveWhole)
{
    // Larger than the 64 KB in which the archive is read and the files are
    // written, around their boundaries, and one entry after a long one, so
    // that its local header lies in a later stage.
    std::vector<Entry> entries = {{"A.BIN", Numbered(65535, 1), 0x20}, {"B.BIN", Numbered(65536, 2), 0x20},
                                  {"C.BIN", Numbered(65537, 3), 0x20}, {"D.BIN", Numbered(200001, 4), 0x20},
                                  {"E.BIN", Numbered(1, 5), 0x20}};
    PostMessageA(window, POSTED_MESSAGE, 0, 0);
    EXPECT_EQ(5, ExpandBytes(StoredZip(entries)));
    for (const Entry& entry : entries)
        EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), Read(entry.name)) << entry.name;
    EXPECT_EQ(1, g_postedSeen);
    // Still a report for every 4096 bytes of the archive that an entry's data
    // takes, not one per stage.
    size_t dataBytes = 0;
    for (const Entry& entry : entries)
        dataBytes += entry.data.size();
    EXPECT_GE(g_progress.size(), dataBytes / 4096);
    for (size_t i = 1; i < g_progress.size(); i++)
        EXPECT_LE(g_progress[i - 1].second, g_progress[i].second);
    EXPECT_EQ(100, g_progress.back().second);
}

TEST_F(Expand, NewFilesGetTheAttributesThatOverwrittenOnesGet)
{
    // A new file is made with fewer calls than an existing one is
    // overwritten; what Windows then reports of it must not differ.
    const unsigned kept[] = {0x00, 0x20, 0x21, 0x22, 0x24, 0x27, 0x01};
    for (unsigned attributes : kept) {
        std::string path = directory + "F.TXT";
        DWORD asNew, asOverwritten;
        EXPECT_EQ(1, ExpandBytes(StoredZip({{"F.TXT", Text("new"), attributes}})));
        asNew = GetFileAttributesA(path.c_str());
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        FILE* existing = fopen(path.c_str(), "wb");
        fputs("an older and longer file", existing);
        fclose(existing);
        EXPECT_EQ(1, ExpandBytes(StoredZip({{"F.TXT", Text("new"), attributes}})));
        asOverwritten = GetFileAttributesA(path.c_str());
        EXPECT_EQ("new", Read("F.TXT"));
        EXPECT_EQ(asOverwritten, asNew) << attributes;
        if (attributes == 0x20) {
            EXPECT_EQ((DWORD)FILE_ATTRIBUTE_ARCHIVE, asNew);
        }
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
    }
}

TEST_F(Expand, MissingArchive)
{
    char filePath[WIDE_PATH_SIZE] = "";
    EXPECT_GT(0, ExpandArchive((directory + "none.zip").c_str(), "", filePath));
}

} // namespace
