/*
 * Tests the DOS conversions against worked values, the C library's gmtime_r and their own
 * inverses. The epoch tests run past both ends of the DOS range, while the round trip stays inside
 * it, where clamping cannot change a value. The last test feeds the ends of the 64-bit range.
 */
#include "format/DosTime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <random>

namespace {

// A moment and the two words it must encode to.
struct DosCase {
    CalendarTime Time;
    uint16_t Date;
    uint16_t DosTime;
};

TEST(DosTime, EncodesFieldsAndClampsTheRange)
{
    const DosCase cases[] = {
        {{2024, 2, 29, 13, 45, 58}, (44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29},
        {{2024, 2, 29, 13, 45, 59}, (44 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29}, // 2-second steps
        {{1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
        {{2107, 12, 31, 23, 59, 59}, 0xFF9F, 0xBF7D},
        {{1979, 12, 31, 23, 59, 59}, 0x0021, 0x0000}, // before 1980: the first moment
        {{1601, 6, 1, 12, 0, 0}, 0x0021, 0x0000},
        {{2108, 1, 1, 0, 0, 0}, 0xFF9F, 0xBF7D}, // after 2107: the last moment
    };
    for (const DosCase& c : cases) {
        EXPECT_EQ(EncodeDosDate(&c.Time), c.Date) << c.Time.Year;
        EXPECT_EQ(EncodeDosTime(&c.Time), c.DosTime) << c.Time.Year;
    }
    CalendarTime decoded;
    // The words of the last moment: 127, 12 and 31 in the date, 23, 59 and 29 in the time. The
    // stored 29 comes back as second 58.
    DecodeDosDateTime(0xFF9F, 0xBF7D, &decoded);
    EXPECT_EQ(decoded.Year, 2107);
    EXPECT_EQ(decoded.Month, 12);
    EXPECT_EQ(decoded.Day, 31);
    EXPECT_EQ(decoded.Hour, 23);
    EXPECT_EQ(decoded.Minute, 59);
    EXPECT_EQ(decoded.Second, 58);
}

TEST(DosTime, SegmentDateTimeKeepsTheDateLow)
{
    // The two words differ, so swapping the halves would show.
    uint32_t combined = CombineDosDateTime(0x585D, 0x6DBD);
    EXPECT_EQ(combined, 0x6DBD585Du);
    EXPECT_EQ(DosDatePart(combined), 0x585D);
    EXPECT_EQ(DosTimePart(combined), 0x6DBD);
}

TEST(DosTime, EpochSecondsAgreeWithTheCLibrary)
{
    // gmtime_r is the oracle, over the whole DOS range and around it.
    // Fixed points first: the epoch, a second before it, 1980-01-01,
    // 2000-02-29, 2038-01-19 03:14:08 and 2107-12-31 23:59:59.
    const int64_t fixed[] = {0, -1, 315532800, 951782400, 2147483648LL, 4354819199LL};
    const int fixedCount = (int)(sizeof(fixed) / sizeof(fixed[0]));
    // The fixed seed makes every run try the same moments.
    std::mt19937_64 random(1980);
    // From about twenty years before 1970 to a year after 2107.
    const int64_t first = -86400LL * 365 * 20, last = 4354819199LL + 86400LL * 365;
    for (int i = 0; i < 20000; i++) {
        // The first six rounds take the fixed points, the others random seconds from first up to,
        // but not including, last.
        int64_t seconds = i < fixedCount ? fixed[i] : first + (int64_t)(random() % (uint64_t)(last - first));
        // time_t must hold more than 32 bits here, or the points from 2038 on would be cut.
        time_t t = (time_t)seconds;
        struct tm expected;
        ASSERT_NE(gmtime_r(&t, &expected), nullptr);
        CalendarTime calendar;
        CalendarFromEpochSeconds(seconds, &calendar);
        // tm_year counts from 1900 and tm_mon from 0. The assertions end the test at the first
        // mismatch instead of reporting thousands.
        ASSERT_EQ(calendar.Year, expected.tm_year + 1900) << seconds;
        ASSERT_EQ(calendar.Month, expected.tm_mon + 1) << seconds;
        ASSERT_EQ(calendar.Day, expected.tm_mday) << seconds;
        ASSERT_EQ(calendar.Hour, expected.tm_hour) << seconds;
        ASSERT_EQ(calendar.Minute, expected.tm_min) << seconds;
        ASSERT_EQ(calendar.Second, expected.tm_sec) << seconds;
        ASSERT_EQ(EpochSecondsFromCalendar(&calendar), seconds);
    }
}

TEST(DosTime, RoundTripThroughDosFormDropsOddSeconds)
{
    // The step is a week, an hour and a second. Being odd, it makes even and odd seconds
    // alternate, and it moves the time of day as well as the date.
    for (int64_t seconds = 315532800; seconds < 4354819199LL; seconds += 86400 * 7 + 3601) {
        CalendarTime calendar, decoded;
        CalendarFromEpochSeconds(seconds, &calendar);
        DecodeDosDateTime(EncodeDosDate(&calendar), EncodeDosTime(&calendar), &decoded);
        // An odd second comes back one lower, an even one unchanged.
        EXPECT_EQ(EpochSecondsFromCalendar(&decoded), seconds - (seconds & 1)) << seconds;
    }
}

TEST(DosTime, ExtremeSecondsDoNotOverflow)
{
    // Far outside any file time; what matters is a defined result.
    CalendarTime calendar;
    CalendarFromEpochSeconds(INT64_MIN / 1000, &calendar);
    // INT64_MIN leaves a negative remainder, so this also takes the branch that borrows a day.
    CalendarFromEpochSeconds(INT64_MIN, &calendar);
    CalendarFromEpochSeconds(INT64_MAX, &calendar);
    // The year of INT64_MAX seconds is far beyond an int, so the check is on the hour, which comes
    // from the remainder of one day.
    EXPECT_GE(calendar.Hour, 0);
}

} // namespace
