/*
 * Implements the byte streams. The base class builds exact, skipped, copied and compared transfers
 * from the virtual Read and Write. The memory block's m_Step sets how far it grows and, at zero,
 * marks an attached block that is neither owned nor written. The window forwards to an inner
 * stream and offsets positions by where it started.
 */
#include "streams/ClassicBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

CClassicBuffer::~CClassicBuffer() = default;

namespace {
// Calls transfer (bytes, count) on what is left until n bytes went through or a call moved none.
template <typename Byte, typename Transfer>
bool TransferExactly(Byte* bytes, u32 n, Transfer transfer) {
  u32 done = 0;
  while (done < n) {
    const u32 moved = transfer(bytes + done, n - done);
    // A call that moves nothing ends the loop, so a stream at its end cannot spin forever; the
    // bytes already moved are not reported.
    if (moved == 0) return false;
    done += moved;
  }
  return true;
}
}  // namespace

bool CClassicBuffer::ReadExactly(void* dst, u32 n) {
  return TransferExactly(static_cast<u8*>(dst), n, [this](u8* at, u32 count) { return Read(at, count); });
}

bool CClassicBuffer::WriteExactly(const void* src, u32 n) {
  return TransferExactly(static_cast<const u8*>(src), n,
                         [this](const u8* at, u32 count) { return Write(at, count); });
}

void CClassicBuffer::SetPosition(u32 /*pos*/) {
  const char16_t* name = GetName();
  // The base stream cannot seek, so every call throws, carrying the stream's name when it has one.
  throw CClassicBufferException(CClassicBufferException::ECode_CannotSeek, name ? SStringParamInt(name) : SStringParamInt());
}

u32 CClassicBuffer::SkipBytes(u32 n) {
  if (IsSeekable()) {
    SetPosition(GetPosition() + n);
    return n;
  }
  // Unseekable streams read and drop blocks until a short read: n = 5000 reads 2048, 2048 and 904,
  // and the count returned is what was actually read.
  u8 block[2048];
  u32 done = 0;
  while (done < n) {
    const u32 want = std::min<u32>(n - done, sizeof(block));
    const u32 got = Read(block, want);
    done += got;
    if (got < want) break;
  }
  return done;
}

bool CClassicBuffer::CopyFrom(CClassicBuffer& source) {
  u8 block[1024];
  const u32 size = source.GetSize();
  u32 done = 0;
  while (done < size) {
    const u32 want = std::min<u32>(size - done, sizeof(block));
    // Copying starts at the source's current position; a short read or write returns false with
    // the earlier blocks already written.
    if (source.Read(block, want) != want) return false;
    if (Write(block, want) != want) return false;
    done += want;
  }
  return true;
}

bool SameContent(CClassicBuffer& a, CClassicBuffer& b) {
  const u32 size = a.GetSize();
  if (size != b.GetSize()) return false;
  for (CClassicBuffer* buffer : {&a, &b}) {
    if (buffer->GetPosition() == 0) continue;
    // A stream not at its start that cannot rewind cannot be compared from the beginning, so the
    // result is false.
    if (!buffer->IsSeekable()) return false;
    buffer->SetPosition(0);
  }
  u8 blockA[1024];
  u8 blockB[1024];
  u32 done = 0;
  while (done < size) {
    const u32 want = std::min<u32>(size - done, sizeof(blockA));
    if (a.Read(blockA, want) != want || b.Read(blockB, want) != want) return false;
    if (std::memcmp(blockA, blockB, want) != 0) return false;
    done += want;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

CClassicBufferMemory::CClassicBufferMemory(u32 step) : m_Step(step ? step : 1) { m_Mode = EMode_ReadWrite; }

CClassicBufferMemory::~CClassicBufferMemory() { FreeBlock(); }

void CClassicBufferMemory::FreeBlock() {
  // Only an owned block (nonzero step) is freed; an attached block stays with its owner.
  if (m_Step) std::free(m_pData);
  m_pData = nullptr;
}

void CClassicBufferMemory::Reserve(u32 n) {
  if (n > m_Capacity) {
    // Grown in place where the allocator can (a large block is remapped, not copied), and not
    // cleared: only what is written is touched, so a large capacity costs no memory until used.
    // Everything written so far survives, also when the position was moved back. Running out of
    // memory goes through the new-handler as an allocation by new would.
    u8* owned = m_Step ? m_pData : nullptr;
    void* block;
    while (!(block = std::realloc(owned, n))) {
      const std::new_handler handler = std::get_new_handler();
      if (!handler) throw std::bad_alloc();
      handler();
    }
    // An attached block is not handed to realloc: a fresh block is allocated and the live bytes,
    // up to max(position, size) within the old capacity, are copied in.
    if (!m_Step && m_pData) std::memcpy(block, m_pData, std::min(std::max(m_Position, m_Size), m_Capacity));
    m_pData = static_cast<u8*>(block);
    m_Capacity = n;
  }
  // Afterwards the step equals the capacity, 1 when empty, so the next growth in GrowFor at least
  // doubles the block.
  m_Step = m_Capacity ? m_Capacity : 1;
}

bool CClassicBufferMemory::GrowFor(u32 n) {
  const u64 needed = u64(m_Position) + n;
  if (needed <= m_Capacity) return true;
  if (m_Step == 0) return false;  // an attached block cannot grow
  // The end is rounded up past a multiple of the step: step 16, position 10, n 20 gives needed 30
  // and grown 32.
  const u64 grown = u64(m_Step) * (needed / m_Step + 1);
  // Computed in 64 bits so that a size past the u32 range fails instead of wrapping.
  if (grown > 0xFFFFFFFFull) return false;
  Reserve(u32(grown));
  return true;
}

void CClassicBufferMemory::Advance(u32 n) {
  m_Position += n;
  m_Size = std::max(m_Size, m_Position);
}

u32 CClassicBufferMemory::Write(const void* src, u32 n) {
  if (m_WriteSuppressed) return n;
  // An empty write returns before any growth, so it never allocates.
  if (n == 0) return 0;
  u8* area = AdvanceWrite(n);
  if (!area) return 0;
  std::memcpy(area, src, n);
  return n;
}

u8* CClassicBufferMemory::AdvanceWrite(u32 n) {
  if (m_Step == 0 || !GrowFor(n)) return nullptr;
  u8* area = m_pData ? m_pData + m_Position : nullptr;
  Advance(n);
  return area;
}

u32 CClassicBufferMemory::WriteFrom(CClassicBuffer& source, u32 n) {
  if (n == 0 || m_Step == 0 || !GrowFor(n)) return 0;
  // The delivered count is capped at n, and the content is extended only over what arrived.
  const u32 got = std::min(source.Read(m_pData + m_Position, n), n);
  Advance(got);
  return got;
}

u32 CClassicBufferMemory::Read(void* dst, u32 n) {
  // A read past the content throws ECode_PastEnd instead of returning a short count; the 64-bit
  // sum avoids wrapping.
  if (u64(m_Position) + n > m_Size) throw CClassicBufferException(0, SStringParamInt());
  if (n) std::memcpy(dst, m_pData + m_Position, n);
  m_Position += n;
  return n;
}

bool CClassicBufferMemory::Close() {
  m_Position = 0;
  return true;
}

void CClassicBufferMemory::SetPosition(u32 pos) { m_Position = std::min(pos, m_Size); }

void CClassicBufferMemory::Attach(const void* block, u32 n) {
  FreeBlock();
  m_pData = static_cast<u8*>(const_cast<void*>(block));
  // With step 0, AdvanceWrite, WriteFrom and Write refuse and GetDataWritable returns null.
  m_Size = m_Capacity = n;
  m_Position = 0;
  m_Step = 0;
}

void CClassicBufferMemory::MoveFrom(CClassicBufferMemory& other) {
  if (&other == this) return;
  FreeBlock();
  m_pData = other.m_pData;
  m_Size = other.m_Size;
  m_Position = other.m_Position;
  m_Capacity = other.m_Capacity;
  m_Step = other.m_Step;
  other.m_pData = nullptr;
  other.m_Size = other.m_Position = other.m_Capacity = 0;
  // The emptied buffer gets step 1 so that it can grow again like a new one.
  other.m_Step = 1;
}

void CClassicBufferMemory::Reset() { m_Position = m_Size = 0; }

bool CClassicBufferMemory::Equals(const CClassicBufferMemory& other) const {
  // Empty buffers are equal without touching their data pointers, which may be null.
  return m_Size == other.m_Size && (m_Size == 0 || std::memcmp(m_pData, other.m_pData, m_Size) == 0);
}

void CClassicBufferMemory::SetSize(u32 size) {
  m_Size = std::min(size, m_Capacity);
  // The position is pulled back so it never lies past the new content.
  m_Position = std::min(m_Position, m_Size);
}

// ---------------------------------------------------------------------------------------------

void CClassicBufferPart::Setup(CClassicBuffer& inner, u32 size) {
  m_pInner = &inner;
  // The window starts wherever the inner stream stands now; later reads move the inner position
  // too.
  m_Start = inner.GetPosition();
  m_Size = size;
  m_Mode = inner.m_Mode;
}

u32 CClassicBufferPart::Read(void* dst, u32 n) { return m_pInner ? m_pInner->Read(dst, n) : 0; }

u32 CClassicBufferPart::Write(const void* src, u32 n) {
  if (!m_pInner) return 0;
  const u32 saved = m_pInner->m_WriteSuppressed;
  // The window's suppress switch applies to the inner stream only for this call and is restored
  // afterwards.
  m_pInner->m_WriteSuppressed = m_WriteSuppressed;
  const u32 put = m_pInner->Write(src, n);
  m_pInner->m_WriteSuppressed = saved;
  return put;
}

bool CClassicBufferPart::Close() {
  m_pInner = nullptr;
  m_Mode = EMode_Closed;
  return true;
}

// Positions are relative to the start: inner at 130 with start 100 gives 30.
u32 CClassicBufferPart::GetPosition() { return m_pInner ? m_pInner->GetPosition() - m_Start : 0; }

void CClassicBufferPart::SetPosition(u32 pos) {
  if (m_pInner) m_pInner->SetPosition(pos + m_Start);
}
