// The name rule: separators, parts, devices and what may land below a
// directory. Plain C-style code; the stub links it.
#include "format/NameRule.h"

#include "format/UpperAscii.h"

static int IsLeadByte932(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// 936 (GBK), 949 (UHC) and 950 (Big5).
static int IsLeadByteHigh(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

LeadByteTest CodePageLeadByteTest(int codePage)
{
    if (codePage == 932)
        return IsLeadByte932;
    if (codePage == 936 || codePage == 949 || codePage == 950)
        return IsLeadByteHigh;
    return 0;
}

int NameCharacterWidth(const char* text, int length, int offset, LeadByteTest isLeadByte)
{
    // As CharNextA steps: a lead byte and the byte after it, unless that
    // byte ends the text.
    if (isLeadByte && offset + 1 < length && text[offset + 1] != 0 && isLeadByte((unsigned char)text[offset]))
        return 2;
    return 1;
}

int FindLastSeparator(const char* text, int length, char separator, LeadByteTest isLeadByte)
{
    // i stands at a character's first byte, which is the separator only
    // for a single-byte character: no lead byte is below 0x80.
    int found = -1;
    for (int i = 0; i < length; i += NameCharacterWidth(text, length, i, isLeadByte)) {
        if (text[i] == separator)
            found = i;
    }
    return found;
}

int FindPartEnd(const char* text, int length, int start, LeadByteTest isLeadByte)
{
    int i = start;
    while (i < length && text[i] != '/' && text[i] != '\\')
        i += NameCharacterWidth(text, length, i, isLeadByte);
    return i;
}

// A name as the rule reads it, in one of two forms: bytes of a code page
// with its lead-byte test, or UTF-16 units. Either way the rule sees
// characters: a single byte as the character of its value (the superscripts
// of code page 1252 are U+00B9, U+00B2 and U+00B3 there too), a unit as
// itself, and a double-byte character as one that is none of the
// characters the rule looks for. The rule below is written once over
// either reader; the stub, which checks units alone, links only that one.
enum { DOUBLE_BYTE_CHARACTER = 0xFFFF };

struct ByteReader {
    const char* Text;
    int Length;
    LeadByteTest IsLeadByte;
    unsigned At(int offset, int* width) const
    {
        *width = NameCharacterWidth(Text, Length, offset, IsLeadByte);
        return *width == 2 ? (unsigned)DOUBLE_BYTE_CHARACTER : (unsigned char)Text[offset];
    }
};

struct UnitReader {
    const uint16_t* Text;
    int Length;
    unsigned At(int offset, int* width) const
    {
        *width = 1;
        return Text[offset];
    }
};

static int IsSeparatorCharacter(unsigned c)
{
    return c == '/' || c == '\\';
}

// What a part is to Windows, which drops trailing dots and blanks from a
// name: the parent directory (dots and blanks only, two dots or more), the
// directory it stands in (empty, ".", or blanks with at most one dot, which
// trim to nothing or to "."), or a name of its own.
enum PartKind { PART_NAME, PART_SAME, PART_BLANK, PART_PARENT };

template <typename Reader>
static PartKind ClassifyPart(const Reader& text, int start, int end)
{
    int dots = 0, characters = 0;
    for (int i = start, width; i < end; i += width, characters++) {
        unsigned c = text.At(i, &width);
        if (c == '.')
            dots++;
        else if (c != ' ')
            return PART_NAME;
    }
    if (dots >= 2)
        return PART_PARENT;
    // "" and "." are the plain forms; the rest only look like names.
    return characters == dots ? PART_SAME : PART_BLANK;
}

// A part that Windows takes for a device in whatever directory it stands:
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, with the digits 1, 2
// and 3 also as superscripts (U+00B9, U+00B2, U+00B3), and CONIN$ and
// CONOUT$, in any case, also with an extension or blanks after it
// ("nul.txt", "COM1 "). Writing such a "file" writes into the device, and
// nothing lands on disk.
template <typename Reader>
static int IsDevicePart(const Reader& text, int start, int end)
{
    // The stem: the characters before the first dot, less trailing blanks,
    // upper-cased; only one of at most seven characters can be a device.
    enum { LONGEST_DEVICE = 7 };
    unsigned stem[LONGEST_DEVICE];
    int length = 0, kept = 0;
    for (int i = start, width; i < end; i += width) {
        unsigned c = text.At(i, &width);
        if (c == '.')
            break;
        if (++length <= LONGEST_DEVICE)
            stem[length - 1] = (unsigned)UpperAscii((int)c);
        if (c != ' ')
            kept = length;
    }
    static const char consoles[] = "CONIN$CONOUT$";
    if (kept == 6 || kept == 7) {
        for (int i = 0; i < kept; i++) {
            if (stem[i] != (unsigned char)consoles[kept == 6 ? i : 6 + i])
                return 0;
        }
        return 1;
    }
    unsigned digit = kept == 4 ? stem[3] : 0;
    int numbered = (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    if (kept != 3 && !numbered)
        return 0;
    // Three letters each: the devices without a number, then those with one.
    static const char devices[] = "CONPRNAUXNULCOMLPT";
    for (int d = numbered ? 12 : 0; d < (numbered ? 18 : 12); d += 3) {
        if (stem[0] == (unsigned char)devices[d] && stem[1] == (unsigned char)devices[d + 1] &&
            stem[2] == (unsigned char)devices[d + 2])
            return 1;
    }
    return 0;
}

template <typename Reader>
static int CheckName(const Reader& name, int* faultAt)
{
    int result = NAME_SAFE;
    int at = 0;
    int length = name.Length;
    int width;
    unsigned first = length > 0 ? name.At(0, &width) : 0;
    int drive = length > 1 && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) &&
                name.At(1, &width) == ':';
    if ((length > 0 && IsSeparatorCharacter(first)) || drive) {
        result = NAME_ABSOLUTE;
    } else {
        // One walk, character by character: i always stands at a character's
        // first byte, so a trail byte is never taken for a separator or a
        // control character. A part is looked at once its end is reached.
        int start = 0;
        for (int i = 0;;) {
            unsigned c = i < length ? name.At(i, &width) : 0;
            if (i >= length || IsSeparatorCharacter(c)) {
                at = start;
                PartKind kind = ClassifyPart(name, start, i);
                if (kind == PART_PARENT) {
                    result = NAME_CLIMBS;
                    break;
                }
                if (kind == PART_BLANK) {
                    result = NAME_BLANK;
                    break;
                }
                if (IsDevicePart(name, start, i)) {
                    result = NAME_DEVICE;
                    break;
                }
                if (i >= length)
                    break;
                start = ++i;
                continue;
            }
            // No file name holds a control character.
            if (c < 0x20) {
                at = i;
                result = NAME_CONTROL_CHARACTER;
                break;
            }
            // Nor a colon: after a name it opens a stream of that name's
            // file or folder ("a:b", "sub\\:x" on "sub" itself).
            if (c == ':') {
                at = start;
                result = NAME_STREAM;
                break;
            }
            i += width;
        }
    }
    if (faultAt)
        *faultAt = at;
    return result;
}

int CheckRelativeName(const char* name, int length, LeadByteTest isLeadByte, int* faultAt)
{
    return CheckName(ByteReader{name, length, isLeadByte}, faultAt);
}

int CheckNameUnits(const uint16_t* name, int length, int* faultAt)
{
    return CheckName(UnitReader{name, length}, faultAt);
}

int LocateSegmentParts(const char* name, int length, int sourceRootLength, LeadByteTest isLeadByte,
                       SegmentNameLayout* layout)
{
    // The format expects every directory part to begin with the source root;
    // one that is shorter cannot, and dropping its length would run past it.
    int directoryLength = FindLastSeparator(name, length, '\\', isLeadByte) + 1;
    layout->Subdirectory = 0;
    layout->File = directoryLength;
    layout->FaultAt = 0;
    if (sourceRootLength < 0 || directoryLength < sourceRootLength)
        return NAME_OUTSIDE_ROOT;
    // A root without its closing backslash leaves it before the rest; a root
    // that has its own leaves a second one, which stays and is refused.
    int subdirectory = sourceRootLength;
    if (sourceRootLength > 0 && sourceRootLength < directoryLength && name[sourceRootLength] == '\\' &&
        FindLastSeparator(name, sourceRootLength, '\\', isLeadByte) != sourceRootLength - 1)
        subdirectory++;
    layout->Subdirectory = subdirectory;
    return NAME_SAFE;
}

int LayOutSegmentName(const char* name, int length, int sourceRootLength, LeadByteTest isLeadByte,
                      SegmentNameLayout* layout)
{
    int result = LocateSegmentParts(name, length, sourceRootLength, isLeadByte, layout);
    if (result != NAME_SAFE)
        return result;
    int faultAt = 0;
    int subdirectory = layout->Subdirectory;
    result = CheckRelativeName(name + subdirectory, length - subdirectory, isLeadByte, &faultAt);
    layout->FaultAt = subdirectory + faultAt;
    return result;
}
