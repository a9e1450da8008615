// The extraction driver: descriptor, confirmation, password, then each
// segment copied out of the stub's own file into a temporary archive in its
// target directory, expanded there and stamped with the segment's time; then
// the hand-off to the setup program.
#include "package/Extract.h"

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>

#include "format/PackageFormat.h"
#include "handoff/Launch.h"
#include "handoff/Password.h"
#include "package/Archive.h"
#include "package/Descriptor.h"
#include "package/Paths.h"
#include "package/Segment.h"
#include "package/WorkDir.h"
#include "resources/resource.h"
#include "shell/Globals.h"
#include "shell/Messages.h"
#include "shell/Progress.h"

char g_szFailedFile[MAX_PATH];
int g_bWalkBegan;
int g_bRunFolder;


// One block of archive bytes at a time, and the buffers of the two streams
// it goes between. Static, so that they stay off the stack.
static char s_block[COPY_BLOCK_SIZE];
static char s_packageBuffer[STREAM_BUFFER_SIZE];
static char s_archiveBuffer[STREAM_BUFFER_SIZE];

// Creation, last-access and last-write time from the segment's DosDateTime
// (date in the low half, time in the high half), read as local time. A file
// that cannot be opened is skipped; conversion and setting are not checked.
static void StampExtractedFile(const char* path, DWORD dosDateTime)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILETIME localTime, universalTime;
    DosDateTimeToFileTime(LOWORD(dosDateTime), HIWORD(dosDateTime), &localTime);
    LocalFileTimeToFileTime(&localTime, &universalTime);
    SetFileTime(file, &universalTime, &universalTime, &universalTime);
    CloseHandle(file);
}

// Creates the temporary archive, or cuts an existing one to nothing, and
// opens it for writing with other writers shut out; the creation shuts them
// out too, so a temporary archive that another run is still writing keeps
// its bytes, and this run fails with message 5 instead. A new file is made
// with one open and never cut (a cut file is written out to the disk at its
// close, and this one is deleted soon after); only a file that is there
// already is opened once more to be cut, with the same refusals and errors
// as a creation.
static ExtractOutcome CreateTemporaryArchive(const char* archivePath, FILE** archive)
{
    int handle = _sopen(archivePath, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYWR, _S_IWRITE);
    if (handle == -1 && errno == EEXIST)
        handle = _sopen(archivePath, _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _SH_DENYWR, _S_IWRITE);
    if (handle == -1) {
        ReportMessage(g_hProgressDlg, IDS_CREATE_FAILED, MB_OK, archivePath, errno);
        return EXTRACT_CREATE_ARCHIVE_FAILED;
    }
    *archive = _fdopen(handle, "wb");
    if (!*archive) {
        _close(handle);
        ReportMessage(g_hProgressDlg, IDS_OPEN_FAILED, MB_OK, archivePath);
        return EXTRACT_CREATE_ARCHIVE_FAILED;
    }
    setvbuf(*archive, s_archiveBuffer, _IOFBF, STREAM_BUFFER_SIZE);
    return EXTRACT_OK;
}

// Expands the temporary archive with its target directory current, and
// restores the current directory and drive whatever happened.
static int ExpandInTargetDirectory(const char* targetDir, const char* archivePath)
{
    // With no working directory the paths are relative to the current
    // directory, which is about to change: the archive is handed on by its
    // full path.
    char fullArchivePath[MAX_PATH];
    DWORD length = GetFullPathNameA(archivePath, MAX_PATH, fullArchivePath, NULL);
    if (length == 0 || length >= MAX_PATH)
        lstrcpyA(fullArchivePath, archivePath);

    char savedDir[MAX_PATH];
    if (!_getcwd(savedDir, MAX_PATH))
        savedDir[0] = '\0';
    int savedDrive = _getdrive();

    // The drive is changed only for a target that names one ("C:\..."); a
    // relative target that happens to begin with a capital letter must not
    // switch to that letter's drive.
    // A drive change to the drive that is current already changes nothing
    // and is left out: each one costs a directory look-up.
    if (targetDir[0] >= 'A' && targetDir[0] <= 'Z' && targetDir[1] == ':' && targetDir[0] - 64 != savedDrive)
        _chdrive(targetDir[0] - 64);
    _chdir(targetDir);

    int result = ExpandArchive(fullArchivePath);

    if (savedDir[0])
        _chdir(savedDir);
    if (_getdrive() != savedDrive)
        _chdrive(savedDrive);
    return result;
}

// One segment, from the header at the package file's position to its
// stamped file. The package file stays open; the temporary archive is closed
// on every return.
static ExtractOutcome ExtractSegment(FILE* package, int sourceRootLength)
{
    char name[NAME_BUFFER_SIZE];
    ExtractOutcome outcome = ReadSegmentName(package, name);
    if (outcome != EXTRACT_OK)
        return outcome;

    // Refused before anything is made for the segment: a name that would
    // land outside the working directory, or whose paths would not fit.
    char subDirectory[MAX_PATH], filePart[MAX_PATH];
    outcome = DeriveSegmentPaths(name, sourceRootLength, subDirectory, filePart);
    if (outcome != EXTRACT_OK)
        return outcome;
    char targetDir[MAX_PATH], archivePath[MAX_PATH], extractedPath[MAX_PATH];
    if (!JoinPath3(targetDir, WorkDir, subDirectory, "") ||
        !JoinPath3(archivePath, WorkDir, subDirectory, TEMP_ARCHIVE_NAME) ||
        !JoinPath3(extractedPath, WorkDir, subDirectory, filePart))
        return EXTRACT_BAD_HEADER;

    if (!CreateDirectoryChain(WorkDir, subDirectory))
        return EXTRACT_MKDIR_FAILED;

    FILE* archive = NULL;
    outcome = CreateTemporaryArchive(archivePath, &archive);
    if (outcome != EXTRACT_OK)
        return outcome;

    DWORD dosDateTime;
    int archiveSize;
    outcome = ReadSegmentSizes(package, &dosDateTime, &archiveSize);
    if (outcome != EXTRACT_OK) {
        fclose(archive);
        return outcome;
    }

    int blockCount = CountCopyBlocks(archiveSize);
    int lastBlockSize = archiveSize % COPY_BLOCK_SIZE ? archiveSize % COPY_BLOCK_SIZE : COPY_BLOCK_SIZE;
    g_nSegStartPercent = g_nBlocksDone * 100 / g_nTotalBlocks;
    g_nSegEndPercent = (g_nBlocksDone + blockCount) * 100 / g_nTotalBlocks;

    for (int block = 0; block < blockCount; block++) {
        size_t size = block == blockCount - 1 ? (size_t)lastBlockSize : (size_t)COPY_BLOCK_SIZE;
        if (fread(s_block, size, 1, package) != 1) {
            fclose(archive);
            return EXTRACT_READ_FAILED;
        }
        if (fwrite(s_block, size, 1, archive) != 1) {
            fclose(archive);
            return EXTRACT_WRITE_FAILED;
        }
        g_nBlocksDone++;
        UpdateProgress(0);
    }
    // The last bytes reach the disk only here; a failure is a failed write,
    // not an archive that later seems damaged.
    if (fclose(archive) != 0)
        return EXTRACT_WRITE_FAILED;

    int result = ExpandInTargetDirectory(targetDir, archivePath);
    remove(archivePath);
    if (result != 1) {
        lstrcpyA(g_szFailedFile, extractedPath);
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

    // A package with a setup program unpacks into a new folder of its own
    // below the selected directory: no other run, and no file that was
    // there before, shares its names, and a failure can take the whole
    // folder away. Without a setup program the files are the result, and
    // they go into the selected directory itself.
    if (setupCommand[0]) {
        if (!MakeRunFolder(g_szSelectedWorkDir, WorkDir)) {
            fclose(package);
            return EXTRACT_MKDIR_FAILED;
        }
        g_bRunFolder = 1;
    }
    g_bWalkBegan = 1;

    g_nBlocksDone = 0;
    int sourceRootLength = SourceRootLength(&descriptor);
    for (int i = 0; i < descriptor.SegmentCount; i++) {
        outcome = ExtractSegment(package, sourceRootLength);
        if (outcome != EXTRACT_OK) {
            fclose(package);
            return outcome;
        }
    }

    if (!g_bSilent) {
        ShowProgressDialog();
        UpdateWindow(g_hProgressBar);
    }
    if (setupCommand[0])
        RunSetupProgram(setupCommand);
    fclose(package);
    return EXTRACT_OK;
}
