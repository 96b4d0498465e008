#pragma once
// The bidirectional archive: a class describes its data once as a sequence of these calls; the
// archive's direction decides whether they read or write. Values go in binary form (little-endian
// memory images) or as text lines.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"
#include "object_model/MwNodRef.h"

class CClassicBuffer;
class CSystemFid;
class CSystemFids;
struct SMwIdArchiveState;

// Observer of what an archive reads or writes, for tools that show a file's content. It sees the
// values as the archive handles them; it never reads on its own.
class IClassicArchiveTrace {
 public:
  virtual ~IClassicArchiveTrace() = default;
  // One archive operation and its values as text.
  virtual void OnValue(const char* operation, SStringParam values) = 0;
  // A node reference: the slot and what it stands for ("null", "shared", "external", "inline").
  virtual void OnNodeRef(u32 slot, const char* what) = 0;
  // An inline node (or the root, slot 0) whose chunk stream follows; closed by OnNodeEnd.
  virtual void OnNodeBegin(u32 slot, u32 classId) = 0;
  virtual void OnNodeEnd(u32 slot) = 0;
  // A chunk about to be handled by its class; closed by OnChunkEnd.
  virtual void OnChunkBegin(u32 chunkId, u32 flags) = 0;
  virtual void OnChunkEnd(u32 chunkId) = 0;
  // A chunk the class does not handle, skipped by its size.
  virtual void OnChunkSkipped(u32 chunkId, u32 size) = 0;
  // The end of a chunk stream: at the end marker, or at a chunk nobody can read (stopped set).
  virtual void OnChunkStreamEnd(u32 lastId, bool stopped) = 0;
};

// Raised when the data read cannot be right (a back reference beyond the names seen, a count
// the rest of the stream cannot hold, a line that never ends). Readers of object files catch it
// with the buffer exceptions and fail the load.
class CClassicArchiveDamaged {
 public:
  explicit CClassicArchiveDamaged(const char* what) : m_pWhat(what) {}
  const char* m_pWhat;
};

class CClassicArchive {
 public:
  CClassicArchive();
  CClassicArchive(const CClassicArchive&) = delete;
  CClassicArchive& operator=(const CClassicArchive&) = delete;

  // Deletes the buffer it still holds and frees the identifier state.
  virtual ~CClassicArchive();
  // Slots the object-file archive overrides; the plain archive does nothing.
  virtual void ReadWriteNodRef(CMwNod*& nod);
  virtual void ReadWriteFidRef(CSystemFid*& fid);
  virtual void ReadWriteFidPath(CSystemFid*& fid, bool addToDependencies, CSystemFids* root = nullptr);
  virtual bool GetFileName(CFastStringInt& out);

  // A typed node pointer: a node of another class read from a file is refused as damage.
  template <typename T>
  void ReadWriteNodRef(T*& nod) {
    CMwNod* base = nod;
    ReadWriteNodRef(base);
    if (base && !base->IsKindOf(T::s_ClassInfo.m_ClassId)) throw CClassicArchiveDamaged("node of the wrong class");
    nod = static_cast<T*>(base);
  }

  // Swaps the stream without deleting it (the archive owns the buffer it holds when destroyed).
  void SetBuffer(CClassicBuffer* buffer) { m_pBuffer = buffer; }
  // Gives the buffer back to the caller; with cleanUp the identifier state starts anew.
  CClassicBuffer* DetachBuffer(bool cleanUp);
  CClassicBuffer* GetBuffer() const { return m_pBuffer; }

  bool IsSaving() const { return m_Saving != 0; }
  bool IsText() const { return m_Text != 0; }
  void SetSaving(bool saving) { m_Saving = saving; }
  void SetText(bool text) { m_Text = text; }
  // Chunk set: 1 for "R", 0 for "E".
  bool GetChunkSetR() const { return m_ChunkSetR != 0; }
  void SetChunkSetR(bool r) { m_ChunkSetR = r; }

  void ReadWriteData(void* bytes, u32 n);
  void ReadWriteNat8(u8* values, u32 n = 1, bool hex = false);
  void ReadWriteNat16(u16* values, u32 n = 1, bool hex = false);
  void ReadWriteNat32(u32* values, u32 n = 1, bool hex = false);
  void ReadWriteInt32(s32* values, u32 n = 1, bool hex = false);
  void ReadWriteNat32Hex(u32* values, u32 n = 1);
  void ReadWriteReal(f32* values, u32 n = 1);
  // Each value is a stored u32, 0 meaning false; reading stores 0 or the value read (text: 1).
  void ReadWriteBool(u32* values, u32 n = 1);
  void ReadWriteString(CFastString* strings, u32 n = 1);
  void ReadWriteStringInt(CFastStringInt* strings, u32 n = 1);
  void ReadWriteData128(void* values, u32 n = 1);
  void ReadWriteMwId(CMwId& id);
  void SkipData(u32 n);
  // Writing: the bytes of text, raw; reading: as many bytes dropped unchecked.
  void ReadWriteLiteral(const char* text);

  // One-value forms.
  void ReadWriteNat8(u8& v, bool hex = false) { ReadWriteNat8(&v, 1, hex); }
  void ReadWriteNat16(u16& v, bool hex = false) { ReadWriteNat16(&v, 1, hex); }
  void ReadWriteNat32(u32& v, bool hex = false) { ReadWriteNat32(&v, 1, hex); }
  void ReadWriteInt32(s32& v, bool hex = false) { ReadWriteInt32(&v, 1, hex); }
  void ReadWriteReal(f32& v) { ReadWriteReal(&v, 1); }
  void ReadWriteBool(u32& v) { ReadWriteBool(&v, 1); }
  void ReadWriteBool(bool& v);
  void ReadWriteString(CFastString& s) { ReadWriteString(&s, 1); }
  void ReadWriteStringInt(CFastStringInt& s) { ReadWriteStringInt(&s, 1); }

  // A counted node member (it holds one reference): writing writes the node; reading gives the
  // member the node read, a reference taken on it and the one on the node held before dropped
  // (null clears it). A node of another class than T is damage, reported as wrongClass; refuse,
  // when given, sees the node read before the member takes it and throws CClassicArchiveDamaged
  // to refuse it.
  template <typename T, typename Refuse = std::nullptr_t>
  void ReadWriteNodRefSlot(T*& slot, const char* wrongClass = "node of the wrong class", Refuse refuse = nullptr) {
    if (IsSaving()) {
      CMwNod* written = slot;
      ReadWriteNodRef(written);
      return;
    }
    CMwNod* base = nullptr;
    ReadWriteNodRef(base);
    if (base && !base->IsKindOf(T::s_ClassInfo.m_ClassId)) throw CClassicArchiveDamaged(wrongClass);
    T* read = static_cast<T*>(base);
    if constexpr (!std::is_same_v<Refuse, std::nullptr_t>) refuse(read);
    if (read == slot) return;
    if (read) read->AddRef();
    if (T* old = std::exchange(slot, read)) old->Release();
  }
  // The same for a member held through CMwNodRef.
  template <typename T>
  void ReadWriteNodRefSlot(CMwNodRef<T>& ref) {
    T* nod = ref.Get();
    ReadWriteNodRef(nod);
    if (!IsSaving()) ref.Reset(nod);
  }

  // A list of node pointers holding one reference each: u32 10, u32 count, the references.
  template <typename T>
  void ReadWriteNodRefBuffer(CFastBuffer<T*>& list) {
    u32 format = 10;
    u32 count = list.GetCount();
    ReadWriteNat32(format);
    ReadWriteNat32(count);
    if (!IsSaving()) {
      CheckCount(count, 4);
      if (count > 0) ResetNodList(list, count);
    }
    for (u32 i = 0; i < count; ++i) ReadWriteNodRefSlot(list[i]);
  }

  // A node's chunk stream: every chunk its class writes, each under its id, then the end marker;
  // reading hands each chunk to the class and skips what it does not know when it can.
  void ReadWriteChunkStream(CMwNod& nod);
  static constexpr u32 kChunkStreamEnd = 0xFACADE01u;
  static constexpr u32 kChunkSkippable = 0x534B4950u;  // "PIKS"
  // Deeper nesting of inline nodes than this is taken for damage. It is the one nesting limit:
  // the model hierarchies that are read and converted into solids derive theirs from it
  // (kPlugModelMaxDepth), so that every file written can be read back.
  static constexpr u32 kMaxNodeDepth = 512;
  static constexpr const char* kNodeDepthMessage = "nodes nested deeper than 512 levels";

  // Bytes the stream can still deliver when reading, as far as the stream knows its size.
  u32 GetRemainingBytes();
  // Guards an element count read from a file: each element takes at least minBytes.
  void CheckCount(u32 count, u32 minBytes);

  void SetTrace(IClassicArchiveTrace* trace) { m_pTrace = trace; }
  IClassicArchiveTrace* GetTrace() const { return m_pTrace; }

  // Frees the identifier state (also done on destruction and on DetachBuffer with cleanUp).
  void FreeMwIdState();

 protected:
  // Untraced binary/text primitives shared by the public operations.
  void RawRead(void* dst, u32 n);
  void RawWrite(const void* src, u32 n);
  void ReadLine(CFastString& line, bool& continued);
  void WriteLine(SStringParam text);
  void IoNat32(u32& v, bool hex);
  void IoString(CFastString& s);
  // Binary: the bytes read or written as they are.
  void RawIo(void* data, u32 n) {
    if (IsSaving())
      RawWrite(data, n);
    else
      RawRead(data, n);
  }
  // Reading: n bytes consumed and dropped, whatever the stream.
  void RawDrop(u32 n);
  // Reading: n bytes passed over, by seeking where the stream can.
  void RawSkip(u32 n);

  // Binary memory images, or one text line per value made by toText / read by fromText.
  template <typename T, typename ToText, typename FromText>
  void IoValues(T* values, u32 n, ToText toText, FromText fromText);
  template <typename T>
  void IoIntegers(T* values, u32 n, bool hex);
  template <typename T>
  void ResetNodList(CFastBuffer<T*>& list, u32 count) {
    for (T*& nod : list)
      if (nod) std::exchange(nod, nullptr)->Release();
    list.Free();
    list.SetCapacity(count);
    list.SetCount(count);
  }

  CClassicBuffer* m_pBuffer = nullptr;
  u32 m_Saving = 0;
  u32 m_Text = 0;
  u32 m_ChunkSetR = 0;
  SMwIdArchiveState* m_pMwIdState = nullptr;
  IClassicArchiveTrace* m_pTrace = nullptr;
  u32 m_ChunkStreamDepth = 0;
};

// Scratch buffer swapped in for the duration of a scope; the previous one comes back after.
class CClassicArchiveBufferSwap {
 public:
  CClassicArchiveBufferSwap(CClassicArchive& archive, CClassicBuffer* buffer)
      : m_Archive(archive), m_pPrevious(archive.DetachBuffer(false)) {
    archive.SetBuffer(buffer);
  }
  ~CClassicArchiveBufferSwap() {
    m_Archive.DetachBuffer(false);
    m_Archive.SetBuffer(m_pPrevious);
  }
  CClassicArchiveBufferSwap(const CClassicArchiveBufferSwap&) = delete;
  CClassicArchiveBufferSwap& operator=(const CClassicArchiveBufferSwap&) = delete;

 private:
  CClassicArchive& m_Archive;
  CClassicBuffer* m_pPrevious;
};

// Gives every node its chunk stream through this archive (SMwNodArchiveHooks); part of
// InstallObjectFiles.
void InstallArchiveHooks();
