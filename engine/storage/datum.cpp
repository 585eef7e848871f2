/*
 * Converts dates and times between German texts, packed fields and day numbers, and reads the
 * clock through ClockHooks. The date conversions meet in year, month and day: UnpackDate and
 * PackDate handle the bit fields, LeapDaysBefore and monthLength the calendar. Day numbers apply
 * the Gregorian leap rule back to year 0, so weekday and week come from remainders by 7.
 */
#include "engine/storage/datum.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/storage/engine_hooks.h"

namespace vortelle {
namespace {

constexpr int kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The month must lie in 1..12, or the table is read out of bounds: UnpackDate clamps it,
// DateStrToPackedDate checks it first.
int monthLength(int32_t year, int32_t month) {
    if (month == 2) return IsLeapYear(year) ? 29 : 28;
    return kMonthLengths[month - 1];
}

// A parser over the first 10 characters of a text.
class DigitReader {
public:
    explicit DigitReader(std::string_view text) : text_(text.substr(0, 10)) {}

    // Optionally a separator first: when it is expected and missing, nothing is read and
    // the value is 0.  Then the digits that follow (saturating at 65535).
    uint16_t read(char separator = 0) {
        if (separator != 0) {
            if (pos_ >= text_.size() || text_[pos_] != separator) return 0;
            ++pos_;
        }
        uint32_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + static_cast<uint32_t>(text_[pos_] - '0');
            // Capped after each digit, so ten digits cannot overflow value.
            if (value > 65535) value = 65535;
            ++pos_;
        }
        return static_cast<uint16_t>(value);
    }
    bool atEnd() const { return pos_ >= text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The magnitude of a negative date or day number; the most negative value, which has none,
// reads as the largest.
int32_t magnitude(int32_t v) {
    return v >= 0 ? v : (v == INT32_MIN ? INT32_MAX : -v);
}

// The last year whose 31 December still fits: 4194303 x 512 + 12 x 32 + 31 is 2147483551, below
// INT32_MAX.
constexpr int32_t kLastPackedYear = INT32_MAX / 512;

std::string twoDigits(int32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

}  // namespace

bool IsLeapYear(int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t LeapDaysBefore(int32_t year) {
    if (year <= 0) return 0;
    const int32_t y = year - 1;
    // The + 1 is year 0 itself. For 2000: 499 + 1 - 19 + 4 = 485.
    return y / 4 + 1 - y / 100 + y / 400;
}

void UnpackDate(PackedDate date, int32_t& year, int32_t& month, int32_t& day) {
    year = date >> 9;
    month = (date >> 5) & 0x0F;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    day = date % 32;
}

PackedDate PackDate(int32_t year, int32_t month, int32_t day) {
    return year * 512 + month * 32 + day;
}

uint16_t DateStrToPackedDate(std::string_view text, PackedDate& date) {
    date = 0;
    if (text.empty()) return 0;
    DigitReader reader(text);
    const int32_t day = reader.read();
    const int32_t month = reader.read('.');
    int32_t year = reader.read('.');
    // A wrong separator stops the reader where it stands, so 5/3 fails here.
    if (!reader.atEnd() || year > 9999) return 1;
    // 5.3 without a year reads year 0 and becomes 1900, as 24 becomes 1924.
    if (year < 100) year += 1900;
    if (day == 0 || month == 0 || day > 31 || month > 12) return 1;
    if (day > monthLength(year, month)) return 1;
    date = PackDate(year, month, day);
    return 0;
}

std::string PackedDateToDateStr(PackedDate date) {
    if (date == 0) return {};
    int32_t year, month, day;
    UnpackDate(date, year, month, day);
    return twoDigits(day) + "." + twoDigits(month) + "." + twoDigits(year / 100) +
           twoDigits(year % 100);
}

uint16_t TimeStrToMinutes(std::string_view text, uint16_t& minutes) {
    minutes = 0;
    if (text.empty()) return 0;
    DigitReader reader(text);
    const uint16_t hour = reader.read();
    const uint16_t minute = reader.read(':');
    if (!reader.atEnd()) return 1;
    // 24:00 is let through as 1440; a lone hour is valid too, 7 giving 420.
    if ((hour > 23 || minute > 59) && !(hour == 24 && minute == 0)) return 1;
    minutes = static_cast<uint16_t>(hour * 60 + minute);
    return 0;
}

std::string MinutesToTimeStr(uint16_t minutes) {
    return twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
}

LocalTime SystemLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t t = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm = {};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(ms.count() % 1000)};
}

PackedDate TodayPackedDate() {
    const LocalTime now = ClockHooks.LocalTimeProc();
    return PackDate(now.year, now.month, now.day);
}

double NowInMinutes() {
    const LocalTime now = ClockHooks.LocalTimeProc();
    const double minutes =
        now.hour * 60.0 + now.minute + now.second / 60.0 + now.millisecond / 60000.0;
    if (minutes == 0.0) return 0.0;
    int exponent = 0;
    // frexp gives a mantissa in [0.5, 1), so 2^40 times it has 40 bits before the point; nearbyint
    // rounds the rest away and the exponent is put back.
    const double mantissa = std::frexp(minutes, &exponent);
    return std::ldexp(std::nearbyint(std::ldexp(mantissa, 40)), exponent - 40);
}

DayNumber PackedDateToDayNumber(PackedDate date) {
    if (date == 0) return 0;
    int32_t year, month, day;
    UnpackDate(magnitude(date), year, month, day);
    // 1 March 2024: 2024 x 365 = 738760, plus 491 leap days, plus 31 and 29, plus 1 gives 739312.
    DayNumber n = year * 365 + LeapDaysBefore(year);
    for (int32_t m = 1; m < month; ++m) n += monthLength(year, m);
    return n + day;
}

PackedDate DayNumberToPackedDate(DayNumber n) {
    if (n == 0) return 0;
    // Past the last day a packed date can hold, that day.
    static const DayNumber lastDay = PackedDateToDayNumber(PackDate(kLastPackedYear, 12, 31));
    n = std::min(magnitude(n), lastDay);
    int32_t year = n / 365;
    // Dividing by 365 ignores leap days, so the year can come out too late but not too early; the
    // loop steps back. 739312 gives 2025 with 187 - 492 = -305, then 2024 with day 61, which the
    // month loop turns into 1 March.
    int32_t r = n % 365 - LeapDaysBefore(year);
    while (r < 1) {
        --year;
        r += IsLeapYear(year) ? 366 : 365;
    }
    int32_t month = 1;
    while (month < 12 && r > monthLength(year, month)) {
        r -= monthLength(year, month);
        ++month;
    }
    return PackDate(year, month, r);
}

std::string WeekdayName(DayNumber n) {
    static const char* const kWeekdayNames[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                                 "Donnerstag", "Freitag", "Samstag"};
    if (n == 0) return {};
    // Wide: day numbers reach the ends of the 32-bit range.
    const int64_t index = ((static_cast<int64_t>(n) + 5) % 7 + 7) % 7;
    // The second remainder has lifted negative numbers into 0..6; 739312 gives 5, Freitag.
    return kWeekdayNames[index];
}

uint16_t WeekOfYear(PackedDate date) {
    if (date == 0) return 0;
    int32_t year, month, day;
    UnpackDate(magnitude(date), year, month, day);
    int32_t d = day;
    for (int32_t m = 1; m < month; ++m) d += monthLength(year, m);
    // w is the weekday of 1 January, Monday being 0. Up to Thursday that day lies in week 1,
    // otherwise week 1 starts on the next Monday: in 2021 w is 4, so 3 January gives 6 / 7 = 0 and
    // 4 January 7 / 7 = 1.
    const int32_t w = (PackedDateToDayNumber(PackDate(year, 1, 1)) + 4) % 7;
    const int32_t week = w < 4 ? (d + w + 6) / 7 : (d + w - 1) / 7;
    return static_cast<uint16_t>(week);
}

}  // namespace vortelle
