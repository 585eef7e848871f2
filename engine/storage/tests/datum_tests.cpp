/*
 * Checks the date, time and clock functions of the datum module through their results. Text is
 * parsed to packed dates (year * 512 + month * 32 + day) or to minutes since midnight and
 * formatted back, and packed dates are converted to day numbers, weekdays and week numbers. Zero
 * stands for an empty date throughout. The clock test swaps process-wide hooks, so it has to
 * restore them before reading the system time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>

#include "engine/storage/datum.h"

namespace vortelle {
namespace {

TEST(Dates, ParseAndFormat) {
    // Years below 100 count from 1900, so "1.2.3" gives 1903, and a missing year gives 1900. 65536
    // would wrap to 0 in 16 bits, yet must be rejected.
    struct Case {
        const char* text;
        uint16_t result;
        PackedDate date;
    } cases[] = {
        {"", 0, 0},
        {"29.2.2000", 0, 2000 * 512 + 2 * 32 + 29},
        {"29.2.1900", 1, 0},
        {"31.4.1998", 1, 0},
        {"30.4.1998", 0, 1998 * 512 + 4 * 32 + 30},
        {"1.13.1998", 1, 0},
        {"1.1.10000", 1, 0},
        {"5.7.98", 0, 1998 * 512 + 7 * 32 + 5},
        {"1.2.3", 0, 1903 * 512 + 2 * 32 + 1},
        {"1.2", 0, 1900 * 512 + 2 * 32 + 1},
        {"0.1.2000", 1, 0},
        {"1.1.2000x", 1, 0},
        {"01.01.2000 trailing", 0, 2000 * 512 + 32 + 1},  // only 10 characters count
        {"1.1.65536", 1, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, proving that the parser writes its output even on
        // failure, where it must be 0.
        PackedDate date = -1;
        EXPECT_EQ(DateStrToPackedDate(c.text, date), c.result) << c.text;
        EXPECT_EQ(date, c.date) << c.text;
    }
    EXPECT_EQ(PackedDateToDateStr(1998 * 512 + 7 * 32 + 5), "05.07.1998");
    EXPECT_EQ(PackedDateToDateStr(5 * 512 + 32 + 1), "01.01.0005");
    EXPECT_EQ(PackedDateToDateStr(0), "");
}

TEST(Times, ParseAndFormat) {
    struct Case {
        const char* text;
        uint16_t result;
        uint16_t minutes;
    } cases[] = {
        {"", 0, 0},       {"24:00", 0, 1440}, {"24:01", 1, 0},   {"23:60", 1, 0},
        {"12:30x", 1, 0}, {"9", 0, 540},      {"07:05", 0, 425}, {"0:0", 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t minutes = 99;
        EXPECT_EQ(TimeStrToMinutes(c.text, minutes), c.result) << c.text;
        EXPECT_EQ(minutes, c.minutes) << c.text;
    }
    EXPECT_EQ(MinutesToTimeStr(425), "07:05");
    EXPECT_EQ(MinutesToTimeStr(1440), "24:00");
}

// Every date from year 1 to 9999 against the calendar of the standard library.
TEST(Dates, DayNumbersMatchTheCalendar) {
    using namespace std::chrono;
    // Comparing distances from 1970-01-01, the epoch of sys_days, keeps the test independent of
    // where day numbers start.
    const DayNumber origin = PackedDateToDayNumber(PackDate(1970, 1, 1));
    for (int y = 1; y <= 9999; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            const unsigned last =
                static_cast<unsigned>(year_month_day_last(year(y), month_day_last(month(m))).day());
            for (unsigned d = 1; d <= last; ++d) {
                const PackedDate packed = PackDate(y, static_cast<int>(m), static_cast<int>(d));
                const DayNumber n = PackedDateToDayNumber(packed);
                const int days =
                    sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count();
                ASSERT_EQ(n - origin, days) << y << "-" << m << "-" << d;
                ASSERT_EQ(DayNumberToPackedDate(n), packed) << n;
            }
        }
    }
    EXPECT_EQ(PackedDateToDayNumber(0), 0);
    EXPECT_EQ(DayNumberToPackedDate(0), 0);
    // The sign of a packed date is ignored.
    EXPECT_EQ(PackedDateToDayNumber(-PackDate(2000, 1, 1)),
              PackedDateToDayNumber(PackDate(2000, 1, 1)));
}

// Dates from damaged records and out-of-range day numbers: no overflow, a date that
// converts back.
TEST(Dates, ExtremeValuesStayInRange) {
    // INT32_MAX unpacks to year 4194303, month 15, day 31; the impossible month ends up as 31
    // December of that year. INT32_MIN has no positive int32 counterpart, so plain negation would
    // overflow.
    const DayNumber last = PackedDateToDayNumber(INT32_MAX);
    EXPECT_EQ(PackedDateToDayNumber(INT32_MIN), last);
    EXPECT_GT(WeekOfYear(INT32_MIN), 0);
    EXPECT_EQ(DayNumberToPackedDate(INT32_MAX), DayNumberToPackedDate(INT32_MIN));
    EXPECT_EQ(DayNumberToPackedDate(INT32_MAX), PackDate(4194303, 12, 31));
    EXPECT_EQ(DayNumberToPackedDate(last), PackDate(4194303, 12, 31));
}

TEST(Dates, WeekdaysAndWeeks) {
    EXPECT_EQ(WeekdayName(PackedDateToDayNumber(PackDate(2000, 1, 1))), "Samstag");
    EXPECT_EQ(WeekdayName(PackedDateToDayNumber(PackDate(2024, 3, 4))), "Montag");
    EXPECT_EQ(WeekdayName(0), "");
    // Day numbers at the ends of the range go on counting the week.
    EXPECT_EQ(WeekdayName(INT32_MAX), "Samstag");
    EXPECT_EQ(WeekdayName(INT32_MAX - 1), "Freitag");
    // Negative day numbers keep their sign here: -INT32_MAX leaves remainder 6 modulo 7, two
    // weekdays before the Samstag of remainder 1.
    EXPECT_EQ(WeekdayName(-INT32_MAX), "Donnerstag");
    // Days before the first week get 0, not the last week of the previous year.
    EXPECT_EQ(WeekOfYear(PackDate(1999, 1, 1)), 0);  // a Friday
    EXPECT_EQ(WeekOfYear(PackDate(1999, 1, 4)), 1);
    EXPECT_EQ(WeekOfYear(PackDate(1998, 1, 1)), 1);  // a Thursday
    EXPECT_EQ(WeekOfYear(PackDate(1998, 12, 31)), 53);
    EXPECT_EQ(WeekOfYear(0), 0);
    EXPECT_TRUE(IsLeapYear(0));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_EQ(LeapDaysBefore(1), 1);  // year 0
}

LocalTime fixedTime() {
    return LocalTime{2024, 2, 29, 13, 45, 30, 500};
}

TEST(Clock, TodayAndNow) {
    // Copying the current hooks first leaves the others as they were.
    ClockHookSet clocks = ClockHooks;
    clocks.LocalTimeProc = fixedTime;
    InstallClockHooks(clocks);
    EXPECT_EQ(TodayPackedDate(), PackDate(2024, 2, 29));
    const double now = NowInMinutes();
    EXPECT_NEAR(now, 13 * 60 + 45 + 30.5 / 60.0, 1e-9);
    // For 825.508 the exponent is 10, so 40 bits resolve 2^-30, about 9.3e-10, just within the
    // tolerance above.
    int exponent = 0;
    const double mantissa = std::ldexp(std::frexp(now, &exponent), 40);
    EXPECT_EQ(mantissa, std::floor(mantissa));  // 40 significant bits, as a six-byte real
    // EXPECT failures do not leave the test, so this is reached; an ASSERT above could leave the
    // fixed clock installed for later tests.
    ResetClockHooks();
    const LocalTime system = SystemLocalTime();
    EXPECT_GE(system.year, 2024);
    EXPECT_GE(NowInMinutes(), 0.0);
    EXPECT_LT(NowInMinutes(), 1441.0);
}

}  // namespace
}  // namespace vortelle
