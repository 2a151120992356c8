#pragma once
// Free space of a file system.
#include <chrono>
#include <cstdint>
#include <string>

namespace orv {

// Free space, in units of 1,024,000 bytes, of the file system holding `path`;
// -1 when it cannot be read.
int64_t DiskFreeMegabytes(const std::string& path);
// `blocks` free blocks of `block_size` bytes in units of 1,024,000 bytes,
// without overflow (saturates at the largest int64_t).
int64_t FreeSpaceUnits(uint64_t blocks, uint64_t block_size);

// How long an answer of the file system is taken to hold.
inline constexpr std::chrono::milliseconds kFreeSpaceAnswerAge{100};

// The free space of one directory's file system, asked again only when the
// last answer may no longer hold: the directory changed, the answer is
// older than kFreeSpaceAnswerAge, or the bytes written since (as noted by
// the caller) could have used up the room it showed above the minimum.
struct FreeSpaceWatch {
  std::string path;
  int64_t free = -1;  // the last answer
  std::chrono::steady_clock::time_point asked{};
  uint64_t written = 0;  // bytes noted since the last answer
  bool known = false;
};
// The free space of `path`'s file system: the last answer less what was
// written since when that still leaves at least `minimum` units at `now`,
// else the file system's answer now (-1 when it cannot be read). Below
// `minimum` it is always the file system's own answer.
int64_t WatchedFreeMegabytes(FreeSpaceWatch& watch, const std::string& path, int64_t minimum,
                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Bytes the caller wrote (or is about to write) on the watched file system.
void NoteBytesWritten(FreeSpaceWatch& watch, uint64_t bytes);

}  // namespace orv
