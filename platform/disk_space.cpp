#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <limits>

namespace orv {
namespace {

constexpr uint64_t kDiskUnit = 1024000;

}  // namespace

int64_t FreeSpaceUnits(uint64_t blocks, uint64_t block_size) {
  // blocks * size / unit, formed as whole * size + rest * size / unit so that
  // no product can overflow: rest * size < 1024000 * size.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t whole = blocks / kDiskUnit;
  const uint64_t rest = blocks % kDiskUnit;
  if (whole != 0 && block_size > kMax / whole) return std::numeric_limits<int64_t>::max();
  if (rest != 0 && block_size > std::numeric_limits<uint64_t>::max() / rest) {
    return std::numeric_limits<int64_t>::max();
  }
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

int64_t WatchedFreeMegabytes(FreeSpaceWatch& watch, const std::string& path, int64_t minimum,
                             std::chrono::steady_clock::time_point now) {
  if (watch.known && watch.free >= 0 && watch.path == path && now >= watch.asked &&
      now - watch.asked < kFreeSpaceAnswerAge) {
    // Whole units used by the bytes written since, rounded up.
    const uint64_t used = watch.written / kDiskUnit + (watch.written % kDiskUnit != 0 ? 1 : 0);
    if (used <= static_cast<uint64_t>(watch.free)) {
      const int64_t left = watch.free - static_cast<int64_t>(used);
      if (left >= minimum) return left;
    }
  }
  watch.path = path;
  watch.free = DiskFreeMegabytes(path);
  watch.asked = now;
  watch.written = 0;
  watch.known = true;
  return watch.free;
}

void NoteBytesWritten(FreeSpaceWatch& watch, uint64_t bytes) {
  watch.written = bytes > UINT64_MAX - watch.written ? UINT64_MAX : watch.written + bytes;
}

}  // namespace orv
