/*
 * Converts between calendar stamps in local time, C library times, day numbers and HTTP dates, and
 * also holds a Base64 encoder and a free space query. Times from the clock or a file become stamps
 * through LocalStamp; stamps become times again through LocalTimeOf before they go to a file or
 * into a GMT date. Both depend on the time zone of the process. DayNumber and WeekDay are pure
 * arithmetic on dates.
 */
#include "net/stamp.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/files.h"

namespace orv {
namespace {

constexpr uint64_t kDiskUnit = 1024000;

FileStamp StampFromTm(const std::tm& t) {
  FileStamp s;
  s.day = static_cast<uint8_t>(t.tm_mday);
  s.month = static_cast<uint8_t>(t.tm_mon + 1);
  s.year = static_cast<int16_t>(t.tm_year + 1900);
  s.hour = static_cast<uint8_t>(t.tm_hour);
  s.minute = static_cast<uint8_t>(t.tm_min);
  // A leap second reads as the last ordinary second of its minute.
  s.second = static_cast<uint8_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
  return s;
}

// The stamp read as local time; the C library decides daylight saving.
std::time_t LocalTimeOf(const FileStamp& s) {
  std::tm t{};
  t.tm_mday = s.day;
  t.tm_mon = s.month - 1;
  t.tm_year = s.year - 1900;
  t.tm_hour = s.hour;
  t.tm_min = s.minute;
  t.tm_sec = s.second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A null stamp only tests whether the time converts; on failure *stamp keeps its old value.
bool LocalStamp(std::time_t when, FileStamp* stamp) {
  std::tm t{};
  if (localtime_r(&when, &t) == nullptr) return false;
  if (stamp != nullptr) *stamp = StampFromTm(t);
  return true;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t k = std::min<std::size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < k) group |= static_cast<unsigned char>(bytes[i + j]);
    }
    // k input bytes fill k + 1 characters and the rest is padding: "f" has k = 1 and group
    // 0x660000, which gives 'Z', 'g' and two '='.
    for (int j = 0; j < 4; ++j) {
      out += static_cast<std::size_t>(j) <= k ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

int32_t DayNumber(int day, int month, int year) {
  // The year is counted from March, so the leap day comes last and (153 * m + 2) / 5 is the number
  // of days before month m: April, m = 1, gives 31. January and February belong to the year
  // before. The added 400 years keep y from going negative, down to year -399, as division would
  // then round the other way.
  const int32_t m = (month + 9) % 12;
  const int32_t y = year + (month + 9) / 12 + 399;
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 146037;
}

int WeekDay(int32_t day_number) {
  // Kept in 0..6 for day numbers before year 0 too, so it can index a name table.
  const int w = static_cast<int>((static_cast<int64_t>(day_number) + 5) % 7);
  return w < 0 ? w + 7 : w;
}

int StampNow(FileStamp* stamp) {
  // A clock time that does not convert leaves the default stamp, 1 January 1970, and the result is
  // still 1.
  if (!LocalStamp(std::time(nullptr), stamp) && stamp != nullptr) *stamp = FileStamp{};
  return 1;
}

int32_t StampDaysBetween(const FileStamp& a, const FileStamp& b) {
  return DayNumber(a.day, a.month, a.year) - DayNumber(b.day, b.month, b.year);
}

int StampFromFile(FileStamp* stamp, const std::string& path) {
  // A link or anything but a regular file under the name has no stamp.
  FileInfo info;
  if (!RegularFileInfo(path, &info)) return 0;
  return LocalStamp(static_cast<std::time_t>(info.modified_seconds), stamp) ? 1 : 0;
}

int StampToFile(const FileStamp& stamp, File& file) {
  if (!file.IsOpen()) return 0;
  return SetFileTimes(file, static_cast<int64_t>(LocalTimeOf(stamp)), 0) ? 1 : 0;
}

std::string HttpFormatDate(const FileStamp& stamp) {
  // Fixed English names, since strftime would follow the locale. The empty first month lets 1..12
  // index directly.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = LocalTimeOf(stamp);
  std::tm g{};
  if (gmtime_r(&when, &g) == nullptr) return std::string();
  // The weekday is worked out from the GMT date, which can be a day off the stamp's own.
  const int day = g.tm_mday, month = g.tm_mon + 1, year = g.tm_year + 1900;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[WeekDay(DayNumber(day, month, year))], day, kMonths[month], year, g.tm_hour,
                g.tm_min, g.tm_sec > 59 ? 59 : g.tm_sec);
  return text;
}

int64_t FreeSpaceUnits(uint64_t blocks, uint64_t block_size) {
  // blocks * size / unit, formed as whole * size + rest * size / unit so that
  // no product can overflow: rest * size < 1024000 * size.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t whole = blocks / kDiskUnit;
  const uint64_t rest = blocks % kDiskUnit;
  // Dividing first tells whether the product would pass the limit; whole is 0 below 1024000 blocks
  // and must not be a divisor.
  if (whole != 0 && block_size > kMax / whole) return std::numeric_limits<int64_t>::max();
  if (rest != 0 && block_size > std::numeric_limits<uint64_t>::max() / rest) {
    return std::numeric_limits<int64_t>::max();
  }
  // 1048576 blocks of 4096 bytes: whole = 1 and rest = 24576, so 4096 + 98 = 4194.
  const uint64_t result = whole * block_size + rest * block_size / kDiskUnit;
  return result > kMax || result < whole * block_size ? std::numeric_limits<int64_t>::max()
                                                      : static_cast<int64_t>(result);
}

int64_t DiskFreeMegabytes(const std::string& path) {
  struct statvfs vfs{};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  // Blocks that the program itself may still write.
  return FreeSpaceUnits(vfs.f_bavail, vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
}

}  // namespace orv
