#include "streams/ClassicBufferCrypted.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

void MakeCounterBlock(u32 startValue, u64 block, u8 (&iv)[16]) {
  for (u32 i = 0; i < 4; ++i) iv[i] = u8(startValue >> (8 * i));
  for (u32 i = 4; i < 8; ++i) iv[i] = 0;
  for (u32 i = 0; i < 8; ++i) iv[15 - i] = u8(block >> (8 * i));
}

EVP_CIPHER_CTX* Ctx(void* context) { return static_cast<EVP_CIPHER_CTX*>(context); }

}  // namespace

CClassicBufferCrypted::~CClassicBufferCrypted() { Close(); }

bool CClassicBufferCrypted::Setup(CClassicBuffer& inner, const u8 (&key)[kKeySize], u32 startValue, u32 mode) {
  Close();
  m_pInner = &inner;
  std::memcpy(m_Key, key, kKeySize);
  m_StartValue = startValue;
  m_Start = inner.GetPosition();
  m_pContext = EVP_CIPHER_CTX_new();
  if (!m_pContext || !Restart(0)) {
    Close();
    return false;
  }
  m_Mode = mode == EMode_Write ? EMode_Write : EMode_Read;
  return true;
}

bool CClassicBufferCrypted::Restart(u64 position) {
  u8 iv[16];
  MakeCounterBlock(m_StartValue, position / 16, iv);
  if (EVP_EncryptInit_ex(Ctx(m_pContext), EVP_aes_128_ctr(), nullptr, m_Key, iv) != 1) return false;
  // Into the block: drop the key stream bytes before the position.
  u8 skip[16] = {};
  int out = 0;
  const int rest = int(position % 16);
  if (rest && EVP_EncryptUpdate(Ctx(m_pContext), skip, &out, skip, rest) != 1) return false;
  m_Position = u32(position);
  return true;
}

bool CClassicBufferCrypted::Crypt(u8* bytes, u32 n) {
  int out = 0;
  return n == 0 || EVP_EncryptUpdate(Ctx(m_pContext), bytes, &out, bytes, int(n)) == 1;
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
  if (m_pContext) EVP_CIPHER_CTX_free(Ctx(m_pContext));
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
