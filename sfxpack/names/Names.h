// Segment names: ANSI text (single-byte or DBCS) whose last backslash
// separates a directory part from the file name. What a name may be is the
// stub's rule, written once in format/NameRule.h; these are its C++ faces
// (string views and a code page in, strings out), and the few checks that
// only the builder makes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "format/NameRule.h"

class CodePage;

struct NameParts {
    std::string_view Directory; // up to and including the last backslash, or empty
    std::string_view File;
};

NameParts SplitAtLastBackslash(std::string_view name, const CodePage& codePage);

bool EndsWithBackslash(std::string_view text, const CodePage& codePage);

// Where the stub puts a segment below its working directory: the directory
// part of its name with the source root's byte length cut off, and the file
// part; or the rule's refusal (NAME_ results), with the part or the
// character that it names. The rule judges the name's bytes and the
// characters the code page reads them as.
struct SegmentPlace {
    int Result = NAME_SAFE;
    std::string_view Subdirectory;
    std::string_view File;
    std::string_view Fault;
};

SegmentPlace PlaceSegment(std::string_view name, size_t sourceRootLength, const CodePage& codePage);

// A refusal in words for a message; below names what a name must not leave
// ("the working directory", or the folder of sfxpack extract).
std::string DescribeNameRefusal(const SegmentPlace& place, const CodePage& codePage, const std::string& below);
// The same for a refusal (NAME_ results) whose fault is already text to show.
std::string DescribeNameRefusal(int result, const std::string& fault, const std::string& below);

// The parts of a name at '\' and '/', without the empty and "." parts that
// Windows passes over: the folders and the file to join below a folder.
std::vector<std::string> SplitNameParts(std::string_view name, const CodePage& codePage);
// The same for a UTF-8 path inside the package as the command line gives
// it (--add's DEST, --exclude): no byte of a UTF-8 character is a separator.
std::vector<std::string> SplitUtf8NameParts(std::string_view path);

// Builder-only checks beyond the stub's rule.

// The name with letter case folded as Windows folds it in file names, for
// the code page (CaseFold.h): names with equal folds are one file.
std::string FoldCase(std::string_view name, const CodePage& codePage);

// A UTF-8 file name part that Windows can create as it is: none of
// \ / : * ? " < > |, and no trailing dot or space (which Windows would
// drop). Returns the offending character, or 0. (Control characters and
// devices are the shared rule's.)
char ForbiddenNameCharacter(std::string_view part);

// The text with every byte below 0x20 written as \xHH, so that a name
// quoted in a one-line message stays on its line.
std::string EscapeControlCharacters(std::string_view text);

// UTF-8 text with everything a terminal may act on written out: C0
// controls, DEL and bytes that are not UTF-8 as \xHH, C1 controls (U+0080
// to U+009F: U+009B begins a control sequence as ESC [ does) and the
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069, which
// reorder what follows) as \uHHHH. For text that another program chose,
// shown in a report.
std::string EscapeTerminalControls(std::string_view text);
