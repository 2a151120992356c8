#include "base/safe_alloc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace orv {

void OutOfMemory() {
  // write(2) needs no allocation, which is the point here.
  ssize_t ignored = ::write(STDERR_FILENO, "ERM", 3);
  (void)ignored;
  std::_Exit(1);
}

namespace {
void NewHandler() { OutOfMemory(); }

// Runs before main so that allocations of static objects are covered too.
struct Installer {
  Installer() { std::set_new_handler(NewHandler); }
} installer;
}  // namespace

void InstallSafeAlloc() { std::set_new_handler(NewHandler); }

void* SafeAlloc(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) OutOfMemory();
  return block;
}

void SafeFree(void* block) { std::free(block); }

void* MemDup(const void* source, std::size_t size) {
  void* block = SafeAlloc(size);
  if (size > 0) std::memcpy(block, source, size);
  return block;
}

}  // namespace orv
