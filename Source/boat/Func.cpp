/*
 * Implements keyed real curves and families of such curves, with their archive chunks and their
 * parameter access. CFuncKeys owns the X keys and calls OnKeysChanged after each change;
 * CFuncKeysReal adds one Y value per key, kept in step with the keys, and evaluates by linear or
 * step interpolation. CFuncCurvesReal pairs keys with CFuncKeysReal curves, and CFuncCurves2Real
 * pairs keys with CFuncCurvesReal families; each holds one reference per non-null curve. Parameter
 * paths are sorted by ListAccess into whole, index, add and remove access, and the handlers answer
 * 0 when done, 1 for an access they do not handle, 3 for an index past the end and 4 for a curve
 * of another class.
 */
#include "boat/Func.h"

#include <cmath>
#include <utility>

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwParam.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CFunc, CMwNod);
MW_IMPLEMENT_ABSTRACT_CLASS(CFuncKeys, CFunc);
MW_IMPLEMENT_CLASS(CFuncTree, CFunc);
MW_CLASS_WITHOUT_FILE_LAYOUT(CFuncTree);
MW_IMPLEMENT_CLASS(CFuncKeysReal, CFuncKeys);
MW_IMPLEMENT_CLASS(CFuncCurvesReal, CMwNod);
MW_IMPLEMENT_CLASS(CFuncCurves2Real, CMwNod);

namespace {

// What follows a list member in a parameter path.
struct SListAccess {
  // kOther is the default, so any path the parser does not recognise is refused by the callers.
  enum EKind { kWhole, kIndex, kAdd, kRemove, kOther };
  EKind m_Kind = kOther;
  u32 m_Index = 0;
};

// Looks only at the entry after the current one. Position 2 of a 3-entry path has nothing after it
// and gives kWhole; with 4 entries and an index 5 in the last entry it gives kIndex 5; two or more
// entries after the member give kOther.
SListAccess ListAccess(const CMwStack& path) {
  const u32 next = path.GetPosition() + 1;
  const u32 count = path.GetCount();
  if (next >= count) return {SListAccess::kWhole, 0};
  if (next + 1 != count) return {};
  if (path.GetKind(next) == CMwStack::kIndex) return {SListAccess::kIndex, path.GetEntry(next).m_Index};
  const SMwParamInfo* pseudo = path.GetParamAt(next);
  if (pseudo == &GetContainerAddParam()) return {SListAccess::kAdd, 0};
  if (pseudo == &GetContainerRemoveParam()) return {SListAccess::kRemove, 0};
  return {};
}

// A real array: its count, then the single-precision values as they are in memory.
void ArchiveReals(CClassicArchive& archive, CFastArray<f32>& reals) {
  // On load the count is checked against 4 bytes per value before the array is resized; 3 values
  // take 12 bytes.
  u32 count = reals.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 4);
    reals.SetCount(count);
  }
  if (count > 0) archive.ReadWriteData(reals.GetData(), count * 4);
}

// A family's pairs: the count, then each key and its curve (a reference of the curve's class).
template <typename T>
void ArchiveFamily(CClassicArchive& archive, CFastBuffer<SFuncEntry<T>>& entries) {
  // The count is checked the same way as in ArchiveReals, with 8 in place of 4.
  u32 count = entries.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 8);
    // On load the references held by the previous content are released before the buffer is freed
    // and refilled, so loading into a filled family leaks none.
    for (SFuncEntry<T>& e : entries)
      if (e.m_pCurve) std::exchange(e.m_pCurve, nullptr)->Release();
    entries.Free();
    entries.SetCount(count);
  }
  for (u32 i = 0; i < count; ++i) {
    SFuncEntry<T>& e = entries[i];
    archive.ReadWriteReal(e.m_Key);
    archive.ReadWriteNodRefSlot(e.m_pCurve);
  }
}

template <typename T>
void SetEntryCurve(SFuncEntry<T>& entry, T* curve) {
  // AddRef comes before Release so that setting the curve an entry already holds cannot drop its
  // count to zero in between.
  if (curve) curve->AddRef();
  if (entry.m_pCurve) entry.m_pCurve->Release();
  entry.m_pCurve = curve;
}

template <typename T>
void ReleaseEntries(CFastBuffer<SFuncEntry<T>>& entries) {
  // Each pointer is nulled before its Release, so the entry never points at a released curve.
  for (SFuncEntry<T>& e : entries)
    if (e.m_pCurve) std::exchange(e.m_pCurve, nullptr)->Release();
  entries.Free();
}

// The parameter operations of a family: member 0 is Xs (the keys), member 1 the curves.
template <typename Family, typename T>
u32 FamilyGet(Family& family, u32 classId, CMwStack& path, void* out) {
  // Whole access works only on the keys, copying them into the CFastArray<f32> at out; whole
  // access on the curves answers 1. Index access writes one key or one curve pointer, and the
  // pointer is handed out without AddRef.
  const s32 member = MwCurrentMember(path, classId);
  if (member != 0 && member != 1) return 1;
  const SListAccess access = ListAccess(path);
  auto& entries = family.m_Entries;
  if (access.m_Kind == SListAccess::kWhole && member == 0) {
    auto& keys = *static_cast<CFastArray<f32>*>(out);
    keys.SetCount(entries.GetCount());
    for (u32 i = 0; i < entries.GetCount(); ++i) keys[i] = entries[i].m_Key;
    return 0;
  }
  if (access.m_Kind != SListAccess::kIndex) return 1;
  if (access.m_Index >= entries.GetCount()) return 3;
  if (member == 0)
    *static_cast<f32*>(out) = entries[access.m_Index].m_Key;
  else
    *static_cast<CMwNod**>(out) = entries[access.m_Index].m_pCurve;
  return 0;
}

template <typename Family, typename T>
u32 FamilySet(Family& family, u32 classId, CMwStack& path, const void* value) {
  // Adding is possible only on the keys. Setting a curve checks its class, answering 4 on a
  // mismatch, and a null curve empties the slot.
  const s32 member = MwCurrentMember(path, classId);
  if (member != 0 && member != 1) return 1;
  const SListAccess access = ListAccess(path);
  auto& entries = family.m_Entries;
  if (member == 0 && access.m_Kind == SListAccess::kAdd) {
    family.AppendEntry(*static_cast<const f32*>(value));
    return 0;
  }
  // Curves and keys are set by index only, on pairs that exist.
  if (access.m_Kind != SListAccess::kIndex) return 1;
  if (access.m_Index >= entries.GetCount()) return 3;
  if (member == 0) {
    entries[access.m_Index].m_Key = *static_cast<const f32*>(value);
    return 0;
  }
  CMwNod* curve = *static_cast<CMwNod* const*>(value);
  if (curve && !curve->IsKindOf(T::kClassId)) return 4;
  family.SetCurve(access.m_Index, static_cast<T*>(curve));
  return 0;
}

template <typename Family>
u32 FamilyAdd(Family& family, u32 classId, CMwStack& path, const void* value) {
  // Only whole access on the keys (member 0) can add; anything else answers 1.
  if (MwCurrentMember(path, classId) != 0 || ListAccess(path).m_Kind != SListAccess::kWhole) return 1;
  family.AppendEntry(*static_cast<const f32*>(value));
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys

MW_PARAMS_BEGIN(CFuncKeys)
  MW_PARAM_LIST(Xs, m_Xs, RealArray, "X", kMwParamRW | kMwParamSetByObject | kMwParamAddByObject, kMwParamXml)
  MW_PARAM_ACTION(Reset, &CFuncKeys::ResetAction, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CFuncKeys)

MW_CHUNKS_BEGIN(CFuncKeys)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveDroppedName),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveXs),
  MW_CHUNK(0x002, kMwChunkReadOnly, ArchiveDroppedRange),
  MW_CHUNK(0x003, kMwChunkSaved, ArchiveKeysId),
MW_CHUNKS_END;

// The read-only chunk is read on load only; the string is read and thrown away.
void CFuncKeys::ArchiveDroppedName(CClassicArchive& archive) {
  CFastString dropped;
  archive.ReadWriteString(dropped);
}

// OnKeysChanged runs after a load as it does after any other key change.
void CFuncKeys::ArchiveXs(CClassicArchive& archive) {
  ArchiveReals(archive, m_Xs);
  if (!archive.IsSaving()) OnKeysChanged();
}

// Two reals are read and thrown away.
void CFuncKeys::ArchiveDroppedRange(CClassicArchive& archive) {
  f32 dropped[2] = {};
  archive.ReadWriteReal(dropped, 2);
}

void CFuncKeys::ArchiveKeysId(CClassicArchive& archive) { archive.ReadWriteMwId(m_KeysId); }

void CFuncKeys::ResetAction(CMwNod& nod) { static_cast<CFuncKeys&>(nod).ClearKeys(); }

void CFuncKeys::ClearKeys() {
  m_Xs.Clear();
  OnKeysChanged();
}

// An index past the end is ignored. With 4 keys and index 1, the kept array is x0, x2, x3.
void CFuncKeys::RemoveKey(u32 index) {
  const u32 n = m_Xs.GetCount();
  if (index >= n) return;
  CFastArray<f32> kept(n - 1);
  for (u32 i = 0, j = 0; i < n; ++i)
    if (i != index) kept[j++] = m_Xs[i];
  m_Xs = std::move(kept);
  OnKeysChanged();
}

void CFuncKeys::AppendKey(f32 x) {
  const u32 n = m_Xs.GetCount();
  m_Xs.SetCount(n + 1);
  m_Xs[n] = x;
  OnKeysChanged();
}

// The value is not used here. The index must be at most the key count, since grown[index] is
// written without a check.
void CFuncKeys::InsertKeyAt(u32 index, f32 x, f32) {
  const u32 n = m_Xs.GetCount();
  CFastArray<f32> grown(n + 1);
  for (u32 i = 0; i < index; ++i) grown[i] = m_Xs[i];
  grown[index] = x;
  for (u32 i = index; i < n; ++i) grown[i + 1] = m_Xs[i];
  m_Xs = std::move(grown);
  OnKeysChanged();
}

// Returns the index where x ended up. Keys 0, 1, 2 with x 1.5 skip pair 0 (1.5 > 1), match pair 1,
// and insert at 2, giving 0, 1, 1.5, 2. An x within kKeyEpsilon of a bracketing key replaces that
// key instead; x equal to the first key removes key 0 and inserts at 0.
u32 CFuncKeys::InsertKey(f32 x, f32 y) {
  const u32 n = m_Xs.GetCount();
  u32 index = n;
  if (n == 0 || x < m_Xs[0]) {
    index = 0;
  } else if (x > m_Xs[n - 1]) {
    index = n;
  } else {
    // Unordered keys may hold no pair around x: the key then goes at the end.
    for (u32 k = 0; k + 1 < n; ++k) {
      if (!(m_Xs[k] <= x && x <= m_Xs[k + 1])) continue;
      if (x - m_Xs[k] < kKeyEpsilon) {
        RemoveKey(k);
        index = k;
      } else if (m_Xs[k + 1] - x < kKeyEpsilon) {
        RemoveKey(k + 1);
        index = k + 1;
      } else {
        index = k + 1;
      }
      break;
    }
  }
  InsertKeyAt(index, x, y);
  return index;
}

// Handles member 0 (Xs) only and passes other members to CFunc. Removal takes the index as a u32
// value, and whole assignment goes through the generic handler before OnKeysChanged.
u32 CFuncKeys::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) != 0) return CFunc::SetParam(path, value);
  const SListAccess access = ListAccess(path);
  switch (access.m_Kind) {
    case SListAccess::kAdd:
      AppendKey(*static_cast<const f32*>(value));
      return 0;
    case SListAccess::kRemove: {
      const u32 index = *static_cast<const u32*>(value);
      if (index >= m_Xs.GetCount()) return 3;
      RemoveKey(index);
      return 0;
    }
    case SListAccess::kIndex:
      // Overwrites a key; appending goes through AppendKey so that the values keep in step.
      if (access.m_Index >= m_Xs.GetCount()) return 3;
      m_Xs[access.m_Index] = *static_cast<const f32*>(value);
      OnKeysChanged();
      return 0;
    case SListAccess::kWhole: {
      const u32 r = MwSetParamByHandler(*this, path, value);
      OnKeysChanged();
      return r;
    }
    default:
      return 1;
  }
}

// Only whole access on Xs appends; the new key gets its value through AppendKey, as in SetParam.
u32 CFuncKeys::AddParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) != 0) return CFunc::AddParam(path, value);
  if (ListAccess(path).m_Kind != SListAccess::kWhole) return 1;
  AppendKey(*static_cast<const f32*>(value));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Real keys

MW_PARAMS_BEGIN(CFuncKeysReal)
  MW_PARAM_LIST(Ys, m_Ys, RealArray, "Y", kMwParamRW | kMwParamSetByObject, kMwParamXml)
  MW_PARAM_ENUM(RealInterp, m_RealInterp, kMwParamRW, kMwParamXml, "Linear", "None")
MW_PARAMS_END(CFuncKeysReal)

MW_CHUNKS_BEGIN(CFuncKeysReal)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveOldYs),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveYs),
MW_CHUNKS_END;

// The older chunk holds only the values and leaves the interpolation as it was.
void CFuncKeysReal::ArchiveOldYs(CClassicArchive& archive) { ArchiveReals(archive, m_Ys); }

// The interpolation follows the values in the chunk, and on load a value at or above kInterpCount
// marks the archive as damaged.
void CFuncKeysReal::ArchiveYs(CClassicArchive& archive) {
  ArchiveReals(archive, m_Ys);
  archive.ReadWriteNat32(m_RealInterp);
  if (!archive.IsSaving() && m_RealInterp >= kInterpCount) throw CClassicArchiveDamaged("curve interpolation out of range");
}

// Keys and values are read by separate chunks, so their counts can only be compared once loading
// is done; the interval cache is reset for the new keys.
void CFuncKeysReal::OnArchiveLoaded() {
  if (m_Ys.GetCount() != m_Xs.GetCount()) throw CClassicArchiveDamaged("curve with keys and values of different counts");
  m_LastInterval = 0;
}

// The values are cleared first, so the counts match again when the base calls OnKeysChanged.
void CFuncKeysReal::ClearKeys() {
  m_Ys.Clear();
  CFuncKeys::ClearKeys();
}

// The value is removed before the key, so OnKeysChanged in the base sees both arrays in step. An
// index past the values is ignored here, as the base ignores one past the keys.
void CFuncKeysReal::RemoveKey(u32 index) {
  const u32 n = m_Ys.GetCount();
  if (index < n) {
    CFastArray<f32> kept(n - 1);
    for (u32 i = 0, j = 0; i < n; ++i)
      if (i != index) kept[j++] = m_Ys[i];
    m_Ys = std::move(kept);
  }
  CFuncKeys::RemoveKey(index);
}

// A key appended without a value gets 0.
void CFuncKeysReal::AppendKey(f32 x) {
  const u32 n = m_Ys.GetCount();
  m_Ys.SetCount(n + 1);
  m_Ys[n] = 0.f;
  CFuncKeys::AppendKey(x);
}

// The index is clamped to the value count, and the clamped index is passed on to the base so the
// key lands at the same place as its value.
void CFuncKeysReal::InsertKeyAt(u32 index, f32 x, f32 y) {
  const u32 n = m_Ys.GetCount();
  if (index > n) index = n;
  CFastArray<f32> grown(n + 1);
  for (u32 i = 0; i < index; ++i) grown[i] = m_Ys[i];
  grown[index] = y;
  for (u32 i = index; i < n; ++i) grown[i + 1] = m_Ys[i];
  m_Ys = std::move(grown);
  CFuncKeys::InsertKeyAt(index, x, y);
}

// Only shrinks: a count at or above the current length leaves that array as it is.
void CFuncKeysReal::TruncateKeys(u32 count) {
  if (count < m_Ys.GetCount()) m_Ys.SetCount(count);
  if (count < m_Xs.GetCount()) m_Xs.SetCount(count);
  OnKeysChanged();
}

// Below the first key or above the last (with kKeyEpsilon slack) the end value is returned. Keys
// 0, 2 with values 10, 20 give f 0.25 and 12.5 at x 0.5, and 20 at x 3. Keys closer than
// kKeyEpsilon give f 0, so the left value is used.
f32 CFuncKeysReal::Evaluate(f32 x) const {
  const f32 e = kKeyEpsilon;
  // Keys and values are kept in step; a curve where they are not is read up to the shorter.
  const u32 n = m_Xs.GetCount() < m_Ys.GetCount() ? m_Xs.GetCount() : m_Ys.GetCount();
  if (n == 0) return 0.f;
  u32 a = 0, b = 0;
  if (n == 1 || x < m_Xs[0] - e) {
    a = b = 0;
  } else if (x > m_Xs[n - 1] + e) {
    a = b = n - 1;
  } else {
    const u32 pairs = n - 1;
    // The search starts at the interval found by the previous call, so evaluations with slowly
    // rising x usually match on the first try; it wraps to pair 0 and stops after n tries.
    // m_LastInterval is written here even though the method is const.
    u32 k = m_LastInterval < pairs ? m_LastInterval : 0;
    for (u32 tries = 1;; ++tries) {
      if (m_Xs[k] - e <= x && x <= m_Xs[k + 1] + e) break;
      if (tries == n + 1) break;
      k = k + 1 < pairs ? k + 1 : 0;
    }
    m_LastInterval = k;
    a = k;
    b = k + 1;
  }
  f32 f = 0.f;
  if (a != b && std::fabs(m_Xs[b] - m_Xs[a]) >= e) f = (x - m_Xs[a]) / (m_Xs[b] - m_Xs[a]);
  // kNone is a step: the value of the left key of the interval, with no blending.
  if (m_RealInterp == kNone) return m_Ys[a];
  return (1.f - f) * m_Ys[a] + f * m_Ys[b];
}

// Member 0 here is Ys; other members go to CFuncKeys, and afterwards the values are resized to the
// key count. Values are set by index only on existing keys, and whole assignment needs exactly one
// value per key, else 3.
u32 CFuncKeysReal::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) != 0) {
    const u32 r = CFuncKeys::SetParam(path, value);
    // Keys set all at once: one value per key, new keys valued 0.
    if (m_Ys.GetCount() != m_Xs.GetCount()) m_Ys.SetCount(m_Xs.GetCount());
    return r;
  }
  // Values go to keys that exist: by index, or all at once with one value per key.
  const SListAccess access = ListAccess(path);
  if (access.m_Kind == SListAccess::kIndex) {
    if (access.m_Index >= m_Ys.GetCount()) return 3;
    m_Ys[access.m_Index] = *static_cast<const f32*>(value);
    return 0;
  }
  if (access.m_Kind == SListAccess::kWhole) {
    if (static_cast<const CFastArray<f32>*>(value)->GetCount() != m_Xs.GetCount()) return 3;
    return MwSetParamByHandler(*this, path, value);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Families

MW_PARAMS_BEGIN(CFuncCurvesReal)
  MW_PARAM_COMPUTED_LIST(Xs, RealArray, "X", 0, kMwParamObjRW | kMwParamAddByObject, kMwParamXml)
  MW_PARAM_COMPUTED_LIST(Curves, ClassBuffer, "Curve", CFuncKeysReal::kClassId, kMwParamObjRW, kMwParamXml)
  MW_PARAM(Id, m_Id, MwId, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CFuncCurvesReal)

MW_CHUNKS_BEGIN(CFuncCurvesReal)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveEntries),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveId),
MW_CHUNKS_END;

// Drops the reference held by each entry.
CFuncCurvesReal::~CFuncCurvesReal() { ReleaseEntries(m_Entries); }
void CFuncCurvesReal::ArchiveEntries(CClassicArchive& archive) { ArchiveFamily(archive, m_Entries); }
void CFuncCurvesReal::ArchiveId(CClassicArchive& archive) { archive.ReadWriteMwId(m_Id); }
void CFuncCurvesReal::AppendEntry(f32 key, CFuncKeysReal* curve) {
  SFuncEntry<CFuncKeysReal>& e = m_Entries.AddEmpty();
  e.m_Key = key;
  SetEntryCurve(e, curve);
}
void CFuncCurvesReal::SetCurve(u32 i, CFuncKeysReal* curve) {
  if (i < m_Entries.GetCount()) SetEntryCurve(m_Entries[i], curve);
}
void CFuncCurvesReal::Clear() { ReleaseEntries(m_Entries); }
// A negative member is not one of this class's members, so the node base answers it.
u32 CFuncCurvesReal::GetParam(CMwStack& path, void* out) {
  if (MwCurrentMember(path, kClassId) < 0) return CMwNod::GetParam(path, out);
  return FamilyGet<CFuncCurvesReal, CFuncKeysReal>(*this, kClassId, path, out);
}
u32 CFuncCurvesReal::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) < 0) return CMwNod::SetParam(path, value);
  return FamilySet<CFuncCurvesReal, CFuncKeysReal>(*this, kClassId, path, value);
}
// Unlike Get and Set, every add goes through FamilyAdd, so adds aimed at Id answer 1.
u32 CFuncCurvesReal::AddParam(CMwStack& path, const void* value) { return FamilyAdd(*this, kClassId, path, value); }

MW_PARAMS_BEGIN(CFuncCurves2Real)
  MW_PARAM_COMPUTED_LIST(Xs, RealArray, "X", 0, kMwParamObjRW | kMwParamAddByObject, kMwParamXml)
  MW_PARAM_COMPUTED_LIST(Curves2, ClassBuffer, "Curve2", CFuncCurvesReal::kClassId, kMwParamObjRW, kMwParamXml)
  MW_PARAM(Id, m_Id, MwId, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CFuncCurves2Real)

MW_CHUNKS_BEGIN(CFuncCurves2Real)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveEntries),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveId),
MW_CHUNKS_END;

// Same as CFuncCurvesReal, one level up: the entries hold CFuncCurvesReal families.
CFuncCurves2Real::~CFuncCurves2Real() { ReleaseEntries(m_Entries); }
void CFuncCurves2Real::ArchiveEntries(CClassicArchive& archive) { ArchiveFamily(archive, m_Entries); }
void CFuncCurves2Real::ArchiveId(CClassicArchive& archive) { archive.ReadWriteMwId(m_Id); }
void CFuncCurves2Real::AppendEntry(f32 key, CFuncCurvesReal* curve) {
  SFuncEntry<CFuncCurvesReal>& e = m_Entries.AddEmpty();
  e.m_Key = key;
  SetEntryCurve(e, curve);
}
void CFuncCurves2Real::SetCurve(u32 i, CFuncCurvesReal* curve) {
  if (i < m_Entries.GetCount()) SetEntryCurve(m_Entries[i], curve);
}
void CFuncCurves2Real::Clear() { ReleaseEntries(m_Entries); }
// Negative members go to the node base; Xs and Curves2 go to FamilyGet.
u32 CFuncCurves2Real::GetParam(CMwStack& path, void* out) {
  if (MwCurrentMember(path, kClassId) < 0) return CMwNod::GetParam(path, out);
  return FamilyGet<CFuncCurves2Real, CFuncCurvesReal>(*this, kClassId, path, out);
}
// A curve set here must be a CFuncCurvesReal, else FamilySet answers 4.
u32 CFuncCurves2Real::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) < 0) return CMwNod::SetParam(path, value);
  return FamilySet<CFuncCurves2Real, CFuncCurvesReal>(*this, kClassId, path, value);
}
u32 CFuncCurves2Real::AddParam(CMwStack& path, const void* value) { return FamilyAdd(*this, kClassId, path, value); }
