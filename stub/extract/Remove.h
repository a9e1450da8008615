// What a run wrote, and its removal. The run keeps a record of every file it
// created or overwrote and every folder it created, in the order it made
// them; the removal takes exactly those and nothing else, so that a file or
// folder that was there before the run (a user's file in TEMP under a name
// the package uses too) is never touched.
#pragma once
#include <windows.h>

// Records a file (isDirectory 0) or a folder that the caller is about to
// make at path (full, or relative to the current directory when there is no
// working directory). 0 when the record cannot grow: the caller then makes
// nothing. When the caller then fails to make it, ForgetLastWritten takes
// the entry back, so that a file of someone else's that stood in the way is
// never taken for the run's.
int RecordWritten(const char* path, int isDirectory);
void ForgetLastWritten(void);

// 1 when this run made path (a file or a folder, as asked), letter case
// aside.
int IsWritten(const char* path, int isDirectory);

// The record in the order it was made: the path at offset *at of the files
// (isDirectory 0) or the folders, *at moved on to the next; NULL at the end.
// *at starts at 0. A path is good until the record grows.
const char* WrittenPath(int isDirectory, int* at);
// The offset at which the next path would be recorded.
int WrittenEnd(int isDirectory);
// Takes back every path recorded from offset at on (a WrittenEnd).
void ForgetWrittenFrom(int isDirectory, int at);

// Deletes a file of the run's own, read-only too (the archive keeps an
// entry's read-only bit, which DeleteFile refuses).
void DeleteAnyFile(const char* path);

// Deletes what the record names, the last made first: files (read-only ones
// too), then each folder once it is empty; a folder that holds anything else
// (what the setup program wrote) stays. Then the fallback directory, when
// this run created it and it is empty. The record stays as it is, so that a
// second call takes what was still in use at the first.
void RemoveExtractedFiles(void);

// Removes the fallback directory when this run created it (also when its
// drive then proved unusable and the run unpacked relative to the current
// directory) and it is empty; anything in it keeps it.
void RemoveFallbackDir(void);

// What a failed run, or one that the end of the Windows session stops,
// leaves of its own: nothing. What the record names goes, and nothing else:
// the run's own folder holds only what this run wrote (its permissions keep
// others out, and nothing found in it is adopted), and anything that got in
// all the same (a link planted by a process of the user's) stays, with the
// folder: a link is never followed, and nothing it leads to is touched.
// Runs once: a second call (the session's end during the failure message)
// does nothing.
void CleanUpRun(void);
