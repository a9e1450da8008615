// What a name in a package may be: the one rule that the stub applies to
// every segment name and every archive entry name before anything is made
// for it, and that sfxpack applies when it builds, tests and extracts a
// package, so that the builder never makes and the inspector never passes
// what the stub refuses.
//
// The rule reads a name as characters, in either of two forms: ANSI text,
// single-byte or DBCS, walked character by character:
// the lead-byte test of the names' code page is passed in (NULL for a
// single-byte code page), and a lead byte with a byte after it starts a
// double-byte character that never counts as a separator or as any other
// single-byte character, even when its trail byte is 0x5C ('\') or 0x2F.
// Every function takes the text with its length in bytes and needs no
// terminator; a zero byte within the length is a character like any other
// (to the rule, a control character), as CharNextA would step over it.
// Or UTF-16 units, the characters that a path is finally made of: the form
// in which the stub checks every spelling of a name before it reaches a
// path (CheckNameUnits), so that what it checks is what it writes.
//
// A segment name (see PackageFormat.h) is a directory part, up to and
// including its last backslash, then a file part. The stub drops the byte
// length of the descriptor's source root from the directory part; what is
// left, with the file part, is the name relative to the working directory:
//
//     C:\SRC\  SUB\DIR\  A.TXT
//     |root |  |subdir|  |file|     relative name: SUB\DIR\A.TXT
#pragma once
#include <stdint.h>

typedef int (*LeadByteTest)(unsigned char byte);

// The lead-byte test of a package's code page, for every function here: the
// double-byte code pages that packages are built in (932, and 936, 949 and
// 950, which share one range of lead bytes) have one, as Windows draws it;
// any other code page is read byte by byte (NULL). sfxpack reads a package
// in its recorded code page with it, and the stub reads the names of a
// package recorded in another code page than the running one by it, so that
// both split a name into folders at the same characters.
LeadByteTest CodePageLeadByteTest(int codePage);

// The width in bytes of the character at text[offset]: 2 for a lead byte
// with a nonzero byte after it within the length, else 1.
int NameCharacterWidth(const char* text, int length, int offset, LeadByteTest isLeadByte);

// The byte offset of the last single-byte separator in the text, or -1.
int FindLastSeparator(const char* text, int length, char separator, LeadByteTest isLeadByte);

// Parts are separated by '/' and '\' alike. Returns the offset at which the
// part that begins at start ends: the next separator, or length.
int FindPartEnd(const char* text, int length, int start, LeadByteTest isLeadByte);

// Results of the rule; every refusal is negative.
enum {
    NAME_SAFE = 0,
    NAME_ABSOLUTE = -1,          // a leading '/' or '\', or a drive letter and ':'
    NAME_CLIMBS = -2,            // a part that Windows takes for '..'
    NAME_DEVICE = -3,            // a part that names a device
    NAME_CONTROL_CHARACTER = -4, // a byte below 0x20 (a trail byte never is one)
    NAME_OUTSIDE_ROOT = -5,      // a segment's directory part is shorter than the source root
    NAME_BLANK = -6,             // a part of blanks, or of one dot and blanks, that Windows trims away
    NAME_STREAM = -7             // a ':' in a part: Windows reads it as a data stream of the name before it
};

// A name may be written below a directory when it is not absolute, has no
// part that climbs ("..", or dots and blanks only with two dots or more, as
// Windows drops trailing dots and blanks), no part of blanks only or of one
// dot and blanks (" ", ". ", " ."), which Windows trims to nothing or to
// ".", so that the part names the directory it stands in, no part that
// names a device, no ':' (after the name before it, Windows writes into a
// data stream of that file or folder: of the directory itself for ":x")
// and no control character. Parts that are empty or "." are
// harmless. On a refusal *faultAt (when not NULL) receives the offset of
// the offending part, or of the control character.
int CheckRelativeName(const char* name, int length, LeadByteTest isLeadByte, int* faultAt);

// The same rule over UTF-16 units: the superscript digits of the device
// names are U+00B9, U+00B2 and U+00B3, and no unit is a trail byte.
int CheckNameUnits(const uint16_t* name, int length, int* faultAt);

// Where a segment goes below the working directory: its name, split at the
// last backslash, less the source root's byte length. The bytes dropped are
// not compared with the source root. A source root written without its
// closing backslash leaves that backslash at the head of what follows
// ("C:\SRC" and "C:\SRC\A.TXT" leave "\A.TXT"): it closes the root, and
// is neither a subdirectory nor the root of a drive, so it is dropped too.
// One that follows a root that ends in its own backslash is not.
struct SegmentNameLayout {
    int Subdirectory; // offset of the subdirectory: the source root's length (and a closing backslash)
    int File;         // offset of the file part, just after the last backslash
    int FaultAt;      // on a refusal of the relative name, as CheckRelativeName gives it
};

// The layout alone: NAME_SAFE, or NAME_OUTSIDE_ROOT when the directory part
// is shorter than the source root (or the length is negative). The name
// rule is the caller's, on the relative name (name + Subdirectory) in the
// form that it will use.
int LocateSegmentParts(const char* name, int length, int sourceRootLength, LeadByteTest isLeadByte,
                       SegmentNameLayout* layout);

// The layout and the rule over the relative name's bytes: NAME_SAFE with the
// layout, NAME_OUTSIDE_ROOT as above, else the refusal of the relative name
// by CheckRelativeName.
int LayOutSegmentName(const char* name, int length, int sourceRootLength, LeadByteTest isLeadByte,
                      SegmentNameLayout* layout);
