// Finds and rewrites in place one text of a PE file's version information
// (resource type 16, RT_VERSION): the value of a key such as "ProductName"
// in its first string table.
//
// The version resource is a tree of nodes, each
//   wLength (2)  wValueLength (2)  wType (2: 1 text, 0 binary)
//   szKey (UTF-16, zero-terminated)  padding to 4  Value  padding to 4  children
// with VS_VERSION_INFO at the root, StringFileInfo below it, a string table
// per language below that, and one node per key in each table. A text value
// is UTF-16 and its wValueLength counts units, the terminator included.
//
// The stub pads its product name and file description to a fixed size, so a
// builder can write a package's own text over them without moving any byte
// of the image: the text is written, the rest of the field zero-filled, and
// wValueLength set to the new text; wLength, and so the tree, stay as they
// were.
#pragma once
#include <stdint.h>

enum {
    VERSION_OK = 0,
    VERSION_NOT_PE = -1,       // no MZ or PE signature, or an unknown optional header
    VERSION_TRUNCATED = -2,    // a header or table lies past the bytes given
    VERSION_NO_RESOURCE = -3,  // no version resource
    VERSION_BAD_RESOURCE = -4, // the resource or its tree is damaged
    VERSION_NO_KEY = -5,       // the first string table has no such key, or it is no text
    VERSION_TOO_LONG = -6      // the text does not fit the field
};

struct VersionString {
    uint32_t NodeOffset;  // file offset of the key's node
    uint32_t ValueOffset; // file offset of its value
    uint32_t Capacity;    // UTF-16 units the field holds, the terminator included
};

// data/size: the file's bytes from offset 0, at least up to the end of its
// resources. key: ASCII, compared without regard to letter case.
int LocateVersionString(const unsigned char* data, uint32_t size, const char* key, VersionString* found);

// Writes text (length UTF-16 units, no terminator) into the field found by
// LocateVersionString on the same bytes. VERSION_TOO_LONG, with nothing
// changed, when the text and its terminator exceed Capacity.
int WriteVersionString(unsigned char* data, uint32_t size, const VersionString* field, const uint16_t* text,
                       uint32_t length);
