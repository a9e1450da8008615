// Extracting the listed entries: each entry's data is found through its local
// header and run through its engine, "Binary copy" for stored entries and
// "Inflate" (zlib's raw inflate) for deflated ones, into the target's file
// through the archive's write buffer, with the CRC-32 of what is written.
#include <string.h>
#include <zlib.h>

#include "format/ByteOrder.h"
#include "format/NameRule.h"
#include "format/Utf16.h"
#include "format/ZipInternal.h"
#include "format/ZipReader.h"
#include "format/ZipRecords.h"

enum ZipEngine { ENGINE_NONE, ENGINE_COPY, ENGINE_INFLATE };

static ZipEngine EngineOf(const ZipEntry* entry)
{
    if (entry->Flags & ZIP_FLAG_ENCRYPTED)
        return ENGINE_NONE;
    if (entry->Method == ZIP_METHOD_STORED)
        return ENGINE_COPY;
    // Whatever compression option flag bits 1 and 2 name: inflate reads them all.
    if (entry->Method == ZIP_METHOD_DEFLATED)
        return ENGINE_INFLATE;
    return ENGINE_NONE;
}

// What one entry's engine has written so far.
struct Output {
    uLong Crc;
    uint32_t Written;
    int Failed; // a write failed: nothing more goes to the target
};

static int WriteOut(ZipArchive* archive, Output* output)
{
    int result = ZIP_OK;
    if (archive->WriteLength > 0 && !output->Failed) {
        ZipTarget* target = archive->Target;
        if (target->Write(target->Context, archive->WriteBuffer, archive->WriteLength) != 0) {
            output->Failed = 1;
            result = ZIP_WRITE_FAILED;
        }
    }
    archive->WriteLength = 0;
    ZipDrain(archive);
    return result;
}

// Takes count new bytes at the end of the write buffer into the file's
// output. Bytes past the entry's uncompressed size are dropped and end the
// entry: a lying size must not let a small archive fill the disk.
static int Accept(ZipArchive* archive, const ZipEntry* entry, Output* output, int count)
{
    int result = ZIP_OK;
    uint32_t room = entry->UncompressedSize - output->Written;
    if ((uint32_t)count > room) {
        count = (int)room;
        result = ZIP_BAD_CRC;
    }
    output->Crc = crc32(output->Crc, archive->WriteBuffer + archive->WriteLength, (uInt)count);
    output->Written += (uint32_t)count;
    archive->WriteLength += count;
    if (archive->WriteLength == ZIP_BUFFER_SIZE) {
        int written = WriteOut(archive, output);
        if (written < 0)
            return written;
    }
    return result;
}

// Copies compressed-size bytes, or up to the end of the archive.
static int CopyStored(ZipArchive* archive, const ZipEntry* entry, Output* output)
{
    uint32_t remaining = entry->CompressedSize;
    while (remaining > 0) {
        if (archive->ReadPosition == archive->ReadLength) {
            int loaded = ZipLoad(archive);
            if (loaded < 0)
                return loaded;
            if (loaded == 0)
                return ZIP_OK; // the archive ends early: the CRC tells
        }
        uint32_t chunk = (uint32_t)(archive->ReadLength - archive->ReadPosition);
        if (chunk > remaining)
            chunk = remaining;
        if (chunk > (uint32_t)(ZIP_BUFFER_SIZE - archive->WriteLength))
            chunk = (uint32_t)(ZIP_BUFFER_SIZE - archive->WriteLength);
        memcpy(archive->WriteBuffer + archive->WriteLength, archive->ReadBuffer + archive->ReadPosition, chunk);
        archive->ReadPosition += (int)chunk;
        remaining -= chunk;
        int result = Accept(archive, entry, output, (int)chunk);
        if (result < 0)
            return result;
    }
    return ZIP_OK;
}

// Inflates raw deflate data from the read buffer straight into the write
// buffer, never handing zlib more than compressed-size bytes in all. A call
// may take input and give no output yet (a block header, a stored block's
// length, the end of a buffer in the middle of a code), so only the end of
// the stream, an error, or a call that neither takes nor gives ends it.
static int Inflate(ZipArchive* archive, const ZipEntry* entry, Output* output)
{
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return ZIP_NO_MEMORY_BUFFER;

    int result = ZIP_OK;
    uint32_t remaining = entry->CompressedSize;
    for (;;) {
        if (archive->ReadPosition == archive->ReadLength && remaining > 0) {
            int loaded = ZipLoad(archive);
            if (loaded < 0) {
                result = loaded;
                break;
            }
            if (loaded == 0)
                remaining = 0; // the archive ends early: inflate gets no more
        }
        uint32_t available = (uint32_t)(archive->ReadLength - archive->ReadPosition);
        if (available > remaining)
            available = remaining;
        int room = ZIP_BUFFER_SIZE - archive->WriteLength;
        stream.next_in = archive->ReadBuffer + archive->ReadPosition;
        stream.avail_in = (uInt)available;
        stream.next_out = archive->WriteBuffer + archive->WriteLength;
        stream.avail_out = (uInt)room;
        int status = inflate(&stream, Z_NO_FLUSH);
        uint32_t consumed = available - stream.avail_in;
        int produced = room - (int)stream.avail_out;
        archive->ReadPosition += (int)consumed;
        remaining -= consumed;
        if (produced > 0) {
            result = Accept(archive, entry, output, produced);
            if (result < 0)
                break;
        }
        // A damaged stream ends the file early; the CRC comparison tells.
        if (status != Z_OK || (consumed == 0 && produced == 0))
            break;
    }
    inflateEnd(&stream);
    return result;
}

// A name that ends in a separator names a directory, which no file can be;
// only the directory attribute makes such an entry stand for one.
static int EndsInSeparator(const uint16_t* name, int length)
{
    return length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\');
}

// ZipEntryNameUnits, for the one caller here (where it costs no call).
static int EntryNameUnits(const ZipEntry* entry, const ZipTarget* target, uint16_t* units)
{
    if (entry->UnicodeName)
        return Utf16FromUtf8(entry->UnicodeName, (uint32_t)strlen(entry->UnicodeName), units, ZIP_NAME_UNITS);
    if (target->NameUnits)
        return target->NameUnits(target->Context, entry->Name, entry->NameLength, units, ZIP_NAME_UNITS);
    if (entry->NameLength > ZIP_NAME_UNITS)
        return -1;
    for (int i = 0; i < entry->NameLength; i++)
        units[i] = (unsigned char)entry->Name[i];
    return entry->NameLength;
}

int ZipEntryNameUnits(const ZipEntry* entry, const ZipTarget* target, uint16_t* units)
{
    return EntryNameUnits(entry, target, units);
}

// Finds the entry's data: the local header gives only the lengths of its
// name and extra field; everything else comes from the central directory.
static int LocateData(ZipArchive* archive, const ZipEntry* entry, uint64_t* dataStart)
{
    int result = ZipSeek(archive, entry->LocalHeaderOffset);
    if (result < 0)
        return result;
    unsigned char header[ZIP_LOCAL_HEADER_SIZE];
    int got = ZipReadBytes(archive, header, sizeof(header));
    if (got < 0)
        return got;
    if (got < (int)sizeof(header))
        return ZIP_READ_FAILED;
    const unsigned char* fields = header + ZIP_LOCAL_FIELDS_AT;
    *dataStart = (uint64_t)entry->LocalHeaderOffset + ZIP_LOCAL_HEADER_SIZE + ReadLE16(fields + ZIP_FIELD_NAME_LENGTH) +
                 ReadLE16(fields + ZIP_FIELD_EXTRA_LENGTH);
    return ZipSeek(archive, *dataStart);
}

// Writes one entry. Returns ZIP_NO_ENGINE to stop the extraction; every
// other outcome is recorded in entry->Status.
static int ExtractEntry(ZipArchive* archive, ZipEntry* entry)
{
    ZipTarget* target = archive->Target;
    entry->Status = ZIP_OK;
    // The name the target makes, in the characters it makes it of: one
    // spelling, checked as it will be used.
    uint16_t name[ZIP_NAME_UNITS];
    int nameLength = EntryNameUnits(entry, target, name);
    uint64_t dataStart = 0;
    int located = LocateData(archive, entry, &dataStart);
    ZipEngine engine = EngineOf(entry);
    if (engine == ENGINE_NONE)
        return ZIP_NO_ENGINE;
    archive->ObjectStart = dataStart > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)dataStart;
    uint64_t pos = dataStart;

    if (located < 0) {
        entry->Status = located;
    } else if (nameLength < 0 || CheckNameUnits(name, nameLength, NULL) != NAME_SAFE) {
        entry->Status = ZIP_OPEN_FAILED;
    } else if (!(entry->ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY) && EndsInSeparator(name, nameLength)) {
        // A file that cannot be created, and that would make no file if it
        // were tried: refused before the target makes anything for it.
        entry->Status = ZIP_OPEN_FAILED;
    } else {
        int created = target->Create(target->Context, entry, name, nameLength);
        if (created < 0 && !(entry->ExternalAttributes & ZIP_ATTRIBUTE_DIRECTORY)) {
            entry->Status = created;
        } else if (created == ZIP_OK) {
            Output output = {crc32(0L, Z_NULL, 0), 0, 0};
            archive->WriteLength = 0;
            archive->Reporting = 1;
            int result = engine == ENGINE_COPY ? CopyStored(archive, entry, &output)
                                               : Inflate(archive, entry, &output);
            archive->Reporting = 0;
            pos = ZipPosition(archive);
            int written = WriteOut(archive, &output);
            if (target->Finish(target->Context, entry) != 0 && written == ZIP_OK)
                written = ZIP_WRITE_FAILED;
            // The first failure of the entry is the one it keeps.
            if (result == ZIP_OK)
                result = written;
            if (result == ZIP_OK && (output.Crc != entry->Crc32 || output.Written != entry->UncompressedSize))
                result = ZIP_BAD_CRC;
            entry->Status = result;
        }
        // Otherwise a directory entry: no file, no error.
    }
    ZipReportProgress(archive, pos);
    archive->JobDone += entry->CompressedSize;
    return ZIP_OK;
}

int ZipExtractAll(ZipArchive* archive, ZipEntryList* list, ZipTarget* target)
{
    archive->Target = target;
    int opened = ZipOpenSource(archive);
    if (opened < 0) {
        archive->Status = opened;
        archive->Target = NULL;
        return opened;
    }
    archive->JobSize = 0;
    archive->JobDone = 0;
    for (int i = 0; i < list->Count; i++)
        archive->JobSize += list->Entries[i].CompressedSize;

    int count = 0;
    for (int i = 0; i < list->Count; i++) {
        count++;
        if (ExtractEntry(archive, &list->Entries[i]) == ZIP_NO_ENGINE) {
            // Entries before this one stay written; no later one is touched.
            archive->Status = ZIP_NO_ENGINE;
            break;
        }
    }
    if (archive->Status == ZIP_OK) {
        for (int i = 0; i < list->Count; i++) {
            if (list->Entries[i].Status < 0) {
                archive->Status = list->Entries[i].Status;
                break;
            }
        }
    }
    ZipDrain(archive);
    archive->Target = NULL;
    return archive->Status < 0 ? archive->Status : count;
}
