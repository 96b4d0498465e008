#pragma once
// 3DS bytes written by hand, chunk by chunk, exactly as the format lays them out: each chunk a
// 16-bit id and a 32-bit length that counts its header and everything nested in it.
#include <cstring>
#include <vector>

#include "platform/Types.h"

class C3dsChunkWriter {
 public:
  void Begin(u16 id) {
    m_Open.push_back(m_Bytes.size());
    U16(id);
    U32(0);
  }
  void End() {
    const size_t start = m_Open.back();
    m_Open.pop_back();
    const u32 length = u32(m_Bytes.size() - start);
    std::memcpy(&m_Bytes[start + 2], &length, 4);
  }
  void U16(u16 v) { Raw(&v, 2); }
  void U32(u32 v) { Raw(&v, 4); }
  void Real(f32 v) { Raw(&v, 4); }
  void String(const char* s) { Raw(s, std::strlen(s) + 1); }
  // resize and memcpy rather than insert, which GCC 12 misreads at -O3.
  void Raw(const void* p, size_t n) {
    const size_t at = m_Bytes.size();
    m_Bytes.resize(at + n);
    if (n) std::memcpy(&m_Bytes[at], p, n);
  }
  std::vector<u8> m_Bytes;

 private:
  std::vector<size_t> m_Open;
};
