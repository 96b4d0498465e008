#pragma once
// The render item of a scene object: the solid it shows and its display settings. Scene objects
// write their item inline, as a chunk stream inside their own chunk.
#include "object_model/MwNod.h"

class CPlugSolid;

class CHmsItem : public CMwNod {
  MW_DECLARE_CLASS(CHmsItem, 0x06003000u)
  void ArchiveSolidChunk(CClassicArchive& archive);
  void ArchiveSettingsChunk(CClassicArchive& archive);

 public:
  static constexpr u32 kNewFlags = 0x19800000u;
  static constexpr u32 kNewSecond = 0xFFF1C000u;
  // The three top bits of the flag word are run-time state: never kept in a file.
  static constexpr u32 kStoredFlagsMask = 0x1FFFFFFFu;

  CHmsItem() = default;
  ~CHmsItem() override;

  // The solid shown (one reference held by the item).
  void SetSolid(CPlugSolid* solid);
  CPlugSolid* GetSolid() const { return m_pSolid; }

  // A field of the flag word: width bits from bit shift.
  u32 GetFlagField(u32 shift, u32 width) const { return (m_Flags >> shift) & ((1u << width) - 1u); }
  void SetFlagField(u32 shift, u32 width, u32 value) {
    const u32 mask = ((1u << width) - 1u) << shift;
    m_Flags = (m_Flags & ~mask) | ((value << shift) & mask);
  }

  u32 m_Flags = kNewFlags;
  u32 m_Second = kNewSecond;
  u16 m_Setting = 0;

 private:
  CPlugSolid* m_pSolid = nullptr;
};
