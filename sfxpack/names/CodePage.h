// Conversion between UTF-8 (names and texts as sfxpack gets them) and the
// ANSI code page that the stub will read them in, by the system's converters
// (platform/CodePageConverter.h). A character without an exact form in the
// code page is an error, never a look-alike.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "sfxpack/platform/CodePageConverter.h"

enum { DEFAULT_CODE_PAGE = 1252 };

class CodePage {
public:
    // The Windows ANSI and OEM code pages that the stub's path handling
    // understands: single-byte ones and the double-byte 932, 936, 949, 950.
    static std::unique_ptr<CodePage> Open(int number, std::string* error);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    int Number() const { return number_; }
    bool FromUtf8(std::string_view utf8, std::string* ansi) const;
    bool ToUtf8(std::string_view ansi, std::string* utf8) const;

    // Text of this code page as the UTF-16 units that Windows reads it as:
    // the number written (at most capacity), or -1 when the text cannot be
    // read here or the units do not fit. The ZIP reader's targets read an
    // entry's own name with it (ZipTarget::NameUnits).
    int ToUtf16(std::string_view ansi, uint16_t* units, int capacity) const;

    bool IsLeadByte(unsigned char byte) const;
    // The same test as a plain function, for the ZIP reader; NULL for a
    // single-byte code page.
    int (*LeadByteFunction() const)(unsigned char);

private:
    CodePage(int number, std::unique_ptr<CodePageConverter> converter);
    int number_;
    std::unique_ptr<CodePageConverter> converter_;
};

// ANSI text shown as UTF-8: converted where it can be, each byte that cannot
// as \xNN.
std::string DisplayText(const CodePage& codePage, std::string_view ansi);
