#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

// Installs the process-wide rule for running out of memory: "ERM" on standard
// error, exit status 1. Covers operator new, hence every standard container.
void InstallSafeAlloc();

// Writes "ERM" to standard error and ends the program with status 1.
[[noreturn]] void OutOfMemory();

// Returns a block of `size` bytes (never null; out of memory ends the program).
void* SafeAlloc(std::size_t size);
// Frees a block from SafeAlloc or MemDup (null is allowed).
void SafeFree(void* block);

// Returns a SafeAlloc block holding a copy of `size` bytes of `source`.
void* MemDup(const void* source, std::size_t size);

}  // namespace orv
