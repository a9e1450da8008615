#include "sfxpack/platform/CodePageConverter.h"

#include <windows.h>

struct CodePageConverter::Native {
    UINT Number;
};

namespace {

// UTF-16 of text in code page from; empty when a byte does not convert.
std::wstring WideOf(UINT from, std::string_view text)
{
    int length = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide((size_t)length, L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), &wide[0], length);
    return wide;
}

} // namespace

CodePageConverter::CodePageConverter(std::unique_ptr<Native> native) : native_(std::move(native)) {}

CodePageConverter::~CodePageConverter() = default;

std::unique_ptr<CodePageConverter> CodePageConverter::Open(int number, std::string* error)
{
    if (!IsValidCodePage((UINT)number)) {
        *error = "code page " + std::to_string(number) + " is not installed";
        return nullptr;
    }
    return std::unique_ptr<CodePageConverter>(new CodePageConverter(std::make_unique<Native>(Native{(UINT)number})));
}

bool CodePageConverter::FromUtf8(std::string_view utf8, std::string* text) const
{
    std::wstring wide = WideOf(CP_UTF8, utf8);
    if (wide.empty())
        return false;
    // No best fit: a character without an exact form fails.
    BOOL usedDefault = FALSE;
    int length = WideCharToMultiByte(native_->Number, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), nullptr, 0,
                                     nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    text->resize((size_t)length);
    WideCharToMultiByte(native_->Number, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &(*text)[0], length,
                        nullptr, &usedDefault);
    return !usedDefault;
}

bool CodePageConverter::ToUtf8(std::string_view text, std::string* utf8) const
{
    std::wstring wide = WideOf(native_->Number, text);
    if (wide.empty())
        return false;
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    utf8->resize((size_t)length);
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &(*utf8)[0], length, nullptr, nullptr);
    return true;
}
