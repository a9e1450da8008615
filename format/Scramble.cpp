/*
 * Scrambles and descrambles a buffer in place, byte by byte; the two directions undo each other by
 * running inverse steps in opposite order.
 */
#include "format/Scramble.h"

const unsigned char ScrambleTable[SCRAMBLE_TABLE_SIZE] = {0x3B, 0xA1, 0x5E, 0xC7, 0x92, 0x0D, 0x6F, 0xE4};

static unsigned char RotateRight(unsigned char value, int bits)
{
    // Reached at every eighth byte, where k = 7 and r = 0.
    if (bits == 0)
        return value;
    return (unsigned char)((value >> bits) | (value << (8 - bits)));
}

static unsigned char RotateLeft(unsigned char value, int bits)
{
    if (bits == 0)
        return value;
    return (unsigned char)((value << bits) | (value >> (8 - bits)));
}

void DescrambleBytes(unsigned char* buffer, int length)
{
    for (int i = 0; i < length; i++) {
        int k = i & 7;
        int r = 7 - k;
        unsigned char x = (unsigned char)(buffer[i] ^ ScrambleTable[r]);
        x = RotateRight(x, r);
        buffer[i] = (unsigned char)(x ^ ScrambleTable[k]);
    }
}

void ScrambleBytes(unsigned char* buffer, int length)
{
    for (int i = 0; i < length; i++) {
        int k = i & 7;
        int r = 7 - k;
        // At i = 0, 'S' (0x53) XOR 0x3B is 0x68, rotated left by 7 is 0x34, and XOR 0xE4 stores
        // 0xD0.
        unsigned char x = RotateLeft((unsigned char)(buffer[i] ^ ScrambleTable[k]), r);
        buffer[i] = (unsigned char)(x ^ ScrambleTable[r]);
    }
}
