// The ASCII letters a to z upper-cased, every other code as it is: what
// _strupr does in the "C" locale, the part of the case fold that every code
// page shares (CaseFold.h), and how Windows compares the ASCII names that
// the format fixes (resource types, version keys, program names).
#pragma once

// Inline: the stub upper-cases with it, and every byte counts.
inline int UpperAscii(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}
