#pragma once
// A node that holds an ordered list of nodes, used where a class keeps a shared list of
// sub-objects.
#include "object_model/MwNod.h"

class CMwRefBuffer : public CMwNod {
  MW_DECLARE_CLASS(CMwRefBuffer, 0x01026000u)
 public:

  CMwRefBuffer() = default;
  ~CMwRefBuffer() override;

  // Null nodes and nodes not of the element class are ignored.
  void Add(CMwNod* nod);
  // Keeps the order of the remaining entries; an index beyond the list does nothing.
  void RemoveAt(u32 index);
  virtual void Remove(CMwNod* nod);

  u32 GetCount() const { return m_Nods.GetCount(); }
  CMwNod* Get(u32 index) const { return index < m_Nods.GetCount() ? m_Nods[index] : nullptr; }
  const CFastBuffer<CMwNod*>& GetNods() const { return m_Nods; }

  bool HoldsReferences() const { return m_HoldsReferences != 0; }
  void SetHoldsReferences(bool holds);
  u32 GetElementClassId() const { return m_ElementClassId; }
  void SetElementClassId(u32 classId) { m_ElementClassId = classId; }

  // Adding to or removing from Nods itself calls Add (the value is the node) or RemoveAt (the
  // value is a u32 index); deeper paths go to the member's handler.
  u32 AddParam(CMwStack& path, const void* value) override;
  u32 RemoveParam(CMwStack& path, const void* value) override;

 private:
  void ArchiveListChunk(CClassicArchive& archive);
  bool OwnsEntries() const { return m_HoldsReferences != 0 || m_OwnsLoaded; }
  void ReleaseAll();

  CFastBuffer<CMwNod*> m_Nods;
  u32 m_HoldsReferences = 1;
  u32 m_ElementClassId = kMwNodClassId;
  // Entries read from a file are kept alive by the list even when it does not hold references,
  // so that a file cannot leave the list pointing at nodes nobody owns.
  bool m_OwnsLoaded = false;
};
