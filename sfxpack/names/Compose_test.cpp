#include "sfxpack/names/Compose.h"

#include <gtest/gtest.h>

namespace {

TEST(Compose, PutsTogetherWhatNfcDoes)
{
    struct Case {
        const char* Text;
        const char* Composed;
    } cases[] = {
        {"cafe\xCC\x81.txt", "caf\xC3\xA9.txt"},          // e + acute: é
        {"A\xCC\x88" "dir", "\xC3\x84" "dir"},             // A + diaeresis: Ä
        {"e\xCC\xA3\xCC\x82", "\xE1\xBB\x87"},             // e + dot below + circumflex: ệ
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"}, // Hangul jamo: 각
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},      // 가
        {"caf\xC3\xA9", "caf\xC3\xA9"},                    // already composed
        {"plain.txt", "plain.txt"},
        {"\xCC\x81x", "\xCC\x81x"},                        // a mark with nothing before it stays
        {"bad\xFF\xCC\x81", "bad\xFF\xCC\x81"},            // not UTF-8: as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComposeUtf8(c.Text), c.Composed) << c.Text;
}

} // namespace
