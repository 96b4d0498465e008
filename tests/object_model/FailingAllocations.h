#pragma once

// Replaces the program's operator new so that a test can make every allocation fail, as when
// memory has run out. Included by one source of a test program only; not where the address
// sanitizer, or Windows' runtime, owns the allocator (LYX_FAILING_ALLOCATIONS is then undefined).

#include "object_model/AsanBuild.h"

#if !defined(LYX_ASAN) && !defined(_WIN32)
#define LYX_FAILING_ALLOCATIONS 1
#include <atomic>
#include <cstdlib>
#include <new>

// While set, every allocation of this program fails. Kept out of line, so that the compiler sees
// new and delete paired, not malloc and free.
static std::atomic<bool> g_AllocationsFail{false};
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (g_AllocationsFail) throw std::bad_alloc();
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif
