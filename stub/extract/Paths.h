// Path helpers that walk text character by character, so that the second
// byte of a double-byte character is never taken for a backslash. Where a
// rule of the package's names is involved (the last separator), they call
// the shared one (format/NameRule.h) with the stub's lead-byte test.
#pragma once
#include <windows.h>

// The stub's lead-byte test for the shared name rule: IsDBCSLeadByte in the
// ANSI code page.
int IsLeadByte(unsigned char byte);

// Splits path at its last single-byte separator: dirPart keeps the
// separator, namePart is the rest. Both buffers hold the whole path.
void SplitPathAtLast(const char* path, char* dirPart, char* namePart, char separator);

// Byte offset of the n-th (from 1) ch, an ASCII character, in text, stepping
// with CharNextA (a lead byte is never ASCII, a trail byte never looked at);
// 0 when there are fewer, when the text is empty, or when that occurrence is
// at offset 0.
int FindNthChar(const char* text, char ch, int n);

// Cuts one trailing single-byte backslash.
void StripTrailingBackslash(char* path);

// 1 when the last character of text is the single-byte ch.
int EndsWithChar(const char* text, char ch);

// out = a + b + c, for a buffer of size bytes: the stub's one join of
// paths, and its one length check. 0 (and out empty) when the joined path
// would not fit; out may not be one of the parts.
int JoinPath3(char* out, int size, const char* a, const char* b, const char* c);

// The separator that joins a directory and a name: "\", or "" when the
// directory is empty or already ends in a single-byte backslash.
const char* SeparatorAfter(const char* directory);

// ---- names outside the ANSI code page ------------------------------------
//
// A run path that the ANSI code page cannot hold travels as WIDE_PATH_MARK
// and then the path in UTF-8; the file calls below take it through the wide
// calls, and every other path through the ANSI ones, as it stands.
// Such a path takes up to three bytes of UTF-8 for each of its MAX_PATH
// characters.
enum { WIDE_PATH_MARK = 1, WIDE_PATH_SIZE = 3 * MAX_PATH };

// The wide text in the ANSI code page into out (MAX_PATH bytes), character
// for character: 0 when a character has no form of its own there (a
// best-fit spelling is never taken) or out is too small.
int ToExactAnsi(const WCHAR* wide, char* out);

// The run path of a wide path (MAX_PATH units at most) into out
// (WIDE_PATH_SIZE bytes): its exact ANSI form where it has one, else
// WIDE_PATH_MARK and the path in UTF-8. Returns the offset in out at which
// the characters from unit at on begin.
int RunPathOf(const WCHAR* wide, int at, char* out);

// A run path, ANSI or WIDE_PATH_MARK, as the wide path that it names, into
// out (MAX_PATH units): the units written, the terminator included, or 0
// (and out empty) when it has none.
int ToWidePath(const char* path, WCHAR* out);

// The next character of a run path: in UTF-8 no byte of a character is a
// backslash, in a double-byte code page a trail byte may be.
static inline char* NextPathChar(const char* path, char* p)
{
    return path[0] == WIDE_PATH_MARK ? p + 1 : CharNextA(p);
}

// For a WIDE_PATH_MARK path, its wide form (in a buffer of its own, good
// until the next call) and, when ansi (MAX_PATH bytes) is not NULL, its
// exact ANSI form there, or "" when it has none; an empty wide form when the
// path is no UTF-8 or too long. NULL for an ANSI path.
const WCHAR* WidePath(const char* path, char* ansi);

// The file calls of the run, for ANSI and WIDE_PATH_MARK paths alike, in
// one function: value is the creation disposition or the attributes.
enum { RUN_CREATE_FILE, RUN_GET_ATTRIBUTES, RUN_SET_ATTRIBUTES, RUN_CREATE_DIRECTORY, RUN_DELETE_FILE,
       RUN_REMOVE_DIRECTORY };
DWORD_PTR RunFileCall(int call, const char* path, DWORD value);

// Opened for reading and writing, shared with nobody.
static inline HANDLE CreateRunFile(const char* path, DWORD disposition)
{
    return (HANDLE)RunFileCall(RUN_CREATE_FILE, path, disposition);
}
static inline DWORD GetRunFileAttributes(const char* path)
{
    return (DWORD)RunFileCall(RUN_GET_ATTRIBUTES, path, 0);
}
static inline BOOL SetRunFileAttributes(const char* path, DWORD attributes)
{
    return (BOOL)RunFileCall(RUN_SET_ATTRIBUTES, path, attributes);
}
static inline BOOL CreateRunDirectory(const char* path)
{
    return (BOOL)RunFileCall(RUN_CREATE_DIRECTORY, path, 0);
}
static inline BOOL DeleteRunFile(const char* path)
{
    return (BOOL)RunFileCall(RUN_DELETE_FILE, path, 0);
}
static inline BOOL RemoveRunDirectory(const char* path)
{
    return (BOOL)RunFileCall(RUN_REMOVE_DIRECTORY, path, 0);
}
