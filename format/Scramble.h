// The scrambler that hides the descriptor's texts and every segment name.
// It is a fixed byte permutation, not encryption: anyone with the table can
// read a package.
//
// For a plain byte p at position i (k = i AND 7, r = 7 - k) the stored byte is
//     rotl8(p XOR T[k], r) XOR T[r]
// and DescrambleBytes undoes it:
//     rotr8(s XOR T[r], r) XOR T[k]
// The position restarts at 0 for every field and every name.
#pragma once

enum { SCRAMBLE_TABLE_SIZE = 8 };

extern const unsigned char ScrambleTable[SCRAMBLE_TABLE_SIZE];

// In place; a length of 0 or less does nothing.
void DescrambleBytes(unsigned char* buffer, int length);

// The builder's inverse of DescrambleBytes.
void ScrambleBytes(unsigned char* buffer, int length);
