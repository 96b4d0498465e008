#pragma once
// A class's chunks, written down once: each chunk's id, its flags and the one routine that reads
// and writes it. A node's chunk list is the tables of its classes, the most basic class first;
// saving writes the list in that order, reading hands each chunk to the entry of its id.
//
//   MW_CHUNKS_BEGIN(CPlugSolid)
//     MW_CHUNK(0x000, kMwChunkSaved, ArchiveValue),
//     MW_CHUNK_UNREADABLE(0x001),                      // an older layout nobody knows
//     MW_CHUNK_IF(0x016, ArchiveVisual, VisualChunkFlags),  // flags from the node's state
//   MW_CHUNKS_END;
//
// Chunk numbers count from the class id; the routines are member functions taking the archive.
#include <initializer_list>
#include <vector>

#include "object_model/MwNod.h"

class CClassicArchive;

// Flag bits of a chunk.
enum : u32 {
  kMwChunkRead = 0x01,       // accepted when reading
  kMwChunkWrite = 0x02,      // written
  kMwChunkNotInR = 0x04,     // left out of chunk set "R"
  kMwChunkOnlyInR = 0x08,    // written only with chunk set "R"
  kMwChunkSkippable = 0x10,  // framed by "PIKS" and its size, so that a reader can pass over it
  kMwChunkReadOnly = kMwChunkRead,
  kMwChunkSaved = kMwChunkRead | kMwChunkWrite,
};
// What GetChunkFlags answers for a chunk nobody can read: a reader cannot go past it unless it is
// framed as skippable.
constexpr u32 kMwChunkUnreadable = 0xFACADE01u;

struct SMwChunk {
  using Archive = void (*)(CMwNod& nod, CClassicArchive& archive);
  using FlagsOf = u32 (*)(const CMwNod& nod);
  u32 m_Id = 0;
  u32 m_Flags = 0;
  Archive m_pArchive = nullptr;  // null: a known older chunk whose layout is not known
  FlagsOf m_pFlagsOf = nullptr;  // set when the flags depend on the node's state

  u32 FlagsFor(const CMwNod& nod) const {
    if (!m_pArchive) return kMwChunkUnreadable;
    return m_pFlagsOf ? m_pFlagsOf(nod) : m_Flags;
  }
};

// A header chunk (kept before the body, readable without loading the node). The routine may
// change the id it is stored under and says whether the chunk is light (kept in memory).
struct SMwHeaderChunk {
  using Archive = void (*)(CMwNod& nod, CClassicArchive& archive, u32& chunkId, bool& isLight);
  u32 m_Id = 0;
  Archive m_pArchive = nullptr;
};

// One class's tables; static objects that BuildClassRegistry binds to their class records.
class CMwChunkTable {
 public:
  CMwChunkTable(CMwClassInfo& info, std::initializer_list<SMwChunk> chunks,
                std::initializer_list<SMwHeaderChunk> headerChunks = {});
  CMwChunkTable(const CMwChunkTable&) = delete;
  CMwChunkTable& operator=(const CMwChunkTable&) = delete;

  const SMwChunk* Find(u32 chunkId) const;
  const SMwHeaderChunk* FindHeader(u32 chunkId) const;

  CMwClassInfo& m_Info;
  std::vector<SMwChunk> m_Chunks;
  std::vector<SMwHeaderChunk> m_HeaderChunks;
  const CMwChunkTable* m_pNext;  // every table, newest first
};

// Binds every table to its class record; a record with two tables, or a table whose chunk ids
// repeat within one class chain, is a programming error reported in the detail of failure. False
// then.
bool BindChunkTables(SMwFailure& failure);

// The entries of a class chain, most basic class first.
u32 GetChunkCount(const CMwClassInfo* info);
const SMwChunk* GetChunkAt(const CMwClassInfo* info, u32 index);
const SMwChunk* FindChunk(const CMwClassInfo* info, u32 chunkId);
u32 GetHeaderChunkCount(const CMwClassInfo* info);
const SMwHeaderChunk* GetHeaderChunkAt(const CMwClassInfo* info, u32 index);
const SMwHeaderChunk* FindHeaderChunk(const CMwClassInfo* info, u32 chunkId);

template <class T, void (T::*Method)(CClassicArchive&)>
void MwChunkThunk(CMwNod& nod, CClassicArchive& archive) {
  (static_cast<T&>(nod).*Method)(archive);
}
template <class T, u32 (T::*Method)() const>
u32 MwChunkFlagsThunk(const CMwNod& nod) {
  return (static_cast<const T&>(nod).*Method)();
}
template <class T, void (T::*Method)(CClassicArchive&, u32&, bool&)>
void MwHeaderChunkThunk(CMwNod& nod, CClassicArchive& archive, u32& chunkId, bool& isLight) {
  (static_cast<T&>(nod).*Method)(archive, chunkId, isLight);
}

// The table is a static member, so its entries may name private member functions.
#define MW_CHUNKS_BEGIN(Class) const CMwChunkTable Class::s_Chunks(Class::s_ClassInfo, {
#define MW_CHUNKS_END })
// Chunks and header chunks: MW_CHUNKS_BEGIN(C) ... MW_CHUNKS_HEADER ... MW_CHUNKS_END.
#define MW_CHUNKS_HEADER \
  }, {
#define MW_CHUNK(number, flags, Method) \
  SMwChunk { kClassId + (number), (flags), &MwChunkThunk<MwThis, &MwThis::Method>, nullptr }
#define MW_CHUNK_IF(number, Method, FlagsMethod)                                  \
  SMwChunk {                                                                       \
    kClassId + (number), 0, &MwChunkThunk<MwThis, &MwThis::Method>,                \
        &MwChunkFlagsThunk<MwThis, &MwThis::FlagsMethod>                           \
  }
#define MW_CHUNK_UNREADABLE(number) \
  SMwChunk { kClassId + (number), 0, nullptr, nullptr }
#define MW_HEADER_CHUNK(chunkId, Method) \
  SMwHeaderChunk { (chunkId), &MwHeaderChunkThunk<MwThis, &MwThis::Method> }
