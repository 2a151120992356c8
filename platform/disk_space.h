#pragma once
// Free space of a file system.
#include <cstdint>
#include <string>

namespace orv {

// Free space, in units of 1,024,000 bytes, of the file system holding `path`;
// -1 when it cannot be read.
int64_t DiskFreeMegabytes(const std::string& path);
// `blocks` free blocks of `block_size` bytes in units of 1,024,000 bytes,
// without overflow (saturates at the largest int64_t).
int64_t FreeSpaceUnits(uint64_t blocks, uint64_t block_size);

}  // namespace orv
