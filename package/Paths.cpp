// Path helpers. Every walk goes character by character with CharNextA and
// CharPrevA, and a character whose first byte is a lead byte of the ANSI code
// page is never compared with a single-byte character: under code page 932 the
// second byte of a double-byte character may well be 0x5C, the backslash.
#include "package/Paths.h"

#include <windows.h>

// The last character of a non-empty text: where a CharNextA walk from the
// start stops before the terminator.
static const char* LastChar(const char* text)
{
    const char* last = text;
    for (const char* p = text; *p; p = CharNextA(p))
        last = p;
    return last;
}

static int IsSingleByte(const char* p, char ch)
{
    return !IsDBCSLeadByte((BYTE)*p) && *p == ch;
}

// The scan examines the first character too, so that a path whose only
// separator stands first ("\NAME") splits into "\" and "NAME", like every
// other path; a caller then sees the separator and never mistakes the name
// for one without a directory.
void SplitPathAtLast(const char* path, char* dirPart, char* namePart, char separator)
{
    dirPart[0] = '\0';
    namePart[0] = '\0';
    if (!path[0])
        return;

    const char* found = NULL;
    for (const char* p = LastChar(path);; p = CharPrevA(path, p)) {
        if (IsSingleByte(p, separator)) {
            found = p;
            break;
        }
        if (p == path)
            break;
    }

    if (!found) {
        lstrcpyA(namePart, path);
        return;
    }
    int dirLength = (int)(found - path) + 1;
    CopyMemory(dirPart, path, dirLength);
    dirPart[dirLength] = '\0';
    lstrcpyA(namePart, found + 1);
}

int FindNthChar(const char* text, char ch, int n)
{
    int count = 0;
    for (const char* p = text; *p; p = CharNextA(p)) {
        if (IsSingleByte(p, ch) && ++count == n)
            return (int)(p - text);
    }
    return 0;
}

int EndsWithChar(const char* text, char ch)
{
    if (!text[0])
        return 0;
    return IsSingleByte(LastChar(text), ch);
}

void AppendBackslash(char* path)
{
    if (path[0] && !EndsWithChar(path, '\\'))
        lstrcatA(path, "\\");
}

void StripTrailingBackslash(char* path)
{
    if (!path[0])
        return;
    char* last = (char*)LastChar(path);
    if (IsSingleByte(last, '\\'))
        *last = '\0';
}
