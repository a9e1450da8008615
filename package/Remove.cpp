// Removal of what the package extracted. Nothing is remembered from the
// extraction: the segments are walked again straight from the stub's own
// file, and every path is derived again as the driver derived it. The
// removal runs after the setup program, after a failed extraction and at
// the end of the Windows session (nested in any message dispatch), so it
// opens and closes its own handle on the file each time.
#include <windows.h>
#include <direct.h>
#include <stdio.h>
#include <string.h>

#include "format/PackageFormat.h"
#include "package/Descriptor.h"
#include "package/Paths.h"
#include "package/Remove.h"
#include "package/Segment.h"
#include "shell/Globals.h"

// Removes the directory base + relative (less a trailing backslash) unless
// it is the base itself; a directory that is not empty simply stays.
static void RemoveLevel(const char* base, const char* baseWithoutSlash, const char* relative)
{
    char directory[MAX_PATH];
    if (!JoinPath3(directory, base, relative, ""))
        return;
    StripTrailingBackslash(directory);
    if (lstrcmpiA(directory, baseWithoutSlash) != 0)
        _rmdir(directory);
}

int RemoveDirectoryChain(const char* base, const char* subPath)
{
    if (subPath[0] == '\0')
        return 1;

    char baseWithoutSlash[MAX_PATH];
    char current[MAX_PATH];
    char parent[MAX_PATH];
    char last[MAX_PATH];
    lstrcpynA(baseWithoutSlash, base, sizeof baseWithoutSlash);
    StripTrailingBackslash(baseWithoutSlash);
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
            RemoveLevel(base, baseWithoutSlash, current);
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

ExtractOutcome RemoveExtractedFiles(HINSTANCE hInstance)
{
    PackageDescriptor descriptor;
    ExtractOutcome outcome = LoadPackageDescriptor(hInstance, &descriptor);
    if (outcome != EXTRACT_OK)
        return outcome;

    // Readable alongside the driver's own open handle on the same file.
    // PackageSize is the driver's to test; the removal only walks.
    FILE* package;
    outcome = OpenSegments(hInstance, &descriptor, 0, &package);
    if (outcome != EXTRACT_OK)
        return outcome;

    outcome = RemoveSegments(package, descriptor.SegmentCount, SourceRootLength(&descriptor));
    fclose(package);
    if (outcome != EXTRACT_OK)
        return outcome;

    // The fallback directory goes only when this run created it; it must
    // not be the current directory, and it stays when anything is left in it.
    if (g_bFallbackWorkDir && WorkDir[0] != '\0') {
        char directory[WORK_DIR_BUFFER_SIZE];
        _chdir("c:\\");
        lstrcpynA(directory, WorkDir, sizeof directory);
        StripTrailingBackslash(directory);
        _rmdir(directory);
    }
    return EXTRACT_OK;
}
