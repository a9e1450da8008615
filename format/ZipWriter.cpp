#include "ZipWriter.h"

#include <string.h>

#include "ByteOrder.h"

namespace {

void Append(std::vector<unsigned char>* out, const unsigned char* bytes, size_t length)
{
    out->insert(out->end(), bytes, bytes + length);
}

// The entry's fields that the local and the central header share; flags
// and the extra field's length stay 0.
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
}

} // namespace

void AppendLocalHeader(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    unsigned char header[ZIP_LOCAL_HEADER_SIZE] = {};
    WriteLE32(header, ZIP_LOCAL_HEADER_SIGNATURE);
    PutEntryFields(entry, header + ZIP_LOCAL_FIELDS_AT);
    Append(out, header, sizeof header);
    Append(out, (const unsigned char*)entry.Name.data(), entry.Name.size());
}

void AppendDirectoryAndEnd(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    // Disk numbers, the internal attributes, the comment and the local
    // header's offset (the archive's first byte) all stay 0.
    unsigned char header[ZIP_CENTRAL_HEADER_SIZE] = {};
    WriteLE32(header, ZIP_CENTRAL_HEADER_SIGNATURE);
    WriteLE16(header + ZIP_CENTRAL_VERSION_MADE_BY_AT, ZIP_WRITER_VERSION);
    PutEntryFields(entry, header + ZIP_CENTRAL_FIELDS_AT);
    WriteLE32(header + ZIP_CENTRAL_EXTERNAL_ATTRIBUTES_AT, ZIP_ATTRIBUTE_ARCHIVE);
    Append(out, header, sizeof header);
    Append(out, (const unsigned char*)entry.Name.data(), entry.Name.size());

    unsigned char end[ZIP_END_RECORD_SIZE] = {};
    WriteLE32(end, ZIP_END_RECORD_SIGNATURE);
    WriteLE16(end + ZIP_END_DISK_ENTRIES_AT, 1);
    WriteLE16(end + ZIP_END_ENTRIES_AT, 1);
    WriteLE32(end + ZIP_END_DIRECTORY_SIZE_AT, (uint32_t)(ZIP_CENTRAL_HEADER_SIZE + entry.Name.size()));
    WriteLE32(end + ZIP_END_DIRECTORY_OFFSET_AT,
              (uint32_t)(ZIP_LOCAL_HEADER_SIZE + entry.Name.size() + entry.CompressedSize));
    Append(out, end, sizeof end);
}

uint64_t SingleEntryZipSize(size_t nameLength, uint64_t dataSize)
{
    return ZIP_LOCAL_HEADER_SIZE + ZIP_CENTRAL_HEADER_SIZE + ZIP_END_RECORD_SIZE + 2 * (uint64_t)nameLength + dataSize;
}

Deflater::Deflater(int level)
{
    memset(&stream_, 0, sizeof stream_);
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater()
{
    if (ready_)
        deflateEnd(&stream_);
}

void Deflater::Reset()
{
    if (ready_)
        deflateReset(&stream_);
}

bool Deflater::Compress(const unsigned char* data, size_t length, bool last, std::vector<unsigned char>* out)
{
    if (!ready_ || length > CHUNK)
        return false;
    unsigned char buffer[CHUNK];
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = (uInt)length;
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
        stream_.next_out = buffer;
        stream_.avail_out = sizeof buffer;
        int result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        out->insert(out->end(), buffer, buffer + (sizeof buffer - stream_.avail_out));
        if (last ? result == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0))
            return true;
    }
}
