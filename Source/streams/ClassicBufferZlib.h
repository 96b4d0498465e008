#pragma once
// A zlib filter over another stream: inflates what it reads or deflates what it writes.
#include <zlib.h>

#include "streams/ClassicBuffer.h"

class CClassicBufferZlib : public CClassicBuffer {
 public:
  CClassicBufferZlib() = default;
  ~CClassicBufferZlib() override;

  // Reading: inflates from inner, which holds a zlib stream of uncompressedSize bytes.
  bool SetupRead(CClassicBuffer& inner, u32 uncompressedSize);
  // Writing: deflates into inner at the given level (0 to 9, or Z_DEFAULT_COMPRESSION).
  bool SetupWrite(CClassicBuffer& inner, int level);

  u32 Read(void* dst, u32 n) override;
  u32 Write(const void* src, u32 n) override;
  // Writing: flushes with finish; then ends the zlib stream.
  bool Close() override;
  // Writing: uncompressed bytes accepted; reading: offset within the current 1024-byte window.
  u32 GetPosition() override;
  // Reading: the size given at set-up; writing: uncompressed bytes accepted.
  u32 GetSize() override;
  const char16_t* GetName() override { return m_pInner ? m_pInner->GetName() : nullptr; }

 private:
  // The state of a freshly initialised zlib stream over inner.
  void Begin(CClassicBuffer& inner, bool writing);
  bool FillWindow();
  bool FlushOut(bool finish);

  CClassicBuffer* m_pInner = nullptr;
  z_stream m_Stream{};
  bool m_StreamOpen = false;
  bool m_StreamEnded = false;
  bool m_Writing = false;
  u32 m_UncompressedSize = 0;
  u32 m_Accepted = 0;
  u8 m_In[256];
  u8 m_Window[1024];
  u32 m_WindowFill = 0;
  u32 m_WindowPos = 0;
  u8 m_Out[256];
};
