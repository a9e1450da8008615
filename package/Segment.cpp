// One segment header, read field by field at the package file's position,
// and the paths that its name gives below the working directory. The driver
// and the removal both walk the package with these, so that both see the
// same names and refuse the same ones.
#include "package/Segment.h"

#include <windows.h>

#include "format/ByteOrder.h"
#include "format/PackageFormat.h"
#include "format/Scramble.h"
#include "format/ZipReader.h"
#include "package/Paths.h"

// One field of exactly size bytes; 0 on a short read (end of file included).
static int ReadField(FILE* package, unsigned char* field, int size)
{
    return fread(field, (size_t)size, 1, package) == 1;
}

ExtractOutcome ReadSegmentName(FILE* package, char name[NAME_BUFFER_SIZE])
{
    unsigned char field[4];
    if (!ReadField(package, field, 4))
        return EXTRACT_READ_HEADER_FAILED;
    int nameLength = (int)ReadLE32(field);
    if (nameLength <= 0 || nameLength > SEGMENT_NAME_MAX)
        return EXTRACT_BAD_HEADER;
    if (!ReadField(package, (unsigned char*)name, nameLength))
        return EXTRACT_READ_HEADER_FAILED;
    DescrambleBytes((unsigned char*)name, nameLength);
    name[nameLength] = '\0';
    return EXTRACT_OK;
}

ExtractOutcome ReadSegmentSizes(FILE* package, DWORD* dosDateTime, int* archiveSize)
{
    unsigned char field[4];
    if (!ReadField(package, field, 4))
        return EXTRACT_READ_HEADER_FAILED;
    *dosDateTime = ReadLE32(field);
    if (!ReadField(package, field, 4))
        return EXTRACT_READ_HEADER_FAILED;
    *archiveSize = (int)ReadLE32(field);
    if (*archiveSize <= 0)
        return EXTRACT_BAD_HEADER;
    return EXTRACT_OK;
}

static int IsLeadByte(unsigned char byte)
{
    return IsDBCSLeadByte(byte);
}

ExtractOutcome DeriveSegmentPaths(const char* name, int sourceRootLength, char* subDirectory, char* filePart)
{
    char dirPart[NAME_BUFFER_SIZE];
    char namePart[NAME_BUFFER_SIZE];
    subDirectory[0] = '\0';
    filePart[0] = '\0';

    if (lstrlenA(name) >= NAME_BUFFER_SIZE)
        return EXTRACT_BAD_HEADER;
    SplitPathAtLast(name, dirPart, namePart, '\\');

    // The format expects every directory part to begin with the source root;
    // one that is shorter cannot, and dropping its length would run past it.
    int dirLength = lstrlenA(dirPart);
    if (sourceRootLength < 0 || dirLength < sourceRootLength)
        return EXTRACT_BAD_HEADER;
    const char* sub = dirPart + sourceRootLength;
    if (lstrlenA(sub) >= MAX_PATH || lstrlenA(namePart) >= MAX_PATH)
        return EXTRACT_BAD_HEADER;

    // The subdirectory and the file name together are what lands below the
    // working directory, and what the removal deletes again: held to the
    // rule the archive's entry names meet (no root, no drive, no part that
    // climbs or names a device, no control character).
    char relative[2 * NAME_BUFFER_SIZE];
    lstrcpyA(relative, sub);
    lstrcatA(relative, namePart);
    if (!ZipNameIsSafe(relative, IsLeadByte))
        return EXTRACT_BAD_HEADER;

    lstrcpyA(subDirectory, sub);
    lstrcpyA(filePart, namePart);
    return EXTRACT_OK;
}

int JoinPath3(char* out, const char* a, const char* b, const char* c)
{
    out[0] = '\0';
    if (lstrlenA(a) + lstrlenA(b) + lstrlenA(c) >= MAX_PATH)
        return 0;
    lstrcpyA(out, a);
    lstrcatA(out, b);
    lstrcatA(out, c);
    return 1;
}
