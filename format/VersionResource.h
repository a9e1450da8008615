// The version information (RT_VERSION) as a tree that can be read,
// changed and written whole: what sfxpack build writes when a package
// gets version numbers and texts of its own, and what list reads back.
// (VersionInfo.h holds the node layout and the in-place write of a padded
// text, which needs no new tree.)
//
//   VS_VERSION_INFO     value: VS_FIXEDFILEINFO, 52 bytes; FileVersion at
//                       8 (most significant half, then least), ProductVersion at 16
//     StringFileInfo
//       040904B0        a string table per language and code page
//         CompanyName   value: UTF-16 text, terminated
//         ...
//     VarFileInfo
//       Translation     value: language and code page, binary
//
// Every node keeps the bytes it was read with; what is changed is written
// as resource compilers write it. One node's wLength is 16 bits, so the
// whole tree holds at most 65,535 bytes.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct VersionBlock {
    std::u16string Key;
    uint16_t Type = 0;         // 1 text, 0 binary
    uint16_t ValueLength = 0;  // as stored: UTF-16 units for a text, bytes otherwise
    std::string Value;         // the value's bytes
    std::vector<VersionBlock> Children;
};

enum {
    VERSION_FIXED_INFO_SIZE = 52,
    VERSION_FIXED_SIGNATURE = 0xFEEF04BDu,
    VERSION_TREE_MAX = 0xFFFF
};

// Whether two keys are one as Windows compares them: ASCII letters without
// regard to case.
bool SameVersionKey(const std::u16string& a, const std::u16string& b);

// Four numbers of 0 to 65535, as "1.2.3.4".
struct VersionNumber {
    uint16_t Parts[4] = {0, 0, 0, 0};
};

// "1.2.3.4": false for anything but four decimal numbers of 0 to 65535
// between dots.
bool ParseVersionNumber(const std::string& text, VersionNumber* number);
std::string VersionNumberText(const VersionNumber& number);

// The tree of a version resource's bytes: false for a damaged one, or one
// whose root is not VS_VERSION_INFO with a VS_FIXEDFILEINFO.
bool ReadVersionTree(const std::string& data, VersionBlock* root, std::string* error);

// The resource's bytes: false when the tree would pass VERSION_TREE_MAX.
bool WriteVersionTree(const VersionBlock& root, std::string* data, std::string* error);

// The numbers in the fixed information.
VersionNumber FileVersionOf(const VersionBlock& root);
VersionNumber ProductVersionOf(const VersionBlock& root);
void SetFileVersion(VersionBlock* root, const VersionNumber& number);
void SetProductVersion(VersionBlock* root, const VersionNumber& number);

// The texts of the first string table: key and value, each up to its
// terminator.
std::vector<std::pair<std::u16string, std::u16string>> VersionTexts(const VersionBlock& root);

// Sets key (letter case aside, as VerQueryValue finds keys) to value in
// every string table, adding it at a table's end where it has none; the
// tree gets a string table for English (United States), Unicode, when it
// has none.
void SetVersionText(VersionBlock* root, const std::u16string& key, const std::u16string& value);

// The texts in UTF-8 and back: false for bytes that are not UTF-8; an
// unpaired surrogate reads as U+FFFD.
bool Utf16FromUtf8Text(const std::string& utf8, std::u16string* text);
std::string Utf8FromUtf16Text(const std::u16string& text);
