/*
 * Checks that running out of memory ends the process, directly and through the new-handler, and
 * that blocks can be copied and freed; EXPECT_EXIT runs each exit in a child process.
 */
#include "base/safe_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace orv {
namespace {

TEST(SafeAlloc, RunningOutOfMemoryWritesErmAndExitsWithOne) {
  EXPECT_EXIT(OutOfMemory(), ::testing::ExitedWithCode(1), "^ERM$");
  // The standard containers are covered through the new-handler.
  EXPECT_EXIT(
      {
        InstallSafeAlloc();
        std::new_handler handler = std::get_new_handler();
        if (handler != nullptr) handler();
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(1), "^ERM$");
}

TEST(SafeAlloc, MemDupCopiesTheBytes) {
  const char text[] = "abc";
  // sizeof text is 4, so the terminator is copied too and EXPECT_STREQ can read the copy.
  char* copy = static_cast<char*>(MemDup(text, sizeof text));
  EXPECT_STREQ(copy, "abc");
  EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(text));
  SafeFree(copy);
  void* empty = SafeAlloc(0);
  EXPECT_NE(empty, nullptr);
  SafeFree(empty);
}

}  // namespace
}  // namespace orv
