// Removal of what the package extracted. Nothing is remembered from the
// extraction: the segments are walked again straight from the stub's own
// file, and every path is derived again as the driver derived it. The
// removal runs after the setup program, after a failed extraction and at
// the end of the Windows session (nested in any message dispatch), so it
// opens and closes its own handle on the file each time. A run's own
// folder, until its setup program has started, holds nothing but what this
// run wrote: a failure deletes it whole instead.
#include <windows.h>
#include <direct.h>
#include <stdio.h>
#include <string.h>

#include "format/NameRule.h"
#include "format/PackageFormat.h"
#include "package/Descriptor.h"
#include "package/Paths.h"
#include "package/Remove.h"
#include "package/Segment.h"
#include "shell/Globals.h"

// Removes the directory base + relative (less a trailing backslash) when it
// lies below base; a directory that is not empty simply stays. Windows
// reads a part of blanks, or of dots and blanks, as the directory it stands
// in or its parent, so the text is no proof: "base\ " is base itself. The
// parts are read as Windows reads them, and a level that would be base or
// any directory above it is never removed, whatever name led to it.
static void RemoveLevel(const char* base, const char* relative)
{
    if (NameDepth(relative, lstrlenA(relative), IsLeadByte) < 1)
        return;
    char directory[MAX_PATH];
    if (!JoinPath3(directory, base, relative, ""))
        return;
    StripTrailingBackslash(directory);
    _rmdir(directory);
}

int RemoveDirectoryChain(const char* base, const char* subPath)
{
    if (subPath[0] == '\0')
        return 1;

    char current[MAX_PATH];
    char parent[MAX_PATH];
    char last[MAX_PATH];
    lstrcpynA(current, subPath, sizeof current);
    StripTrailingBackslash(current);

    // Climb from the deepest level to the top one, removing every level
    // that has become empty; base itself is never removed. Each round makes
    // current shorter (the parent part is shorter, or only its trailing
    // backslash goes), so the walk ends.
    while (current[0] != '\0') {
        SplitPathAtLast(current, parent, last, '\\');
        // "." and ".." name a directory that is not this level's own; the
        // climb reaches the levels it means in their turn.
        if (lstrcmpA(last, ".") != 0 && lstrcmpA(last, "..") != 0)
            RemoveLevel(base, current);
        StripTrailingBackslash(parent);
        lstrcpynA(current, parent, sizeof current);
    }
    return 1;
}

// Walks the segments from the stream's position; the first failure ends it.
static ExtractOutcome RemoveSegments(FILE* package, int segmentCount, int sourceRootLength)
{
    for (int i = 0; i < segmentCount; ++i) {
        char name[NAME_BUFFER_SIZE];
        char subDirectory[MAX_PATH];
        char filePart[MAX_PATH];
        char extracted[MAX_PATH];

        ExtractOutcome outcome = ReadSegmentName(package, name);
        if (outcome != EXTRACT_OK)
            return outcome;
        // A name the driver refuses was never extracted, and nothing after it.
        outcome = DeriveSegmentPaths(name, sourceRootLength, subDirectory, filePart);
        if (outcome != EXTRACT_OK)
            return outcome;

        // A file that is missing or cannot be deleted is passed over.
        if (JoinPath3(extracted, WorkDir, subDirectory, filePart))
            remove(extracted);
        RemoveDirectoryChain(WorkDir, subDirectory);

        DWORD dosDateTime;
        int archiveSize;
        outcome = ReadSegmentSizes(package, &dosDateTime, &archiveSize);
        if (outcome != EXTRACT_OK)
            return outcome;
        fseek(package, archiveSize, SEEK_CUR);
    }
    return EXTRACT_OK;
}

// The fallback directory goes only when this run created it; it must not be
// the current directory, and it stays when anything is left in it.
static void RemoveFallbackDir(void)
{
    if (!g_bFallbackWorkDir || g_szSelectedWorkDir[0] == '\0')
        return;
    char directory[WORK_DIR_BUFFER_SIZE];
    _chdir("c:\\");
    lstrcpyA(directory, g_szSelectedWorkDir);
    StripTrailingBackslash(directory);
    _rmdir(directory);
}

ExtractOutcome RemoveExtractedFiles(HINSTANCE hInstance)
{
    PackageDescriptor descriptor;
    ExtractOutcome outcome = LoadPackageDescriptor(hInstance, &descriptor);
    if (outcome != EXTRACT_OK)
        return outcome;

    // Readable alongside the driver's own open handle on the same file.
    // PackageSize is the driver's to test; the removal only walks.
    FILE* package;
    outcome = OpenSegments(hInstance, &descriptor, 0, NULL, &package);
    if (outcome != EXTRACT_OK)
        return outcome;

    outcome = RemoveSegments(package, descriptor.SegmentCount, SourceRootLength(&descriptor));
    fclose(package);
    if (outcome != EXTRACT_OK)
        return outcome;

    // The run's own folder goes once it is empty; what the setup program
    // left in it stays, and the folder with it.
    if (g_bRunFolder) {
        char directory[WORK_DIR_BUFFER_SIZE];
        lstrcpyA(directory, WorkDir);
        StripTrailingBackslash(directory);
        _rmdir(directory);
    }
    RemoveFallbackDir();
    return EXTRACT_OK;
}

// Deletes everything below the directory in path (a MAX_PATH buffer, the
// path ending in a backslash), then the directory itself. The buffer's tail
// is used for the names below as the walk goes, and given back as it came.
// A link to a directory is removed as a link and never entered, so that
// nothing outside the tree is touched; a name that would not fit the
// buffer cannot be named, and stays with the directories above it.
static void DeleteTree(char* path)
{
    int length = lstrlenA(path);
    if (length + 1 < MAX_PATH) {
        path[length] = '*';
        path[length + 1] = '\0';
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(path, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const char* name = found.cFileName;
                DWORD attributes = found.dwFileAttributes;
                if (lstrcmpA(name, ".") == 0 || lstrcmpA(name, "..") == 0 ||
                    length + lstrlenA(name) + 1 >= MAX_PATH)
                    continue;
                lstrcpyA(path + length, name);
                if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                    FILE_ATTRIBUTE_DIRECTORY) {
                    lstrcatA(path, "\\");
                    DeleteTree(path);
                    continue;
                }
                if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                    _rmdir(path);
                    continue;
                }
                // The archive keeps an entry's read-only bit; remove() would
                // refuse such a file.
                if (attributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
                remove(path);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
    }
    path[length - 1] = '\0';
    _rmdir(path);
    path[length - 1] = '\\';
    path[length] = '\0';
}

void CleanUpRun(HINSTANCE hInstance)
{
    // Before the setup program has started, the run's own folder holds only
    // what this run wrote: all of it goes, whatever its names.
    if (g_bRunFolder && !g_bSetupRan) {
        char path[MAX_PATH];
        lstrcpyA(path, WorkDir);
        DeleteTree(path);
        RemoveFallbackDir();
        return;
    }
    // Files unpacked among others' (into the selected directory itself), or
    // after the setup program has had the folder: the package's own names.
    if (g_bWalkBegan) {
        RemoveExtractedFiles(hInstance);
        return;
    }
    // Nothing was unpacked yet.
    RemoveFallbackDir();
}
