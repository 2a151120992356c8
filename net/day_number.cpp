#include "net/day_number.h"

namespace orv {

int32_t DayNumber(int day, int month, int year) {
  const int32_t m = (month + 9) % 12;
  const int32_t y = year + (month + 9) / 12 + 399;
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 146037;
}

int WeekDay(int32_t day_number) {
  // Kept in 0..6 for day numbers before year 0 too, so it can index a name table.
  const int w = static_cast<int>((static_cast<int64_t>(day_number) + 5) % 7);
  return w < 0 ? w + 7 : w;
}

}  // namespace orv
