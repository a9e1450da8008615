/*
 * Checks that code page conversion is exact or refused, that unsupported pages do not open, which
 * bytes start a double-byte character, and how text that cannot be converted is shown. One table
 * drives the conversions both ways: UTF-8 to the page's bytes, then back to the same UTF-8. Tests
 * that go on to use a page assert first that it opened, because they call through the pointer.
 */
#include "sfxpack/names/CodePage.h"

#include <gtest/gtest.h>

namespace {

struct ConversionCase {
    int Page;
    const char* Utf8;
    const char* Ansi; // nullptr: no exact form in the code page
};

const ConversionCase CONVERSIONS[] = {
    {1252, "plain.txt", "plain.txt"},
    {1252, "caf\xC3\xA9", "caf\xE9"},
    {1252, "\xE2\x82\xAC", "\x80"},             // the euro sign lives at 0x80 in 1252
    {1252, "\xC5\x81", nullptr},                // L with stroke: not in 1252
    {1252, "\xE6\x97\xA5", nullptr},            // a kanji
    {932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
    {932, "\xE8\xA1\xA8", "\x95\x5C"},          // trail byte 0x5C, the backslash's value
    {932, "\xEF\xBD\xB1", "\xB1"},              // half-width katakana: one byte
    {932, "caf\xC3\xA9", nullptr},              // e acute: no exact form in 932
    {1251, "\xD0\x96", "\xC6"},
};

TEST(CodePage, ConvertsExactlyOrRefuses)
{
    for (const ConversionCase& c : CONVERSIONS) {
        std::string error;
        std::unique_ptr<CodePage> page = CodePage::Open(c.Page, &error);
        ASSERT_TRUE(page) << error;
        std::string ansi;
        bool converted = page->FromUtf8(c.Utf8, &ansi);
        if (!c.Ansi) {
            EXPECT_FALSE(converted) << c.Page << " " << c.Utf8;
            // A refused conversion leaves no bytes to compare, so the case ends here and the loop
            // goes on with the next.
            continue;
        }
        ASSERT_TRUE(converted) << c.Page << " " << c.Utf8;
        EXPECT_EQ(ansi, c.Ansi);
        std::string back;
        ASSERT_TRUE(page->ToUtf8(ansi, &back));
        EXPECT_EQ(back, c.Utf8);
    }
}

TEST(CodePage, RefusesUnsupportedPages)
{
    for (int page : {0, 65001, 1200, 50220, 12345}) {
        std::string error;
        EXPECT_FALSE(CodePage::Open(page, &error)) << page;
        // The message must hold the refused number, such as 12345.
        EXPECT_NE(error.find(std::to_string(page)), std::string::npos);
    }
}

TEST(CodePage, LeadBytesOnlyInDoubleBytePages)
{
    std::string error;
    std::unique_ptr<CodePage> western = CodePage::Open(1252, &error);
    std::unique_ptr<CodePage> japanese = CodePage::Open(932, &error);
    ASSERT_TRUE(western && japanese);
    EXPECT_EQ(western->LeadByteFunction(), nullptr);
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
    for (int byte = 0; byte < 256; byte++)
        EXPECT_FALSE(western->IsLeadByte((unsigned char)byte));
    EXPECT_TRUE(japanese->IsLeadByte(0x81));
    EXPECT_TRUE(japanese->IsLeadByte(0x95));
    EXPECT_TRUE(japanese->IsLeadByte(0xFC));
    EXPECT_FALSE(japanese->IsLeadByte(0x5C));
    EXPECT_FALSE(japanese->IsLeadByte(0xA0));
    EXPECT_FALSE(japanese->IsLeadByte(0xB1)); // half-width katakana
}

TEST(CodePage, DisplayTextEscapesWhatDoesNotConvert)
{
    std::string error;
    std::unique_ptr<CodePage> page = CodePage::Open(1252, &error);
    ASSERT_TRUE(page);
    EXPECT_EQ(DisplayText(*page, "caf\xE9"), "caf\xC3\xA9");
    // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
    // and b is one.
    EXPECT_EQ(DisplayText(*page, std::string("a\x81" "b")), "a\\x81b"); // 0x81 is unassigned in 1252
}

} // namespace
