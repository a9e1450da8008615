// MS-DOS dates and times, as ZIP entries and segment headers store them.
//   date: bits 15-9 year - 1980, bits 8-5 month (1-12), bits 4-0 day (1-31)
//   time: bits 15-11 hour, bits 10-5 minute, bits 4-0 second / 2
// A segment's DosDateTime keeps the date in its low 16 bits and the time in
// its high 16 bits.
#pragma once
#include <stdint.h>

struct CalendarTime {
    int Year;   // 1980 to 2107
    int Month;  // 1 to 12
    int Day;    // 1 to 31
    int Hour;   // 0 to 23
    int Minute; // 0 to 59
    int Second; // 0 to 59; stored in 2-second steps, rounded down
};

enum { DOS_YEAR_MIN = 1980, DOS_YEAR_MAX = 2107 };

// Years outside 1980 to 2107 are clamped to the first or last representable
// moment, so every calendar time has a DOS form.
uint16_t EncodeDosDate(const CalendarTime* time);
uint16_t EncodeDosTime(const CalendarTime* time);
void DecodeDosDateTime(uint16_t date, uint16_t time, CalendarTime* out);

inline uint32_t CombineDosDateTime(uint16_t date, uint16_t time)
{
    return (uint32_t)date | ((uint32_t)time << 16);
}
inline uint16_t DosDatePart(uint32_t dosDateTime) { return (uint16_t)(dosDateTime & 0xFFFF); }
inline uint16_t DosTimePart(uint32_t dosDateTime) { return (uint16_t)(dosDateTime >> 16); }

// Calendar time from seconds since 1970-01-01 00:00 (the caller has already
// applied any time zone), and back. Valid for the whole DOS range.
void CalendarFromEpochSeconds(int64_t seconds, CalendarTime* out);
int64_t EpochSecondsFromCalendar(const CalendarTime* time);
