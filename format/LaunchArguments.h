/* What the two Windows launchers read from their arguments in the same way:
 * sfxrun.exe, the Windows half of sfxpack run (sfxpack/run/sfxrun.c, whose
 * arguments sfxpack/run/LauncherProtocol.cpp writes), and the tests' launch.exe
 * (tests/programs/launch.c, whose arguments tests/conftest.py writes).
 * Texts are hex-encoded (HexText.h), so that blanks and quotes need no
 * quoting; a time limit is T and a decimal number of milliseconds. Plain C,
 * for the launchers as for the C++ code. */
#ifndef SFX_LAUNCH_ARGUMENTS_H
#define SFX_LAUNCH_ARGUMENTS_H

#include <stdlib.h>
#include <string.h>

#include "format/HexText.h"

/* The letter of a time limit argument, T followed by milliseconds. */
#define LAUNCH_TIME_LIMIT 'T'
/* The longest time limit: one less than the "no limit" of a Windows wait
 * (INFINITE, 0xFFFFFFFF), about 49.7 days. */
#define LAUNCH_LONGEST_TIME_LIMIT 0xFFFFFFFEul

/* The text that hex encodes, as a new zero-terminated string (malloc);
 * NULL for text that is not hex, or when there is no memory. */
static inline char* DecodeHexArgument(const char* hex)
{
    size_t length = strlen(hex);
    char* text = (char*)malloc(length / 2 + 1);
    int count = text ? DecodeHex(hex, length, text) : -1;
    if (count < 0) {
        free(text);
        return NULL;
    }
    text[count] = 0;
    return text;
}

/* The milliseconds of a time limit (the digits after its T): 1 with
 * *milliseconds, or 0 for anything but a decimal number from 1 to
 * LAUNCH_LONGEST_TIME_LIMIT. */
static inline int ParseTimeLimit(const char* digits, unsigned long* milliseconds)
{
    unsigned long long value = 0;
    if (!*digits)
        return 0;
    for (; *digits; digits++) {
        if (*digits < '0' || *digits > '9')
            return 0;
        value = value * 10 + (unsigned long long)(*digits - '0');
        if (value > LAUNCH_LONGEST_TIME_LIMIT)
            return 0;
    }
    if (value == 0)
        return 0;
    *milliseconds = (unsigned long)value;
    return 1;
}

#endif
