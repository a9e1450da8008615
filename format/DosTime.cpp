/*
 * Packs calendar times into DOS words and unpacks them, and converts them to and from seconds
 * since 1970, with integer arithmetic only. Each encoder clamps the whole time itself, so a date
 * and a time encoded from one CalendarTime agree at the ends of the range. The day counts run in
 * years that begin in March, which puts the leap day last.
 */
#include "format/DosTime.h"

static void ClampToDosRange(const CalendarTime* in, CalendarTime* out)
{
    *out = *in;
    if (in->Year < DOS_YEAR_MIN) {
        CalendarTime first = {DOS_YEAR_MIN, 1, 1, 0, 0, 0};
        *out = first;
    } else if (in->Year > DOS_YEAR_MAX) {
        CalendarTime last = {DOS_YEAR_MAX, 12, 31, 23, 59, 58};
        *out = last;
    }
}

uint16_t EncodeDosDate(const CalendarTime* time)
{
    CalendarTime t;
    ClampToDosRange(time, &t);
    // 2024-02-29 gives 44, 2 and 29, packed as 0x585D. Month and day must be in range already: a
    // larger value would spill into the field above.
    return (uint16_t)(((t.Year - DOS_YEAR_MIN) << 9) | (t.Month << 5) | t.Day);
}

uint16_t EncodeDosTime(const CalendarTime* time)
{
    CalendarTime t;
    ClampToDosRange(time, &t);
    return (uint16_t)((t.Hour << 11) | (t.Minute << 5) | (t.Second / 2));
}

void DecodeDosDateTime(uint16_t date, uint16_t time, CalendarTime* out)
{
    out->Year = DOS_YEAR_MIN + (date >> 9);
    // Fields come out as stored: a date word of 0 gives month 0 and day 0.
    out->Month = (date >> 5) & 0x0F;
    out->Day = date & 0x1F;
    out->Hour = time >> 11;
    out->Minute = (time >> 5) & 0x3F;
    out->Second = (time & 0x1F) * 2;
}

// Days from 1970-01-01 to the given civil date, proleptic Gregorian
// (H. Hinnant's days_from_civil).
static int64_t DaysFromCivil(int64_t year, int month, int day)
{
    // January and February count with the year before: 2024-02-29 is day 365, counted from 0, of
    // the year that began in March 2023.
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

static void CivilFromDays(int64_t days, CalendarTime* out)
{
    days += 719468;
    // Rounds down for negative days too: -1 gives era -1, not 0.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing: day 1460 gives 1459 / 365 = 3, the leap day ending
    // the fourth year, not the start of a fifth.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    out->Day = (int)(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    out->Month = (int)(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    out->Year = (int)(yearOfEra + era * 400 + (out->Month <= 2));
}

void CalendarFromEpochSeconds(int64_t seconds, CalendarTime* out)
{
    // Floor division; negating the seconds could overflow.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Second -1 becomes day -1 with 86399 left, 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    CivilFromDays(days, out);
    out->Hour = (int)(rest / 3600);
    out->Minute = (int)(rest % 3600 / 60);
    out->Second = (int)(rest % 60);
}

int64_t EpochSecondsFromCalendar(const CalendarTime* time)
{
    return DaysFromCivil(time->Year, time->Month, time->Day) * 86400 + time->Hour * 3600 + time->Minute * 60 +
           time->Second;
}
