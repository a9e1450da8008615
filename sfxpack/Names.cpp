/*
 * Takes Windows names apart and checks them byte by byte. The functions that receive a CodePage
 * step through the text with CharacterWidth, starting at its first byte, because only the bytes
 * before it tell whether a byte is a character of its own or the second half of one. The last
 * three functions look at plain bytes and need no code page.
 */
#include "Names.h"

#include <cstdio>

#include "CodePage.h"

namespace {

// Length of the character at text[i]: 2 for a lead byte with a byte after it.
size_t CharacterWidth(std::string_view text, size_t i, const CodePage& codePage)
{
    // A lead byte at the very end counts as one byte, so no caller steps or reads past the end.
    return codePage.IsLeadByte((unsigned char)text[i]) && i + 1 < text.size() ? 2 : 1;
}

} // namespace

NameParts SplitAtLastBackslash(std::string_view name, const CodePage& codePage)
{
    size_t split = std::string_view::npos;
    for (size_t i = 0; i < name.size(); i += CharacterWidth(name, i, codePage))
        if (name[i] == '\\' && CharacterWidth(name, i, codePage) == 1)
            split = i;
    if (split == std::string_view::npos)
        return NameParts{std::string_view(), name};
    // Both views point into name's storage and live no longer than it does.
    return NameParts{name.substr(0, split + 1), name.substr(split + 1)};
}

bool EndsWithBackslash(std::string_view text, const CodePage& codePage)
{
    bool last = false;
    for (size_t i = 0; i < text.size();) {
        size_t width = CharacterWidth(text, i, codePage);
        last = width == 1 && text[i] == '\\';
        i += width;
    }
    return last;
}

std::string FoldCase(std::string_view name, const CodePage& codePage)
{
    std::string folded(name);
    for (size_t i = 0; i < folded.size();) {
        size_t width = CharacterWidth(folded, i, codePage);
        if (width == 1 && folded[i] >= 'a' && folded[i] <= 'z')
            folded[i] = (char)(folded[i] - 'a' + 'A');
        i += width;
    }
    return folded;
}

bool SplitContainedPath(std::string_view path, const CodePage& codePage, std::vector<std::string>* parts)
{
    parts->clear();
    if (!path.empty() && (path[0] == '\\' || path[0] == '/'))
        return false;
    std::string part;
    // Windows drops trailing dots and spaces from a name, so a part of dots
    // and spaces alone with two dots or more means the parent folder.
    auto finish = [&]() {
        // Closes the part collected so far. ". ." has two dots and is refused, "...b" holds a
        // letter and is kept, and "." or an empty part is dropped.
        size_t dots = 0;
        bool dotsAndSpaces = true;
        for (char c : part) {
            dots += c == '.';
            dotsAndSpaces = dotsAndSpaces && (c == '.' || c == ' ');
        }
        if (dotsAndSpaces && dots >= 2)
            return false;
        if (!part.empty() && part != ".")
            parts->push_back(part);
        part.clear();
        return true;
    };
    for (size_t i = 0; i < path.size();) {
        size_t width = CharacterWidth(path, i, codePage);
        if (width == 1 && (path[i] == '\\' || path[i] == '/')) {
            if (!finish())
                return false;
        } else if (width == 1 && path[i] == ':') {
            return false;
        } else {
            part.append(path.substr(i, width));
        }
        i += width;
    }
    // The last part has no separator after it and is closed here; after a trailing separator it is
    // empty and adds nothing.
    return finish();
}

bool SegmentSubdirectory(std::string_view name, size_t sourceRootLength, const CodePage& codePage,
                         std::string* subdirectory, std::string* file)
{
    NameParts parts = SplitAtLastBackslash(name, codePage);
    // With a length of 7, "C:\SRC\sub\a.txt" has an 11-byte directory part and leaves "sub\".
    // Equal lengths leave an empty subdirectory; on false the outputs are not written.
    if (parts.Directory.size() < sourceRootLength)
        return false;
    *subdirectory = std::string(parts.Directory.substr(sourceRootLength));
    *file = std::string(parts.File);
    return true;
}

bool NamesDevice(std::string_view part)
{
    // The base ends at the first dot, not the last: "com1.tar.gz" gives "com1", and "AUX .c" gives
    // "AUX " before its blank is cut.
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    std::string upper;
    for (char c : base)
        upper += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '1' && upper[3] <= '9';
}

std::string EscapeControlCharacters(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be escaped as well.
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

char ForbiddenNameCharacter(std::string_view part)
{
    // The end is judged first, so "a:b." reports the dot and not the colon.
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
        return part.back();
    for (char c : part) {
        if ((unsigned char)c < 0x20)
            return c;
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
