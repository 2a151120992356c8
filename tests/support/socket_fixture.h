#pragma once
// A fixture for tests of the socket and HTTP layers: sockets started with an
// idle time-out (so that no test can hang, whatever goes wrong) and a fresh
// flat scratch directory, both undone afterwards. Header-only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/blocking_socket.h"
#include "tests/support/file_bytes.h"

namespace orv::test {

class SocketDirTest : public ::testing::Test {
 protected:
  // `name` goes into the scratch directory's name.
  explicit SocketDirTest(const char* name) : name_(name) {}
  void SetUp() override {
    ASSERT_TRUE(SockStartup());
    SockSetIdleTimeout(10000);
    std::string pattern = "/tmp/orvale-" + name_ + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    SockSetBlockingHook(nullptr);
    SockSetIdleTimeout(0);
    SockSetFetchTimeout(0);
    SockCleanup();
    RemoveFlatDir(dir);
  }

  std::vector<std::string> Files() const { return NamesIn(dir); }
  // The file's bytes, or "<missing>" when it cannot be read.
  static std::string ReadOrMissing(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir;

 private:
  std::string name_;
};

}  // namespace orv::test
