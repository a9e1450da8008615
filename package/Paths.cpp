// Path helpers. Every walk goes character by character, and a character
// whose first byte is a lead byte of the ANSI code page is never compared
// with a single-byte character: under code page 932 the second byte of a
// double-byte character may well be 0x5C, the backslash.
#include "package/Paths.h"

#include <windows.h>

#include "format/NameRule.h"

int IsLeadByte(unsigned char byte)
{
    return IsDBCSLeadByte(byte);
}

// Offset of the last single-byte ch in text, or -1.
static int FindLast(const char* text, char ch)
{
    return FindLastSeparator(text, lstrlenA(text), ch, IsLeadByte);
}

// Every character is examined, the first one too, so that a path whose only
// separator stands first ("\NAME") splits into "\" and "NAME", like every
// other path; a caller then sees the separator and never mistakes the name
// for one without a directory.
void SplitPathAtLast(const char* path, char* dirPart, char* namePart, char separator)
{
    int found = FindLast(path, separator);
    int dirLength = found + 1;
    CopyMemory(dirPart, path, dirLength);
    dirPart[dirLength] = '\0';
    lstrcpyA(namePart, path + dirLength);
}

int FindNthChar(const char* text, char ch, int n)
{
    int count = 0;
    for (const char* p = text; *p; p = CharNextA(p)) {
        if (!IsLeadByte((BYTE)*p) && *p == ch && ++count == n)
            return (int)(p - text);
    }
    return 0;
}

int EndsWithChar(const char* text, char ch)
{
    return text[0] && FindLast(text, ch) == lstrlenA(text) - 1;
}

void AppendBackslash(char* path)
{
    if (path[0] && !EndsWithChar(path, '\\'))
        lstrcatA(path, "\\");
}

void StripTrailingBackslash(char* path)
{
    if (EndsWithChar(path, '\\'))
        path[lstrlenA(path) - 1] = '\0';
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
