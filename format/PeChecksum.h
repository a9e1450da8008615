// The CheckSum field of a PE file's optional header, as Windows computes it
// (imagehlp's CheckSumMappedFile): the file's little-endian 16-bit words, a
// last odd byte as a word of its own, summed with every carry out of the 16
// bits added back in, the CheckSum field itself read as zero; then the
// file's length added. Every byte of the file counts, data appended after
// the image too, so a package's checksum is computed over the finished
// package. Fed in pieces of any length, so that no file is held in memory.
#pragma once
#include <stdint.h>

struct PeChecksum {
    uint32_t FieldOffset; // file offset of the CheckSum field
    uint64_t Position;    // bytes fed so far
    uint64_t Sum;         // of the words, carries not yet folded
};

void PeChecksumBegin(PeChecksum* checksum, uint32_t fieldOffset);
// The next length bytes of the file.
void PeChecksumAdd(PeChecksum* checksum, const unsigned char* data, uint64_t length);
// The value for the field, once the whole file has been fed.
uint32_t PeChecksumEnd(const PeChecksum* checksum);
