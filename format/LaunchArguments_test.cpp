#include "format/LaunchArguments.h"

#include <gtest/gtest.h>

TEST(ParseTimeLimit, TakesMillisecondsUpToTheLongestWaitAndNothingElse)
{
    struct Case {
        const char* Digits;
        int Parsed;
        unsigned long Milliseconds;
    };
    const Case cases[] = {
        {"1", 1, 1},
        {"86400000", 1, 86400000ul}, // sfxpack run's longest --timeout
        {"4294967294", 1, 0xFFFFFFFEul},
        {"4294967295", 0, 0},           // the wait's "no limit"
        {"42949672950", 0, 0},          // would wrap to a short limit in 32 bits
        {"99999999999999999999999", 0, 0},
        {"0", 0, 0},
        {"", 0, 0},
        {"30s", 0, 0},
        {"-5", 0, 0},
        {" 5", 0, 0},
    };
    for (const Case& c : cases) {
        unsigned long milliseconds = 0;
        EXPECT_EQ(ParseTimeLimit(c.Digits, &milliseconds), c.Parsed) << c.Digits;
        EXPECT_EQ(milliseconds, c.Milliseconds) << c.Digits; // untouched when refused
    }
}
