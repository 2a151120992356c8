#pragma once
// Day numbers of the proleptic Gregorian calendar and the weekday of a day.
#include <cstdint>

namespace orv {

// The number of the day (1 March 1600 and later count up from a fixed origin;
// differences between two day numbers are days).
int32_t DayNumber(int day, int month, int year);
// The weekday of a day number: 0 Sunday .. 6 Saturday, also for days before year 0.
int WeekDay(int32_t day_number);

}  // namespace orv
