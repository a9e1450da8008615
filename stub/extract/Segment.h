// One segment of the appended data, as the driver and the removal both walk
// it: the header read field by field from the package file, and the paths
// derived from the segment's name.
#pragma once
#include <stdio.h>
#include <windows.h>

#include "format/PackageFormat.h"
#include "stub/extract/Outcome.h"
#include "stub/startup/BufferSizes.h"

// Opens the stub's own file, with writers shut out, at the first segment
// header: EXTRACT_OK with *package open, EXTRACT_OPEN_PACKAGE_FAILED, or
// EXTRACT_CORRUPT (the file closed again) when its length cannot be had,
// when DataOffset lies outside it (negative, or past its end), or when it
// is shorter than leastLength (the driver's PackageSize; the removal asks
// for nothing beyond DataOffset). A streamBuffer of STREAM_BUFFER_SIZE
// bytes, when given, becomes the stream's buffer; NULL keeps the C
// library's own.
ExtractOutcome OpenSegments(HINSTANCE hInstance, const PackageDescriptor* descriptor, long leastLength,
                            char* streamBuffer, FILE** package);

// The byte length of the source root, which every segment's directory part
// loses. The descriptor's texts are terminated within their fields.
int SourceRootLength(const PackageDescriptor* descriptor);

// Reads NameLength and the name at the file's position, descrambles the name
// and terminates it. EXTRACT_OK, EXTRACT_READ_HEADER_FAILED (short read) or
// EXTRACT_BAD_HEADER (NameLength outside 1 to 260: format/PackageFormat.h).
ExtractOutcome ReadSegmentName(FILE* package, char name[NAME_BUFFER_SIZE]);

// Reads DosDateTime and ArchiveSize. EXTRACT_OK, EXTRACT_READ_HEADER_FAILED,
// or EXTRACT_BAD_HEADER for an ArchiveSize of 0 or less.
ExtractOutcome ReadSegmentSizes(FILE* package, DWORD* dosDateTime, int* archiveSize);

// Splits the name at its last backslash and drops sourceRootLength bytes of
// the directory part. Refused (EXTRACT_BAD_HEADER) when the shared name rule
// refuses it (format/NameRule.h: a directory part shorter than the source
// root, or a subdirectory and file part that are absolute, climb, name a
// device or hold a control character) as the characters of the running code
// page that the file calls read them as, or when a part would not fit:
// nothing a package says may land outside the working directory.
// subDirectory and filePart hold MAX_PATH bytes each.
ExtractOutcome DeriveSegmentPaths(const char* name, int sourceRootLength, char* subDirectory, char* filePart);

// The code page that the segments' names are read in when it is not the
// running one: the one that the package records in the comment of its first
// archive (format/RecordedCodePage.h), read here, before the walk, from the
// first segment's header and the end of its archive; the package file is
// then back at DataOffset. 0 (the names are read in the running ANSI code
// page, through the ANSI calls) for a package without the record, or with
// one of the running code page or of a code page that Windows does not know.
UINT ReadNamesCodePage(FILE* package, long dataOffset);

// DeriveSegmentPaths for a name in another code page than the running one:
// the subdirectory and the file part read in codePage, split into folders
// at its characters (its lead bytes as Windows knows them, which for the
// code pages that sfxpack builds in are the name rule's,
// CodePageLeadByteTest), and passed by the name rule as those characters;
// then, below WorkDir, the target directory (*subdirectoryAt: where the
// subdirectory begins in it), the temporary archive and the extracted file
// as run paths (WIDE_PATH_SIZE bytes each: ANSI where the running code page
// holds the whole, else WIDE_PATH_MARK; stub/extract/Paths.h).
// EXTRACT_BAD_HEADER for a name that the rule refuses, that codePage cannot
// read, or whose paths would not fit MAX_PATH characters.
ExtractOutcome DeriveSegmentRunPaths(const char* name, int sourceRootLength, UINT codePage, char* targetDir,
                                     int* subdirectoryAt, char* archivePath, char* extractedPath);
