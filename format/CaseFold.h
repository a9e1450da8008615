// Letter case as Windows sees it in file names: two names in a code page
// are one file to Windows when their characters upper-case alike, and when
// the code page has two codes for one character (as 932 has for some
// symbols). The fold puts every character in the form kept for its group:
// ASCII letters in upper case, every other character by the code page's
// table (scripts/casefold-tables.py writes them). Names whose folds are
// equal are the same file on Windows.
#pragma once

#include "format/NameRule.h"

// The ASCII letters a to z upper-cased, every other code as it is: the part
// of the fold that every code page shares, and what _strupr does in the "C"
// locale. (Inline: the stub upper-cases with it, and every byte counts.)
inline int UpperAscii(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Folds the text in place (a character keeps its width in bytes). Returns
// 0, or -1 for a code page without a table, which then folds ASCII only.
int FoldNameCase(char* text, int length, int codePage, LeadByteTest isLeadByte);
