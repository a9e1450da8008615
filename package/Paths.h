// Path helpers that walk text character by character, so that the second
// byte of a double-byte character is never taken for a backslash. Where a
// rule of the package's names is involved (the last separator), they call
// the shared one (format/NameRule.h) with the stub's lead-byte test.
#pragma once

// The stub's lead-byte test for the shared name rule: IsDBCSLeadByte in the
// ANSI code page.
int IsLeadByte(unsigned char byte);

// Splits path at its last single-byte separator: dirPart keeps the
// separator, namePart is the rest. Both buffers hold the whole path.
void SplitPathAtLast(const char* path, char* dirPart, char* namePart, char separator);

// Byte offset of the n-th (from 1) single-byte ch in text; 0 when there are
// fewer, when the text is empty, or when that occurrence is at offset 0.
int FindNthChar(const char* text, char ch, int n);

// Appends "\" unless the path is empty or already ends in a single-byte
// backslash. The buffer must have room for one more byte.
void AppendBackslash(char* path);

// Cuts one trailing single-byte backslash.
void StripTrailingBackslash(char* path);

// 1 when the last character of text is the single-byte ch.
int EndsWithChar(const char* text, char ch);

// out = a + b + c, for a buffer of MAX_PATH bytes. 0 (and out empty) when
// the joined path would not fit.
int JoinPath3(char* out, const char* a, const char* b, const char* c);
