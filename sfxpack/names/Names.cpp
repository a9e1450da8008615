#include "sfxpack/names/Names.h"

#include <cstdio>

#include "format/CaseFold.h"
#include "sfxpack/names/CodePage.h"

NameParts SplitAtLastBackslash(std::string_view name, const CodePage& codePage)
{
    // Without a backslash last is -1, so the directory is empty and the whole name is the file.
    int last = FindLastSeparator(name.data(), (int)name.size(), '\\', codePage.LeadByteFunction());
    return NameParts{name.substr(0, (size_t)(last + 1)), name.substr((size_t)(last + 1))};
}

bool EndsWithBackslash(std::string_view text, const CodePage& codePage)
{
    // An empty text also splits into an empty file part, so it has to be ruled out first.
    return !text.empty() && SplitAtLastBackslash(text, codePage).File.empty();
}

namespace {

// The rule once more over the characters that the stub's file calls take
// the relative name as: a double-byte code page may hold a character that
// no byte of a single-byte one gives (949 has the superscript digits of the
// devices COM¹ to COM³). A refusal names the part of the same place among
// the name's bytes. A name that the code page cannot read is left to the
// caller, which says so of each part.
void CheckAsCharacters(std::string_view name, const SegmentNameLayout& layout, const CodePage& codePage,
                       SegmentPlace* place)
{
    std::string_view relative = name.substr((size_t)layout.Subdirectory);
    std::vector<uint16_t> units(relative.size() + 1);
    int count = codePage.ToUtf16(relative, units.data(), (int)units.size());
    int faultAt = 0;
    if (count < 0 || (place->Result = CheckNameUnits(units.data(), count, &faultAt)) == NAME_SAFE)
        return;
    int part = 0;
    for (int i = 0; i < faultAt; i++)
        part += units[(size_t)i] == '/' || units[(size_t)i] == '\\';
    int length = (int)name.size();
    int start = layout.Subdirectory;
    for (; part > 0; part--)
        start = FindPartEnd(name.data(), length, start, codePage.LeadByteFunction()) + 1;
    int end = FindPartEnd(name.data(), length, start, codePage.LeadByteFunction());
    place->Fault = name.substr((size_t)start, (size_t)(end - start));
}

} // namespace

SegmentPlace PlaceSegment(std::string_view name, size_t sourceRootLength, const CodePage& codePage)
{
    SegmentPlace place;
    int length = (int)name.size();
    SegmentNameLayout layout;
    place.Result = LayOutSegmentName(name.data(), length, (int)sourceRootLength, codePage.LeadByteFunction(), &layout);
    if (place.Result == NAME_SAFE) {
        // The characters' refusal names its own fault.
        CheckAsCharacters(name, layout, codePage, &place);
        if (place.Result == NAME_SAFE) {
            place.Subdirectory = name.substr((size_t)layout.Subdirectory, (size_t)(layout.File - layout.Subdirectory));
            place.File = name.substr((size_t)layout.File);
        }
    } else if (place.Result == NAME_CONTROL_CHARACTER) {
        place.Fault = name.substr((size_t)layout.FaultAt, 1);
    } else if (place.Result != NAME_OUTSIDE_ROOT) {
        int end = FindPartEnd(name.data(), length, layout.FaultAt, codePage.LeadByteFunction());
        place.Fault = name.substr((size_t)layout.FaultAt, (size_t)(end - layout.FaultAt));
    }
    return place;
}

std::string DescribeNameRefusal(const SegmentPlace& place, const CodePage& codePage, const std::string& below)
{
    return DescribeNameRefusal(place.Result, DisplayText(codePage, place.Fault), below);
}

std::string DescribeNameRefusal(int result, const std::string& fault, const std::string& below)
{
    switch (result) {
    case NAME_OUTSIDE_ROOT:
        return "its directory part is shorter than the source root";
    case NAME_DEVICE:
        return "\"" + fault + "\" names a device on Windows, not a file";
    case NAME_STREAM:
        return "its part \"" + fault + "\" holds ':', which Windows file names cannot";
    case NAME_BLANK:
        return "its part \"" + fault + "\" is blanks and at most one dot, which Windows trims away";
    case NAME_CONTROL_CHARACTER: {
        char shown[8];
        snprintf(shown, sizeof shown, "0x%02X", fault.empty() ? 0u : (unsigned char)fault[0]);
        return std::string("its name holds a control character (") + shown + ")";
    }
    case NAME_ABSOLUTE:
        if (fault.size() >= 2 && fault[1] == ':')
            return "\"" + fault + "\" begins with a drive (" + fault.substr(0, 2) + "), so it would land outside " +
                   below;
        return "it begins with a separator (a path from a drive's top), so it would land outside " + below;
    case NAME_CLIMBS:
        return "its part \"" + fault + "\" goes up a folder, so it would land outside " + below;
    default:
        return "refused: it would land outside " + below;
    }
}

namespace {

std::vector<std::string> SplitParts(std::string_view name, LeadByteTest isLeadByte)
{
    std::vector<std::string> parts;
    int length = (int)name.size();
    // Using <= gives an empty name, or the empty piece after a closing separator, one pass too;
    // the test below drops such pieces. A ".." is kept as a part.
    for (int start = 0; start <= length;) {
        int end = FindPartEnd(name.data(), length, start, isLeadByte);
        std::string_view part = name.substr((size_t)start, (size_t)(end - start));
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

} // namespace

std::vector<std::string> SplitNameParts(std::string_view name, const CodePage& codePage)
{
    return SplitParts(name, codePage.LeadByteFunction());
}

std::vector<std::string> SplitUtf8NameParts(std::string_view path)
{
    return SplitParts(path, nullptr);
}

std::string FoldCase(std::string_view name, const CodePage& codePage)
{
    std::string folded(name);
    // Folds the copy in place, so the result has as many bytes as the name.
    FoldNameCase(&folded[0], (int)folded.size(), codePage.Number(), codePage.LeadByteFunction());
    return folded;
}

std::string EscapeControlCharacters(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // escaped too.
        if ((unsigned char)c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// The length of the UTF-8 sequence at text[at] and its code point, or 0
// for a byte that begins none (a stray continuation, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t* codePoint)
{
    unsigned char first = (unsigned char)text[at];
    size_t length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    uint32_t value = length == 1 ? first : first & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

} // namespace

std::string EscapeTerminalControls(std::string_view text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        size_t length = Utf8Sequence(text, at, &codePoint);
        char escaped[16];
        if (length == 0 || codePoint < 0x20 || codePoint == 0x7F) {
            snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)text[at]);
            out += escaped;
            at++;
            continue;
        }
        if ((codePoint >= 0x80 && codePoint <= 0x9F) || (codePoint >= 0x202A && codePoint <= 0x202E)
            || (codePoint >= 0x2066 && codePoint <= 0x2069)) {
            snprintf(escaped, sizeof escaped, "\\u%04X", (unsigned)codePoint);
            out += escaped;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

char ForbiddenNameCharacter(std::string_view part)
{
    // The last character is tested before the others, so "a:." returns the dot and not the colon.
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return part.back();
    for (char c : part) {
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return c;
        default:
            break;
        }
    }
    return 0;
}
