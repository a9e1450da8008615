// UTF-8 to UTF-16 and back: characters of every length, and every kind of
// byte sequence that is no UTF-8, refused rather than approximated.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "format/Utf16.h"

namespace {

struct Utf8Case {
    const char* utf8;
    std::vector<uint16_t> units;
    int result; // units written, or an error
};

TEST(Utf16FromUtf8, ConvertsAndRefuses)
{
    const Utf8Case cases[] = {
        {"Demo", {'D', 'e', 'm', 'o'}, 4},
        {"", {}, 0},
        {"caf\xC3\xA9", {'c', 'a', 'f', 0xE9}, 4},
        {"\xE2\x82\xAC 5", {0x20AC, ' ', '5'}, 3},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, 2},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, 2},
        {"\xC0\xAF", {}, UTF16_BAD_UTF8},         // overlong '/'
        {"\xE0\x80\xAF", {}, UTF16_BAD_UTF8},     // overlong '/'
        {"\xED\xA0\x80", {}, UTF16_BAD_UTF8},     // a surrogate
        {"\xF4\x90\x80\x80", {}, UTF16_BAD_UTF8}, // past U+10FFFF
        {"\xE2\x82", {}, UTF16_BAD_UTF8},         // cut short
        {"a\x80", {}, UTF16_BAD_UTF8},            // a lone continuation byte
        {"\xC3\x28", {}, UTF16_BAD_UTF8},         // no continuation byte
    };
    for (const Utf8Case& c : cases) {
        uint16_t out[8] = {};
        int result = Utf16FromUtf8(c.utf8, (uint32_t)strlen(c.utf8), out, 8);
        EXPECT_EQ(result, c.result) << c.utf8;
        if (result >= 0) {
            EXPECT_EQ(std::vector<uint16_t>(out, out + result), c.units) << c.utf8;
        }
    }
    uint16_t out[2];
    EXPECT_EQ(Utf16FromUtf8("abc", 3, out, 2), UTF16_TOO_LONG);
    EXPECT_EQ(Utf16FromUtf8("a\xF0\x9F\x98\x80", 5, out, 2), UTF16_TOO_LONG) << "a pair needs two units";
    EXPECT_EQ(Utf16FromUtf8("ab", 2, out, 2), 2);
}

TEST(Utf8FromUtf16, ConvertsAndRefusesLoneSurrogates)
{
    const struct {
        std::vector<uint16_t> units;
        const char* utf8;
        int result;
    } cases[] = {
        {{'D', 'e', 'm', 'o'}, "Demo", 4},
        {{}, "", 0},
        {{'c', 'a', 'f', 0xE9}, "caf\xC3\xA9", 5},
        {{0x20AC, ' ', '5'}, "\xE2\x82\xAC 5", 5},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 4},
        {{0xD83D}, "", UTF16_BAD_UTF8},         // a high surrogate alone
        {{0xDE00, 'a'}, "", UTF16_BAD_UTF8},    // a low surrogate first
        {{0xD83D, 'a'}, "", UTF16_BAD_UTF8},    // a high surrogate before a plain unit
    };
    for (const auto& c : cases) {
        char out[8] = {};
        int result = Utf8FromUtf16(c.units.data(), (uint32_t)c.units.size(), out, sizeof out);
        EXPECT_EQ(result, c.result) << c.utf8;
        if (result >= 0) {
            EXPECT_EQ(std::string(out, (size_t)result), c.utf8);
        }
    }
    const uint16_t euro[] = {0x20AC};
    char out[2];
    EXPECT_EQ(Utf8FromUtf16(euro, 1, out, 2), UTF16_TOO_LONG) << "three bytes";
}

} // namespace
