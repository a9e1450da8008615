// A ZIP reader over zlib: reads a single-disk archive through its central
// directory and expands its stored and deflated entries. It knows no file
// system: the archive comes through a ZipSource, and each extracted file goes
// to a ZipTarget, so the stub (Win32 files, progress messages, queue drain),
// the builder's inspector and the fuzzers share this one reader.
//
// Buffers: the archive is read through ZIP_BUFFER_SIZE bytes and every
// extracted file is written through ZIP_BUFFER_SIZE bytes, both held in the
// ZipArchive; nothing is allocated per buffer. Each load of the archive
// buffer reports progress (only while an entry's data is read) and then
// drains the queue; each write-out of the file buffer, each seek and each
// close of the archive drain it too. The extraction drains through the
// target's Drain, the directory read through the archive's.
#pragma once
#include <stdint.h>

enum {
    ZIP_BUFFER_SIZE = 4096
};

// Results. 0 or more is an entry count; every failure is negative.
enum {
    ZIP_OK = 0,
    ZIP_NO_DIRECTORY = -1180,     // no end of central directory record, or a bad central header
    ZIP_BAD_CRC = -1184,          // the data written differs from the entry's CRC-32 or size
    ZIP_WRITE_FAILED = -1192,     // writing an extracted file failed
    ZIP_READ_FAILED = -1193,      // reading the archive failed
    ZIP_SEEK_FAILED = -1194,      // seeking in the archive failed
    ZIP_OPEN_FAILED = -1195,      // the archive cannot be opened, or a file cannot be created
    ZIP_NO_STORAGE = -1197,       // no file storage for an entry
    ZIP_NO_ENGINE = -1198,        // encrypted entry, or a method other than 0 and 8
    ZIP_NO_MEMORY_NAME = -1199,   // no memory for an entry's name or comment
    ZIP_NO_MEMORY_BUFFER = -1200  // no memory for a buffer or a name
};

// Returned by ZipTarget::Create for a directory entry whose file could not
// be opened: no error, and nothing is written or finished for it.
enum { ZIP_CREATE_DIRECTORY = 1 };

struct ZipEntry {
    char* Name;                 // zero-terminated, as stored (malloc)
    // The same name in UTF-8, or NULL: a Unicode Path block's that matches
    // the name, or the name itself when the UTF-8 flag is set (malloc). An
    // entry that has it is extracted under it, and under nothing else
    // (ZipEntryNameUnits).
    char* UnicodeName;
    uint16_t NameLength;
    uint16_t Flags;             // general purpose bit flag
    uint16_t Method;
    uint16_t DosTime;
    uint16_t DosDate;
    uint32_t Crc32;
    uint32_t CompressedSize;
    uint32_t UncompressedSize;
    uint32_t LocalHeaderOffset;
    uint32_t ExternalAttributes; // low byte: DOS attributes (0x01 read-only ... 0x20 archive)
    int Status;                  // ZIP_OK, or the error recorded for this entry
};

struct ZipEntryList {
    ZipEntry* Entries;
    int Count;
    int Capacity;
};

// The archive's bytes. Open starts each pass over them (the directory
// read, the extraction) at offset 0, whether or not an earlier pass opened
// the source; the reader never closes it: its owner does, when the archive
// is done with.
struct ZipSource {
    void* Context;
    int (*Open)(void* context);                                    // 0 on success
    int64_t (*Size)(void* context);                                // -1 on failure
    int (*Seek)(void* context, uint32_t offset);                   // 0 on success
    int (*Read)(void* context, unsigned char* buffer, int length); // bytes read, 0 at the end, -1 on failure
};

// The longest name a target is given, in UTF-16 units: a path's MAX_PATH.
// An entry whose name would be longer has no spelling, and fails.
enum { ZIP_NAME_UNITS = 260 };

struct ZipTarget {
    void* Context;
    // Creates the entry's file under name (length UTF-16 units, no
    // terminator): the one spelling of the entry's name that
    // ZipEntryNameUnits gives, which has passed the name rule
    // (CheckNameUnits, NameRule.h) and ends in a separator only for an
    // entry with the directory bit (0x10). A target makes its path of these
    // units and of nothing else. ZIP_OK, ZIP_CREATE_DIRECTORY, or a negative
    // result (ZIP_OPEN_FAILED when the file cannot be created). A negative
    // result for an entry whose attributes carry the directory bit (0x10) is
    // no error either: such an entry stands for a directory.
    int (*Create)(void* context, const ZipEntry* entry, const uint16_t* name, int length);
    // Writes bytes to the file created last; 0 on success.
    int (*Write)(void* context, const unsigned char* data, int length);
    // Sets the file's time and attributes and closes it: 0, or -1 when bytes
    // that Write took could not be written out (the entry then fails with
    // ZIP_WRITE_FAILED).
    int (*Finish)(void* context, const ZipEntry* entry);
    // The job's percentage, or -1 when the job has no compressed bytes. May be NULL.
    void (*Progress)(void* context, int percent);
    // Runs between buffers (the stub drains its message queue). May be NULL.
    void (*Drain)(void* context);
    // An entry's own name (one without a UTF-8 form) as UTF-16 units, read
    // in the names' code page: the number of units written (at most
    // capacity), or -1 when the bytes cannot be read there or do not fit.
    // NULL reads each byte as the character of its value.
    int (*NameUnits)(void* context, const char* name, int length, uint16_t* units, int capacity);
};

struct ZipArchive {
    ZipSource* Source;
    int Status; // ZIP_OK or the error last recorded
    // Runs between the buffers of the directory read (ZipExtractAll drains
    // through its target instead). NULL after ZipInitArchive; may stay NULL.
    void (*Drain)(void* context);
    void* DrainContext;
    // Where the archive's comment lies, once ZipReadDirectory has found the
    // end record (a length of 0 before, or without one); cut at the end of
    // the archive.
    uint32_t CommentOffset;
    uint32_t CommentLength;
    // The code page that the comment records (RecordedCodePage.h), or -1
    // for an archive without the record.
    int RecordedCodePage;
    // buffered reading, private to the reader
    unsigned char ReadBuffer[ZIP_BUFFER_SIZE];
    int ReadLength;
    int ReadPosition;
    uint32_t BufferOffset; // archive offset of ReadBuffer[0]
    unsigned char WriteBuffer[ZIP_BUFFER_SIZE];
    int WriteLength;
    // progress while an entry's data is read, private to the reader
    int Reporting;         // loads of ReadBuffer report progress
    ZipTarget* Target;
    uint64_t JobSize;      // compressed bytes of all entries
    uint64_t JobDone;      // compressed bytes of the entries before this one
    uint32_t ObjectStart;  // archive offset of the entry's first data byte
};

void ZipInitArchive(ZipArchive* archive, ZipSource* source);
void ZipInitEntryList(ZipEntryList* list);
void ZipFreeEntryList(ZipEntryList* list);

// Reads the central directory into the list, in directory order. Entries
// listed before an error stay in the list; the error is also recorded in
// archive->Status. Returns ZIP_OK or the error.
//
// An archive whose entries overlap (a local header, its name, extra field
// and data running into another entry's, as when many central records name
// one local header) is refused whole before anything is extracted: its
// entries are dropped from the list, and the result is ZIP_NO_DIRECTORY.
// Each entry then stands for bytes of its own, so the work of extracting is
// bounded by the archive's size.
int ZipReadDirectory(ZipArchive* archive, ZipEntryList* list);

// The code page that the archive's comment records, found with the end
// record alone (RecordedCodePage), without the directory: -1 for an archive
// without the record, also one without an end record or that cannot be
// read. ZipReadDirectory notes the same. The stub reads the package's
// record so, from its first archive, before the segment walk.
int ZipReadRecordedCodePage(ZipArchive* archive);

// Extracts every entry of the list to the target. An entry without an engine
// (encrypted, or a method other than 0 and 8) stops the extraction at once
// with ZIP_NO_ENGINE; any other entry error is recorded on the entry and the
// next entry goes on. Returns ZIP_NO_ENGINE, else the archive's recorded
// error when it has one, else the first entry error in list order, else the
// number of entries.
//
// Progress: each load of the read buffer while an entry's data is read, and
// once more after each entry, reports
//     bytes = jobDone + (pos - objectStart)
//     percent = -1 (jobSize 0), bytes * 100 / jobSize (jobSize < 1,000,000),
//               bytes / (jobSize / 100) (otherwise)
// with jobSize the sum of all compressed sizes, jobDone that of the entries
// before this one, pos the archive offset of the next byte for the engine and
// objectStart that of the entry's first data byte.
//
// Beyond the CRC-32, the bytes written must match the entry's uncompressed
// size: output past it is never written (the entry ends with ZIP_BAD_CRC),
// so a lying size cannot fill the disk.
int ZipExtractAll(ZipArchive* archive, ZipEntryList* list, ZipTarget* target);

// The spelling of the entry's name that its file is made under, as UTF-16
// units in units (ZIP_NAME_UNITS of them): its UTF-8 name when it has one,
// else its own name as the target's NameUnits reads it. The number of
// units, or a negative value when that spelling cannot be read (bytes that
// are no UTF-8, a surrogate, more units than ZIP_NAME_UNITS): the entry
// then has no name, and fails; it never falls back to another spelling.
// ZipExtractAll passes every name through this and the name rule, in this
// order, before the target sees it.
int ZipEntryNameUnits(const ZipEntry* entry, const ZipTarget* target, uint16_t* units);

// A readable text for a result.
const char* DescribeZipResult(int result);
