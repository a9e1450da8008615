/* inflate_floor.exe FILE...: the least work any zlib extractor with 4096-byte
 * buffers does for a set of ZIP entries. Each FILE is read into memory whole;
 * then its ZIP records are walked from the first byte on (local headers with
 * their data, central headers, end records; several archives may follow one
 * another) and every entry is decompressed, handing zlib at most 4096 input
 * bytes at a time and taking at most 4096 output bytes at a time, with the
 * CRC-32 over the output compared with the entry's. Stored entries are only
 * checked, in 4096-byte steps. Nothing is written to disk.
 *
 * Prints "entries N bytes B" and exits 0, or names the first fault and
 * exits 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

enum { CHUNK = 4096 };

static unsigned Get16(const unsigned char* p)
{
    return p[0] | (unsigned)p[1] << 8;
}

static unsigned long Get32(const unsigned char* p)
{
    return Get16(p) | (unsigned long)Get16(p + 2) << 16;
}

static unsigned char* ReadWhole(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    unsigned char* data = NULL;
    long length;
    if (!file)
        return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        data = (unsigned char*)malloc(length ? (size_t)length : 1);
        if (data && fread(data, 1, (size_t)length, file) != (size_t)length) {
            free(data);
            data = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return data;
}

/* CRC-32 of the entry's uncompressed bytes, or -1 when its data is damaged. */
static long long Expand(z_stream* stream, const unsigned char* data, unsigned long size, int method,
                        unsigned long long* total)
{
    static unsigned char out[CHUNK];
    unsigned long crc = crc32(0L, Z_NULL, 0);
    unsigned long used = 0;
    int status = Z_OK;

    if (method == 0) {
        while (used < size) {
            unsigned step = size - used < CHUNK ? (unsigned)(size - used) : CHUNK;
            memcpy(out, data + used, step);
            crc = crc32(crc, out, step);
            used += step;
        }
        *total += size;
        return (long long)crc;
    }
    if (inflateReset(stream) != Z_OK)
        return -1;
    stream->avail_in = 0;
    while (status != Z_STREAM_END) {
        if (stream->avail_in == 0) {
            unsigned step = size - used < CHUNK ? (unsigned)(size - used) : CHUNK;
            stream->next_in = (Bytef*)(data + used);
            stream->avail_in = step;
            used += step;
        }
        stream->next_out = out;
        stream->avail_out = CHUNK;
        status = inflate(stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            return -1;
        if (stream->avail_out == CHUNK && stream->avail_in == 0 && used == size && status != Z_STREAM_END)
            return -1;
        crc = crc32(crc, out, CHUNK - stream->avail_out);
        *total += CHUNK - stream->avail_out;
    }
    return (long long)crc;
}

int main(int argc, char** argv)
{
    z_stream stream;
    unsigned long entries = 0;
    unsigned long long total = 0;
    int i;

    memset(&stream, 0, sizeof stream);
    if (argc < 2) {
        fprintf(stderr, "usage: inflate_floor FILE...\n");
        return 2;
    }
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return 1;
    for (i = 1; i < argc; i++) {
        size_t size = 0, pos = 0;
        unsigned char* data = ReadWhole(argv[i], &size);
        if (!data) {
            fprintf(stderr, "inflate_floor: %s: cannot be read\n", argv[i]);
            return 1;
        }
        while (pos + 4 <= size) {
            const unsigned char* p = data + pos;
            unsigned long signature = Get32(p);
            if (signature == 0x04034b50UL && pos + 30 <= size) {
                unsigned long compressed = Get32(p + 18);
                size_t start = pos + 30 + Get16(p + 26) + Get16(p + 28);
                long long crc;
                if ((Get16(p + 6) & 9) || start > size || compressed > size - start) {
                    fprintf(stderr, "inflate_floor: %s: entry at %lu cannot be read\n", argv[i], (unsigned long)pos);
                    return 1;
                }
                crc = Expand(&stream, data + start, compressed, Get16(p + 8), &total);
                if (crc < 0 || (unsigned long)crc != Get32(p + 14)) {
                    fprintf(stderr, "inflate_floor: %s: entry at %lu: bad data\n", argv[i], (unsigned long)pos);
                    return 1;
                }
                entries++;
                pos = start + compressed;
            } else if (signature == 0x02014b50UL && pos + 46 <= size) {
                pos += 46 + Get16(p + 28) + Get16(p + 30) + Get16(p + 32);
            } else if (signature == 0x06054b50UL && pos + 22 <= size) {
                pos += 22 + Get16(p + 20);
            } else {
                fprintf(stderr, "inflate_floor: %s: no ZIP record at %lu\n", argv[i], (unsigned long)pos);
                return 1;
            }
        }
        free(data);
    }
    inflateEnd(&stream);
    printf("entries %lu bytes %llu\n", entries, total);
    return 0;
}
