#include "object_model/FastString.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace FastStringDetail {

const char g_EmptyText8[1] = {0};
const char16_t g_EmptyText16[1] = {0};

// The byte just in front of the data tells the header form: bit 7 clear, that byte is the
// capacity; bit 7 set, the four bytes in front hold it as a little-endian u32 with bit 31 set.
u32 GetCapacity(const void* data, bool isEmpty) {
  if (isEmpty) return 0;
  const u8* p = static_cast<const u8*>(data);
  if ((p[-1] & 0x80) == 0) return p[-1];
  u32 v = u32(p[-4]) | (u32(p[-3]) << 8) | (u32(p[-2]) << 16) | (u32(p[-1]) << 24);
  return v & 0x7FFFFFFFu;
}

static u32 HeaderBytes(u32 capacity, u32 unitSize) {
  if (capacity < 128) return unitSize;  // one byte for 8-bit text, one unit for 16-bit text
  return 4;
}

void* Allocate(u32 capacity, u32 unitSize) {
  const u32 header = HeaderBytes(capacity, unitSize);
  const size_t bytes = size_t(header) + (size_t(capacity) + 1) * unitSize;
  u8* block = static_cast<u8*>(std::malloc(bytes));
  if (!block) throw std::bad_alloc();
  u8* data = block + header;
  if (capacity < 128) {
    if (header > 1) block[0] = 0;
    data[-1] = u8(capacity);
  } else {
    const u32 v = capacity | 0x80000000u;
    data[-4] = u8(v);
    data[-3] = u8(v >> 8);
    data[-2] = u8(v >> 16);
    data[-1] = u8(v >> 24);
  }
  std::memset(data, 0, unitSize);
  return data;
}

void Free(void* data, u32 unitSize) {
  u8* p = static_cast<u8*>(data);
  const u32 capacity = GetCapacity(p, false);
  std::free(p - HeaderBytes(capacity, unitSize));
}

}  // namespace FastStringDetail

// A per-call buffer replaces the process-wide one so that formatting is re-entrant; the
// growth rule stays: 1024 bytes first, then 256 more than the last try.
void CFastString::FormatV(const char* fmt, va_list args, bool append) {
  char first[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(first, sizeof first, fmt, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if (size_t(n) < sizeof first) {
    if (append)
      Append(SStringParam(first, u32(n)));
    else
      Assign(SStringParam(first, u32(n)));
    return;
  }
  std::vector<char> heap;
  size_t size = sizeof first;
  for (;;) {
    size += 256;
    heap.resize(size);
    va_copy(copy, args);
    n = std::vsnprintf(heap.data(), size, fmt, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < size) break;
    if (size_t(n) >= size) size = size_t(n) + 1 - 256;  // jump straight to what is needed
  }
  if (append)
    Append(SStringParam(heap.data(), u32(n)));
  else
    Assign(SStringParam(heap.data(), u32(n)));
}

void CFastString::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args, false);
  va_end(args);
}

void CFastString::AppendFormat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args, true);
  va_end(args);
}
