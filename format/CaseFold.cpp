#include "format/CaseFold.h"

#include "format/CaseFoldTables.inc"
#include "format/UpperAscii.h"

namespace {

struct DoubleByteTable {
    const unsigned short (*Pairs)[2];
    int Count;
};

const unsigned char* SingleByteTable(int codePage)
{
    switch (codePage) {
    case 437: return FOLD_437;
    case 850: return FOLD_850;
    case 852: return FOLD_852;
    case 866: return FOLD_866;
    case 874: return FOLD_874;
    case 1250: return FOLD_1250;
    case 1251: return FOLD_1251;
    case 1252: return FOLD_1252;
    case 1253: return FOLD_1253;
    case 1254: return FOLD_1254;
    case 1255: return FOLD_1255;
    case 1256: return FOLD_1256;
    case 1257: return FOLD_1257;
    case 1258: return FOLD_1258;
    default: return 0;
    }
}

#define DOUBLE_TABLE(page) DoubleByteTable{FOLD_##page, (int)(sizeof FOLD_##page / sizeof FOLD_##page[0])}

// On false *table is left untouched, so the caller's zeroed pairs stay null and mark a page
// without pairs.
bool DoubleTable(int codePage, DoubleByteTable* table)
{
    switch (codePage) {
    case 932: *table = DOUBLE_TABLE(932); return true;
    case 936: *table = DOUBLE_TABLE(936); return true;
    case 949: *table = DOUBLE_TABLE(949); return true;
    case 950: *table = DOUBLE_TABLE(950); return true;
    default: return false;
    }
}

// The pairs are sorted by their first code.
unsigned FoldDoubleByte(const DoubleByteTable& table, unsigned code)
{
    int low = 0, high = table.Count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        unsigned from = table.Pairs[middle][0];
        if (from == code)
            return table.Pairs[middle][1];
        if (from < code)
            low = middle + 1;
        else
            high = middle - 1;
    }
    // A code that is not listed is its own fold.
    return code;
}

} // namespace

int FoldNameCase(char* text, int length, int codePage, LeadByteTest isLeadByte)
{
    const unsigned char* single = SingleByteTable(codePage);
    DoubleByteTable pairs = {0, 0};
    bool known = single || DoubleTable(codePage, &pairs);
    for (int i = 0; i < length;) {
        int width = NameCharacterWidth(text, length, i, isLeadByte);
        unsigned char c = (unsigned char)text[i];
        if (width == 2) {
            // Without pairs both bytes stay as they are, whatever the lead-byte test said.
            if (pairs.Pairs) {
                unsigned folded = FoldDoubleByte(pairs, (unsigned)c << 8 | (unsigned char)text[i + 1]);
                text[i] = (char)(folded >> 8);
                text[i + 1] = (char)(folded & 0xFF);
            }
        } else if (c < 0x80) {
            text[i] = (char)UpperAscii(c);
        } else if (single) {
            // The table starts at 0x80, so 0xE9 reads entry 0x69. On a double-byte page such a
            // byte standing alone is kept.
            text[i] = (char)single[c - 0x80];
        }
        i += width;
    }
    return known ? 0 : -1;
}
