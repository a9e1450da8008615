#include "format/Utf16.h"

int Utf16FromUtf8(const char* utf8, uint32_t length, uint16_t* out, uint32_t capacity)
{
    const unsigned char* p = (const unsigned char*)utf8;
    uint32_t used = 0;
    for (uint32_t i = 0; i < length;) {
        uint32_t c = p[i];
        uint32_t extra = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 4;
        if (extra == 4 || extra > length - i - 1)
            return UTF16_BAD_UTF8;
        if (extra)
            c &= 0x3F >> extra;
        for (uint32_t k = 1; k <= extra; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return UTF16_BAD_UTF8;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return UTF16_BAD_UTF8;
        i += extra + 1;
        uint32_t units = c >= 0x10000 ? 2 : 1;
        if (units > capacity - used)
            return UTF16_TOO_LONG;
        if (units == 2) {
            c -= 0x10000;
            out[used++] = (uint16_t)(0xD800 | (c >> 10));
            out[used++] = (uint16_t)(0xDC00 | (c & 0x3FF));
        } else {
            out[used++] = (uint16_t)c;
        }
    }
    return (int)used;
}

int Utf8FromUtf16(const uint16_t* units, uint32_t length, char* out, uint32_t capacity)
{
    uint32_t used = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c >= 0xDC00 || i + 1 == length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return UTF16_BAD_UTF8;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        uint32_t extra = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
        if (extra + 1 > capacity - used)
            return UTF16_TOO_LONG;
        static const unsigned char LEAD[] = {0x00, 0xC0, 0xE0, 0xF0};
        out[used++] = (char)(LEAD[extra] | (c >> (6 * extra)));
        for (uint32_t k = extra; k > 0; k--)
            out[used++] = (char)(0x80 | ((c >> (6 * (k - 1))) & 0x3F));
    }
    return (int)used;
}
