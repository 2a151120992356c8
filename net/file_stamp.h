#pragma once
// Local time stamps of files: now, the days between two, and a file's
// modification time read and set.
#include <cstdint>
#include <string>

namespace orv {

struct File;  // platform/files.h

struct FileStamp {
  uint8_t day = 1;
  uint8_t month = 1;
  int16_t year = 1970;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

// The present local time into `stamp` (may be null); always 1 (the epoch's
// stamp when the clock cannot be read as local time).
int StampNow(FileStamp* stamp);
// Reads the time zone afresh (a run does it once at its start; the
// conversions below keep the zone last read).
void StampReadTimeZone();
// The stamp read as local time, in seconds since the epoch (-1 when it
// cannot be converted).
int64_t StampToSeconds(const FileStamp& stamp);
// Whole calendar days from `b` to `a` (negative when `a` is earlier).
int32_t StampDaysBetween(const FileStamp& a, const FileStamp& b);
// 1 when the modification time (local time) of the regular file named by
// `path` (a link is not followed) was read, else 0.
int StampFromFile(FileStamp* stamp, const std::string& path);
// Sets the open file's modification time to the stamp (local time); 1 on success.
int StampToFile(const FileStamp& stamp, File& file);

}  // namespace orv
