/*
 * A node holding an ordered list of node pointers, exposed as the parameter Nods and saved as one
 * chunk. Whether the list keeps a reference on each entry is decided by OwnsEntries, true when
 * m_HoldsReferences is set or entries were read from an archive; Add, RemoveAt, ReleaseAll and
 * ArchiveListChunk all take or drop references by that same test.
 */
#include "object_files/MwRefBuffer.h"

#include "object_model/MwChunk.h"

#include "object_files/ClassicArchive.h"
#include "object_model/MwParam.h"

MW_IMPLEMENT_CLASS(CMwRefBuffer, CMwNod);

MW_PARAMS_BEGIN(CMwRefBuffer)
  MW_PARAM_NODS(Nods, m_Nods, ClassBuffer, "Nod", kMwNodClassId,
                kMwParamRead | kMwParamAddable | kMwParamRemovable | kMwParamAddByObject | kMwParamRemoveByObject,
                kMwParamNoEdit)
MW_PARAMS_END(CMwRefBuffer)

u32 CMwRefBuffer::AddParam(CMwStack& path, const void* value) {
  // Only the last element of the path is Nods itself; a deeper path goes to the member handler. A
  // null value returns 1, success is 0.
  if (path.GetPosition() + 1 < path.GetCount()) return MwAddParamByHandler(*this, path, value);
  if (!value) return 1;
  path.Advance();
  Add(*static_cast<CMwNod* const*>(value));
  return 0;
}

u32 CMwRefBuffer::RemoveParam(CMwStack& path, const void* value) {
  if (path.GetPosition() + 1 < path.GetCount()) return MwRemoveParamByHandler(*this, path, value);
  if (!value) return 1;
  path.Advance();
  // Here the value is a u32 index, not a node.
  RemoveAt(*static_cast<const u32*>(value));
  return 0;
}

CMwRefBuffer::~CMwRefBuffer() { ReleaseAll(); }

// The list is emptied before any entry is released, so a release never sees the entries still in
// m_Nods.
void CMwRefBuffer::ReleaseAll() {
  const bool owns = OwnsEntries();
  CFastBuffer<CMwNod*> nods;
  nods.MoveFrom(m_Nods);
  if (owns)
    for (CMwNod* nod : nods)
      if (nod) nod->Release();
}

void CMwRefBuffer::SetHoldsReferences(bool holds) { m_HoldsReferences = holds ? 1 : 0; }

void CMwRefBuffer::Add(CMwNod* nod) {
  if (!nod) return;
  // An element class of 0 accepts any node.
  if (m_ElementClassId != 0 && !nod->IsKindOf(m_ElementClassId)) return;
  if (OwnsEntries()) nod->AddRef();
  m_Nods.Add(nod);
}

void CMwRefBuffer::RemoveAt(u32 index) {
  if (index >= m_Nods.GetCount()) return;
  CMwNod* nod = m_Nods[index];
  m_Nods.RemoveAt(index);
  if (nod && OwnsEntries()) nod->Release();
}

void CMwRefBuffer::Remove(CMwNod* nod) {
  // Only the first occurrence of nod is removed.
  const s32 index = m_Nods.Find(nod);
  if (index >= 0) RemoveAt(u32(index));
}

MW_CHUNKS_BEGIN(CMwRefBuffer)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveListChunk),
MW_CHUNKS_END;

// Chunk layout: element class, holds flag, a format word (10 on save; the read value is not
// checked), the count, then one node reference per entry.
void CMwRefBuffer::ArchiveListChunk(CClassicArchive& archive) {
  // Taken before m_HoldsReferences is overwritten by the read, so the old entries are released by
  // the rule they were added under.
  const bool ownedBefore = OwnsEntries();
  archive.ReadWriteNat32(m_ElementClassId);
  archive.ReadWriteBool(m_HoldsReferences);
  u32 format = 10;
  u32 count = m_Nods.GetCount();
  archive.ReadWriteNat32(format);
  archive.ReadWriteNat32(count);
  if (archive.IsSaving()) {
    for (u32 i = 0; i < count; ++i) {
      CMwNod* nod = m_Nods[i];
      archive.ReadWriteNodRef(nod);
    }
    return;
  }
  archive.CheckCount(count, 4);
  // A count of 0 returns before the old entries are touched, so they stay in the list.
  if (count == 0) return;
  CFastBuffer<CMwNod*> old;
  old.MoveFrom(m_Nods);
  if (ownedBefore)
    for (CMwNod* nod : old)
      if (nod) nod->Release();
  // Entries read from a file are owned whatever the holds flag says.
  m_OwnsLoaded = true;
  m_Nods.SetCapacity(count);
  m_Nods.SetCount(count);
  // Each entry takes its reference as soon as it is read, so that a failure half-way through
  // leaves nothing unowned.
  for (u32 i = 0; i < count; ++i) {
    CMwNod* nod = nullptr;
    archive.ReadWriteNodRef(nod);
    if (nod) nod->AddRef();
    m_Nods[i] = nod;
  }
}
