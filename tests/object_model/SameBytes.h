#pragma once
// Byte comparison of buffers too large to print whole: on a difference the failure gives both
// sizes, the first offset where they differ and the bytes around it, in hexadecimal.
//   EXPECT_TRUE(SameBytes(actual, expected));
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/Types.h"

namespace testbytes {

// Bytes [from, to) of a buffer as "xx xx ..", with "|" before the byte at mark.
inline std::string Hex(const u8* bytes, size_t from, size_t to, size_t mark) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof(cell), "%02x", bytes[i]);
    if (!out.empty()) out += ' ';
    if (i == mark) out += '|';
    out += cell;
  }
  return out.empty() ? "(nothing)" : out;
}

inline ::testing::AssertionResult SameBytes(const u8* actual, size_t actualSize, const u8* expected,
                                            size_t expectedSize) {
  const size_t common = std::min(actualSize, expectedSize);
  size_t at = 0;
  while (at < common && actual[at] == expected[at]) ++at;
  if (at == common && actualSize == expectedSize) return ::testing::AssertionSuccess();
  constexpr size_t kContext = 8;
  const size_t from = at > kContext ? at - kContext : 0;
  // One text: an AssertionResult streams each piece on its own, so a manipulator would not last.
  std::ostringstream offset;
  offset << at << " (0x" << std::hex << at << ")";
  return ::testing::AssertionFailure()
         << "the bytes differ first at offset " << offset.str() << "; " << actualSize << " bytes against " << expectedSize
         << " expected\n  actual   from " << from << ": " << Hex(actual, from, std::min(actualSize, at + kContext + 1), at)
         << "\n  expected from " << from << ": " << Hex(expected, from, std::min(expectedSize, at + kContext + 1), at);
}

}  // namespace testbytes

// Any two contiguous containers of one-byte elements (std::string, std::vector<u8>, arrays...).
template <typename A, typename B>
::testing::AssertionResult SameBytes(const A& actual, const B& expected) {
  static_assert(sizeof(*std::data(actual)) == 1 && sizeof(*std::data(expected)) == 1, "byte containers only");
  return testbytes::SameBytes(reinterpret_cast<const u8*>(std::data(actual)), std::size(actual),
                              reinterpret_cast<const u8*>(std::data(expected)), std::size(expected));
}

// Two spans given by their start and size.
inline ::testing::AssertionResult SameBytes(const void* actual, size_t actualSize, const void* expected,
                                            size_t expectedSize) {
  return testbytes::SameBytes(static_cast<const u8*>(actual), actualSize, static_cast<const u8*>(expected),
                              expectedSize);
}
