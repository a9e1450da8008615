// Canonical composition (Unicode's NFC) of UTF-8 names, for names from
// systems that store them decomposed (macOS writes "café" as "cafe" and a
// combining acute accent), which a code page holds only composed. Each
// character is composed with the one before it when Unicode composes the
// pair, as NFC does for marks in their canonical order; Hangul syllables
// too.
#pragma once
#include <string>
#include <string_view>

// The text composed; invalid UTF-8 comes back as it is.
std::string ComposeUtf8(std::string_view text);
