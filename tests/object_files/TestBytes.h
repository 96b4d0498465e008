#pragma once
// Byte builders for layouts written out by hand: little-endian u32, raw text, length-prefixed
// strings and concatenation.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace kit {

using Bytes = std::vector<u8>;

inline Bytes Le32(u32 v) { return {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}; }
inline Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Str(const char* s) { return Cat({Le32(u32(std::strlen(s))), Text(s)}); }
inline Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace kit
