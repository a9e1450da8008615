// Names read in code page 932 as the stub's target reads them, enough for
// the tests and the fuzzers of the ZIP reader: ASCII as it is, each
// double-byte character as one CJK character (none is a separator, whatever
// its trail byte). A ZipTarget's NameUnits.
#pragma once
#include <stdint.h>

#include "format/NameRule.h"

inline int NameUnits932(void*, const char* name, int length, uint16_t* units, int capacity)
{
    LeadByteTest isLeadByte = CodePageLeadByteTest(932);
    int count = 0;
    for (int i = 0; i < length; i += NameCharacterWidth(name, length, i, isLeadByte)) {
        if (count == capacity)
            return -1;
        units[count++] = NameCharacterWidth(name, length, i, isLeadByte) == 2 ? 0x4E00 : (unsigned char)name[i];
    }
    return count;
}
