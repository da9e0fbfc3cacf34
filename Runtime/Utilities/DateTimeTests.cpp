/*
 * Tests DateTime from text, civil dates, raw counts and the system clock, along with its ordering,
 * differences and byte swapping. Results are mostly compared as signed Unix seconds through
 * UnixSeconds, which undoes the split into high and low parts. Expected values come from fixed
 * numbers and, for a wide range of years, from the C library. The invalid-month test also
 * redirects the log for a moment to read the error message.
 */
#include "Runtime/Utilities/DateTime.h"
#include "Runtime/Utilities/LogAssert.h"
#include <gtest/gtest.h>
#include "Testing/LogCapture.h"
#include <cstdarg>
#include <ctime>
#include <string>

namespace
{
    const int64_t kDay = 86400;

    // The seconds count as a signed Unix time (the high part 0xFFFF marks a
    // time before 1970).
    int64_t UnixSeconds(const DateTime& t)
    {
        // Reverses UnixTimeToKorviTime for negative times: a low part of 0xFFFFFFFF gives -1.
        if (t.highSeconds == 0xFFFF)
            return static_cast<int64_t>(t.lowSeconds) - (int64_t(1) << 32);
        return static_cast<int64_t>(t.GetSecondsSinceEpoch());
    }
}

TEST(DateTime, ISO8601Texts)
{
    // 1972-01-01 is two ordinary years, or 730 days, after the epoch; 1 March adds 31 + 29 days to
    // make 790. The trailing Z in one text is not read, since parsing ends with the seconds.
    const struct { const char* text; int64_t seconds; } cases[] = {
        {"1970-01-01T00:00:00", 0},
        {"1970-01-02T00:00:00", kDay},
        {"1972-01-01", 730 * kDay},
        {"1972-03-01", 790 * kDay},
        {"1972-02-29T23:59:59", 790 * kDay - 1},
        {"2000-01-01T00:00:00", 946684800},
        {"2000-03-01T00:00:00", 951868800},            // 2000 is a leap year
        {"2100-03-01T00:00:00", 4107542400},           // 2100 is not
        {"2017-08-16T16:13:00Z", 1502899980},
        {"1970", 0},                                   // month and day become 1
        {"1970-00-00T00:00:05", 5},
        {"1970-01-01T01", 3600},
        {"", 0},
        {"not a date", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const DateTime t = DateTime::FromISO8601DateTimeString(c.text);
        EXPECT_EQ(c.seconds, UnixSeconds(t));
        EXPECT_EQ(0, t.fraction);
    }
    EXPECT_TRUE(DateTime() == DateTime::FromISO8601DateTimeString(nullptr));
}

// The civil-date conversion against the C library's own, from the earliest
// year the pre-1970 form holds (2^32 seconds back reach late 1833) to 2299.
TEST(DateTime, CivilDatesMatchTheCLibrary)
{
    // A 32-bit time_t holds only 1901 to 2038; compare where the C library can.
    const bool wideTime = sizeof(time_t) > 4;
    // A step of three years meets every remainder modulo 4, so leap years and ordinary years are
    // both covered.
    for (int year = wideTime ? 1834 : 1902; year <= (wideTime ? 2299 : 2037); year += 3)
    {
        for (int month = 1; month <= 12; ++month)
        {
            // Varies the day while keeping it inside the month: for January 1834 it is 1 + 1839 %
            // 31 = 11. February counts as 28 days here, so 29 February does not occur in this
            // loop.
            const int day = 1 + (year + month * 5) % DateTime::GetDaysInMonth(month);
            tm civil = {};
            // The C library counts years from 1900 and months from 0.
            civil.tm_year = year - 1900;
            civil.tm_mon = month - 1;
            civil.tm_mday = day;
            civil.tm_hour = month;
            civil.tm_min = day;
            // The seconds run from 58 down to 47, so hour, minute and second differ from each
            // other and a mix-up would show.
            civil.tm_sec = 59 - month;
            // timegm reads the fields as UTC; mktime would bring in the local time zone.
            const int64_t expected = timegm(&civil);
            const DateTime t(year, month, day, month, day, 59 - month);
            ASSERT_EQ(expected, UnixSeconds(t)) << year << "-" << month << "-" << day;
        }
    }
}

TEST(DateTime, MonthOutsideTheYearGivesTheZeroTime)
{
    // Text captured earlier must go first, or the search below could match an old message.
    CapturedConsole().clear();
    SetLogEntryHandler(CaptureConsoleLine);
    const DateTime bad(2020, 13, 1, 0, 0, 0);
    // The handler is removed before the checks, so that later log output no longer goes to the
    // capture.
    SetLogEntryHandler(nullptr);
    EXPECT_TRUE(DateTime() == bad);
    EXPECT_NE(std::string::npos, CapturedConsole().find("Invalid month 13 in the date 2020-13-1")) << CapturedConsole();

    EXPECT_TRUE(DateTime() == DateTime(2020, 0, 1, 0, 0, 0));
    EXPECT_TRUE(DateTime() == DateTime(2020, -3, 1, 0, 0, 0));
    // The parser hands month 99 on unchanged, so the constructor's check is what rejects it.
    EXPECT_TRUE(DateTime() == DateTime::FromISO8601DateTimeString("2020-99-01T00:00:00"));
}

TEST(DateTime, CalendarHelpers)
{
    // 1900 and 2100 are divisible by 100 but not by 400, so they are ordinary years; 2000 is
    // divisible by 400 and is a leap year.
    const struct { int year; bool leap; } years[] = {{1900, false}, {1972, true}, {2000, true}, {2023, false}, {2024, true}, {2100, false}};
    for (const auto& y : years)
    {
        EXPECT_EQ(y.leap, DateTime::IsLeapYear(y.year)) << y.year;
        EXPECT_EQ(y.leap ? 366 : 365, DateTime::GetDaysInYear(y.year)) << y.year;
    }
    const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(days[month - 1], DateTime::GetDaysInMonth(month));
    EXPECT_EQ(-1, DateTime::GetDaysInMonth(0));
    EXPECT_EQ(-1, DateTime::GetDaysInMonth(13));
}

TEST(DateTime, SecondsAndMicroseconds)
{
    // The upper 16 of the 48 bits go to the high part and the other 32 to the low part.
    const DateTime wide = DateTime::FromSecondsSinceEpoch((uint64_t(0x1234) << 32) | 0x89ABCDEFu);
    EXPECT_EQ(0x1234, wide.highSeconds);
    EXPECT_EQ(0x89ABCDEFu, wide.lowSeconds);
    EXPECT_EQ(0, wide.fraction);
    // Only 48 bits are kept.
    EXPECT_EQ(5u, DateTime::FromSecondsSinceEpoch((uint64_t(1) << 48) + 5).GetSecondsSinceEpoch());

    const DateTime micro = DateTime::FromMicrosecondsSinceEpoch(1500000);
    EXPECT_EQ(1u, micro.GetSecondsSinceEpoch());
    // Half a second is 32768 of 65536 units.
    EXPECT_EQ(32768, micro.fraction);
    // 0.999999 * 65536 is about 65535.93, which is cut to 65535 and does not carry into the
    // seconds.
    EXPECT_EQ(65535, DateTime::FromMicrosecondsSinceEpoch(2999999).fraction);
    EXPECT_TRUE(DateTime::FromSecondsSinceEpoch(1) < micro);

    DateTime before;
    UnixTimeToKorviTime(-1, before);
    EXPECT_EQ(0xFFFF, before.highSeconds);
    EXPECT_EQ(0xFFFFFFFFu, before.lowSeconds);
    DateTime late;
    UnixTimeToKorviTime(int64_t(1) << 40, late);
    // 2^40 shifted right by 32 is 2^8, or 0x100.
    EXPECT_EQ(0x100, late.highSeconds);
    EXPECT_EQ(0u, late.lowSeconds);

    EXPECT_EQ(1502899980u, GetBuildTimestamp().GetSecondsSinceEpoch());
    // Between two readings of the system clock, however long the call takes.
    const int64_t clockBefore = time(nullptr);
    const int64_t current = static_cast<int64_t>(GetCurrentTimeAsDateTime().GetSecondsSinceEpoch());
    const int64_t clockAfter = time(nullptr);
    EXPECT_LE(clockBefore, current);
    EXPECT_LE(current, clockAfter);
}

TEST(DateTime, OrderEqualityAndDifference)
{
    DateTime a = DateTime::FromSecondsSinceEpoch(100);
    DateTime b = DateTime::FromSecondsSinceEpoch(100);
    // With equal seconds, the fraction alone must decide both order and equality.
    b.fraction = 1;
    const DateTime c = DateTime::FromSecondsSinceEpoch(101);
    const DateTime d = DateTime::FromSecondsSinceEpoch(uint64_t(1) << 32);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(c < d);      // the high part decides first
    EXPECT_FALSE(d < c);
    EXPECT_FALSE(a < a);
    EXPECT_FALSE(a == b);
    a.fraction = 1;
    EXPECT_TRUE(a == b);

    EXPECT_EQ(0, SecondsBetween(a, b));      // fractions ignored
    EXPECT_EQ(1, SecondsBetween(b, c));
    EXPECT_EQ(-1, SecondsBetween(c, b));
    // d is 2^32 seconds, so its low part is 0; the difference is right only if the high part is
    // counted.
    EXPECT_EQ((int64_t(1) << 32) - 101, SecondsBetween(c, d));
    // Ends on the leap day itself: 1 March 1972 would be 366 days after the start.
    EXPECT_EQ(365 * kDay, SecondsBetween(DateTime(1971, 3, 1, 0, 0, 0), DateTime(1972, 2, 29, 0, 0, 0)));
}

TEST(DateTime, ByteSwapSwapsEachField)
{
    DateTime t;
    t.highSeconds = 0x0102;
    t.fraction = 0x0304;
    t.lowSeconds = 0x05060708u;
    ByteSwapDateTime(t);
    EXPECT_EQ(0x0201, t.highSeconds);
    EXPECT_EQ(0x0403, t.fraction);
    EXPECT_EQ(0x08070605u, t.lowSeconds);
    // A second swap restores the original order.
    ByteSwapDateTime(t);
    EXPECT_EQ(0x05060708u, t.lowSeconds);
}
