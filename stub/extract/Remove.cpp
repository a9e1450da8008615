// What the run wrote, and its removal. The record lives on the process
// heap: the path of each file the run created or overwrote, and of each
// folder it created, in the order they were made. A path that the ANSI
// code page cannot hold is kept as a WIDE_PATH_MARK path (Paths.h), and
// removed through the wide calls; one that it can hold, in its ANSI form,
// however it was made, so that a folder is found by either.
#include <windows.h>
#include <direct.h>
#include <stdio.h>

#include "stub/extract/Paths.h"
#include "stub/extract/Remove.h"
#include "stub/startup/Globals.h"

enum { RECORD_FIRST_SIZE = 16 * 1024 };

// Paths back to back, each with its terminator; the files and the folders
// apart, so that a segment's look for its folders passes over no file.
struct WrittenList {
    char* Paths;
    int Used;
    int Size;
};

static WrittenList s_files;
static WrittenList s_directories;
static WrittenList* s_lastList;
static int s_lastEntry;
int g_bRunEnded;
void (*g_pfnCloseRunFiles)(void);

static WrittenList* ListOf(int isDirectory)
{
    return isDirectory ? &s_directories : &s_files;
}

int RecordWritten(const char* path, int isDirectory)
{
    // A record that fails leaves nothing for ForgetLastWritten to take.
    s_lastList = NULL;
    char ansi[MAX_PATH];
    if (WidePath(path, ansi) && ansi[0])
        path = ansi;
    WrittenList* list = ListOf(isDirectory);
    int length = lstrlenA(path) + 1;
    if (list->Used + length > list->Size) {
        int size = list->Size ? list->Size : RECORD_FIRST_SIZE;
        while (size < list->Used + length)
            size *= 2;
        HANDLE heap = GetProcessHeap();
        char* grown = (char*)(list->Paths ? HeapReAlloc(heap, 0, list->Paths, (SIZE_T)size)
                                          : HeapAlloc(heap, 0, (SIZE_T)size));
        if (!grown)
            return 0;
        list->Paths = grown;
        list->Size = size;
    }
    s_lastList = list;
    s_lastEntry = list->Used;
    lstrcpyA(list->Paths + list->Used, path);
    list->Used += length;
    return 1;
}

void ForgetLastWritten(void)
{
    if (s_lastList)
        s_lastList->Used = s_lastEntry;
    s_lastList = NULL;
}

// The path before end (the offset just past a terminator), or -1.
static int PreviousPath(const WrittenList* list, int end)
{
    if (end <= 0)
        return -1;
    int start = end - 1;
    while (start > 0 && list->Paths[start - 1] != '\0')
        start--;
    return start;
}

int IsWritten(const char* path, int isDirectory)
{
    const WrittenList* list = ListOf(isDirectory);
    char ansi[MAX_PATH];
    if (WidePath(path, ansi) && ansi[0])
        path = ansi;
    // Backwards: what a segment finds made is nearly always recent.
    for (int at = PreviousPath(list, list->Used); at >= 0; at = PreviousPath(list, at)) {
        if (lstrcmpiA(list->Paths + at, path) == 0)
            return 1;
    }
    return 0;
}

void RemoveFallbackDir(void)
{
    if (g_bFallbackWorkDir)
        _rmdir(g_szFallbackDir);
}

void DeleteAnyFile(const char* path)
{
    DWORD attributes = GetRunFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetRunFileAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteRunFile(path);
}

void RemoveExtractedFiles(void)
{
    // Every file first (one recorded twice, overwritten by a later segment,
    // goes at its first turn), then the folders, each made after the one it
    // stands in, so the deepest goes first. The record stays: a second
    // removal (after a setup program that still ran at the end of the
    // Windows session) takes what was in use at the first.
    for (int at = PreviousPath(&s_files, s_files.Used); at >= 0; at = PreviousPath(&s_files, at))
        DeleteAnyFile(s_files.Paths + at);
    for (int at = PreviousPath(&s_directories, s_directories.Used); at >= 0;
         at = PreviousPath(&s_directories, at))
        RemoveRunDirectory(s_directories.Paths + at);
    RemoveFallbackDir();
}

void CleanUpRun(void)
{
    if (g_bRunEnded)
        return;
    g_bRunEnded = 1;
    // Whatever the run still holds open is closed first: an open file can
    // be neither deleted nor left out of its folder's removal.
    if (g_pfnCloseRunFiles)
        g_pfnCloseRunFiles();
    RemoveExtractedFiles();
}

const char* WrittenPath(int isDirectory, int* at)
{
    const WrittenList* list = ListOf(isDirectory);
    if (*at >= list->Used)
        return NULL;
    const char* path = list->Paths + *at;
    while (list->Paths[(*at)++] != '\0') {
    }
    return path;
}

int WrittenEnd(int isDirectory)
{
    return ListOf(isDirectory)->Used;
}

void ForgetWrittenFrom(int isDirectory, int at)
{
    ListOf(isDirectory)->Used = at;
    s_lastList = NULL;
}
