// Path helpers. Every walk goes character by character, and a character
// whose first byte is a lead byte of the ANSI code page is never compared
// with a single-byte character: under code page 932 the second byte of a
// double-byte character may well be 0x5C, the backslash.
#include "stub/extract/Paths.h"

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
        if (*p == ch && ++count == n)
            return (int)(p - text);
    }
    return 0;
}

int EndsWithChar(const char* text, char ch)
{
    return text[0] && FindLast(text, ch) == lstrlenA(text) - 1;
}

const char* SeparatorAfter(const char* directory)
{
    return directory[0] && !EndsWithChar(directory, '\\') ? "\\" : "";
}

void StripTrailingBackslash(char* path)
{
    if (EndsWithChar(path, '\\'))
        path[lstrlenA(path) - 1] = '\0';
}

int JoinPath3(char* out, int size, const char* a, const char* b, const char* c)
{
    out[0] = '\0';
    if (lstrlenA(a) + lstrlenA(b) + lstrlenA(c) >= size)
        return 0;
    lstrcpyA(out, a);
    lstrcatA(out, b);
    lstrcatA(out, c);
    return 1;
}

// ---- names outside the ANSI code page ------------------------------------

int ToExactAnsi(const WCHAR* wide, char* out)
{
    // Read back and compared: the conversion's own report of a lost
    // character misses best-fit mappings that some code pages' tables hold
    // (932 takes U+00DC for the half-width katakana 0xDC).
    WCHAR back[MAX_PATH];
    if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, out, MAX_PATH, NULL, NULL) ||
        !MultiByteToWideChar(CP_ACP, 0, out, -1, back, MAX_PATH))
        return 0;
    int i = 0;
    while (wide[i] && back[i] == wide[i])
        i++;
    return back[i] == wide[i];
}

int RunPathOf(const WCHAR* wide, int at, char* out)
{
    if (ToExactAnsi(wide, out))
        return WideCharToMultiByte(CP_ACP, 0, wide, at, NULL, 0, NULL, NULL);
    out[0] = WIDE_PATH_MARK;
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out + 1, WIDE_PATH_SIZE - 1, NULL, NULL);
    return 1 + WideCharToMultiByte(CP_UTF8, 0, wide, at, NULL, 0, NULL, NULL);
}

int ToWidePath(const char* path, WCHAR* out)
{
    int length = path[0] == WIDE_PATH_MARK ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path + 1, -1, out, MAX_PATH)
                                           : MultiByteToWideChar(CP_ACP, 0, path, -1, out, MAX_PATH);
    if (!length)
        out[0] = 0;
    return length;
}

static WCHAR s_widePath[MAX_PATH];

const WCHAR* WidePath(const char* path, char* ansi)
{
    if (path[0] != WIDE_PATH_MARK)
        return NULL;
    ToWidePath(path, s_widePath);
    if (ansi && !(s_widePath[0] && ToExactAnsi(s_widePath, ansi)))
        ansi[0] = 0;
    return s_widePath;
}

DWORD_PTR RunFileCall(int call, const char* path, DWORD value)
{
    const WCHAR* wide = WidePath(path, NULL);
    switch (call) {
    case RUN_CREATE_FILE:
        return (DWORD_PTR)(wide ? CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, NULL, value,
                                              FILE_ATTRIBUTE_NORMAL, NULL)
                                : CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, value,
                                              FILE_ATTRIBUTE_NORMAL, NULL));
    case RUN_GET_ATTRIBUTES:
        return wide ? GetFileAttributesW(wide) : GetFileAttributesA(path);
    case RUN_SET_ATTRIBUTES:
        return wide ? SetFileAttributesW(wide, value) : SetFileAttributesA(path, value);
    case RUN_CREATE_DIRECTORY:
        return wide ? CreateDirectoryW(wide, NULL) : CreateDirectoryA(path, NULL);
    case RUN_DELETE_FILE:
        return wide ? DeleteFileW(wide) : DeleteFileA(path);
    default:
        return wide ? RemoveDirectoryW(wide) : RemoveDirectoryA(path);
    }
}
