#pragma once
// One scratch directory for a whole fuzz replay, made on first use under
// /tmp with `prefix` and removed (when empty) as the process ends; the
// harness aborts when none can be made.
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orv::test {

inline const std::string& FuzzScratchDir(const char* prefix) {
  struct ScratchDirectory {
    std::string path;
    explicit ScratchDirectory(const char* name) {
      std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
      path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDirectory() {
      if (!path.empty()) ::rmdir(path.c_str());
    }
  };
  static const ScratchDirectory dir(prefix);
  if (dir.path.empty()) std::abort();
  return dir.path;
}

}  // namespace orv::test
