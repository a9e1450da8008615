/*
 * Builds the headers of a zip archive with exactly one entry, and the raw deflate data that can go
 * between them. The archive is the local header, CompressedSize bytes of data, then the central
 * directory and end record, so both header functions need the same entry fields. Deflater keeps
 * one zlib stream across calls: Compress takes the data in pieces, the final one marked last, and
 * Reset readies the stream for another run.
 */
#include "ZipWriter.h"

#include <string.h>

#include "ByteOrder.h"

namespace {

// Stored low byte first, so 0x04034B50 becomes the bytes 50 4B 03 04: "PK", then 3 and 4.
const uint32_t LOCAL_SIGNATURE = 0x04034B50;
const uint32_t CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t END_SIGNATURE = 0x06054B50;

void Put16(std::vector<unsigned char>* out, uint16_t value)
{
    unsigned char bytes[2];
    WriteLE16(bytes, value);
    out->insert(out->end(), bytes, bytes + 2);
}

void Put32(std::vector<unsigned char>* out, uint32_t value)
{
    unsigned char bytes[4];
    WriteLE32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}

// The fields that the local and the central header share, from "version
// needed" to the name length.
void PutCommonFields(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    Put16(out, ZIP_WRITER_VERSION); // version needed to extract
    // With no flag set, readers take CRC and sizes from this header, so they must be known before
    // it is written.
    Put16(out, 0);                  // general purpose flags
    Put16(out, entry.Method);
    Put16(out, entry.DosTime);
    Put16(out, entry.DosDate);
    Put32(out, entry.Crc32);
    Put32(out, entry.CompressedSize);
    Put32(out, entry.UncompressedSize);
    Put16(out, (uint16_t)entry.Name.size());
}

} // namespace

void AppendLocalHeader(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    Put32(out, LOCAL_SIGNATURE);
    PutCommonFields(entry, out);
    Put16(out, 0); // extra field length
    out->insert(out->end(), entry.Name.begin(), entry.Name.end());
}

void AppendDirectoryAndEnd(const ZipEntryFields& entry, std::vector<unsigned char>* out)
{
    // Counted from the local header, whatever out held before; the sum must fit in 32 bits.
    uint32_t directoryOffset = (uint32_t)(ZIP_LOCAL_HEADER_SIZE + entry.Name.size() + entry.CompressedSize);
    uint32_t directorySize = (uint32_t)(ZIP_CENTRAL_HEADER_SIZE + entry.Name.size());

    Put32(out, CENTRAL_SIGNATURE);
    Put16(out, ZIP_WRITER_VERSION); // version made by: MS-DOS, 2.0
    PutCommonFields(entry, out);
    Put16(out, 0); // extra field length
    Put16(out, 0); // comment length
    Put16(out, 0); // disk number start
    Put16(out, 0); // internal attributes
    Put32(out, ZIP_ATTRIBUTE_ARCHIVE);
    Put32(out, 0); // local header offset
    out->insert(out->end(), entry.Name.begin(), entry.Name.end());

    Put32(out, END_SIGNATURE);
    Put16(out, 0); // this disk
    Put16(out, 0); // disk with the directory
    Put16(out, 1); // entries on this disk
    Put16(out, 1); // entries in all
    Put32(out, directorySize);
    Put32(out, directoryOffset);
    Put16(out, 0); // comment length
}

uint64_t SingleEntryZipSize(size_t nameLength, uint64_t dataSize)
{
    // The name is stored in both headers: 5 bytes of name and 100 of data give 30 + 46 + 22 + 10 +
    // 100 = 208.
    return ZIP_LOCAL_HEADER_SIZE + ZIP_CENTRAL_HEADER_SIZE + ZIP_END_RECORD_SIZE + 2 * (uint64_t)nameLength + dataSize;
}

Deflater::Deflater(int level)
{
    // Null allocator fields make zlib use its default allocator.
    memset(&stream_, 0, sizeof stream_);
    // Negative window bits give raw deflate without zlib's header and trailer, as zip entries
    // require.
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
        // Z_BUF_ERROR is no failure here: it comes when the previous round took all input and
        // exactly filled the buffer.
        if (result == Z_STREAM_ERROR)
            return false;
        out->insert(out->end(), buffer, buffer + (sizeof buffer - stream_.avail_out));
        // A full buffer may mean more output is pending, so only spare room ends a middle piece;
        // the last needs Z_STREAM_END.
        if (last ? result == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0))
            return true;
    }
}
