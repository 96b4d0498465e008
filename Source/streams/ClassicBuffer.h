#pragma once
// Byte streams: the abstract sequential stream every read and write goes through, the growable
// memory block, a window into another stream, and the LZO block format.
#include <memory>

#include "object_model/FastString.h"

// Limits of the LZO block reader: LZO1X yields at most 255 output bytes per input byte beyond a
// small constant, so a block announcing more than this is damage and nothing is allocated for it.
constexpr u32 kLzoMaxBytesPerInputByte = 256;
constexpr u32 kLzoMaxExtraBytes = 1024;

// Thrown by streams that cannot deliver what was asked. The text is the stream's name when it
// has one.
class CClassicBufferException {
 public:
  enum ECode : u32 {
    ECode_PastEnd = 0,     // memory read past the end
    ECode_ShortRead = 1,   // short file read under the strict switch
    ECode_CannotSeek = 2,  // a position set on a stream that cannot seek
  };
  CClassicBufferException(u32 code, SStringParamInt text) : m_Code(code), m_Text(text) {}
  u32 m_Code;
  CFastStringInt m_Text;
};

class CClassicBufferMemory;

class CClassicBuffer {
 public:
  enum EMode : u32 { EMode_Closed = 0, EMode_Read = 1, EMode_Write = 2, EMode_ReadWrite = 3 };

  CClassicBuffer() = default;
  CClassicBuffer(const CClassicBuffer&) = delete;
  CClassicBuffer& operator=(const CClassicBuffer&) = delete;

  virtual ~CClassicBuffer();
  virtual u32 Read(void* dst, u32 n) = 0;
  virtual u32 Write(const void* src, u32 n) = 0;
  virtual bool Close() = 0;
  virtual u32 GetPosition() = 0;
  virtual u32 GetSize() = 0;
  virtual bool IsSeekable() { return false; }
  // Streams that cannot seek throw ECode_CannotSeek: reading on from the old position would give
  // the caller the wrong bytes.
  virtual void SetPosition(u32 pos);
  virtual const char16_t* GetName() { return nullptr; }

  // Repeats Read/Write until n bytes went through or a call moved nothing.
  bool ReadExactly(void* dst, u32 n);
  bool WriteExactly(const void* src, u32 n);
  // Seekable streams move their position; others read and drop blocks of 2048 bytes.
  u32 SkipBytes(u32 n);
  // Copies GetSize() bytes of source, from its position, in blocks of 1024 bytes.
  bool CopyFrom(CClassicBuffer& source);

  // u32 uncompressed size, u32 compressed size, LZO1X-1 bytes.
  bool WriteLzo(const CClassicBufferMemory& source);
  // The block written by WriteLzo, or null when it is damaged or truncated. sizes, when given,
  // receives the two sizes of the block's header once they are read.
  struct SLzoSizes {
    u32 m_Uncompressed = 0;
    u32 m_Compressed = 0;
  };
  std::unique_ptr<CClassicBufferMemory> ReadLzo(SLzoSizes* sizes = nullptr);

  u32 GetMode() const { return m_Mode; }
  bool IsReading() const { return (m_Mode & EMode_Read) != 0; }
  bool IsWriting() const { return (m_Mode & EMode_Write) != 0; }

  u32 m_Mode = EMode_Closed;
  // When nonzero, Write reports the requested count and stores nothing.
  u32 m_WriteSuppressed = 0;
  // Set by streams over libraries that report errors out of band (zip entries).
  bool m_Error = false;
};

// Compares the remaining content of two streams in blocks of 1024 bytes (rewinding seekable
// streams first); false on a size mismatch, a difference or a short read.
bool SameContent(CClassicBuffer& a, CClassicBuffer& b);

class CClassicBufferMemory : public CClassicBuffer {
 public:
  explicit CClassicBufferMemory(u32 step = 1);
  ~CClassicBufferMemory() override;

  u32 Read(void* dst, u32 n) override;
  u32 Write(const void* src, u32 n) override;
  // Rewinds only; the content stays.
  bool Close() override;
  u32 GetPosition() override { return m_Position; }
  u32 GetSize() override { return m_Size; }
  bool IsSeekable() override { return true; }
  // Positions past the content are clamped to its end; 0xFFFFFFFF goes to the end.
  void SetPosition(u32 pos) override;
  virtual void Skip(u32 n) { m_Position += n; }
  virtual u32 GetCapacity() { return m_Capacity; }

  // Grows the block to exactly n bytes when n exceeds the capacity; the step becomes the capacity.
  void Reserve(u32 n);
  // Grows like Write and advances, returning where the caller fills n bytes (null on failure).
  u8* AdvanceWrite(u32 n);
  // Lets source Read straight into the block at the position; returns what it delivered.
  u32 WriteFrom(CClassicBuffer& source, u32 n);
  // Reads an external block of n bytes in place; the block is not owned and never written.
  void Attach(const void* block, u32 n);
  // Takes other's block and fields; other is left empty with step 1.
  void MoveFrom(CClassicBufferMemory& other);
  // Position and size back to 0; the block stays.
  void Reset();
  bool Equals(const CClassicBufferMemory& other) const;
  // Sets the content length (at most the capacity); used after filling the block directly.
  void SetSize(u32 size);

  const u8* GetData() const { return m_pData; }
  u8* GetDataWritable() { return m_Step ? m_pData : nullptr; }
  u32 GetStep() const { return m_Step; }
  bool IsOwned() const { return m_Step != 0; }

 private:
  // Makes room for position + n bytes; false when the block cannot grow.
  bool GrowFor(u32 n);
  // Moves the position over n bytes just stored, extending the content.
  void Advance(u32 n);
  void FreeBlock();

  u8* m_pData = nullptr;
  u32 m_Size = 0;
  u32 m_Position = 0;
  u32 m_Capacity = 0;
  u32 m_Step = 1;
};

// A window of a given size into another stream, starting at its position at set-up.
class CClassicBufferPart : public CClassicBuffer {
 public:
  CClassicBufferPart() = default;
  CClassicBufferPart(CClassicBuffer& inner, u32 size) { Setup(inner, size); }
  void Setup(CClassicBuffer& inner, u32 size);

  u32 Read(void* dst, u32 n) override;
  u32 Write(const void* src, u32 n) override;
  bool Close() override;
  u32 GetPosition() override;
  u32 GetSize() override { return m_Size; }
  bool IsSeekable() override { return m_pInner && m_pInner->IsSeekable(); }
  void SetPosition(u32 pos) override;
  const char16_t* GetName() override { return m_pInner ? m_pInner->GetName() : nullptr; }

  CClassicBuffer* GetInner() const { return m_pInner; }

 private:
  CClassicBuffer* m_pInner = nullptr;
  u32 m_Start = 0;
  u32 m_Size = 0;
};
