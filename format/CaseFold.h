// Letter case as Windows sees it in file names: two names in a code page
// are one file to Windows when their characters upper-case alike, and when
// the code page has two codes for one character (as 932 has for some
// symbols). The fold puts every character in the form kept for its group:
// ASCII letters in upper case, every other character by the code page's
// table (scripts/casefold-tables.py writes them). Names whose folds are
// equal are the same file on Windows.
#pragma once

#include "format/NameRule.h"

// Folds the text in place (a character keeps its width in bytes). Returns
// 0, or -1 for a code page without a table, which then folds ASCII only.
int FoldNameCase(char* text, int length, int codePage, LeadByteTest isLeadByte);
