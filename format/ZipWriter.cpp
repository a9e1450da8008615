#include "format/ZipWriter.h"

#include <string.h>

#include "format/ByteOrder.h"

namespace {

void Append(std::vector<unsigned char>* out, const unsigned char* bytes, size_t length)
{
    out->insert(out->end(), bytes, bytes + length);
}

void AppendText(std::vector<unsigned char>* out, const std::string& text)
{
    Append(out, (const unsigned char*)text.data(), text.size());
}

size_t ExtendedTimeSize(const ZipEntryFields& entry)
{
    return entry.ModificationTime ? ZIP_EXTRA_BLOCK_HEADER_SIZE + ZIP_EXTENDED_TIME_SIZE : 0;
}

// The Unicode Path block, when the UTF-8 name says more than the name's own
// bytes and fits a block; else none.
size_t UnicodePathSize(const ZipEntryFields& entry)
{
    if (entry.UnicodeName.empty() || entry.UnicodeName == entry.Name)
        return 0;
    size_t size = ZIP_EXTRA_BLOCK_HEADER_SIZE + ZIP_UNICODE_PATH_NAME_AT + entry.UnicodeName.size();
    return size + ExtendedTimeSize(entry) <= ZIP_EXTRA_MAX ? size : 0;
}

size_t ExtraFieldSize(const ZipEntryFields& entry)
{
    return ExtendedTimeSize(entry) + UnicodePathSize(entry);
}

void AppendExtraField(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    if (entry.ModificationTime) {
        unsigned char time[ZIP_EXTRA_BLOCK_HEADER_SIZE + ZIP_EXTENDED_TIME_SIZE];
        WriteLE16(time, ZIP_EXTENDED_TIME_ID);
        WriteLE16(time + 2, ZIP_EXTENDED_TIME_SIZE);
        time[ZIP_EXTRA_BLOCK_HEADER_SIZE] = ZIP_EXTENDED_TIME_MODIFIED;
        WriteLE32(time + ZIP_EXTRA_BLOCK_HEADER_SIZE + 1, (uint32_t)*entry.ModificationTime);
        Append(out, time, sizeof time);
    }
    size_t size = UnicodePathSize(entry);
    if (size == 0)
        return;
    unsigned char block[ZIP_EXTRA_BLOCK_HEADER_SIZE + ZIP_UNICODE_PATH_NAME_AT];
    WriteLE16(block, ZIP_UNICODE_PATH_ID);
    WriteLE16(block + 2, (uint16_t)(size - ZIP_EXTRA_BLOCK_HEADER_SIZE));
    unsigned char* data = block + ZIP_EXTRA_BLOCK_HEADER_SIZE;
    data[0] = ZIP_UNICODE_PATH_VERSION;
    WriteLE32(data + 1, (uint32_t)crc32(crc32(0, Z_NULL, 0), (const Bytef*)entry.Name.data(), (uInt)entry.Name.size()));
    Append(out, block, sizeof block);
    AppendText(out, entry.UnicodeName);
}

// The entry's fields that the local and the central header share; the
// flags stay 0.
void PutEntryFields(const ZipEntryFields& entry, unsigned char* fields)
{
    WriteLE16(fields + ZIP_FIELD_VERSION_NEEDED, ZIP_WRITER_VERSION);
    WriteLE16(fields + ZIP_FIELD_METHOD, entry.Method);
    WriteLE16(fields + ZIP_FIELD_TIME, entry.DosTime);
    WriteLE16(fields + ZIP_FIELD_DATE, entry.DosDate);
    WriteLE32(fields + ZIP_FIELD_CRC32, entry.Crc32);
    WriteLE32(fields + ZIP_FIELD_COMPRESSED_SIZE, entry.CompressedSize);
    WriteLE32(fields + ZIP_FIELD_UNCOMPRESSED_SIZE, entry.UncompressedSize);
    WriteLE16(fields + ZIP_FIELD_NAME_LENGTH, (uint16_t)entry.Name.size());
    WriteLE16(fields + ZIP_FIELD_EXTRA_LENGTH, (uint16_t)ExtraFieldSize(entry));
}

} // namespace

void AppendLocalHeader(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    unsigned char header[ZIP_LOCAL_HEADER_SIZE] = {};
    WriteLE32(header, ZIP_LOCAL_HEADER_SIGNATURE);
    PutEntryFields(entry, header + ZIP_LOCAL_FIELDS_AT);
    Append(out, header, sizeof header);
    AppendText(out, entry.Name);
    AppendExtraField(entry, out);
}

void AppendDirectoryAndEnd(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    // Disk numbers, the internal attributes, the entry's comment and the
    // local header's offset (the archive's first byte) all stay 0.
    unsigned char header[ZIP_CENTRAL_HEADER_SIZE] = {};
    WriteLE32(header, ZIP_CENTRAL_HEADER_SIGNATURE);
    WriteLE16(header + ZIP_CENTRAL_VERSION_MADE_BY_AT, ZIP_WRITER_VERSION);
    PutEntryFields(entry, header + ZIP_CENTRAL_FIELDS_AT);
    WriteLE32(header + ZIP_CENTRAL_EXTERNAL_ATTRIBUTES_AT, entry.Attributes);
    Append(out, header, sizeof header);
    AppendText(out, entry.Name);
    AppendExtraField(entry, out);

    // Each header carries the name and the extra field.
    uint64_t headerTail = entry.Name.size() + ExtraFieldSize(entry);
    unsigned char end[ZIP_END_RECORD_SIZE] = {};
    WriteLE32(end, ZIP_END_RECORD_SIGNATURE);
    WriteLE16(end + ZIP_END_DISK_ENTRIES_AT, 1);
    WriteLE16(end + ZIP_END_ENTRIES_AT, 1);
    WriteLE32(end + ZIP_END_DIRECTORY_SIZE_AT, (uint32_t)(ZIP_CENTRAL_HEADER_SIZE + headerTail));
    WriteLE32(end + ZIP_END_DIRECTORY_OFFSET_AT, (uint32_t)(ZIP_LOCAL_HEADER_SIZE + headerTail + entry.CompressedSize));
    WriteLE16(end + ZIP_END_COMMENT_LENGTH_AT, (uint16_t)entry.ArchiveComment.size());
    Append(out, end, sizeof end);
    AppendText(out, entry.ArchiveComment);
}

uint64_t SingleEntryZipSize(const ZipEntryFields& entry, uint64_t dataSize)
{
    // Counts the name and extra field twice, once for each header. The data length comes from
    // dataSize, not from entry.CompressedSize, so the sum is made in 64 bits.
    uint64_t headerTail = entry.Name.size() + ExtraFieldSize(entry);
    return ZIP_LOCAL_HEADER_SIZE + ZIP_CENTRAL_HEADER_SIZE + ZIP_END_RECORD_SIZE + 2 * headerTail +
           entry.ArchiveComment.size() + dataSize;
}
