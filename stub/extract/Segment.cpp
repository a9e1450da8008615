// One segment header, read field by field at the package file's position,
// and the paths that its name gives below the working directory. The driver
// and the removal both walk the package with these, so that both see the
// same names and refuse the same ones.
#include "stub/extract/Segment.h"

#include <windows.h>

#include "format/NameRule.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"
#include "stub/extract/Archive.h"
#include "stub/extract/OwnFile.h"
#include "stub/extract/Paths.h"
#include "stub/startup/Globals.h"

ExtractOutcome OpenSegments(HINSTANCE hInstance, const PackageDescriptor* descriptor, long leastLength,
                            char* streamBuffer, FILE** package)
{
    long length;
    *package = OpenOwnFile(hInstance, &length);
    if (!*package)
        return EXTRACT_OPEN_PACKAGE_FAILED;
    if (streamBuffer)
        setvbuf(*package, streamBuffer, _IOFBF, STREAM_BUFFER_SIZE);
    // A negative DataOffset lies outside the file as surely as one past its end.
    if (length == -1 || descriptor->DataOffset < 0 || length < descriptor->DataOffset || length < leastLength) {
        fclose(*package);
        *package = NULL;
        return EXTRACT_CORRUPT;
    }
    fseek(*package, descriptor->DataOffset, SEEK_SET);
    return EXTRACT_OK;
}

int SourceRootLength(const PackageDescriptor* descriptor)
{
    return lstrlenA((const char*)descriptor->SourceRoot);
}

// One field of exactly size bytes; 0 on a short read (end of file included).
static int ReadField(FILE* package, unsigned char* field, int size)
{
    return fread(field, (size_t)size, 1, package) == 1;
}

ExtractOutcome ReadSegmentName(FILE* package, char name[NAME_BUFFER_SIZE])
{
    unsigned char field[SEGMENT_NAME_LENGTH_SIZE];
    if (!ReadField(package, field, sizeof field))
        return EXTRACT_READ_HEADER_FAILED;
    int32_t nameLength;
    if (DecodeSegmentNameLength(field, &nameLength) != SEGMENT_DECODE_OK)
        return EXTRACT_BAD_HEADER;
    if (!ReadField(package, (unsigned char*)name, nameLength))
        return EXTRACT_READ_HEADER_FAILED;
    DescrambleBytes((unsigned char*)name, nameLength);
    name[nameLength] = '\0';
    return EXTRACT_OK;
}

ExtractOutcome ReadSegmentSizes(FILE* package, DWORD* dosDateTime, int* archiveSize)
{
    // Both fields in one read: a short read of either is the same failure.
    unsigned char fields[SEGMENT_SIZES_SIZE];
    if (!ReadField(package, fields, sizeof fields))
        return EXTRACT_READ_HEADER_FAILED;
    uint32_t time;
    int32_t size;
    int decoded = DecodeSegmentSizes(fields, &time, &size);
    *dosDateTime = time;
    *archiveSize = size;
    return decoded == SEGMENT_DECODE_OK ? EXTRACT_OK : EXTRACT_BAD_HEADER;
}

ExtractOutcome DeriveSegmentPaths(const char* name, int sourceRootLength, char* subDirectory, char* filePart)
{
    subDirectory[0] = '\0';
    filePart[0] = '\0';
    int length = lstrlenA(name);
    if (length >= NAME_BUFFER_SIZE)
        return EXTRACT_BAD_HEADER;

    // The subdirectory and the file name together are what lands below the
    // working directory: they pass the name rule as the characters that the
    // file calls take them as, the ANSI calls reading them in the running
    // code page.
    SegmentNameLayout layout;
    if (LocateSegmentParts(name, length, sourceRootLength, IsLeadByte, &layout) != NAME_SAFE)
        return EXTRACT_BAD_HEADER;
    int subLength = layout.File - layout.Subdirectory;
    if (subLength >= MAX_PATH || length - layout.File >= MAX_PATH)
        return EXTRACT_BAD_HEADER;
    uint16_t units[MAX_PATH];
    int relativeLength = length - layout.Subdirectory;
    int count = MultiByteToWideChar(CP_ACP, 0, name + layout.Subdirectory, relativeLength, (LPWSTR)units, MAX_PATH);
    if ((count == 0 && relativeLength > 0) || CheckNameUnits(units, count, NULL) != NAME_SAFE)
        return EXTRACT_BAD_HEADER;

    lstrcpynA(subDirectory, name + layout.Subdirectory, subLength + 1);
    lstrcpyA(filePart, name + layout.File);
    return EXTRACT_OK;
}

// The lead-byte test of the names' code page, as Windows reads its bytes:
// the folders are split where the characters that the wide calls make of
// them begin.
static UINT s_namesCodePage;

static int IsNamesLeadByte(unsigned char byte)
{
    return IsDBCSLeadByteEx(s_namesCodePage, byte);
}

UINT ReadNamesCodePage(FILE* package, long dataOffset)
{
    char name[NAME_BUFFER_SIZE];
    DWORD dosDateTime;
    int archiveSize, recorded = -1;
    if (ReadSegmentName(package, name) == EXTRACT_OK &&
        ReadSegmentSizes(package, &dosDateTime, &archiveSize) == EXTRACT_OK)
        recorded = ReadRecordedCodePage(package, archiveSize);
    fseek(package, dataOffset, SEEK_SET);
    if (recorded <= 0 || (UINT)recorded == GetACP() || !IsValidCodePage((UINT)recorded))
        return 0;
    return (UINT)recorded;
}

ExtractOutcome DeriveSegmentRunPaths(const char* name, int sourceRootLength, UINT codePage, char* targetDir,
                                     int* subdirectoryAt, char* archivePath, char* extractedPath)
{
    int length = lstrlenA(name);
    SegmentNameLayout layout;
    s_namesCodePage = codePage;
    if (length >= NAME_BUFFER_SIZE ||
        LocateSegmentParts(name, length, sourceRootLength, IsNamesLeadByte, &layout) != NAME_SAFE)
        return EXTRACT_BAD_HEADER;
    // WorkDir, then the relative name as the characters of its code page,
    // which the rule passes as they will be made.
    WCHAR path[MAX_PATH];
    int at = ToWidePath(WorkDir, path) - 1;
    int relativeLength = length - layout.Subdirectory;
    int count = at < 0 ? 0
                       : MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name + layout.Subdirectory, relativeLength,
                                             path + at, MAX_PATH - 1 - at);
    if (at < 0 || (count == 0 && relativeLength > 0) ||
        CheckNameUnits((const uint16_t*)path + at, count, NULL) != NAME_SAFE)
        return EXTRACT_BAD_HEADER;
    // The file part follows the last backslash: a character of the code
    // page, never a trail byte, now that the bytes are characters.
    int end = at + count, file = end;
    while (file > at && path[file - 1] != '\\')
        file--;
    if (file + TEMP_ARCHIVE_NAME_LENGTH >= MAX_PATH)
        return EXTRACT_BAD_HEADER;
    path[end] = 0;
    RunPathOf(path, 0, extractedPath);
    lstrcpyW(path + file, L"" TEMP_ARCHIVE_NAME);
    RunPathOf(path, 0, archivePath);
    path[file] = 0;
    *subdirectoryAt = RunPathOf(path, at, targetDir);
    return EXTRACT_OK;
}
