// Conversion between UTF-8 and one of Windows' code pages by the system's
// own converters: iconv on Linux (CodePageConverter-posix.cpp), the Win32
// calls on Windows (CodePageConverter-win32.cpp). A character that the code
// page holds only as a look-alike, or not at all, fails the conversion.
#pragma once
#include <memory>
#include <string>
#include <string_view>

class CodePageConverter {
public:
    // nullptr with *error when the system cannot convert that code page.
    static std::unique_ptr<CodePageConverter> Open(int number, std::string* error);
    ~CodePageConverter();
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;

    // Not empty; false when a character has no exact form at the other end.
    bool FromUtf8(std::string_view utf8, std::string* text) const;
    bool ToUtf8(std::string_view text, std::string* utf8) const;

private:
    struct Native; // the system's side: iconv's two converters, or the Windows code page
    explicit CodePageConverter(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};
