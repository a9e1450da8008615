// One segment of the appended data, as the driver and the removal both walk
// it: the header read field by field from the package file, and the paths
// derived from the segment's name.
#pragma once
#include <stdio.h>
#include <windows.h>

#include "package/Outcome.h"
#include "shell/BufferSizes.h"

// Reads NameLength and the name at the file's position, descrambles the name
// and terminates it. EXTRACT_OK, EXTRACT_READ_HEADER_FAILED (short read) or
// EXTRACT_BAD_HEADER (NameLength outside 1 to 260).
ExtractOutcome ReadSegmentName(FILE* package, char name[NAME_BUFFER_SIZE]);

// Reads DosDateTime and ArchiveSize. EXTRACT_OK, EXTRACT_READ_HEADER_FAILED,
// or EXTRACT_BAD_HEADER for an ArchiveSize of 0 or less.
ExtractOutcome ReadSegmentSizes(FILE* package, DWORD* dosDateTime, int* archiveSize);

// Splits the name at its last backslash and drops sourceRootLength bytes of
// the directory part. The subdirectory is refused (EXTRACT_BAD_HEADER) when
// the directory part is shorter than the source root, or when what remains
// is absolute (a drive letter or a leading backslash) or has a '..' part:
// nothing a package says may land outside the working directory.
// subDirectory and filePart hold MAX_PATH bytes each.
ExtractOutcome DeriveSegmentPaths(const char* name, int sourceRootLength, char* subDirectory, char* filePart);

// out = a + b + c, for a buffer of MAX_PATH bytes. 0 (and out empty) when
// the joined path would not fit.
int JoinPath3(char* out, const char* a, const char* b, const char* c);
