#pragma once
// A point in time: seconds since 1970-01-01 00:00:00 UTC as a 48-bit value
// (a high 16-bit and a low 32-bit part) and a 16-bit fraction of a second in
// units of 1/65536 s. Stored as three fixed-width fields.
#include <cstdint>

struct DateTime
{
    uint16_t highSeconds;
    uint16_t fraction;
    uint32_t lowSeconds;

    DateTime() : highSeconds(0), fraction(0), lowSeconds(0) {}
    // A civil date and time (proleptic Gregorian calendar, UTC). A month
    // outside 1..12 names no date: the result is the zero time and the error
    // is logged.
    DateTime(int year, int month, int day, int hour, int minute, int second);

    static DateTime FromSecondsSinceEpoch(uint64_t seconds);
    static DateTime FromMicrosecondsSinceEpoch(uint64_t microseconds);
    // Reads "YYYY-MM-DDTHH:MM:SS"; trailing fields may be missing. A missing
    // or zero month or day counts as 1, other missing fields as 0. A text
    // that does not even start with a year gives the zero time.
    static DateTime FromISO8601DateTimeString(const char* text);

    static bool IsLeapYear(int year);
    static int GetDaysInYear(int year);
    // Days of month 1..12 (February always 28); -1 for any other month.
    static int GetDaysInMonth(int month);

    // The 48-bit seconds count.
    uint64_t GetSecondsSinceEpoch() const { return static_cast<uint64_t>(highSeconds) << 32 | lowSeconds; }

    bool operator<(const DateTime& o) const
    {
        if (highSeconds != o.highSeconds)
            return highSeconds < o.highSeconds;
        if (lowSeconds != o.lowSeconds)
            return lowSeconds < o.lowSeconds;
        return fraction < o.fraction;
    }
    bool operator==(const DateTime& o) const
    {
        return highSeconds == o.highSeconds && lowSeconds == o.lowSeconds && fraction == o.fraction;
    }
    bool operator!=(const DateTime& o) const { return !(*this == o); }
};
static_assert(sizeof(DateTime) == 8, "DateTime is stored as 2 + 2 + 4 bytes");

// b minus a in whole seconds (fractions ignored).
int64_t SecondsBetween(const DateTime& a, const DateTime& b);
// Swaps the byte order of each of the three fields.
void ByteSwapDateTime(DateTime& value);
// A signed Unix time; a time before 1970 gets the high part 0xFFFF.
void UnixTimeToKorviTime(int64_t unixTime, DateTime& result);
DateTime GetCurrentTimeAsDateTime();
// The fixed time stamp this player reports as its build time.
DateTime GetBuildTimestamp();
