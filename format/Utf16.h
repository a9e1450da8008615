// Text in UTF-16 units, the form in which Windows names files: from UTF-8,
// strictly, and back. Plain C-style code; the stub links the first (an
// entry's UTF-8 name becomes the characters of its path through it), and
// sfxpack both.
#pragma once
#include <stdint.h>

enum {
    UTF16_TOO_LONG = -1, // the units would not fit the buffer
    UTF16_BAD_UTF8 = -2  // the bytes are no UTF-8
};

// UTF-8 to UTF-16: the number of units written to out (at most capacity),
// UTF16_TOO_LONG when they would not fit, or UTF16_BAD_UTF8 for bytes that
// are not UTF-8 (overlong forms, encoded surrogates and values past
// U+10FFFF included): such bytes have no characters, and never some
// approximation of them.
int Utf16FromUtf8(const char* utf8, uint32_t length, uint16_t* out, uint32_t capacity);

// UTF-16 to UTF-8: the number of bytes written to out (at most capacity, no
// terminator), UTF16_TOO_LONG when they would not fit, or UTF16_BAD_UTF8 for
// a surrogate without its other half.
int Utf8FromUtf16(const uint16_t* units, uint32_t length, char* out, uint32_t capacity);
