// Expands one ZIP archive into a target directory, reporting progress to
// the progress dialog and draining the message queue between buffers; and
// the code page that a package records, read from its first archive.
#pragma once
#include <stdio.h>

// The number of entries extracted (0 or more), or a negative ZIP_ result.
// targetDir ends in a backslash, or is empty for the current directory: a
// folder of the run's own (or below it). Every file and folder made below
// it is new and recorded as the run's (stub/extract/Remove.h); a file or
// folder that is there already, and that this run did not make, fails the
// entry. Each entry is made under its one spelling, as the name rule passed
// it (ZipEntryNameUnits, format/ZipReader.h).
// filePath (3 * MAX_PATH bytes) holds the path of the file that the caller
// expects; where the archive's last entry went under its UTF-8 name, or
// under a name read in a recorded code page other than the running one, it
// gets the path that the entry was made at (ANSI, or a WIDE_PATH_MARK path:
// stub/extract/Paths.h) instead, whether or not the entry succeeded.
int ExpandArchive(const char* archivePath, const char* targetDir, char* filePath);

// Closes the archive and the file being written, when the expansion is
// under way (from the clean-up at the end of the Windows session, nested in
// its drain); the expansion then fails without writing more.
void CloseArchiveFiles(void);

// The code page that the archive of archiveSize bytes at the package file's
// position records in its comment (format/RecordedCodePage.h), or -1 for
// none, also for an archive that cannot be read. The file is left
// anywhere: the caller sets it where it wants it.
int ReadRecordedCodePage(FILE* package, int archiveSize);
