// The Win32 side of the archive expansion: the temporary archive as the
// reader's source, and a target that makes the entry's file below the
// target directory, records it as the run's, writes it, stamps it and
// reports progress to the progress dialog. Parsing and inflating are the shared reader's
// (format/ZipReader.h).
#include "stub/extract/Archive.h"

#include <string.h>

#include "format/ZipReader.h"
#include "format/ZipRecords.h"
#include "stub/extract/Paths.h"
#include "stub/extract/Remove.h"
#include "stub/extract/WorkDir.h"
#include "stub/startup/Globals.h"
#include "stub/startup/Progress.h"
#include "stub/startup/Window.h"

// The DOS attribute bits an extracted file keeps: read-only, hidden, system
// and archive, which SetFileAttributes takes as they are. Directory and
// volume-label bits are dropped.
enum { KEPT_ATTRIBUTES = ZIP_ATTRIBUTE_READONLY | ZIP_ATTRIBUTE_HIDDEN | ZIP_ATTRIBUTE_SYSTEM | ZIP_ATTRIBUTE_ARCHIVE };

// ---- the source: the temporary archive, read through a Win32 handle -----

// The reader takes the archive 4096 bytes at a time, with a progress report
// and a drain for each; the file itself is read in stages of this size, so
// that a segment costs few calls on the file system. The same for the
// extracted files' writes.
enum { STAGE_SIZE = 64 * 1024 };

// Static: one archive, and one extracted file, at a time.
static unsigned char s_readStage[STAGE_SIZE];
static unsigned char s_writeStage[STAGE_SIZE];

struct FileSource {
    const char* Path;
    HANDLE File;
    DWORD StageStart; // archive offset of s_readStage[0]
    int StageLength;
    int StagePosition;
};

// The reader opens the archive for the directory and again for the
// extraction; the handle stays open between the two (ExpandArchive closes
// it), so the second open only goes back to the start.
static int SourceSeek(void* context, uint32_t offset);

static int SourceOpen(void* context)
{
    FileSource* source = (FileSource*)context;
    if (source->File != INVALID_HANDLE_VALUE)
        return SourceSeek(context, 0);
    const WCHAR* wide = WidePath(source->Path, NULL);
    source->File = wide ? CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL)
                        : CreateFileA(source->Path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    source->StageStart = 0;
    source->StageLength = 0;
    source->StagePosition = 0;
    return source->File == INVALID_HANDLE_VALUE ? -1 : 0;
}

static void SourceClose(FileSource* source)
{
    if (source->File != INVALID_HANDLE_VALUE)
        CloseHandle(source->File);
    source->File = INVALID_HANDLE_VALUE;
}

static int64_t SourceSize(void* context)
{
    FileSource* source = (FileSource*)context;
    DWORD high = 0;
    DWORD low = GetFileSize(source->File, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return -1;
    return ((int64_t)high << 32) | low;
}

// Within the stage only the cursor moves.
static int SourceSeek(void* context, uint32_t offset)
{
    FileSource* source = (FileSource*)context;
    if (offset >= source->StageStart && offset - source->StageStart <= (DWORD)source->StageLength) {
        source->StagePosition = (int)(offset - source->StageStart);
        return 0;
    }
    LONG high = 0;
    DWORD result = SetFilePointer(source->File, (LONG)offset, &high, FILE_BEGIN);
    source->StageStart = offset;
    source->StageLength = 0;
    source->StagePosition = 0;
    if (result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return 0;
}

static int SourceRead(void* context, unsigned char* buffer, int length)
{
    FileSource* source = (FileSource*)context;
    if (source->StagePosition == source->StageLength) {
        DWORD got = 0;
        if (!ReadFile(source->File, s_readStage, STAGE_SIZE, &got, NULL))
            return -1;
        source->StageStart += (DWORD)source->StageLength;
        source->StageLength = (int)got;
        source->StagePosition = 0;
    }
    int chunk = source->StageLength - source->StagePosition;
    if (chunk > length)
        chunk = length;
    CopyMemory(buffer, s_readStage + source->StagePosition, (SIZE_T)chunk);
    source->StagePosition += chunk;
    return chunk;
}

// ---- the target: files below the target directory -----------------------

struct FileTarget {
    HANDLE File;
    int Staged;     // bytes in s_writeStage, not yet written to the file
    BOOL Failed;    // a write failed: the file gets nothing more
    const char* TargetDir; // ends in a backslash, or empty
    int NameAt;     // where the entry's name begins in Path
    // The target directory and the entry's name, '\' for every separator:
    // ANSI, or a WIDE_PATH_MARK path (Paths.h).
    char Path[WIDE_PATH_SIZE];
};

// The expansion under way, for CloseArchiveFiles.
static FileSource* s_source;
static FileTarget* s_target;

// The entry's path in target->Path: the target directory and the entry's
// name, made of the characters that the name rule passed and of nothing
// else, '\' for every separator; in its exact ANSI form when it has one, so
// that a name the code page holds goes through the ANSI calls, else as a
// WIDE_PATH_MARK path. FALSE when the path does not fit MAX_PATH.
static BOOL BuildEntryPath(FileTarget* target, const uint16_t* name, int length)
{
    WCHAR wide[MAX_PATH];
    int nameAt = ToWidePath(target->TargetDir, wide) - 1;
    if (nameAt < 0 || nameAt + length >= MAX_PATH)
        return FALSE;
    for (int i = 0; i < length; i++)
        wide[nameAt + i] = name[i] == '/' ? '\\' : (WCHAR)name[i];
    wide[nameAt + length] = 0;
    target->NameAt = RunPathOf(wide, nameAt, target->Path);
    return TRUE;
}

// A new file, and only a new one: CREATE_NEW refuses a name that is there
// already, a link among them (a dangling one too), so that nothing is ever
// written through a name the run did not make. The file is recorded as the
// run's before it is made, and forgotten again when it could not be. A file
// of the same name that this run wrote (an earlier segment's) gives way to
// the new one. An error that says the path is not there comes back as it
// is, so that the caller can make the directories along it.
static HANDLE OpenForWriting(const char* path)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 2 && file == INVALID_HANDLE_VALUE; tries++) {
        if (!RecordWritten(path, 0)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return INVALID_HANDLE_VALUE;
        }
        file = CreateRunFile(path, CREATE_NEW);
        DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE) {
            ForgetLastWritten();
            if (error != ERROR_FILE_EXISTS || !IsWritten(path, 0))
                tries = 2;
            else
                DeleteAnyFile(path);
        }
        SetLastError(error);
    }
    return file;
}

static int TargetCreate(void* context, const ZipEntry* entry, const uint16_t* name, int length)
{
    FileTarget* target = (FileTarget*)context;
    target->File = INVALID_HANDLE_VALUE;
    target->Staged = 0;
    target->Failed = FALSE;
    // The run has been cleaned up (the end of the Windows session): nothing
    // more is made.
    if (g_bRunEnded || !BuildEntryPath(target, name, length))
        return ZIP_OPEN_FAILED;

    target->File = OpenForWriting(target->Path);
    if (target->File == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        int targetLength = target->NameAt;
        int hasSeparator = 0;
        for (char* p = target->Path + targetLength; *p; p = NextPathChar(target->Path, p))
            hasSeparator |= *p == '\\';
        if ((error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) &&
            hasSeparator && CreateRunDirectories(target->Path, targetLength))
            target->File = OpenForWriting(target->Path);
    }
    if (target->File == INVALID_HANDLE_VALUE)
        return entry->ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY ? (int)ZIP_CREATE_DIRECTORY : (int)ZIP_OPEN_FAILED;
    return ZIP_OK;
}

// Writes out what is staged; FALSE (and nothing more for this file) when the
// file takes less than all of it.
static BOOL WriteStage(FileTarget* target)
{
    DWORD written = 0;
    DWORD length = (DWORD)target->Staged;
    target->Staged = 0;
    if (length == 0 || target->Failed)
        return !target->Failed;
    if (!WriteFile(target->File, s_writeStage, length, &written, NULL) || written != length)
        target->Failed = TRUE;
    return !target->Failed;
}

// The reader writes through its own buffer, ZIP_BUFFER_SIZE bytes at most
// at a time: one always fits an emptied stage.
static_assert((int)STAGE_SIZE >= (int)ZIP_BUFFER_SIZE, "a stage holds a whole buffer of the reader");

static int TargetWrite(void* context, const unsigned char* data, int length)
{
    FileTarget* target = (FileTarget*)context;
    if (target->File == INVALID_HANDLE_VALUE)
        return -1;
    if (target->Staged + length > STAGE_SIZE && !WriteStage(target))
        return -1;
    CopyMemory(s_writeStage + target->Staged, data, (SIZE_T)length);
    target->Staged += length;
    return 0;
}

// Last-write time from the entry's DOS date and time read as local standard
// time: the time zone's bias is added, daylight saving is not applied.
// Creation and last-access times are left alone.
static void SetEntryWriteTime(HANDLE file, const ZipEntry* entry)
{
    FILETIME fileTime;
    if (!DosDateTimeToFileTime(entry->DosDate, entry->DosTime, &fileTime))
        return;
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        zone.Bias = 0;
    ULARGE_INTEGER value;
    value.LowPart = fileTime.dwLowDateTime;
    value.HighPart = fileTime.dwHighDateTime;
    value.QuadPart += (ULONGLONG)((LONGLONG)zone.Bias * 60 * 10000000);
    fileTime.dwLowDateTime = value.LowPart;
    fileTime.dwHighDateTime = value.HighPart;
    SetFileTime(file, NULL, NULL, &fileTime);
}

// The file is new, with the archive attribute alone, as every new file has:
// for an entry that keeps that alone, setting it again would change nothing.
static int TargetFinish(void* context, const ZipEntry* entry)
{
    FileTarget* target = (FileTarget*)context;
    if (target->File == INVALID_HANDLE_VALUE)
        return 0;
    BOOL written = WriteStage(target);
    SetEntryWriteTime(target->File, entry);
    CloseHandle(target->File);
    target->File = INVALID_HANDLE_VALUE;
    DWORD attributes = entry->ExternalAttributes & KEPT_ATTRIBUTES;
    if (attributes != FILE_ATTRIBUTE_ARCHIVE)
        SetRunFileAttributes(target->Path, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    return written ? 0 : -1;
}

// Sent, not posted: the dialog has shown the figure before the expansion
// goes on. wParam carries the low 16 bits of the percentage, sign-extended.
static void TargetProgress(void*, int percent)
{
    if (g_hProgressDlg)
        SendMessageA(g_hProgressDlg, WM_EXTRACT_PROGRESS, (WPARAM)(LONG)(SHORT)percent, (LPARAM)percent);
}

static void TargetDrain(void*)
{
    DrainMessageQueue();
}

// An entry's own name, one without a UTF-8 form, is in the code page that
// the archive records (sfxpack build writes the record into every
// archive), or, without a record or with one that Windows does not know,
// in the running ANSI code page. A name that code page cannot read has no
// characters: the entry fails.
static UINT s_namesCodePage;

static int TargetNameUnits(void*, const char* name, int length, uint16_t* units, int capacity)
{
    int count = MultiByteToWideChar(s_namesCodePage, MB_ERR_INVALID_CHARS, name, length, (LPWSTR)units, capacity);
    return count > 0 || length == 0 ? count : -1;
}

// The one expansion at a time: its source and target, static like its
// archive, with the reader's tables of them fixed.
static FileSource s_sourceContext;
static FileTarget s_targetContext;
static ZipSource s_zipSource = {&s_sourceContext, SourceOpen, SourceSize, SourceSeek, SourceRead};
static ZipTarget s_zipTarget = {&s_targetContext, TargetCreate, TargetWrite,    TargetFinish,
                                TargetProgress,   TargetDrain,  TargetNameUnits};

void CloseArchiveFiles(void)
{
    if (s_target && s_target->File != INVALID_HANDLE_VALUE) {
        CloseHandle(s_target->File);
        s_target->File = INVALID_HANDLE_VALUE;
    }
    if (s_source)
        SourceClose(s_source);
}

// About 8 KB of buffers: static, off the stack, like the stages. The stub
// reads one archive at a time.
static ZipArchive s_archive;

int ExpandArchive(const char* archivePath, const char* targetDir, char* filePath)
{
    char path[WIDE_PATH_SIZE];
    lstrcpynA(path, archivePath, WIDE_PATH_SIZE);
    s_sourceContext.Path = path;
    s_sourceContext.File = INVALID_HANDLE_VALUE;
    s_targetContext.File = INVALID_HANDLE_VALUE;
    s_targetContext.TargetDir = targetDir;
    s_targetContext.Path[0] = '\0';

    ZipArchive& archive = s_archive;
    ZipEntryList list;
    ZipInitEntryList(&list);
    ZipInitArchive(&archive, &s_zipSource);
    archive.Drain = TargetDrain;
    archive.DrainContext = NULL;

    // An error of the directory read stays recorded in the archive and comes
    // back from the extraction, after the entries listed before it.
    s_source = &s_sourceContext;
    s_target = &s_targetContext;
    ZipReadDirectory(&archive, &list);
    s_namesCodePage = archive.RecordedCodePage >= 0 && IsValidCodePage((UINT)archive.RecordedCodePage)
                          ? (UINT)archive.RecordedCodePage
                          : GetACP();
    int result = ZipExtractAll(&archive, &list, &s_zipTarget);
    s_source = NULL;
    s_target = NULL;

    if (s_targetContext.File != INVALID_HANDLE_VALUE)
        CloseHandle(s_targetContext.File);
    SourceClose(&s_sourceContext);
    // The last entry's name in another spelling than the running code
    // page's reading of its bytes names its file otherwise than the caller.
    if (list.Count > 0 && (list.Entries[list.Count - 1].UnicodeName || s_namesCodePage != GetACP()) &&
        s_targetContext.Path[0])
        lstrcpyA(filePath, s_targetContext.Path);
    ZipFreeEntryList(&list);
    return result;
}

// ---- the package's record: the end of its first archive, in place --------

// The record is found where the end record lies, reading back from the
// archive's size: bytes read past it (the next segment's) are never looked
// at.
struct PackageRange {
    FILE* File;
    long Start;
    int Size;
};

static int RangeSeek(void* context, uint32_t offset)
{
    PackageRange* range = (PackageRange*)context;
    return fseek(range->File, range->Start + (long)offset, SEEK_SET);
}

static int RangeOpen(void* context)
{
    return RangeSeek(context, 0);
}

static int64_t RangeSize(void* context)
{
    return ((PackageRange*)context)->Size;
}

static int RangeRead(void* context, unsigned char* buffer, int length)
{
    return (int)fread(buffer, 1, (size_t)length, ((PackageRange*)context)->File);
}

int ReadRecordedCodePage(FILE* package, int archiveSize)
{
    PackageRange range = {package, ftell(package), archiveSize};
    ZipSource source = {&range, RangeOpen, RangeSize, RangeSeek, RangeRead};
    ZipInitArchive(&s_archive, &source);
    return ZipReadRecordedCodePage(&s_archive);
}
