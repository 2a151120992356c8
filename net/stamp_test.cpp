/*
 * Tests the Base64 encoder, day numbers, stamp conversions, file times and free space figures
 * against independent answers: a second encoder, the C library's calendar, or values written out
 * by hand. Tests that depend on local time set the zone through ZoneScope, which changes TZ for
 * the whole process and restores it at the end of the scope, so they must not run beside other
 * threads that use local time. The file and disk tests work on the real file system under /tmp.
 */
#include "net/base64.h"
#include "net/day_number.h"
#include "net/file_stamp.h"
#include "net/http_date.h"
#include "platform/disk_space.h"

#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace orv {
namespace {

// A plain bit-by-bit encoder to compare against.
std::string ReferenceBase64(const std::string& in) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // One '0' or '1' character per bit, filled up to a multiple of six: one byte gives 8 bits, then
  // 12, so two characters and two '=' follow.
  std::string bits;
  for (unsigned char c : in)
    for (int b = 7; b >= 0; --b) bits += ((c >> b) & 1) ? '1' : '0';
  while (bits.size() % 6 != 0) bits += '0';
  std::string out;
  for (std::size_t i = 0; i < bits.size(); i += 6) out += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64, MatchesReferenceEncoder) {
  struct Case {
    std::string in, want;
  };
  // Lengths 0 to 4 reach each kind of padding. The last case needs its explicit length because of
  // the leading zero byte; its high bytes would show a sign extension, and they reach '/' and '+',
  // the end of the alphabet.
  const Case cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"user:pass", "dXNlcjpwYXNz"},
                        {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base64Encode(c.in), c.want);
  }
  // 60 bytes make exactly 80 characters without padding. The result must stay one line, where MIME
  // encoders would break it at 76.
  const std::string sixty(60, 'x');
  const std::string line = Base64Encode(sixty);
  EXPECT_EQ(line.size(), 80u);
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);

  // The fixed seed gives the same inputs in each run, so a failing round can be repeated. Lengths
  // run from 0 to 199.
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string in(rng() % 200, '\0');
    for (char& c : in) c = static_cast<char>(rng() & 0xff);
    SCOPED_TRACE(round);
    ASSERT_EQ(Base64Encode(in), ReferenceBase64(in));
  }
}

TEST(DayNumber, AgreesWithTheCLibraryCalendar) {
  // 719529 is the day number of the Unix epoch, which the loop below subtracts to compare with the
  // C library's days.
  EXPECT_EQ(DayNumber(1, 1, 1970), 719529);
  EXPECT_EQ(DayNumber(1, 1, 2000), 730486);
  EXPECT_EQ(WeekDay(719529), 4);
  EXPECT_EQ(DayNumber(1, 3, 2000) - DayNumber(29, 2, 2000), 1);
  EXPECT_EQ(DayNumber(1, 1, 2000) - DayNumber(31, 12, 1999), 1);
  const int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Two full 400-year cycles and one year more: 1700, 1800 and 1900 have no leap day, while 1600,
  // 2000 and 2400 have one.
  for (int year = 1600; year <= 2400; ++year) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (int month = 1; month <= 12; ++month) {
      const int last = days_in[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= last; ++day) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        const std::time_t when = timegm(&t);
        // timegm gets midnight, so the division leaves no remainder and is exact for the negative
        // times before 1970 too.
        const int64_t epoch_day = static_cast<int64_t>(when) / 86400;
        std::tm back{};
        gmtime_r(&when, &back);
        const int32_t n = DayNumber(day, month, year);
        // A plain test instead of an expectation per day: FAIL leaves the function at the first
        // wrong date, so one error does not print thousands of lines.
        if (n - 719529 != epoch_day || WeekDay(n) != back.tm_wday) {
          FAIL() << day << "." << month << "." << year << ": " << n << " weekday " << WeekDay(n);
        }
      }
    }
  }
}

TEST(StampDaysBetween, CountsCalendarDaysOnly) {
  // Only a day and a second pass between the two, yet the result is 2, because the dates step from
  // 28 to 29 February and then to 1 March.
  const FileStamp a{1, 3, 2000, 0, 0, 0};
  const FileStamp b{28, 2, 2000, 23, 59, 59};
  EXPECT_EQ(StampDaysBetween(a, b), 2);
  EXPECT_EQ(StampDaysBetween(b, a), -2);
  EXPECT_EQ(StampDaysBetween(a, a), 0);
}

// Sets TZ for the scope of a test and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // Must follow setenv, so that the conversions see the new zone.
    StampReadTimeZone();
  }
  ~ZoneScope() {
    // An unset TZ is not the same as an empty one, so it is removed again rather than set to an
    // empty value.
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    StampReadTimeZone();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(HttpFormatDate, ConvertsLocalTimeToGmt) {
  struct Case {
    const char* zone;
    FileStamp stamp;
    const char* want;
  };
  // POSIX rules count hours west of Greenwich, so CET-1 is one hour ahead of GMT and EST5 five
  // behind. M3.5.0 is the last Sunday in March, M3.2.0 the second. Spelled out like this, the
  // rules need no zone database.
  const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";
  const char* eastern = "EST5EDT,M3.2.0,M11.1.0";
  // Stamps list day, month, year, hour, minute, second. Several cases cross midnight: 00:30 on 1
  // January 2027 in CET is 23:30 GMT the day before, which changes the weekday, day, month and
  // year together.
  const Case cases[] = {
      {cet, {15, 12, 2026, 14, 5, 9}, "Tue, 15 Dec 2026 13:05:09 GMT"},
      {cet, {1, 1, 2027, 0, 30, 0}, "Thu, 31 Dec 2026 23:30:00 GMT"},
      {cet, {15, 7, 2026, 1, 0, 0}, "Tue, 14 Jul 2026 23:00:00 GMT"},  // summer time
      {cet, {29, 3, 2026, 3, 30, 0}, "Sun, 29 Mar 2026 01:30:00 GMT"},  // just after the change
      {cet, {1, 3, 2000, 0, 0, 1}, "Tue, 29 Feb 2000 23:00:01 GMT"},
      // The same stamp at once in other zones: nothing of the zone before is kept.
      {"UTC0", {1, 3, 2000, 0, 0, 1}, "Wed, 01 Mar 2000 00:00:01 GMT"},
      {eastern, {1, 3, 2000, 0, 0, 1}, "Wed, 01 Mar 2000 05:00:01 GMT"},
      {eastern, {15, 12, 2026, 14, 5, 9}, "Tue, 15 Dec 2026 19:05:09 GMT"},
      {eastern, {4, 7, 2026, 20, 0, 0}, "Sun, 05 Jul 2026 00:00:00 GMT"},
      {eastern, {31, 12, 1999, 23, 59, 59}, "Sat, 01 Jan 2000 04:59:59 GMT"},
      {"UTC0", {6, 11, 1994, 8, 49, 37}, "Sun, 06 Nov 1994 08:49:37 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.want);
    // Built anew for each case, so the old zone is back before the next one is set.
    ZoneScope zone(c.zone);
    const std::string got = HttpFormatDate(c.stamp);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.size(), 29u);
  }
}

// The conversion keeps the zone read once instead of asking the C library's
// mktime (which reads it again each time); both give one result. Only the
// hour a daylight-saving change skips or repeats has no one answer: there
// the result lies within the hour's two readings.
TEST(StampToSeconds, AgreesWithTheCLibrary) {
  // Lord Howe moves its clocks by half an hour, not a whole one, and is the one zone here looked
  // up by name.
  for (const char* z : {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "UTC0", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(z);
    ZoneScope zone(z);
    int differing = 0;
    // The step does not divide an hour, so the samples fall on varying minutes and seconds. They
    // start from real instants, so an hour skipped in spring never turns up as a stamp; only a
    // repeated one can be ambiguous.
    for (std::time_t when = 1767225600; when < 1767225600 + 366 * 86400; when += 1753) {
      std::tm local{};
      ASSERT_NE(localtime_r(&when, &local), nullptr);
      const FileStamp stamp{static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_mon + 1),
                            static_cast<int16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_hour),
                            static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec)};
      std::tm asked = local;
      // localtime_r has already filled in the daylight saving flag. A stamp does not carry it, so
      // mktime must decide from the same fields alone.
      asked.tm_isdst = -1;
      const int64_t want = static_cast<int64_t>(std::mktime(&asked));
      const int64_t got = StampToSeconds(stamp);
      if (got != want) {
        ++differing;
        EXPECT_LE(std::llabs(got - want), 3600) << HttpFormatDate(stamp);
      }
    }
    // A repeated hour lasts 7200 seconds over both passes, which holds about four samples of this
    // step.
    EXPECT_LE(differing, 4);
  }
}

TEST(FileStamps, RoundTripThroughAFile) {
  const char* zones[] = {"CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"};
  // A winter, a summer and a leap day stamp, so both offsets of each zone are used.
  const FileStamp stamps[] = {{15, 12, 2026, 14, 5, 9}, {15, 7, 2026, 1, 2, 3}, {29, 2, 2000, 23, 59, 59}};
  // An array and not a pointer to a literal, since mkstemp writes the chosen name over the X's.
  char path[] = "/tmp/orv_stamp_XXXXXX";
  File file(mkstemp(path));
  ASSERT_TRUE(file.IsOpen());
  for (const char* z : zones) {
    ZoneScope zone(z);
    for (const FileStamp& s : stamps) {
      SCOPED_TRACE(std::string(z) + " " + HttpFormatDate(s));
      ASSERT_EQ(StampToFile(s, file), 1);
      // Starts as 1 January 1970, so a read that filled in nothing would fail the comparisons
      // below.
      FileStamp back;
      ASSERT_EQ(StampFromFile(&back, path), 1);
      EXPECT_EQ(back.day, s.day);
      EXPECT_EQ(back.month, s.month);
      EXPECT_EQ(back.year, s.year);
      EXPECT_EQ(back.hour, s.hour);
      EXPECT_EQ(back.minute, s.minute);
      EXPECT_EQ(back.second, s.second);
    }
  }
  // A link to the file has no stamp of its own: it is not followed.
  const std::string link = std::string(path) + ".link";
  ASSERT_EQ(::symlink(path, link.c_str()), 0);
  FileStamp untouched{2, 2, 2002, 2, 2, 2};
  EXPECT_EQ(StampFromFile(&untouched, link), 0);
  ::unlink(link.c_str());
  file = File();
  ::unlink(path);
  EXPECT_EQ(StampFromFile(&untouched, "/nonexistent/orv/file"), 0);
  // The file was replaced by a default File above, which must count as not open.
  EXPECT_EQ(StampToFile(stamps[0], file), 0);
}

TEST(StampNow, ReadsTheLocalClock) {
  // With UTC as local time, timegm can turn the stamp back into a time, which must lie between the
  // two clock readings.
  ZoneScope zone("UTC0");
  const std::time_t before = std::time(nullptr);
  FileStamp now;
  EXPECT_EQ(StampNow(&now), 1);
  const std::time_t after = std::time(nullptr);
  std::tm t{};
  t.tm_year = now.year - 1900;
  t.tm_mon = now.month - 1;
  t.tm_mday = now.day;
  t.tm_hour = now.hour;
  t.tm_min = now.minute;
  t.tm_sec = now.second;
  const std::time_t got = timegm(&t);
  EXPECT_GE(got, before);
  EXPECT_LE(got, after);
}

TEST(DiskFree, MeasuresTheFileSystem) {
  // The amount differs between machines, so only the error value -1 is ruled out.
  EXPECT_GE(DiskFreeMegabytes("/tmp"), 0);
  EXPECT_EQ(DiskFreeMegabytes("/nonexistent/orv/dir"), -1);
  struct Case {
    uint64_t blocks, size;
    int64_t want;
  };
  // Parts of a unit are dropped: 999 * 1024 = 1022976 bytes give 0. In the last case the plain
  // product would wrap; split up, it is 18014398509481 * 4096 plus 1007615 * 4096 / 1024000 =
  // 4030.
  const Case cases[] = {
      {1048576, 4096, 4194},               // 4,294,967,296 bytes: not wrapped at 32 bits
      {1000, 1024, 1},
      {999, 1024, 0},
      {0, 4096, 0},
      {1ull << 40, 4096, 4398046511},      // 4 PiB
      {~0ull, ~0ull, INT64_MAX},
      {~0ull, 4096, 73786976294838206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " x " + std::to_string(c.size));
    EXPECT_EQ(FreeSpaceUnits(c.blocks, c.size), c.want);
  }
}

// The free space is asked of the file system again only when the last
// answer may no longer hold; a stop is always on a fresh answer.
TEST(DiskFree, WatchAsksAgainWhenTheAnswerMayNoLongerHold) {
  using std::chrono::milliseconds;
  // The time is passed in, so the age of an answer can be tested without sleeping.
  const auto t0 = std::chrono::steady_clock::now();
  FreeSpaceWatch watch;
  const int64_t free = WatchedFreeMegabytes(watch, "/tmp", 0, t0);
  ASSERT_GE(free, 0);
  ASSERT_EQ(watch.asked, t0);
  // Each case follows a first query at t0 and differs in directory, age, bytes written or minimum;
  // asked tells whether the second call must query again. An answer exactly kFreeSpaceAnswerAge
  // old already counts as too old.
  struct Case {
    const char* what;
    const char* path;
    milliseconds later;
    uint64_t written;
    int64_t minimum;
    bool asked;
  } cases[] = {
      {"a moment later", "/tmp", milliseconds(10), 0, 0, false},
      {"a little written", "/tmp", milliseconds(10), 1024000, 0, false},
      {"the answer grown old", "/tmp", kFreeSpaceAnswerAge, 0, 0, true},
      {"another directory", "/", milliseconds(10), 0, 0, true},
      {"the minimum above the answer", "/tmp", milliseconds(10), 0, free + 1, true},
      {"written up to the minimum", "/tmp", milliseconds(10), 1024000 * static_cast<uint64_t>(free), 1, true},
      {"written beyond the answer", "/tmp", milliseconds(10), 1024000 * (static_cast<uint64_t>(free) + 1), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new watch, so bytes noted in one case do not count in the next.
    watch = FreeSpaceWatch{};
    ASSERT_EQ(WatchedFreeMegabytes(watch, "/tmp", 0, t0), watch.free);
    NoteBytesWritten(watch, c.written);
    const int64_t got = WatchedFreeMegabytes(watch, c.path, c.minimum, t0 + c.later);
    // The watch stores the time of its last query, so a match with this call's time shows a fresh
    // one, which also sets the written count back to 0.
    EXPECT_EQ(watch.asked == t0 + c.later, c.asked);
    EXPECT_EQ(watch.written, c.asked ? 0u : c.written);
    if (c.asked) {
      EXPECT_EQ(got, watch.free);
    } else {
      // Written bytes are rounded up to whole units, so the estimate does not promise too much: 1
      // byte would already cost one unit, and 1024000 bytes cost exactly one.
      EXPECT_EQ(got, watch.free - static_cast<int64_t>((c.written + 1023999) / 1024000));
    }
  }
  // A directory that cannot be asked is never taken as known.
  watch = FreeSpaceWatch{};
  EXPECT_EQ(WatchedFreeMegabytes(watch, "/nonexistent/orv/dir", 0, t0), -1);
  EXPECT_EQ(WatchedFreeMegabytes(watch, "/nonexistent/orv/dir", 0, t0 + milliseconds(1)), -1);
  // Only 1 ms has passed, yet the time has moved on: the failed answer was not reused.
  EXPECT_EQ(watch.asked, t0 + milliseconds(1));
}

}  // namespace
}  // namespace orv
