// Writes the single-entry ZIP archive of a segment (records in
// ZipRecords.h):
//
//   local file header (30 bytes) | name | extra | file data |
//   central directory header (46 bytes) | name | extra |
//   end of central directory record (22 bytes) | comment
//
// Extra field, the same in both headers: the extended timestamp block
// (0x5455) with the file's modification time to the second, where the
// entry has one (the DOS time keeps two seconds), then one Unicode Path
// block (0x7075) with the name in UTF-8, written only when that differs
// from the name's bytes (a plain ASCII name has none). unzip and 7-Zip then
// show the names rightly whatever code page they would assume, and unzip
// and sfxpack's extract restore the exact time; the stub passes over the
// timestamp and keeps the DOS time.
// Comment: the code page of the names and the descriptor's texts, as
// "codepage 932" (RecordedCodePage.h). The stub and sfxpack's readers take
// an entry's name from the Unicode Path block where it has one, else read
// its bytes in the recorded code page.
//
// Every field is fixed by the entry alone, so the same file gives the same
// bytes on every machine: no other extra field, no data descriptor,
// version 2.0 made by MS-DOS (the external attributes are DOS attributes:
// archive, and read-only for a file its owner may not write), the name in
// the package's code page.
//
// C++, for sfxpack only: a library of its own (sfxzipwriter), never linked
// into the stub. The data comes deflated or stored from the packer.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "format/ZipRecords.h"

enum {
    ZIP_WRITER_VERSION = 20 // 2.0: deflate; made by MS-DOS (high byte 0)
};

struct ZipEntryFields {
    std::string Name;           // ANSI bytes
    std::string UnicodeName;    // the same name in UTF-8; empty: none
    std::string ArchiveComment; // the end record's, at most ZIP_COMMENT_MAX bytes
    uint16_t Method = ZIP_METHOD_STORED;
    uint16_t DosDate = 0;
    uint16_t DosTime = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint8_t Attributes = ZIP_ATTRIBUTE_ARCHIVE; // DOS attributes
    // Seconds since 1970 (UTC), for the extended timestamp; none where the
    // time is not the one the DOS time stands for (one out of its range).
    std::optional<int32_t> ModificationTime;
};

void AppendLocalHeader(const ZipEntryFields& entry, std::vector<unsigned char>* out);
// The central directory header and the end record; the directory follows
// the local header and the data at once.
void AppendDirectoryAndEnd(const ZipEntryFields& entry, std::vector<unsigned char>* out);

// Size of the whole archive for the entry and a data length.
uint64_t SingleEntryZipSize(const ZipEntryFields& entry, uint64_t dataSize);
