/*
 * Turns a file stamp into the text of an HTTP date: StampToSeconds gives seconds, gmtime_r splits
 * them into GMT fields, and the fixed English name tables keep the process locale out of the
 * result.
 */
#include "net/http_date.h"

#include <cstdio>
#include <ctime>

#include "net/day_number.h"

namespace orv {

std::string HttpFormatDate(const FileStamp& stamp) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // tm_mon counts from 0 and month from 1, hence the empty first slot.
  static constexpr const char* kMonths[] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto when = static_cast<std::time_t>(StampToSeconds(stamp));
  std::tm g{};
  if (gmtime_r(&when, &g) == nullptr) return std::string();
  const int day = g.tm_mday, month = g.tm_mon + 1, year = g.tm_year + 1900;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[WeekDay(DayNumber(day, month, year))], day, kMonths[month], year, g.tm_hour,
                g.tm_min, g.tm_sec > 59 ? 59 : g.tm_sec);
  return text;
}

}  // namespace orv
