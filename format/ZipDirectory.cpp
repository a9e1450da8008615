// Reading the central directory: the end of central directory record is
// searched backwards from the end of the archive, and the central file
// headers from its directory offset on become the entry list, in their
// order, until the end record's signature is met. Then the bytes that the
// entries claim are checked to lie apart.
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#include "format/ByteOrder.h"
#include "format/RecordedCodePage.h"
#include "format/ZipInternal.h"
#include "format/ZipReader.h"
#include "format/ZipRecords.h"

// The end record may be followed by a comment of up to 65535 bytes, so it
// starts within the last 22 + 65535 bytes. A window of the read buffer is
// scanned at a time, from the end backwards; windows overlap by the record's
// size less one, so that every record lies whole within one window.
// A record whose comment ends exactly at the end of the archive wins; when
// there is none, the last record found is taken (the archive may carry bytes
// after its comment). Fills record with the end record's 22 bytes and notes
// where its comment lies and the code page it records.
static int FindEndRecord(ZipArchive* archive, unsigned char record[ZIP_END_RECORD_SIZE])
{
    int64_t size = archive->Source->Size(archive->Source->Context);
    if (size < 0)
        return ZIP_SEEK_FAILED;
    if (size < ZIP_END_RECORD_SIZE)
        return ZIP_NO_DIRECTORY;

    int64_t lowest = size - ZIP_END_RECORD_SIZE - ZIP_COMMENT_MAX;
    if (lowest < 0)
        lowest = 0;
    int found = 0;
    int64_t end = size;
    for (;;) {
        int64_t start = end - ZIP_BUFFER_SIZE;
        if (start < lowest)
            start = lowest;
        int result = ZipSeekSource(archive, (uint64_t)start);
        if (result < 0)
            return result;
        int loaded = ZipLoad(archive);
        if (loaded < 0)
            return loaded;
        int64_t windowEnd = start + loaded < end ? start + loaded : end;
        for (int64_t p = windowEnd - ZIP_END_RECORD_SIZE; p >= start; p--) {
            const unsigned char* candidate = archive->ReadBuffer + (p - start);
            if (ReadLE32(candidate) != ZIP_END_RECORD_SIGNATURE)
                continue;
            int64_t commentStart = p + ZIP_END_RECORD_SIZE;
            int64_t commentLength = ReadLE16(candidate + ZIP_END_COMMENT_LENGTH_AT);
            int exact = commentStart + commentLength == size;
            if (exact || !found) {
                memcpy(record, candidate, ZIP_END_RECORD_SIZE);
                archive->CommentOffset = (uint32_t)commentStart;
                archive->CommentLength = (uint32_t)(commentLength < size - commentStart ? commentLength
                                                                                        : size - commentStart);
                // A record is a whole comment that ends the archive, read
                // where the window holds it: a short one always lies there.
                const unsigned char* comment = candidate + ZIP_END_RECORD_SIZE;
                archive->RecordedCodePage =
                    exact && (size_t)commentLength <= (size_t)(archive->ReadBuffer + loaded - comment)
                        ? ParseCodePageRecord(comment, (size_t)commentLength)
                        : -1;
                found = 1;
            }
            if (exact)
                return ZIP_OK;
        }
        if (start == lowest)
            break;
        end = start + ZIP_END_RECORD_SIZE - 1;
    }
    return found ? ZIP_OK : ZIP_NO_DIRECTORY;
}

// The name of a Unicode Path block whose data (size bytes) is next in the
// archive, or NULL: a block of another version, or one whose CRC does not
// match the entry's name field, gives none.
static char* ReadUnicodeName(ZipArchive* archive, const ZipEntry* entry, uint32_t size)
{
    unsigned char head[ZIP_UNICODE_PATH_NAME_AT];
    if (size < ZIP_UNICODE_PATH_NAME_AT ||
        ZipReadBytes(archive, head, ZIP_UNICODE_PATH_NAME_AT) != ZIP_UNICODE_PATH_NAME_AT ||
        head[0] != ZIP_UNICODE_PATH_VERSION ||
        ReadLE32(head + 1) != crc32(0L, (const unsigned char*)entry->Name, entry->NameLength))
        return NULL;
    int length = (int)(size - ZIP_UNICODE_PATH_NAME_AT);
    char* name = (char*)malloc((size_t)length + 1);
    if (!name)
        return NULL;
    name[length] = 0;
    if (ZipReadBytes(archive, (unsigned char*)name, length) != length) {
        free(name);
        return NULL;
    }
    return name;
}

// Walks the central header's extra field (length bytes, next in the archive)
// for a Unicode Path block; the rest is stepped over. A chain that runs past
// the field's end ends the walk.
static int ReadExtraField(ZipArchive* archive, ZipEntry* entry, uint32_t length)
{
    uint64_t end = ZipPosition(archive) + length;
    while (!entry->UnicodeName && ZipPosition(archive) + ZIP_EXTRA_BLOCK_HEADER_SIZE <= end) {
        unsigned char block[ZIP_EXTRA_BLOCK_HEADER_SIZE];
        if (ZipReadBytes(archive, block, ZIP_EXTRA_BLOCK_HEADER_SIZE) != ZIP_EXTRA_BLOCK_HEADER_SIZE)
            break;
        uint32_t size = ReadLE16(block + 2);
        uint64_t next = ZipPosition(archive) + size;
        if (next > end)
            break;
        if (ReadLE16(block) == ZIP_UNICODE_PATH_ID)
            entry->UnicodeName = ReadUnicodeName(archive, entry, size);
        int result = ZipSeek(archive, next);
        if (result < 0)
            return result;
    }
    return ZipSeek(archive, end);
}

// Reads one central file header (its signature already read) with its name
// and the UTF-8 name of its Unicode Path block; the rest of the extra field
// and the comment are stepped over.
static int ReadCentralHeader(ZipArchive* archive, ZipEntry* entry)
{
    // The rest of the header goes after the signature's 4 bytes, so that
    // the record's own offsets apply.
    enum { SIGNATURE_SIZE = 4 };
    unsigned char header[ZIP_CENTRAL_HEADER_SIZE];
    int wanted = ZIP_CENTRAL_HEADER_SIZE - SIGNATURE_SIZE;
    int got = ZipReadBytes(archive, header + SIGNATURE_SIZE, wanted);
    if (got < 0)
        return got;
    if (got < wanted)
        return ZIP_NO_DIRECTORY;
    const unsigned char* fields = header + ZIP_CENTRAL_FIELDS_AT;
    memset(entry, 0, sizeof(*entry));
    entry->Flags = ReadLE16(fields + ZIP_FIELD_FLAGS);
    entry->Method = ReadLE16(fields + ZIP_FIELD_METHOD);
    entry->DosTime = ReadLE16(fields + ZIP_FIELD_TIME);
    entry->DosDate = ReadLE16(fields + ZIP_FIELD_DATE);
    entry->Crc32 = ReadLE32(fields + ZIP_FIELD_CRC32);
    entry->CompressedSize = ReadLE32(fields + ZIP_FIELD_COMPRESSED_SIZE);
    entry->UncompressedSize = ReadLE32(fields + ZIP_FIELD_UNCOMPRESSED_SIZE);
    entry->NameLength = ReadLE16(fields + ZIP_FIELD_NAME_LENGTH);
    uint32_t extraLength = ReadLE16(fields + ZIP_FIELD_EXTRA_LENGTH);
    uint32_t commentLength = ReadLE16(header + ZIP_CENTRAL_COMMENT_LENGTH_AT);
    entry->ExternalAttributes = ReadLE32(header + ZIP_CENTRAL_EXTERNAL_ATTRIBUTES_AT);
    entry->LocalHeaderOffset = ReadLE32(header + ZIP_CENTRAL_LOCAL_HEADER_OFFSET_AT);

    entry->Name = (char*)malloc((size_t)entry->NameLength + 1);
    if (!entry->Name)
        return ZIP_NO_MEMORY_NAME;
    got = ZipReadBytes(archive, (unsigned char*)entry->Name, entry->NameLength);
    if (got != entry->NameLength) {
        free(entry->Name);
        entry->Name = NULL;
        return got < 0 ? got : ZIP_NO_DIRECTORY;
    }
    entry->Name[entry->NameLength] = 0;

    int result = ReadExtraField(archive, entry, extraLength);
    // An entry whose flags say that its name is UTF-8 has that name as its
    // UTF-8 name too.
    if (result >= 0 && !entry->UnicodeName && (entry->Flags & ZIP_FLAG_UTF8)) {
        entry->UnicodeName = (char*)malloc((size_t)entry->NameLength + 1);
        if (entry->UnicodeName)
            memcpy(entry->UnicodeName, entry->Name, (size_t)entry->NameLength + 1);
    }
    if (result >= 0)
        result = ZipSeek(archive, ZipPosition(archive) + commentLength);
    if (result < 0) {
        free(entry->Name);
        free(entry->UnicodeName);
        entry->Name = NULL;
        entry->UnicodeName = NULL;
    }
    return result;
}

static int ReadEntries(ZipArchive* archive, ZipEntryList* list)
{
    unsigned char record[ZIP_END_RECORD_SIZE];
    int result = FindEndRecord(archive, record);
    if (result < 0)
        return result;
    // The directory offset counts from the archive's first byte; no bytes
    // before the archive are assumed.
    result = ZipSeek(archive, ReadLE32(record + ZIP_END_DIRECTORY_OFFSET_AT));
    if (result < 0)
        return result;
    // Every header takes at least ZIP_CENTRAL_HEADER_SIZE bytes of a
    // strictly forward read, so a lying directory ends at the end of the
    // archive at the latest.
    for (;;) {
        unsigned char signature[4];
        int got = ZipReadBytes(archive, signature, 4);
        if (got < 0)
            return got;
        if (got < 4)
            return ZIP_NO_DIRECTORY;
        uint32_t value = ReadLE32(signature);
        if (value == ZIP_END_RECORD_SIGNATURE)
            return ZIP_OK;
        if (value != ZIP_CENTRAL_HEADER_SIGNATURE)
            return ZIP_NO_DIRECTORY;
        ZipEntry entry;
        result = ReadCentralHeader(archive, &entry);
        if (result < 0)
            return result;
        result = ZipAppendEntry(list, &entry);
        if (result < 0) {
            free(entry.Name);
            free(entry.UnicodeName);
            return result;
        }
    }
}

// The bytes of the archive that one entry claims: its local header with the
// header's own name and extra lengths, and its compressed data.
struct EntrySpan {
    uint64_t Start;
    uint64_t End;
};

static int CompareSpanStarts(const void* a, const void* b)
{
    uint64_t first = ((const EntrySpan*)a)->Start;
    uint64_t second = ((const EntrySpan*)b)->Start;
    return first < second ? -1 : first > second ? 1 : 0;
}

// ZIP_OK when no entry's span begins inside another's, ZIP_NO_DIRECTORY
// when one does, or a failure to read or to get memory. Every span is at
// least a local header long, so two records that name one local header
// always overlap. The local headers are read in the order of their offsets,
// so the reading goes forward through the archive; a header that the
// archive holds no whole copy of spans what the central directory says,
// and fails on its own when it is extracted.
static int CheckEntrySpans(ZipArchive* archive, const ZipEntry* entries, int count)
{
    if (count < 2)
        return ZIP_OK;
    EntrySpan* spans = (EntrySpan*)malloc((size_t)count * sizeof(EntrySpan));
    if (!spans)
        return ZIP_NO_MEMORY_BUFFER;
    for (int i = 0; i < count; i++) {
        spans[i].Start = entries[i].LocalHeaderOffset;
        spans[i].End = spans[i].Start + ZIP_LOCAL_HEADER_SIZE + entries[i].CompressedSize;
    }
    qsort(spans, (size_t)count, sizeof(EntrySpan), CompareSpanStarts);

    int result = ZIP_OK;
    uint64_t claimed = 0; // the end of every span before this one
    for (int i = 0; i < count; i++) {
        if (i > 0 && spans[i].Start < claimed) {
            result = ZIP_NO_DIRECTORY;
            break;
        }
        result = ZipSeek(archive, spans[i].Start);
        if (result < 0)
            break;
        unsigned char header[ZIP_LOCAL_HEADER_SIZE];
        int got = ZipReadBytes(archive, header, sizeof(header));
        if (got < 0) {
            result = got;
            break;
        }
        if (got == (int)sizeof(header))
            spans[i].End += ReadLE16(header + ZIP_LOCAL_FIELDS_AT + ZIP_FIELD_NAME_LENGTH) +
                            ReadLE16(header + ZIP_LOCAL_FIELDS_AT + ZIP_FIELD_EXTRA_LENGTH);
        if (spans[i].End > claimed)
            claimed = spans[i].End;
    }
    free(spans);
    return result;
}

int ZipReadDirectory(ZipArchive* archive, ZipEntryList* list)
{
    archive->Target = NULL;
    archive->CommentOffset = 0;
    archive->CommentLength = 0;
    archive->RecordedCodePage = -1;
    int first = list->Count;
    int result = ZipOpenSource(archive);
    if (result == ZIP_OK) {
        result = ReadEntries(archive, list);
        // However the listing ended, what it listed is extracted: entries
        // that overlap must not reach the extraction at all.
        int spans = CheckEntrySpans(archive, list->Entries + first, list->Count - first);
        if (spans < 0) {
            ZipDropEntries(list, first);
            if (result == ZIP_OK || spans == ZIP_NO_DIRECTORY)
                result = spans;
        }
        ZipDrain(archive);
    }
    if (result < 0)
        archive->Status = result;
    return result;
}

int ZipReadRecordedCodePage(ZipArchive* archive)
{
    unsigned char record[ZIP_END_RECORD_SIZE];
    archive->Target = NULL;
    archive->RecordedCodePage = -1;
    if (ZipOpenSource(archive) == ZIP_OK)
        FindEndRecord(archive, record);
    return archive->RecordedCodePage;
}
