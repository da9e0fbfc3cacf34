/*
 * Turns civil dates, ISO 8601 text, Unix times and microsecond counts into the split 48-bit
 * seconds form, and offers calendar helpers. Text is parsed into fields that go to the civil
 * constructor, which counts days since 1970, adds the time of day and has UnixTimeToKorviTime
 * split the sum. The day count is signed, so dates before 1970 work too.
 */
#include "Runtime/Utilities/DateTime.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstdio>
#include <ctime>

// Counts for an ordinary year; DaysSinceEpoch adds the leap day itself for months after February.
static const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static const int64_t kSecondsPerDay = 86400;

// floor(a / b) for b > 0.
static int64_t FloorDivide(int64_t a, int64_t b)
{
    // Plain division rounds towards zero, which is wrong for years before 1: -1 / 4 would be 0,
    // while this gives -((1 + 3) / 4) = -1.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Leap years among 1..year-1 of the proleptic calendar (any sign of year).
static int64_t LeapYearsBefore(int64_t year)
{
    const int64_t y = year - 1;
    return FloorDivide(y, 4) - FloorDivide(y, 100) + FloorDivide(y, 400);
}

// Days from 1970-01-01 to the given date; month must be 1..12, day may run
// past the month's end (it simply counts on).
static int64_t DaysSinceEpoch(int64_t year, int month, int64_t day)
{
    // For 1972-03-01 this is 2 * 365 = 730 with no leap day in between; 59 days before March and
    // the leap day of 1972 make 790.
    int64_t days = 365 * (year - 1970) + LeapYearsBefore(year) - LeapYearsBefore(1970);
    days += kDaysBeforeMonth[month - 1];
    if (month > 2 && DateTime::IsLeapYear(static_cast<int>(year)))
        ++days;
    return days + day - 1;
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second)
    : highSeconds(0), fraction(0), lowSeconds(0)
{
    if (month < 1 || month > 12)
    {
        ErrorStringMsg("Invalid month %d in the date %d-%d-%d", month, year, month, day);
        return;
    }
    // Only the month is checked, because it indexes a table. Day, hour, minute and second simply
    // count on, so hour 24 is midnight of the next day.
    const int64_t seconds = DaysSinceEpoch(year, month, day) * kSecondsPerDay
        + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
    UnixTimeToKorviTime(seconds, *this);
}

DateTime DateTime::FromSecondsSinceEpoch(uint64_t seconds)
{
    DateTime result;
    // The cast drops bits 48 and up.
    result.highSeconds = static_cast<uint16_t>(seconds >> 32);
    result.lowSeconds = static_cast<uint32_t>(seconds);
    return result;
}

DateTime DateTime::FromMicrosecondsSinceEpoch(uint64_t microseconds)
{
    DateTime result = FromSecondsSinceEpoch(microseconds / 1000000);
    // Rounds down, so 999999 microseconds give 65535 and the fraction cannot overflow its 16 bits.
    result.fraction = static_cast<uint16_t>((microseconds % 1000000) * 65536 / 1000000);
    return result;
}

DateTime DateTime::FromISO8601DateTimeString(const char* text)
{
    // sscanf leaves the fields it does not reach untouched, so these zeros stand for missing ones.
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Without even a year there is no date; year 0 would lie before the
    // earliest time the 48-bit count can hold.
    if (text == nullptr || sscanf(text, "%4u-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second) < 1)
        return DateTime();
    if (month == 0)
        month = 1;
    if (day == 0)
        day = 1;
    return DateTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                    static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second));
}

bool DateTime::IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DateTime::GetDaysInYear(int year)
{
    return IsLeapYear(year) ? 366 : 365;
}

int DateTime::GetDaysInMonth(int month)
{
    if (month < 1 || month > 12)
        return -1;
    return kDaysInMonth[month - 1];
}

int64_t SecondsBetween(const DateTime& a, const DateTime& b)
{
    // Both counts fit in 48 bits, so the signed subtraction cannot overflow.
    return static_cast<int64_t>(b.GetSecondsSinceEpoch()) - static_cast<int64_t>(a.GetSecondsSinceEpoch());
}

void ByteSwapDateTime(DateTime& value)
{
    value.highSeconds = __builtin_bswap16(value.highSeconds);
    value.fraction = __builtin_bswap16(value.fraction);
    value.lowSeconds = __builtin_bswap32(value.lowSeconds);
}

void UnixTimeToKorviTime(int64_t unixTime, DateTime& result)
{
    // A time up to 2^32 seconds before 1970 becomes its 48-bit two's complement: -1 gives 0xFFFF
    // and 0xFFFFFFFF.
    result.highSeconds = unixTime < 0 ? 0xFFFF : static_cast<uint16_t>(static_cast<uint64_t>(unixTime) >> 32);
    result.lowSeconds = static_cast<uint32_t>(static_cast<uint64_t>(unixTime));
    result.fraction = 0;
}

DateTime GetCurrentTimeAsDateTime()
{
    DateTime result;
    UnixTimeToKorviTime(static_cast<int64_t>(time(nullptr)), result);
    return result;
}

DateTime GetBuildTimestamp()
{
    // 2017-08-16 16:13:00 UTC.
    return DateTime::FromSecondsSinceEpoch(1502899980);
}
