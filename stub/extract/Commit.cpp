// The moves of a run without a setup program into the selected directory.
// Each file goes by a rename from the run's own folder, which lies in the
// selected directory, so on the same volume. A file of the same name is
// first given a second name in the run's folder (a hard link: no name in
// the selected directory is ever renamed or deleted, since under Wine that
// would act on what a link there leads to), then replaced by the rename.
// After the last move the second names go; after a failure every file
// moves back and every replaced one gets its own name again. A named lock
// keeps the moves of two runs from interleaving, so that one run's putting
// back never undoes another's result.
#include "stub/extract/Commit.h"

#include <windows.h>

#include "format/PackageFormat.h"
#include "stub/extract/Paths.h"
#include "stub/extract/Remove.h"
#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Messages.h"

static const char COMMIT_LOCK_NAME[] = "~ZV_COMMIT";
// The second name of a replaced file: in the run's folder, numbered by the
// file's place in the record.
static const char ASIDE_FORMAT[] = "%s" RUN_FOLDER_PREFIX "%05X";

// What the moves did for one file, for the putting back.
enum {
    STAGE_MOVED = 1,    // the run's file stands at its place
    STAGE_ASIDE = 2,    // what stood there has its second name
    STAGE_READ_ONLY = 4 // and had its read-only bit cleared for the rename
};

// One recorded path of the run's folder: itself, its place below the
// selected directory, and the second name of what stands there.
struct Move {
    WCHAR Source[MAX_PATH];
    WCHAR Target[MAX_PATH];
    WCHAR Aside[MAX_PATH];
};

// The run's folder and the selected directory, with their lengths (units,
// no terminator), and the name of a file of the run's own in the folder.
static WCHAR s_runFolder[MAX_PATH];
static int s_runLength;
static WCHAR s_selected[MAX_PATH];
static int s_selectedLength;
static WCHAR s_spare[MAX_PATH];

// Copies a wide text with its terminator to to.
static void CopyWide(WCHAR* to, const WCHAR* from)
{
    while ((*to++ = *from++) != 0) {
    }
}

// FALSE for the run's folder itself: every other path of the record lies
// below it (the moves walk only what was recorded before them), and the
// folder, recorded without its closing backslash, is the one no longer
// than the folder's path.
static BOOL PlaceOf(const char* path, int index, Move* move)
{
    if (ToWidePath(path, move->Source) - 1 <= s_runLength)
        return FALSE;
    // The selected directory is the run's folder less its own name: the
    // place is shorter than the path.
    CopyWide(move->Target, s_selected);
    CopyWide(move->Target + s_selectedLength, move->Source + s_runLength);
    char aside[MAX_PATH];
    wsprintfA(aside, ASIDE_FORMAT, WorkDir, (unsigned)index);
    ToWidePath(aside, move->Aside);
    return TRUE;
}

// Every recorded folder below the run's folder, parents first: made at its
// place and recorded, so that a failure takes it away again once it is
// empty (after success the record forgets it); or there already, where it
// takes the files as long as it is a folder and no link (Wine shows a Unix
// link to a folder as one).
static BOOL PlaceFolders(Move* move)
{
    int end = WrittenEnd(1);
    for (int at = 0; at < end;) {
        if (!PlaceOf(WrittenPath(1, &at), 0, move))
            continue;
        char target[WIDE_PATH_SIZE];
        RunPathOf(move->Target, 0, target);
        if (!RecordWritten(target, 1))
            return FALSE;
        if (CreateDirectoryW(move->Target, NULL))
            continue;
        ForgetLastWritten();
        DWORD attributes = GetFileAttributesW(move->Target);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY)
            return FALSE;
    }
    return TRUE;
}

// Every recorded file that is still there (a temporary archive is not, nor
// a file moved already under an earlier entry of the same name), in the
// order they were made. FALSE at the first that cannot be placed, move
// naming it.
static BOOL PlaceFiles(BYTE* stages, Move* move)
{
    int end = WrittenEnd(0);
    for (int at = 0, index = 0; at < end; index++) {
        if (!PlaceOf(WrittenPath(0, &at), index, move))
            continue;
        BYTE* stage = &stages[index];
        // Where nothing stands, a rename that replaces nothing is the whole
        // move (each call on a name that is not there looks through its
        // folder under Wine, so none is made before it). A file that is not
        // there itself is passed over.
        if (MoveFileExW(move->Source, move->Target, 0)) {
            *stage |= STAGE_MOVED;
            continue;
        }
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            continue;
        // What stands there must give way to a rename: a folder never does,
        // nor a file that another program holds without letting it be
        // deleted, whose second name could not be taken away either.
        DWORD attributes = GetFileAttributesW(move->Target);
        HANDLE probe = CreateFileW(move->Target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                   OPEN_EXISTING, 0, NULL);
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
        else if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return FALSE;
        // A file system without hard links (FAT) has no links either: there
        // the file itself is renamed aside.
        if (CreateHardLinkW(move->Aside, move->Target, NULL) ||
            (GetLastError() == ERROR_INVALID_FUNCTION && MoveFileExW(move->Target, move->Aside, 0)))
            *stage |= STAGE_ASIDE;
        else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            return FALSE;
        if (!MoveFileExW(move->Source, move->Target, MOVEFILE_REPLACE_EXISTING)) {
            // Windows refuses to replace a read-only file (Wine does not).
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
                !SetFileAttributesW(move->Target, attributes & ~FILE_ATTRIBUTE_READONLY))
                return FALSE;
            *stage |= STAGE_READ_ONLY;
            if (!MoveFileExW(move->Source, move->Target, MOVEFILE_REPLACE_EXISTING))
                return FALSE;
        }
        *stage |= STAGE_MOVED;
    }
    return TRUE;
}

// Takes a second name away, and nothing of the file it names. A read-only
// file's name is taken over by a new empty file of the run's, which then
// goes: Wine refuses to delete a read-only file, and clearing its bit would
// change it under the names it has elsewhere. Windows refuses to rename onto
// a read-only file; there the bit is cleared.
static void DisposeAside(const WCHAR* aside)
{
    if (DeleteFileW(aside))
        return;
    HANDLE file = CreateFileW(s_spare, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!MoveFileExW(s_spare, aside, MOVEFILE_REPLACE_EXISTING)) {
        SetFileAttributesW(aside, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(s_spare);
    }
    DeleteFileW(aside);
}

// After the moves: the second names go; after a failure, each file moves
// back and what it replaced gets its own name again (what a symbolic link
// there led to, as a hard link: the link itself was replaced).
static void SettleFiles(const BYTE* stages, BOOL kept, Move* move)
{
    int end = WrittenEnd(0);
    for (int at = 0, index = 0; at < end; index++) {
        BYTE stage = stages[index];
        if (!PlaceOf(WrittenPath(0, &at), index, move) || !stage)
            continue;
        if (!kept) {
            if (stage & STAGE_MOVED)
                MoveFileExW(move->Target, move->Source, 0);
            if ((stage & STAGE_ASIDE) && MoveFileExW(move->Aside, move->Target, 0))
                stage &= ~STAGE_ASIDE;
            if (stage & STAGE_READ_ONLY)
                SetFileAttributesW(move->Target, GetFileAttributesW(move->Target) | FILE_ATTRIBUTE_READONLY);
        }
        if (stage & STAGE_ASIDE)
            DisposeAside(move->Aside);
    }
}

ExtractOutcome CommitRunFiles(void)
{
    s_runLength = ToWidePath(WorkDir, s_runFolder) - 1;
    s_selectedLength = ToWidePath(g_szSelectedWorkDir, s_selected) - 1;
    CopyWide(s_spare, s_runFolder);
    CopyWide(s_spare + s_runLength, L"" TEMP_ARCHIVE_NAME);
    int count = 0;
    for (int at = 0; WrittenPath(0, &at);)
        count++;
    // On the process heap for the rest of the run, as the record is.
    BYTE* stages = (BYTE*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)count + 1);
    static Move move;
    move.Target[0] = 0;

    int folders = WrittenEnd(1);
    HANDLE lock = CreateMutexA(NULL, FALSE, COMMIT_LOCK_NAME);
    if (lock)
        WaitForSingleObject(lock, INFINITE);
    ExtractOutcome outcome = EXTRACT_CREATE_ARCHIVE_FAILED;
    if (!PlaceFolders(&move))
        outcome = EXTRACT_MKDIR_FAILED;
    else if (stages && PlaceFiles(stages, &move))
        outcome = EXTRACT_OK;
    DWORD error = GetLastError();
    WCHAR failed[MAX_PATH];
    CopyWide(failed, move.Target);
    if (stages)
        SettleFiles(stages, outcome == EXTRACT_OK, &move);
    if (lock) {
        ReleaseMutex(lock);
        CloseHandle(lock);
    }

    if (outcome == EXTRACT_OK) {
        // The run's folder, emptied by the moves, goes; the folders made in
        // the selected directory are the result, an empty one too, and the
        // files recorded in the run's folder are all gone from it.
        ForgetWrittenFrom(0, 0);
        ForgetWrittenFrom(1, folders);
        RemoveExtractedFiles();
        return outcome;
    }
    char shown[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, failed, -1, shown, sizeof shown, NULL, NULL);
    if (outcome == EXTRACT_MKDIR_FAILED)
        ReportMessage(g_hProgressDlg, IDS_MKDIR_FAILED, MB_OK, shown);
    else
        ReportMessage(g_hProgressDlg, IDS_CREATE_FAILED, MB_OK, shown, (int)error);
    return outcome;
}
