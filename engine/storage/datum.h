#pragma once
// Dates and times.  Date fields store a `PackedDate` (year x 512 + month x 32 + day, 0 = no
// date); the formula language computes with `DayNumber`s (days counted from year 0, which
// is a leap year), so that date differences are plain subtractions; time fields store
// minutes of the day (0..1440, 24:00 allowed).  Texts are German: dd.mm.yyyy and hh:mm.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

using PackedDate = int32_t;
using DayNumber = int32_t;

// 0 valid, 1 invalid.  The empty text is valid and gives 0.
uint16_t DateStrToPackedDate(std::string_view text, PackedDate& date);
std::string PackedDateToDateStr(PackedDate date);
uint16_t TimeStrToMinutes(std::string_view text, uint16_t& minutes);
std::string MinutesToTimeStr(uint16_t minutes);

// The local date and time now.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
// Where the engine takes the local time from (`ClockHooks.LocalTimeProc`, engine_hooks.h);
// tests may replace it.
using LocalTimeSource = LocalTime (*)();
LocalTime SystemLocalTime();

PackedDate TodayPackedDate();
// Minutes since midnight with seconds and milliseconds as the fraction, rounded to the
// 40 significant bits of the engine's six-byte reals.
double NowInMinutes();

// Both map 0 to 0 and take a negative value by its absolute value.
DayNumber PackedDateToDayNumber(PackedDate date);
PackedDate DayNumberToPackedDate(DayNumber n);

// "Sonntag" .. "Samstag"; the empty text for 0.
std::string WeekdayName(DayNumber n);
// Weeks begin on Monday; week 1 holds the year's first Thursday; days before the first
// Monday of a year that begins on Friday to Sunday are week 0.  0 for date 0.
uint16_t WeekOfYear(PackedDate date);

bool IsLeapYear(int32_t year);
int32_t LeapDaysBefore(int32_t year);
void UnpackDate(PackedDate date, int32_t& year, int32_t& month, int32_t& day);
PackedDate PackDate(int32_t year, int32_t month, int32_t day);

}  // namespace vortelle
