// The name rule: separators, parts, devices and what may land below a
// directory. Plain C-style code; the stub links it.
#include "format/NameRule.h"

#include "format/CaseFold.h"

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

static int IsPartSeparator(char c)
{
    return c == '/' || c == '\\';
}

int FindPartEnd(const char* text, int length, int start, LeadByteTest isLeadByte)
{
    int i = start;
    while (i < length && !IsPartSeparator(text[i]))
        i += NameCharacterWidth(text, length, i, isLeadByte);
    return i;
}

// What a part is to Windows, which drops trailing dots and blanks from a
// name: the parent directory (dots and blanks only, two dots or more), the
// directory it stands in (empty, ".", or blanks with at most one dot, which
// trim to nothing or to "."), or a name of its own. A double-byte character
// is never a dot or a blank: no lead byte is below 0x80.
enum PartKind { PART_NAME, PART_SAME, PART_BLANK, PART_PARENT };

static PartKind ClassifyPart(const char* part, int length)
{
    int dots = 0;
    for (int i = 0; i < length; i++) {
        if (part[i] == '.')
            dots++;
        else if (part[i] != ' ')
            return PART_NAME;
    }
    if (dots >= 2)
        return PART_PARENT;
    // "" and "." are the plain forms; the rest only look like names.
    return length == dots ? PART_SAME : PART_BLANK;
}

static int EqualsNoCase(const char* text, const char* upper, int length)
{
    for (int i = 0; i < length; i++) {
        if ((char)UpperAscii(text[i]) != upper[i])
            return 0;
    }
    return 1;
}

// A part that Windows takes for a device in whatever directory it stands:
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, with the digits 1, 2
// and 3 also as the superscripts of code page 1252 (0xB9, 0xB2, 0xB3), and
// CONIN$ and CONOUT$, in any case, also with an extension or blanks after
// it ("nul.txt", "COM1 "). Writing such a "file" writes into the device,
// and nothing lands on disk.
static int IsDevicePart(const char* part, int length)
{
    int stem = 0;
    while (stem < length && part[stem] != '.')
        stem++;
    while (stem > 0 && part[stem - 1] == ' ')
        stem--;
    if ((stem == 6 && EqualsNoCase(part, "CONIN$", 6)) || (stem == 7 && EqualsNoCase(part, "CONOUT$", 7)))
        return 1;
    unsigned char digit = stem == 4 ? (unsigned char)part[3] : 0;
    int numbered = (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    if (stem != 3 && !numbered)
        return 0;
    // Three letters each: the devices without a number, then those with one.
    static const char devices[] = "CONPRNAUXNULCOMLPT";
    for (int d = numbered ? 12 : 0; d < (numbered ? 18 : 12); d += 3) {
        if (EqualsNoCase(part, devices + d, 3))
            return 1;
    }
    return 0;
}

int CheckRelativeName(const char* name, int length, LeadByteTest isLeadByte, int* faultAt)
{
    int result = NAME_SAFE;
    int at = 0;
    int drive = length > 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                name[1] == ':';
    if ((length > 0 && IsPartSeparator(name[0])) || drive) {
        result = NAME_ABSOLUTE;
    } else {
        // One walk, character by character: i always stands at a character's
        // first byte, so a trail byte is never taken for a separator or a
        // control character. A part is looked at once its end is reached.
        int start = 0;
        for (int i = 0;;) {
            if (i >= length || IsPartSeparator(name[i])) {
                at = start;
                PartKind kind = ClassifyPart(name + start, i - start);
                if (kind == PART_PARENT) {
                    result = NAME_CLIMBS;
                    break;
                }
                if (kind == PART_BLANK) {
                    result = NAME_BLANK;
                    break;
                }
                if (IsDevicePart(name + start, i - start)) {
                    result = NAME_DEVICE;
                    break;
                }
                if (i >= length)
                    break;
                start = ++i;
                continue;
            }
            // No file name holds a control character.
            if ((unsigned char)name[i] < 0x20) {
                at = i;
                result = NAME_CONTROL_CHARACTER;
                break;
            }
            // Nor a colon: after a name it opens a stream of that name's
            // file or folder ("a:b", "sub\\:x" on "sub" itself).
            if (name[i] == ':') {
                at = start;
                result = NAME_STREAM;
                break;
            }
            i += NameCharacterWidth(name, length, i, isLeadByte);
        }
    }
    if (faultAt)
        *faultAt = at;
    return result;
}

int NameDepth(const char* name, int length, LeadByteTest isLeadByte)
{
    int depth = 0;
    for (int start = 0; start <= length;) {
        int end = FindPartEnd(name, length, start, isLeadByte);
        PartKind kind = ClassifyPart(name + start, end - start);
        if (kind == PART_PARENT && --depth < 0)
            return -1;
        if (kind == PART_NAME)
            depth++;
        start = end + 1;
    }
    return depth;
}

int LayOutSegmentName(const char* name, int length, int sourceRootLength, LeadByteTest isLeadByte,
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
    int faultAt = 0;
    int result = CheckRelativeName(name + subdirectory, length - subdirectory, isLeadByte, &faultAt);
    layout->FaultAt = subdirectory + faultAt;
    return result;
}
