// The extraction driver: descriptor, confirmation, password, then each
// segment copied out of the stub's own file into a temporary archive in its
// target directory, expanded there and stamped with the segment's time; then
// the hand-off to the setup program.
#include "stub/extract/Extract.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>

#include "format/PackageFormat.h"
#include "stub/handoff/Launch.h"
#include "stub/handoff/Password.h"
#include "stub/extract/Archive.h"
#include "stub/extract/Commit.h"
#include "stub/extract/Descriptor.h"
#include "stub/extract/Paths.h"
#include "stub/extract/Remove.h"
#include "stub/extract/Segment.h"
#include "stub/extract/WorkDir.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"
#include "stub/startup/Progress.h"

char g_szFailedFile[MAX_PATH];

// One block of archive bytes at a time, and the buffers of the two streams
// it goes between. Static, so that they stay off the stack.
static char s_block[COPY_BLOCK_SIZE];
static char s_packageBuffer[STREAM_BUFFER_SIZE];
static char s_archiveBuffer[STREAM_BUFFER_SIZE];
// The temporary archive while it is written, so that the end of the Windows
// session can close it (CloseRunFiles).
static FILE* s_archive;

// Creation, last-access and last-write time from the segment's DosDateTime
// (date in the low half, time in the high half), read as local time. A file
// that cannot be opened is skipped; conversion and setting are not checked.
// path: ANSI, or a WIDE_PATH_MARK path (Paths.h).
static void StampExtractedFile(const char* path, DWORD dosDateTime)
{
    HANDLE file = CreateRunFile(path, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILETIME localTime, universalTime;
    DosDateTimeToFileTime(LOWORD(dosDateTime), HIWORD(dosDateTime), &localTime);
    LocalFileTimeToFileTime(&localTime, &universalTime);
    SetFileTime(file, &universalTime, &universalTime, &universalTime);
    CloseHandle(file);
}

// A run path as a message shows it, in the ANSI code page of the message
// text (MAX_PATH bytes): a WIDE_PATH_MARK path with the best-fit characters
// that Windows gives for display, and '?' where there is none. Only the
// message takes that spelling; no file is ever named by it.
static void ToMessagePath(const char* path, char* out)
{
    char ansi[WIDE_PATH_SIZE];
    const WCHAR* wide = WidePath(path, NULL);
    if (wide && WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, sizeof ansi, NULL, NULL))
        path = ansi;
    lstrcpynA(out, path, MAX_PATH);
}

// Creates the temporary archive, a new file, and opens it for writing with
// other writers shut out. Nothing that is there already is taken, a link
// among them: in the run's own folder a file of that name is not the run's
// (each segment's is deleted before the next), and the run fails on it with
// IDS_CREATE_FAILED.
static ExtractOutcome CreateTemporaryArchive(const char* archivePath)
{
    int handle = -1, error = ENOMEM;
    if (RecordWritten(archivePath, 0)) {
        const WCHAR* wide = WidePath(archivePath, NULL);
        handle = wide ? _wsopen(wide, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYWR, _S_IWRITE)
                      : _sopen(archivePath, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYWR, _S_IWRITE);
        error = errno;
        if (handle == -1)
            ForgetLastWritten();
    }
    char shown[MAX_PATH];
    ToMessagePath(archivePath, shown);
    if (handle == -1) {
        ReportMessage(g_hProgressDlg, IDS_CREATE_FAILED, MB_OK, shown, error);
        return EXTRACT_CREATE_ARCHIVE_FAILED;
    }
    s_archive = _fdopen(handle, "wb");
    if (!s_archive) {
        _close(handle);
        ReportMessage(g_hProgressDlg, IDS_OPEN_FAILED, MB_OK, shown);
        return EXTRACT_CREATE_ARCHIVE_FAILED;
    }
    setvbuf(s_archive, s_archiveBuffer, _IOFBF, STREAM_BUFFER_SIZE);
    return EXTRACT_OK;
}

// Closes the temporary archive, when one is open.
static int CloseTemporaryArchive(void)
{
    FILE* archive = s_archive;
    s_archive = NULL;
    return archive ? fclose(archive) : 0;
}

// Closes whatever the run holds open for writing (the temporary archive,
// the archive expansion's files), for the clean-up in the middle of a run;
// the run's own steps then find them closed and write nothing more.
static void CloseRunFiles(void)
{
    CloseTemporaryArchive();
    CloseArchiveFiles();
}

// The segment's paths, from its name: the target directory, the temporary
// archive and the file, each a run path (Paths.h), and its directories made.
// A name in the running code page goes as its bytes, through the ANSI calls;
// one in another code page (namesCodePage, ReadNamesCodePage) as its
// characters, through the wide calls where the running code page cannot hold
// them. Refused before anything is made for the segment: a name that would
// land outside the working directory, or whose paths would not fit.
static ExtractOutcome MakeSegmentPaths(const char* name, int sourceRootLength, UINT namesCodePage, char* targetDir,
                                       char* archivePath, char* extractedPath)
{
    if (namesCodePage) {
        int subdirectoryAt;
        ExtractOutcome outcome = DeriveSegmentRunPaths(name, sourceRootLength, namesCodePage, targetDir,
                                                       &subdirectoryAt, archivePath, extractedPath);
        if (outcome != EXTRACT_OK)
            return outcome;
        char folder[WIDE_PATH_SIZE], shown[MAX_PATH];
        lstrcpyA(folder, targetDir);
        if (CreateRunDirectories(folder, subdirectoryAt))
            return EXTRACT_OK;
        ToMessagePath(folder, shown);
        ReportMessage(GetMessageOwner(), IDS_MKDIR_FAILED, MB_OK, shown);
        return EXTRACT_MKDIR_FAILED;
    }
    char subDirectory[MAX_PATH], filePart[MAX_PATH];
    ExtractOutcome outcome = DeriveSegmentPaths(name, sourceRootLength, subDirectory, filePart);
    if (outcome != EXTRACT_OK)
        return outcome;
    if (!JoinPath3(targetDir, MAX_PATH, WorkDir, subDirectory, "") ||
        !JoinPath3(archivePath, MAX_PATH, WorkDir, subDirectory, TEMP_ARCHIVE_NAME) ||
        !JoinPath3(extractedPath, MAX_PATH, WorkDir, subDirectory, filePart))
        return EXTRACT_BAD_HEADER;
    return CreateDirectoryChain(WorkDir, subDirectory) ? EXTRACT_OK : EXTRACT_MKDIR_FAILED;
}

// One segment, from the header at the package file's position to its
// stamped file. The package file stays open; the temporary archive is closed
// on every return.
static ExtractOutcome ExtractSegment(FILE* package, int sourceRootLength, UINT namesCodePage)
{
    char name[NAME_BUFFER_SIZE];
    ExtractOutcome outcome = ReadSegmentName(package, name);
    if (outcome != EXTRACT_OK)
        return outcome;

    // The file's path is the segment's, until the expansion gives the one
    // that the entry's UTF-8 name made.
    char targetDir[WIDE_PATH_SIZE], archivePath[WIDE_PATH_SIZE], extractedPath[WIDE_PATH_SIZE];
    outcome = MakeSegmentPaths(name, sourceRootLength, namesCodePage, targetDir, archivePath, extractedPath);
    if (outcome != EXTRACT_OK)
        return outcome;

    outcome = CreateTemporaryArchive(archivePath);
    if (outcome != EXTRACT_OK)
        return outcome;

    DWORD dosDateTime;
    int archiveSize;
    outcome = ReadSegmentSizes(package, &dosDateTime, &archiveSize);
    if (outcome != EXTRACT_OK) {
        CloseTemporaryArchive();
        return outcome;
    }

    int blockCount = CountCopyBlocks(archiveSize);
    int lastBlockSize = archiveSize % COPY_BLOCK_SIZE ? archiveSize % COPY_BLOCK_SIZE : COPY_BLOCK_SIZE;
    g_nSegStartPercent = g_nBlocksDone * 100 / g_nTotalBlocks;
    g_nSegEndPercent = (g_nBlocksDone + blockCount) * 100 / g_nTotalBlocks;

    for (int block = 0; block < blockCount; block++) {
        size_t size = block == blockCount - 1 ? (size_t)lastBlockSize : (size_t)COPY_BLOCK_SIZE;
        if (fread(s_block, size, 1, package) != 1) {
            CloseTemporaryArchive();
            return EXTRACT_READ_FAILED;
        }
        if (fwrite(s_block, size, 1, s_archive) != 1) {
            CloseTemporaryArchive();
            return EXTRACT_WRITE_FAILED;
        }
        g_nBlocksDone++;
        UpdateProgress(0);
        // The end of the Windows session has closed the archive and removed
        // what the run wrote: nothing more is written.
        if (g_bRunEnded)
            return EXTRACT_WRITE_FAILED;
    }
    // The last bytes reach the disk only here; a failure is a failed write,
    // not an archive that later seems damaged.
    if (CloseTemporaryArchive() != 0)
        return EXTRACT_WRITE_FAILED;

    // The current directory stays the caller's: the files are made below
    // the target directory by their full paths.
    int result = ExpandArchive(archivePath, targetDir, extractedPath);
    DeleteRunFile(archivePath);
    if (result != 1) {
        ToMessagePath(extractedPath, g_szFailedFile);
        return EXTRACT_DECOMPRESS_FAILED;
    }

    UpdateProgress(100);
    StampExtractedFile(extractedPath, dosDateTime);
    return EXTRACT_OK;
}

static void ShowProgressDialog(void)
{
    ShowWindow(g_hProgressDlg, SW_SHOWNORMAL);
    UpdateWindow(g_hProgressDlg);
}

ExtractOutcome ExtractPayload(HINSTANCE hInstance)
{
    PackageDescriptor descriptor;
    ExtractOutcome outcome = LoadPackageDescriptor(hInstance, &descriptor);
    if (outcome != EXTRACT_OK)
        return outcome;
    const char* setupCommand = (const char*)descriptor.SetupCommand;
    const char* productName = (const char*)descriptor.ProductName;

    // Only Yes goes on: Esc and the close button (IDCANCEL under Wine), and
    // a box that could not be shown at all, are no consent to install.
    if (productName[0] && !g_bSilent &&
        ReportMessage(GetMessageOwner(), IDS_CONFIRM_INSTALL, MB_YESNO, productName) != IDYES)
        return EXTRACT_CANCELLED;

    if (g_szExpectedPassword[0] && !CheckPassword())
        return EXTRACT_BAD_PASSWORD;

    if (!g_bSilent)
        ShowProgressDialog();

    // Held open, with writers shut out, until the driver returns: through
    // the whole run of the setup program.
    FILE* package;
    outcome = OpenSegments(hInstance, &descriptor, descriptor.PackageSize, s_packageBuffer, &package);
    if (outcome != EXTRACT_OK)
        return outcome;

    // Every run unpacks into a new folder of its own below the selected
    // directory: no other run, and no file that was there before, shares
    // its names, and a failure takes away what it wrote there and leaves the
    // rest of the selected directory as it was.
    if (!MakeRunFolder(g_szSelectedWorkDir, WorkDir)) {
        fclose(package);
        return EXTRACT_MKDIR_FAILED;
    }

    // The names' code page, from the end of the first archive: the walk
    // then starts at the first header.
    UINT namesCodePage = ReadNamesCodePage(package, descriptor.DataOffset);
    // From the first segment on the run holds files open for writing: a
    // clean-up in the middle of the run closes them first.
    g_pfnCloseRunFiles = CloseRunFiles;
    g_nBlocksDone = 0;
    int sourceRootLength = SourceRootLength(&descriptor);
    for (int i = 0; i < descriptor.SegmentCount; i++) {
        // The end of the Windows session, while a box or the password
        // dialog was up or between two segments, ends the run here.
        outcome = g_bRunEnded ? (ExtractOutcome)EXTRACT_WRITE_FAILED
                              : ExtractSegment(package, sourceRootLength, namesCodePage);
        if (outcome != EXTRACT_OK) {
            fclose(package);
            return outcome;
        }
    }

    if (!g_bSilent) {
        ShowProgressDialog();
        UpdateWindow(g_hProgressBar);
    }
    // Without a setup program the files are the result: once every one of
    // them is written and checked, they move into the selected directory.
    if (g_bRunEnded)
        outcome = EXTRACT_WRITE_FAILED;
    else if (setupCommand[0])
        RunSetupProgram(setupCommand);
    else
        outcome = CommitRunFiles();
    fclose(package);
    return outcome;
}
