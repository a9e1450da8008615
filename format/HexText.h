/* Bytes as hex digits and back: how sfxpack run, its launcher (sfxrun.exe)
 * and the tests' launcher pass command lines, folders and environment
 * values on a command line without quoting them, and how sfxpack list
 * shows a raw name. Plain C, for the launchers as for the C++ code. */
#ifndef SFX_HEX_TEXT_H
#define SFX_HEX_TEXT_H

#include <stddef.h>

/* The value of one hex digit (either case), or -1. */
static inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Decodes length hex digits into length / 2 bytes at out; -1 for an odd
 * length or a character that is no hex digit, else the number of bytes. */
static inline int DecodeHex(const char* hex, size_t length, char* out)
{
    size_t i;
    if (length % 2)
        return -1;
    for (i = 0; i < length / 2; i++) {
        int high = HexDigitValue(hex[2 * i]), low = HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return -1;
        out[i] = (char)(high * 16 + low);
    }
    return (int)(length / 2);
}

/* Writes two lower-case digits for each of length bytes, and a zero. */
static inline void EncodeHex(const unsigned char* bytes, size_t length, char* out)
{
    static const char digits[] = "0123456789abcdef";
    size_t i;
    for (i = 0; i < length; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * length] = '\0';
}

#ifdef __cplusplus
#include <string>
#include <string_view>

inline std::string HexOf(std::string_view bytes)
{
    std::string hex(bytes.size() * 2 + 1, '\0');
    EncodeHex((const unsigned char*)bytes.data(), bytes.size(), &hex[0]);
    hex.pop_back();
    return hex;
}
#endif

#endif
