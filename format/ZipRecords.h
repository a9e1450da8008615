// The ZIP records that the reader reads and the writer writes, as the .ZIP
// File Format Specification (PKWARE's APPNOTE) draws them; all integers
// little-endian. A single-disk archive is:
//
//   local file header 1 | name | extra | data 1
//   ...
//   central directory header 1 | name | extra | comment
//   ...
//   end of central directory record | comment
//
// Local file header (30 bytes, then name and extra field):
//     0  signature 0x04034b50
//     4  the entry's fields (below)
//    30  name, extra field
//
// Central directory header (46 bytes, then name, extra field, comment):
//     0  signature 0x02014b50
//     4  version made by
//     6  the entry's fields (below)
//    32  comment length           36  internal attributes
//    34  disk number start        38  external attributes
//    42  offset of the local header from the archive's first byte
//    46  name, extra field, comment
//
// The entry's fields, the same 26 bytes in both headers:
//     0  version needed           10  CRC-32
//     2  general purpose flags    14  compressed size
//     4  method                   18  uncompressed size
//     6  DOS time                 22  name length
//     8  DOS date                 24  extra field length
//
// End of central directory record (22 bytes, then the comment):
//     0  signature 0x06054b50     10  entries in all
//     4  number of this disk      12  size of the central directory
//     6  disk of the directory    16  offset of the central directory
//     8  entries on this disk     20  comment length
//
// An extra field is a chain of blocks, each a 2-byte header ID and a 2-byte
// data size, then the data. Info-ZIP's Unicode Path block (ID 0x7075,
// APPNOTE 4.6.9) holds:
//     0  version, 1
//     1  CRC-32 of the header's name field
//     5  the same name in UTF-8, to the end of the block
// A reader takes the UTF-8 name only while the CRC matches the name field,
// so a renamed entry falls back to its own name.
#pragma once

enum {
    ZIP_LOCAL_HEADER_SIGNATURE = 0x04034b50,
    ZIP_CENTRAL_HEADER_SIGNATURE = 0x02014b50,
    ZIP_END_RECORD_SIGNATURE = 0x06054b50,

    // Record sizes, up to the name (headers) or the comment (end record).
    ZIP_LOCAL_HEADER_SIZE = 30,
    ZIP_CENTRAL_HEADER_SIZE = 46,
    ZIP_END_RECORD_SIZE = 22,
    ZIP_COMMENT_MAX = 0xFFFF,

    // Where the entry's fields begin in each header.
    ZIP_LOCAL_FIELDS_AT = 4,
    ZIP_CENTRAL_FIELDS_AT = 6,

    // The entry's fields, from where they begin.
    ZIP_FIELD_VERSION_NEEDED = 0,
    ZIP_FIELD_FLAGS = 2,
    ZIP_FIELD_METHOD = 4,
    ZIP_FIELD_TIME = 6,
    ZIP_FIELD_DATE = 8,
    ZIP_FIELD_CRC32 = 10,
    ZIP_FIELD_COMPRESSED_SIZE = 14,
    ZIP_FIELD_UNCOMPRESSED_SIZE = 18,
    ZIP_FIELD_NAME_LENGTH = 22,
    ZIP_FIELD_EXTRA_LENGTH = 24,

    // The central header's own fields.
    ZIP_CENTRAL_VERSION_MADE_BY_AT = 4,
    ZIP_CENTRAL_COMMENT_LENGTH_AT = 32,
    ZIP_CENTRAL_DISK_START_AT = 34,
    ZIP_CENTRAL_INTERNAL_ATTRIBUTES_AT = 36,
    ZIP_CENTRAL_EXTERNAL_ATTRIBUTES_AT = 38,
    ZIP_CENTRAL_LOCAL_HEADER_OFFSET_AT = 42,

    // The end record's fields.
    ZIP_END_DISK_AT = 4,
    ZIP_END_DIRECTORY_DISK_AT = 6,
    ZIP_END_DISK_ENTRIES_AT = 8,
    ZIP_END_ENTRIES_AT = 10,
    ZIP_END_DIRECTORY_SIZE_AT = 12,
    ZIP_END_DIRECTORY_OFFSET_AT = 16,
    ZIP_END_COMMENT_LENGTH_AT = 20,

    // Extra field blocks.
    ZIP_EXTRA_BLOCK_HEADER_SIZE = 4,
    ZIP_UNICODE_PATH_ID = 0x7075,
    ZIP_UNICODE_PATH_VERSION = 1,
    ZIP_UNICODE_PATH_NAME_AT = 5, // within the block's data
    // Info-ZIP's extended timestamp: a flags byte, then a signed 32-bit
    // count of seconds since 1970 (UTC) for each time the flags name.
    ZIP_EXTENDED_TIME_ID = 0x5455,
    ZIP_EXTENDED_TIME_MODIFIED = 0x01, // the flag of the modification time, the first of them
    ZIP_EXTENDED_TIME_SIZE = 5,        // the block's data with the modification time alone
    ZIP_EXTRA_MAX = 0xFFFF,

    // General purpose flag bits.
    ZIP_FLAG_ENCRYPTED = 0x0001,
    ZIP_FLAG_UTF8 = 0x0800, // the name and comment are UTF-8

    // Methods.
    ZIP_METHOD_STORED = 0,
    ZIP_METHOD_DEFLATED = 8,

    // DOS attribute bits, in the low byte of the external attributes (the
    // same values as Windows' FILE_ATTRIBUTE_ bits).
    ZIP_ATTRIBUTE_READONLY = 0x01,
    ZIP_ATTRIBUTE_HIDDEN = 0x02,
    ZIP_ATTRIBUTE_SYSTEM = 0x04,
    ZIP_ATTRIBUTE_VOLUME_LABEL = 0x08,
    ZIP_ATTRIBUTE_DIRECTORY = 0x10,
    ZIP_ATTRIBUTE_ARCHIVE = 0x20
};
