#include "sfxpack/names/CodePage.h"

#include <errno.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include "format/NameRule.h"
#include "format/Utf16.h"

namespace {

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

#ifndef _WIN32
bool Convert(void* handle, std::string_view in, std::string* out)
{
    iconv_t converter = (iconv_t)handle;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    out->clear();
    char* input = const_cast<char*>(in.data());
    size_t inputLeft = in.size();
    char buffer[512];
    while (inputLeft > 0) {
        char* output = buffer;
        size_t outputLeft = sizeof buffer;
        size_t result = iconv(converter, &input, &inputLeft, &output, &outputLeft);
        out->append(buffer, (size_t)(output - buffer));
        if (result == (size_t)-1 && errno != E2BIG)
            return false;
        // iconv counts irreversible conversions in its result: none are wanted.
        if (result != (size_t)-1 && result > 0)
            return false;
    }
    char* output = buffer;
    size_t outputLeft = sizeof buffer;
    if (iconv(converter, nullptr, nullptr, &output, &outputLeft) == (size_t)-1)
        return false;
    out->append(buffer, (size_t)(output - buffer));
    return true;
}
#endif

} // namespace

std::unique_ptr<CodePage> CodePage::Open(int number, std::string* error)
{
    if (!IsSupported(number)) {
        *error = "code page " + std::to_string(number) +
                 " is not supported (use 437, 850, 852, 866, 874, 932, 936, 949, 950 or 1250 to 1258)";
        return nullptr;
    }
    std::unique_ptr<CodePage> page(new CodePage(number));
#ifdef _WIN32
    if (!IsValidCodePage((UINT)number)) {
        *error = "code page " + std::to_string(number) + " is not installed";
        return nullptr;
    }
#else
    std::string name = "CP" + std::to_string(number);
    iconv_t toAnsi = iconv_open(name.c_str(), "UTF-8");
    iconv_t fromAnsi = iconv_open("UTF-8", name.c_str());
    if (toAnsi == (iconv_t)-1 || fromAnsi == (iconv_t)-1) {
        if (toAnsi != (iconv_t)-1)
            iconv_close(toAnsi);
        if (fromAnsi != (iconv_t)-1)
            iconv_close(fromAnsi);
        *error = "code page " + std::to_string(number) + " is not available in iconv";
        return nullptr;
    }
    page->toAnsi_ = (void*)toAnsi;
    page->fromAnsi_ = (void*)fromAnsi;
#endif
    return page;
}

CodePage::~CodePage()
{
#ifndef _WIN32
    if (toAnsi_)
        iconv_close((iconv_t)toAnsi_);
    if (fromAnsi_)
        iconv_close((iconv_t)fromAnsi_);
#endif
}

bool CodePage::FromUtf8(std::string_view utf8, std::string* ansi) const
{
    ansi->clear();
    if (utf8.empty())
        return true;
#ifdef _WIN32
    int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
    if (wideLength <= 0)
        return false;
    std::wstring wide((size_t)wideLength, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), &wide[0], wideLength);
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte((UINT)number_, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0,
                                     nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    ansi->resize((size_t)length);
    WideCharToMultiByte((UINT)number_, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, &(*ansi)[0], length, nullptr,
                        &usedDefault);
    if (usedDefault)
        return false;
    // The round trip must give the same characters back: a code page may
    // map a character to bytes that read back as another one.
    std::string back;
    return ToUtf8(*ansi, &back) && back == utf8;
#else
    if (!Convert(toAnsi_, utf8, ansi))
        return false;
    std::string back;
    return Convert(fromAnsi_, *ansi, &back) && back == utf8;
#endif
}

bool CodePage::ToUtf8(std::string_view ansi, std::string* utf8) const
{
    utf8->clear();
    if (ansi.empty())
        return true;
#ifdef _WIN32
    int wideLength = MultiByteToWideChar((UINT)number_, MB_ERR_INVALID_CHARS, ansi.data(), (int)ansi.size(), nullptr, 0);
    if (wideLength <= 0)
        return false;
    std::wstring wide((size_t)wideLength, L'\0');
    MultiByteToWideChar((UINT)number_, MB_ERR_INVALID_CHARS, ansi.data(), (int)ansi.size(), &wide[0], wideLength);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    utf8->resize((size_t)length);
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &(*utf8)[0], length, nullptr, nullptr);
    return true;
#else
    return Convert(fromAnsi_, ansi, utf8);
#endif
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
        size_t width = (size_t)NameCharacterWidth(ansi.data(), (int)ansi.size(), (int)i, codePage.LeadByteFunction());
        std::string piece;
        if (codePage.ToUtf8(ansi.substr(i, width), &piece)) {
            result += piece;
        } else {
            for (size_t j = 0; j < width; j++) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)ansi[i + j]);
                result += escaped;
            }
        }
        i += width;
    }
    return result;
}
