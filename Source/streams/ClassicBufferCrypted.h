#pragma once
// A filter over another stream that deciphers what it reads and enciphers what it writes.
//
// The cipher is AES-128 in counter mode (libcrypto): a standard stream cipher whose key is
// exactly the 16-byte key a pack carries. The 16-byte counter block is the start value (u32,
// little-endian), four zero bytes, then the index of the 16-byte block (u64, big-endian), so
// every start value selects its own key stream; a writer gives each enciphered run a start value
// of its own. Positions count from the start of the enciphered content.
#include "streams/ClassicBuffer.h"

class CClassicBufferCrypted : public CClassicBuffer {
 public:
  static constexpr u32 kKeySize = 16;

  CClassicBufferCrypted() = default;
  ~CClassicBufferCrypted() override;

  // mode: EMode_Read deciphers inner from its current position, EMode_Write enciphers into it.
  bool Setup(CClassicBuffer& inner, const u8 (&key)[kKeySize], u32 startValue, u32 mode);

  u32 Read(void* dst, u32 n) override;
  // While suppressed, reports n and neither writes nor moves the key stream.
  u32 Write(const void* src, u32 n) override;
  // Ends the filter; the inner stream stays open.
  bool Close() override;
  u32 GetPosition() override { return m_Position; }
  // Inner bytes from the start of the enciphered content.
  u32 GetSize() override;
  bool IsSeekable() override { return m_pInner && m_pInner->IsSeekable(); }
  void SetPosition(u32 pos) override;
  const char16_t* GetName() override { return m_pInner ? m_pInner->GetName() : nullptr; }

  // XORs bytes with the key stream of (key, startValue) from offset position.
  static bool Apply(const u8 (&key)[kKeySize], u32 startValue, u64 position, u8* bytes, u32 n);

 private:
  bool Restart(u64 position);
  bool Crypt(u8* bytes, u32 n);

  CClassicBuffer* m_pInner = nullptr;
  void* m_pContext = nullptr;  // the cipher's state
  u8 m_Key[kKeySize] = {};
  u32 m_StartValue = 0;
  u32 m_Start = 0;     // inner position of the first enciphered byte
  u32 m_Position = 0;  // bytes through the filter
};
