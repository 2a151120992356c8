#pragma once
// Base64, local file stamps, day numbers, HTTP dates and free disk space.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

std::string Base64Encode(std::string_view bytes);
int32_t DayNumber(int day, int month, int year);
int WeekDay(int32_t day_number);
int StampNow(FileStamp* stamp);
int32_t StampDaysBetween(const FileStamp& a, const FileStamp& b);
// 1 when the modification time (local time) of the regular file named by
// `path` (a link is not followed) was read, else 0.
int StampFromFile(FileStamp* stamp, const std::string& path);
// Sets the open file's modification time to the stamp (local time); 1 on success.
int StampToFile(const FileStamp& stamp, File& file);
// RFC 1123 date in GMT, 29 characters.
std::string HttpFormatDate(const FileStamp& stamp);
// Free space, in units of 1,024,000 bytes, of the file system holding `path`;
// -1 when it cannot be read.
int64_t DiskFreeMegabytes(const std::string& path);
// `blocks` free blocks of `block_size` bytes in units of 1,024,000 bytes,
// without overflow (saturates at the largest int64_t).
int64_t FreeSpaceUnits(uint64_t blocks, uint64_t block_size);

}  // namespace orv
