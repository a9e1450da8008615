#include "sfxpack/names/CodePage.h"

#include <stdio.h>

#include "format/NameRule.h"
#include "format/Utf16.h"

namespace {

// A page listed here gets no lead-byte function, so one with two-byte characters needs an entry in
// LeadByteFunction too. Open's error text repeats the list.
const int SINGLE_BYTE_PAGES[] = {437, 850, 852, 866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

bool IsSupported(int number)
{
    if (CodePageLeadByteTest(number))
        return true;
    for (int page : SINGLE_BYTE_PAGES)
        if (page == number)
            return true;
    return false;
}

} // namespace

CodePage::CodePage(int number, std::unique_ptr<CodePageConverter> converter)
    : number_(number), converter_(std::move(converter))
{
}

CodePage::~CodePage() = default;

std::unique_ptr<CodePage> CodePage::Open(int number, std::string* error)
{
    if (!IsSupported(number)) {
        *error = "code page " + std::to_string(number) +
                 " is not supported (use 437, 850, 852, 866, 874, 932, 936, 949, 950 or 1250 to 1258)";
        return nullptr;
    }
    std::unique_ptr<CodePageConverter> converter = CodePageConverter::Open(number, error);
    if (!converter)
        return nullptr;
    return std::unique_ptr<CodePage>(new CodePage(number, std::move(converter)));
}

bool CodePage::FromUtf8(std::string_view utf8, std::string* ansi) const
{
    ansi->clear();
    if (utf8.empty())
        return true;
    // The round trip must give the same characters back: a code page may
    // map a character to bytes that read back as another one.
    std::string back;
    return converter_->FromUtf8(utf8, ansi) && converter_->ToUtf8(*ansi, &back) && back == utf8;
}

bool CodePage::ToUtf8(std::string_view ansi, std::string* utf8) const
{
    utf8->clear();
    return ansi.empty() || converter_->ToUtf8(ansi, utf8);
}

int CodePage::ToUtf16(std::string_view ansi, uint16_t* units, int capacity) const
{
    std::string utf8;
    if (!ToUtf8(ansi, &utf8))
        return -1;
    int count = Utf16FromUtf8(utf8.data(), (uint32_t)utf8.size(), units, (uint32_t)capacity);
    return count < 0 ? -1 : count;
}

bool CodePage::IsLeadByte(unsigned char byte) const
{
    int (*function)(unsigned char) = LeadByteFunction();
    return function && function(byte);
}

int (*CodePage::LeadByteFunction() const)(unsigned char)
{
    return CodePageLeadByteTest(number_);
}

std::string DisplayText(const CodePage& codePage, std::string_view ansi)
{
    std::string utf8;
    if (codePage.ToUtf8(ansi, &utf8))
        return utf8;
    // Convert character by character and escape what does not convert.
    std::string result;
    size_t i = 0;
    while (i < ansi.size()) {
        // Steps by whole characters, so that a trail byte is not converted alone.
        size_t width = (size_t)NameCharacterWidth(ansi.data(), (int)ansi.size(), (int)i, codePage.LeadByteFunction());
        std::string piece;
        if (codePage.ToUtf8(ansi.substr(i, width), &piece)) {
            result += piece;
        } else {
            for (size_t j = 0; j < width; j++) {
                char escaped[8];
                // Where 1252 has no character for 81, the bytes 41 81 42 give A\x81B. The cast
                // keeps a negative char from printing as FFFFFF81.
                snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)ansi[i + j]);
                result += escaped;
            }
        }
        i += width;
    }
    return result;
}
