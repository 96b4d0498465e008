#pragma once
// Tabulated functions of the boat model: keyed curves of reals and families of them, one curve
// per value of a second variable (and families of families).
#include "object_model/FastArray.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"

class CClassicArchive;

class CFunc : public CMwNod {
  MW_DECLARE_CLASS(CFunc, 0x05010000u)
};

// A function of a tree of the solid; the sequences of sub-visuals (crew animations) derive from
// it. Its file layout is the game's: a file holding one fails to load, naming the class. Its id
// is this program's own.
class CFuncTree : public CFunc {
  MW_DECLARE_CLASS(CFuncTree, 0x050F0000u)
};

class CFuncKeys : public CFunc {
  MW_DECLARE_CLASS(CFuncKeys, 0x05002000u)
  void ArchiveDroppedName(CClassicArchive& archive);
  void ArchiveXs(CClassicArchive& archive);
  void ArchiveDroppedRange(CClassicArchive& archive);
  void ArchiveKeysId(CClassicArchive& archive);
  static void ResetAction(CMwNod& nod);

 public:
  static constexpr f32 kKeyEpsilon = 0.00001f;

  virtual void ClearKeys();
  virtual void RemoveKey(u32 index);
  virtual void AppendKey(f32 x);
  // Sorted insertion (a key within kKeyEpsilon of x is replaced); the index of the new key.
  u32 InsertKey(f32 x, f32 y);
  u32 GetKeyCount() const { return m_Xs.GetCount(); }

  u32 SetParam(CMwStack& path, const void* value) override;
  u32 AddParam(CMwStack& path, const void* value) override;

  CFastArray<f32> m_Xs;
  CMwId m_KeysId;

 protected:
  // Key positions changed: a remembered search interval may no longer exist.
  virtual void OnKeysChanged() {}
  // Inserts x (and, in a derived class, y) at index.
  virtual void InsertKeyAt(u32 index, f32 x, f32 y);
};

class CFuncKeysReal : public CFuncKeys {
  MW_DECLARE_CLASS(CFuncKeysReal, 0x0501A000u)
  void ArchiveOldYs(CClassicArchive& archive);
  void ArchiveYs(CClassicArchive& archive);

 public:
  enum EInterp : u32 { kLinear = 0, kNone = 1, kInterpCount = 2 };

  void ClearKeys() override;
  void RemoveKey(u32 index) override;
  void AppendKey(f32 x) override;
  // Keeps the first count keys and their values.
  void TruncateKeys(u32 count);
  // The value at x; remembers the key interval it found for the next call.
  f32 Evaluate(f32 x) const;

  u32 SetParam(CMwStack& path, const void* value) override;
  // Keys and values of different counts are a damaged file.
  void OnArchiveLoaded() override;

  CFastArray<f32> m_Ys;
  u32 m_RealInterp = kLinear;

 protected:
  void OnKeysChanged() override { m_LastInterval = 0; }
  void InsertKeyAt(u32 index, f32 x, f32 y) override;

 private:
  mutable u32 m_LastInterval = 0;
};

// One pair of a family: its key and its curve (a counted reference, or none).
template <typename T>
struct SFuncEntry {
  f32 m_Key = 0;
  T* m_pCurve = nullptr;
};

class CFuncCurvesReal : public CMwNod {
  MW_DECLARE_CLASS(CFuncCurvesReal, 0x05042000u)
  void ArchiveEntries(CClassicArchive& archive);
  void ArchiveId(CClassicArchive& archive);

 public:
  CFuncCurvesReal() = default;
  ~CFuncCurvesReal() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  u32 GetCount() const { return m_Entries.GetCount(); }
  f32 GetKey(u32 i) const { return m_Entries[i].m_Key; }
  CFuncKeysReal* GetCurve(u32 i) const { return m_Entries[i].m_pCurve; }
  void AppendEntry(f32 key, CFuncKeysReal* curve = nullptr);
  void SetCurve(u32 i, CFuncKeysReal* curve);
  void Clear();

  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
  u32 AddParam(CMwStack& path, const void* value) override;

  CMwId m_Id;
  CFastBuffer<SFuncEntry<CFuncKeysReal>> m_Entries;
};

class CFuncCurves2Real : public CMwNod {
  MW_DECLARE_CLASS(CFuncCurves2Real, 0x05043000u)
  void ArchiveEntries(CClassicArchive& archive);
  void ArchiveId(CClassicArchive& archive);

 public:
  CFuncCurves2Real() = default;
  ~CFuncCurves2Real() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  u32 GetCount() const { return m_Entries.GetCount(); }
  f32 GetKey(u32 i) const { return m_Entries[i].m_Key; }
  CFuncCurvesReal* GetCurve(u32 i) const { return m_Entries[i].m_pCurve; }
  void AppendEntry(f32 key, CFuncCurvesReal* curve = nullptr);
  void SetCurve(u32 i, CFuncCurvesReal* curve);
  void Clear();

  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
  u32 AddParam(CMwStack& path, const void* value) override;

  CMwId m_Id;
  CFastBuffer<SFuncEntry<CFuncCurvesReal>> m_Entries;
};
