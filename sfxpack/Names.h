// Segment names: ANSI text (single-byte or DBCS) whose last backslash
// separates a directory part from the file name. The stub walks them
// character by character, so these helpers never take the trail byte of a
// double-byte character for a backslash or a letter.
#pragma once
#include <string>
#include <string_view>
#include <vector>

class CodePage;

struct NameParts {
    std::string_view Directory; // up to and including the last backslash, or empty
    std::string_view File;
};

NameParts SplitAtLastBackslash(std::string_view name, const CodePage& codePage);

bool EndsWithBackslash(std::string_view text, const CodePage& codePage);

// ASCII letters in upper case, double-byte characters untouched: Windows
// file names that differ only in this way name the same file.
std::string FoldCase(std::string_view name, const CodePage& codePage);

// Splits a path that must stay below a folder into its parts at '\' and '/'.
// False for an absolute path, a drive letter or stream name (any ':'), or a
// '..' part (or one that Windows reads as '..', such as '...' or '.. ').
// Empty and '.' parts are dropped.
bool SplitContainedPath(std::string_view path, const CodePage& codePage, std::vector<std::string>* parts);

// The stub's rule for where a segment goes: the directory part of its name
// with the source root's byte length cut off. False when the directory part
// is shorter than the source root.
bool SegmentSubdirectory(std::string_view name, size_t sourceRootLength, const CodePage& codePage,
                         std::string* subdirectory, std::string* file);

// A UTF-8 file name part that Windows can create as it is: no control
// characters, none of \ / : * ? " < > |, and no trailing dot or space (which
// Windows would drop). Returns the offending character, or 0.
char ForbiddenNameCharacter(std::string_view part);

// True for a name part that Windows takes for a device whatever folder it is
// in: CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, also with an
// extension or trailing blanks ("nul.txt", "AUX ").
bool NamesDevice(std::string_view part);

// The text with every byte below 0x20 written as \xHH, so that a name
// quoted in a one-line message stays on its line.
std::string EscapeControlCharacters(std::string_view text);
