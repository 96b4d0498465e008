#include "streams/ClassicBufferCrypted.h"

// The block cipher and the counter mode alone: the cipher objects of the higher interface link in
// OpenSSL's whole provider machinery, whose tables cost every start of the program (a tenth of a
// small boat's import) though packs are seldom read.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/modes.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

void MakeCounterBlock(u32 startValue, u64 block, u8 (&iv)[16]) {
  for (u32 i = 0; i < 4; ++i) iv[i] = u8(startValue >> (8 * i));
  for (u32 i = 4; i < 8; ++i) iv[i] = 0;
  for (u32 i = 0; i < 8; ++i) iv[15 - i] = u8(block >> (8 * i));
}

// AES-128 in counter mode: the key schedule, the counter block, the key stream bytes of the
// current block and how many of them are used.
struct SCtrState {
  AES_KEY m_Key;
  u8 m_Counter[16];
  u8 m_Stream[16];
  unsigned m_Used;
};

SCtrState* Ctx(void* context) { return static_cast<SCtrState*>(context); }

void EncryptBlock(const unsigned char in[16], unsigned char out[16], const void* key) {
  AES_encrypt(in, out, static_cast<const AES_KEY*>(key));
}

}  // namespace

CClassicBufferCrypted::~CClassicBufferCrypted() { Close(); }

bool CClassicBufferCrypted::Setup(CClassicBuffer& inner, const u8 (&key)[kKeySize], u32 startValue, u32 mode) {
  Close();
  m_pInner = &inner;
  std::memcpy(m_Key, key, kKeySize);
  m_StartValue = startValue;
  m_Start = inner.GetPosition();
  m_pContext = new (std::nothrow) SCtrState();
  if (!m_pContext || !Restart(0)) {
    Close();
    return false;
  }
  m_Mode = mode == EMode_Write ? EMode_Write : EMode_Read;
  return true;
}

bool CClassicBufferCrypted::Restart(u64 position) {
  SCtrState& state = *Ctx(m_pContext);
  if (AES_set_encrypt_key(m_Key, 128, &state.m_Key) != 0) return false;
  MakeCounterBlock(m_StartValue, position / 16, state.m_Counter);
  state.m_Used = 0;
  // Into the block: drop the key stream bytes before the position.
  u8 skip[16] = {};
  if (position % 16) Crypt(skip, u32(position % 16));
  m_Position = u32(position);
  return true;
}

bool CClassicBufferCrypted::Crypt(u8* bytes, u32 n) {
  SCtrState& state = *Ctx(m_pContext);
  CRYPTO_ctr128_encrypt(bytes, bytes, n, &state.m_Key, state.m_Counter, state.m_Stream, &state.m_Used, &EncryptBlock);
  return true;
}

bool CClassicBufferCrypted::Apply(const u8 (&key)[kKeySize], u32 startValue, u64 position, u8* bytes, u32 n) {
  CClassicBufferMemory none;
  CClassicBufferCrypted filter;
  if (!filter.Setup(none, key, startValue, EMode_Read) || !filter.Restart(position)) return false;
  return filter.Crypt(bytes, n);
}

u32 CClassicBufferCrypted::Read(void* dst, u32 n) {
  if (!m_pInner || !m_pContext || !(m_Mode & EMode_Read)) return 0;
  const u32 got = m_pInner->Read(dst, n);
  if (!Crypt(static_cast<u8*>(dst), got)) {
    m_Error = true;
    return 0;
  }
  m_Position += got;
  return got;
}

u32 CClassicBufferCrypted::Write(const void* src, u32 n) {
  if (m_WriteSuppressed) return n;
  if (!m_pInner || !m_pContext || !(m_Mode & EMode_Write)) return 0;
  u8 block[4096];
  const u8* from = static_cast<const u8*>(src);
  u32 done = 0;
  while (done < n) {
    const u32 step = std::min<u32>(n - done, sizeof(block));
    std::memcpy(block, from + done, step);
    if (!Crypt(block, step)) {
      m_Error = true;
      break;
    }
    const u32 wrote = m_pInner->Write(block, step);
    m_Position += wrote;
    done += wrote;
    if (wrote != step) {
      // The key stream ran ahead of what the inner stream took: line it up again.
      if (!Restart(m_Position)) m_Error = true;
      break;
    }
  }
  return done;
}

bool CClassicBufferCrypted::Close() {
  if (m_pContext) {
    OPENSSL_cleanse(m_pContext, sizeof(SCtrState));
    delete Ctx(m_pContext);
  }
  m_pContext = nullptr;
  m_pInner = nullptr;
  m_Mode = EMode_Closed;
  std::memset(m_Key, 0, sizeof(m_Key));
  return true;
}

u32 CClassicBufferCrypted::GetSize() {
  if (!m_pInner) return 0;
  const u32 size = m_pInner->GetSize();
  return size > m_Start ? size - m_Start : 0;
}

void CClassicBufferCrypted::SetPosition(u32 pos) {
  if (!m_pInner || !m_pContext || !m_pInner->IsSeekable()) {
    CClassicBuffer::SetPosition(pos);
    return;
  }
  m_pInner->SetPosition(m_Start + pos);
  const u32 inner = m_pInner->GetPosition();
  if (!Restart(inner >= m_Start ? inner - m_Start : 0)) m_Error = true;
}
