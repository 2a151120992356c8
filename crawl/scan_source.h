#pragma once
// Where the scanners read a page or a stylesheet from: an open file, or a
// body held in memory. One read call serves both.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace orv {

// A stored page read whole: what its file held when it was read.
struct StoredPage {
  std::string path;
  std::string bytes;
  FileInfo info;
};

struct ScanSource {
  File* file = nullptr;     // null: the bytes below
  std::string_view bytes;
  std::size_t at = 0;       // of `bytes`, read so far
};

inline ScanSource FileSource(File& file) {
  ScanSource source;
  source.file = &file;
  return source;
}

inline ScanSource MemorySource(std::string_view bytes) {
  ScanSource source;
  source.bytes = bytes;
  return source;
}

// Reads up to n bytes: the count, 0 at the end, -1 on a read error.
inline long ReadSource(ScanSource& source, char* buffer, std::size_t n) {
  if (source.file != nullptr) return ReadSome(*source.file, buffer, n);
  const std::size_t left = source.bytes.size() - source.at;
  const std::size_t take = n < left ? n : left;
  if (take > 0) std::memcpy(buffer, source.bytes.data() + source.at, take);
  source.at += take;
  return static_cast<long>(take);
}

}  // namespace orv
