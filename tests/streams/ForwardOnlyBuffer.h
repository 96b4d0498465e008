#pragma once
// A read-only stream over fixed bytes that can only go forward, as a zip or pack entry is: the
// readers must not depend on seeking back.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "streams/ClassicBuffer.h"

class CForwardOnly : public CClassicBuffer {
 public:
  explicit CForwardOnly(std::vector<u8> bytes, const char16_t* name = nullptr)
      : m_Bytes(std::move(bytes)), m_pName(name) {
    m_Mode = EMode_Read;
  }
  u32 Read(void* dst, u32 n) override {
    const u32 got = std::min<u32>(n, u32(m_Bytes.size()) - m_Pos);
    std::memcpy(dst, m_Bytes.data() + m_Pos, got);
    m_Pos += got;
    return got;
  }
  u32 Write(const void*, u32) override { return 0; }
  bool Close() override { return true; }
  u32 GetPosition() override { return m_Pos; }
  u32 GetSize() override { return u32(m_Bytes.size()); }
  const char16_t* GetName() override { return m_pName ? m_pName : CClassicBuffer::GetName(); }

  std::vector<u8> m_Bytes;
  u32 m_Pos = 0;

 private:
  const char16_t* m_pName;
};
