#pragma once
// Header-only helpers for tests of the program's own files: the byte
// builders of the project file format, and a fixture with a fresh temporary
// directory per test. Header-only, so tests of the lowest libraries can use
// it without linking the servers of the test support.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace orv::test {

inline std::string Bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}
// A 16-bit little-endian value.
inline std::string Le16(int v) { return Bytes({v & 0xFF, (v >> 8) & 0xFF}); }
// A text as the files store it: 16-bit length, then the bytes.
inline std::string Text(const std::string& t) { return Le16(static_cast<int>(t.size())) + t; }

inline const std::string kProjectSignature = Bytes({0x1A}) + "OrvaleProjFile";
// Reserved1, Reserved2, Reserved3 and DaysUpdate 10 of a new project.
inline const std::string kProjectTrailer = Bytes({0, 0, 0, 0, 0, 0x0A, 0});

// The bytes of an entry record with the defaults of a new entry for `url`.
inline std::string DefaultEntryRecord(const std::string& url) {
  return Bytes({0}) + std::string(20, '\0') + Text("") + Text(url) + std::string(10, '\0') +
         Bytes({1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `dir` other than "." and "..", sorted.
inline std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the files directly in `dir`, then `dir` itself.
inline void RemoveFlatDir(const std::string& dir) {
  for (const std::string& name : NamesIn(dir)) std::remove((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

// A fixture whose every test gets a fresh directory, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) { return test::Slurp(path); }
  std::filesystem::path dir_;
};

}  // namespace orv::test
