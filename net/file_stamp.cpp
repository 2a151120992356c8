#include "net/file_stamp.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#include "net/day_number.h"
#include "platform/files.h"

namespace orv {
namespace {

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

// Bumped whenever the zone is read again, so that no thread keeps an answer
// of the zone before.
std::atomic<uint64_t> zone_reads{0};

// localtime_r, with the last answer of this thread kept: the stamps of a run
// are mostly of the same few seconds (now, and the files just written).
bool LocalTime(std::time_t when, std::tm* out) {
  struct Kept {
    uint64_t zone = UINT64_MAX;
    std::time_t when = 0;
    std::tm t{};
  };
  thread_local Kept kept;
  const uint64_t zone = zone_reads.load(std::memory_order_relaxed);
  if (kept.zone == zone && kept.when == when) {
    *out = kept.t;
    return true;
  }
  if (localtime_r(&when, out) == nullptr) return false;
  kept = Kept{zone, when, *out};
  return true;
}

bool LocalStamp(std::time_t when, FileStamp* stamp) {
  std::tm t{};
  if (!LocalTime(when, &t)) return false;
  if (stamp != nullptr) *stamp = StampFromTm(t);
  return true;
}

// The zone's offset from UTC at `when`, in seconds east.
long OffsetAt(std::time_t when) {
  std::tm t{};
  return LocalTime(when, &t) ? t.tm_gmtoff : 0;
}

}  // namespace

void StampReadTimeZone() {
  tzset();
  zone_reads.fetch_add(1, std::memory_order_relaxed);
}

int64_t StampToSeconds(const FileStamp& s) {
  // mktime would read the time zone again (a stat of /etc/localtime) on
  // every call; localtime_r keeps the zone read once. The fields are taken
  // as UTC, then moved by the zone's offset there; an offset that differs
  // at the result (a daylight-saving change in between) moves them once more.
  std::tm t{};
  t.tm_mday = s.day;
  t.tm_mon = s.month - 1;
  t.tm_year = s.year - 1900;
  t.tm_hour = s.hour;
  t.tm_min = s.minute;
  t.tm_sec = s.second;
  const std::time_t as_utc = timegm(&t);
  if (as_utc == static_cast<std::time_t>(-1)) return -1;
  const long first = OffsetAt(as_utc);
  const long second = OffsetAt(as_utc - first);
  return static_cast<int64_t>(as_utc - second);
}

int StampNow(FileStamp* stamp) {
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
  return SetFileTimes(file, StampToSeconds(stamp), 0) ? 1 : 0;
}

}  // namespace orv
