// The package format: what the builder writes and the stub reads.
//
//   +---------------------------+  offset 0
//   | stub executable image     |  PE file; its resources hold type 1024,
//   |   resource 1024/MYRESOURCE|  name "MYRESOURCE": the 404-byte
//   |   = PackageDescriptor     |  PackageDescriptor, patched in place
//   +---------------------------+  DataOffset (= the image's length)
//   | SegmentHeader 0           |  NameLength | Name (scrambled, n bytes) |
//   |                           |  DosDateTime | ArchiveSize
//   | ZIP archive 0             |  ArchiveSize bytes, exactly one entry
//   +---------------------------+
//   | SegmentHeader 1, ZIP 1    |  ... SegmentCount segments back to back
//   +---------------------------+
//   | anything (certificate)    |  the file is at least PackageSize long
//   +---------------------------+
//
// PackageDescriptor (404 bytes, little-endian):
//     0  RecordSize    u32  = 404
//     4  FormatVersion u32  = 6
//     8  DataOffset    i32  file offset of the first SegmentHeader
//    12  SegmentCount  i32  > 0
//    16  PackageSize   i32  least length of the package file
//    20  TotalBlocks   i32  8192-byte copy blocks of all archives together
//    24  Reserved      u32
//    28  Password      40   scrambled, zero-terminated within the field
//    68  SetupCommand  128  scrambled
//   196  ProductName   80   scrambled
//   276  SourceRoot    128  scrambled
// Each text field is scrambled on its own over its full width.
//
// SegmentHeader (little-endian, n = NameLength):
//     0    NameLength  i32  1 to 260 (SEGMENT_NAME_MIN to SEGMENT_NAME_MAX)
//     4    Name        n    scrambled, no terminator stored
//     4+n  DosDateTime u32  date in the low 16 bits, time in the high 16 bits
//     8+n  ArchiveSize i32  > 0
#pragma once
#include <stdint.h>

#include "format/ByteOrder.h"

enum {
    DESCRIPTOR_RECORD_SIZE = 404,
    DESCRIPTOR_FORMAT_VERSION = 6,
    DESCRIPTOR_RESOURCE_TYPE = 1024,

    PASSWORD_FIELD_SIZE = 40,
    SETUP_COMMAND_FIELD_SIZE = 128,
    PRODUCT_NAME_FIELD_SIZE = 80,
    SOURCE_ROOT_FIELD_SIZE = 128,

    OFFSET_RECORD_SIZE = 0,
    OFFSET_FORMAT_VERSION = 4,
    OFFSET_DATA_OFFSET = 8,
    OFFSET_SEGMENT_COUNT = 12,
    OFFSET_PACKAGE_SIZE = 16,
    OFFSET_TOTAL_BLOCKS = 20,
    OFFSET_RESERVED = 24,
    OFFSET_PASSWORD = 28,
    OFFSET_SETUP_COMMAND = 68,
    OFFSET_PRODUCT_NAME = 196,
    OFFSET_SOURCE_ROOT = 276,

    SEGMENT_NAME_MIN = 1,
    SEGMENT_NAME_MAX = 260,
    SEGMENT_NAME_LENGTH_SIZE = 4, // NameLength, before the name
    SEGMENT_SIZES_SIZE = 8,       // DosDateTime and ArchiveSize, after the name
    SEGMENT_SIZES_DOS_DATE_TIME = 0,
    SEGMENT_SIZES_ARCHIVE_SIZE = 4,
    SEGMENT_FIXED_SIZE = SEGMENT_NAME_LENGTH_SIZE + SEGMENT_SIZES_SIZE,
    SEGMENT_HEADER_MAX = SEGMENT_FIXED_SIZE + SEGMENT_NAME_MAX,

    // DataOffset, PackageSize and ArchiveSize are signed 32-bit: a package,
    // and every file in it, stays below 2 GiB.
    PACKAGE_SIZE_MAX = 0x7FFFFFFF,

    COPY_BLOCK_SIZE = 8192
};

#define DESCRIPTOR_RESOURCE_NAME "MYRESOURCE"

// What the stub makes below its working directory: for a run with a setup
// program, a folder of the run's own, RUN_FOLDER_PREFIX and five hexadecimal
// digits; in each segment's folder, the temporary archive that it copies the
// segment's ZIP bytes into. sfxpack counts both into the paths it measures.
#define RUN_FOLDER_PREFIX "~ZV"
#define TEMP_ARCHIVE_NAME "~ZV_CMPX.~~~"
enum {
    RUN_FOLDER_DIGITS = 5,
    RUN_FOLDER_NAME_LENGTH = (int)sizeof RUN_FOLDER_PREFIX - 1 + RUN_FOLDER_DIGITS + 1, // its backslash too
    TEMP_ARCHIVE_NAME_LENGTH = (int)sizeof TEMP_ARCHIVE_NAME - 1
};

// The stub's fixed buffers, which sfxpack measures a package against: the
// working directory, 127 characters and the terminator, and every path the
// stub makes, 259 characters and the terminator (Windows' MAX_PATH).
enum {
    STUB_WORK_DIR_SIZE = 128,
    STUB_PATH_SIZE = 260
};

// The descriptor as stored. The texts stay as the record holds them
// (scrambled) until DescrambleDescriptorTexts turns them into plain text.
struct PackageDescriptor {
    uint32_t RecordSize;
    uint32_t FormatVersion;
    int32_t DataOffset;
    int32_t SegmentCount;
    int32_t PackageSize;
    int32_t TotalBlocks;
    uint32_t Reserved;
    unsigned char Password[PASSWORD_FIELD_SIZE];
    unsigned char SetupCommand[SETUP_COMMAND_FIELD_SIZE];
    unsigned char ProductName[PRODUCT_NAME_FIELD_SIZE];
    unsigned char SourceRoot[SOURCE_ROOT_FIELD_SIZE];
};

void DecodeDescriptor(const unsigned char record[DESCRIPTOR_RECORD_SIZE], PackageDescriptor* descriptor);
void EncodeDescriptor(const PackageDescriptor* descriptor, unsigned char record[DESCRIPTOR_RECORD_SIZE]);

// Descrambles (or, for the builder, scrambles) each of the four text fields
// over its whole width, each with its position index starting at 0.
void DescrambleDescriptorTexts(PackageDescriptor* descriptor);
void ScrambleDescriptorTexts(PackageDescriptor* descriptor);

// A text field is sound when its terminator lies within the field. Returns the
// text's length, or -1 when the field holds no zero byte.
int DescriptorTextLength(const unsigned char* field, int fieldSize);

// What is wrong with a descriptor, decoded and its texts descrambled, as
// every reader checks it before it uses any of it: a set of these, 0 for a
// sound descriptor. A record of another format (size or version) says
// nothing more about its fields; a text without its terminator within its
// field cannot be read without running past it; a package has at least one
// segment, and its segments at least one copy block.
enum {
    DESCRIPTOR_OTHER_FORMAT = 1 << 0,
    DESCRIPTOR_OPEN_PASSWORD = 1 << 1,
    DESCRIPTOR_OPEN_SETUP_COMMAND = 1 << 2,
    DESCRIPTOR_OPEN_PRODUCT_NAME = 1 << 3,
    DESCRIPTOR_OPEN_SOURCE_ROOT = 1 << 4,
    DESCRIPTOR_OPEN_TEXT = DESCRIPTOR_OPEN_PASSWORD | DESCRIPTOR_OPEN_SETUP_COMMAND | DESCRIPTOR_OPEN_PRODUCT_NAME |
                           DESCRIPTOR_OPEN_SOURCE_ROOT,
    DESCRIPTOR_NO_SEGMENTS = 1 << 5, // SegmentCount 0 or less
    DESCRIPTOR_NO_BLOCKS = 1 << 6    // TotalBlocks 0 or less
};
int CheckDescriptor(const PackageDescriptor* descriptor);

struct SegmentHeader {
    int32_t NameLength;
    unsigned char Name[SEGMENT_NAME_MAX]; // as stored: scrambled
    uint32_t DosDateTime;
    int32_t ArchiveSize;
};

// Writes the header's SEGMENT_FIXED_SIZE + NameLength bytes; returns that
// count, or 0 when NameLength is outside SEGMENT_NAME_MIN to SEGMENT_NAME_MAX
// or the header does not fit in capacity.
int EncodeSegmentHeader(const SegmentHeader* header, unsigned char* out, int capacity);

enum {
    SEGMENT_DECODE_OK = 0,
    SEGMENT_DECODE_BAD_NAME = -2, // NameLength outside SEGMENT_NAME_MIN to SEGMENT_NAME_MAX
    SEGMENT_DECODE_BAD_SIZE = -3  // ArchiveSize 0 or less
};

// A header is decoded in two steps, as a reader meets it in a file: first
// NameLength, which says how many name bytes follow, then, after the name
// (stored as it is, scrambled), DosDateTime and ArchiveSize. The stub reads
// the second step only once it has made the segment's directories.
//
// (Inline: the stub calls each once, and every byte of its image counts.)
//
// Step one, the SEGMENT_NAME_LENGTH_SIZE bytes of NameLength:
// SEGMENT_DECODE_OK, or SEGMENT_DECODE_BAD_NAME (*nameLength still set).
inline int DecodeSegmentNameLength(const unsigned char* bytes, int32_t* nameLength)
{
    *nameLength = (int32_t)ReadLE32(bytes);
    if (*nameLength < SEGMENT_NAME_MIN || *nameLength > SEGMENT_NAME_MAX)
        return SEGMENT_DECODE_BAD_NAME;
    return SEGMENT_DECODE_OK;
}

// Step two, the SEGMENT_SIZES_SIZE bytes after the name: SEGMENT_DECODE_OK,
// or SEGMENT_DECODE_BAD_SIZE (both values still set).
inline int DecodeSegmentSizes(const unsigned char* bytes, uint32_t* dosDateTime, int32_t* archiveSize)
{
    *dosDateTime = ReadLE32(bytes + SEGMENT_SIZES_DOS_DATE_TIME);
    *archiveSize = (int32_t)ReadLE32(bytes + SEGMENT_SIZES_ARCHIVE_SIZE);
    if (*archiveSize <= 0)
        return SEGMENT_DECODE_BAD_SIZE;
    return SEGMENT_DECODE_OK;
}

// The number of 8192-byte copy blocks of an archive, a last partial block
// counting as one; 0 for a size of 0 or less.
int32_t CountCopyBlocks(int32_t archiveSize);
