// The working directory (TEMP, else ~TEMPEX.DIR under the Windows directory),
// the folder of its own that every run makes below it, and the creation of
// each segment's directories.
#pragma once
#include <windows.h>

// Fills workDir (128 bytes, emptied by the caller); TRUE when a directory
// with enough space was found.
BOOL SelectWorkDir(char* workDir);

// The space rule: (neededSize / bytesPerSector + 1) sectors must be fewer
// than freeClusters * sectorsPerCluster. The free sectors are counted in 64
// bits, so that a disk with more than 2^32 of them is not taken for a full
// one; a sector size of 0 gives no room.
int HasEnoughSpace(DWORD neededSize, DWORD sectorsPerCluster, DWORD bytesPerSector, DWORD freeClusters);

// Makes a new folder of this run's own directly below baseDir (a
// directory ending in a backslash, or empty for the current directory) and
// puts its path, with a backslash, into workDir (128 bytes). A name that
// exists is never taken: the next one is tried, a bounded number of times.
// 1 on success; 0 after IDS_MKDIR_FAILED has been shown, also when the folder's
// path would not fit workDir.
int MakeRunFolder(const char* baseDir, char* workDir);

// Creates every level of relativePath (empty, or ending in a backslash)
// below baseDir, the run's own folder: a level that is there already must
// be one that this run made. 1 on success; 0 after IDS_MKDIR_FAILED has
// been shown.
int CreateDirectoryChain(const char* baseDir, const char* relativePath);

// Makes every directory of a run path (ANSI, or WIDE_PATH_MARK:
// stub/extract/Paths.h) that a backslash after offset from closes, in
// order, and records each as the run's; an empty part, or ".", names the
// level before it once more. A level that is there already is taken only
// when this run made it: anything else there (a folder, a file or a link
// that the run did not make) fails it. 1 on success, with path as it came;
// 0 with path cut at the level that failed, which it then names.
int CreateRunDirectories(char* path, int from);
