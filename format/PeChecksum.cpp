#include "format/PeChecksum.h"

enum { CHECKSUM_FIELD_SIZE = 4 };

void PeChecksumBegin(PeChecksum* checksum, uint32_t fieldOffset)
{
    checksum->FieldOffset = fieldOffset;
    checksum->Position = 0;
    checksum->Sum = 0;
}

void PeChecksumAdd(PeChecksum* checksum, const unsigned char* data, uint64_t length)
{
    // A 64-bit sum of 16-bit words cannot overflow for any file below
    // 2^48 bytes; the carries are folded once, at the end.
    uint64_t position = checksum->Position;
    uint64_t fieldStart = checksum->FieldOffset;
    uint64_t fieldEnd = fieldStart + CHECKSUM_FIELD_SIZE;
    uint64_t sum = checksum->Sum;
    for (uint64_t i = 0; i < length;) {
        uint64_t at = position + i;
        if (at >= fieldStart && at < fieldEnd) {
            i++; // the field reads as zero
            continue;
        }
        // A run of bytes up to the field or to the piece's end.
        uint64_t runEnd = length;
        if (at < fieldStart && fieldStart - position < runEnd)
            runEnd = fieldStart - position;
        if (at & 1) {
            sum += (uint64_t)data[i] << 8; // the high half of a word that an earlier byte began
            i++;
        }
        for (; i + 1 < runEnd; i += 2)
            sum += (uint64_t)data[i] | ((uint64_t)data[i + 1] << 8);
        if (i < runEnd) {
            sum += data[i]; // a low half; the high half comes next, or never
            i++;
        }
    }
    checksum->Position = position + length;
    checksum->Sum = sum;
}

uint32_t PeChecksumEnd(const PeChecksum* checksum)
{
    uint64_t sum = checksum->Sum;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)sum + (uint32_t)checksum->Position;
}
