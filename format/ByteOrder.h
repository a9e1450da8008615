// Little-endian reads and writes of the package format's integers. The format
// is defined byte by byte; these never cast a byte pointer to a wider type.
#pragma once
#include <stdint.h>

inline uint16_t ReadLE16(const unsigned char* bytes)
{
    return (uint16_t)(bytes[0] | (bytes[1] << 8));
}

inline uint32_t ReadLE32(const unsigned char* bytes)
{
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) |
           ((uint32_t)bytes[3] << 24);
}

inline void WriteLE16(unsigned char* bytes, uint16_t value)
{
    bytes[0] = (unsigned char)(value & 0xFF);
    bytes[1] = (unsigned char)(value >> 8);
}

inline void WriteLE32(unsigned char* bytes, uint32_t value)
{
    bytes[0] = (unsigned char)(value & 0xFF);
    bytes[1] = (unsigned char)((value >> 8) & 0xFF);
    bytes[2] = (unsigned char)((value >> 16) & 0xFF);
    bytes[3] = (unsigned char)(value >> 24);
}
