// The members of the file tree's classes as the parameter system sees them.
#include <algorithm>

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "object_model/MwParam.h"

MW_PARAMS_BEGIN(CSystemFid)
  MW_PARAM_COMPUTED_NOD(Nod, kMwNodClassId, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Text, Bool, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Compressed, Bool, kMwParamObjRW, kMwParamNoEdit)
MW_PARAMS_END(CSystemFid)

MW_PARAMS_BEGIN(CSystemFids)
  MW_PARAM_NODS(Trees, m_Trees, ClassBuffer, "Tree", 0x0B009000, kMwParamRO, kMwParamNoEdit)
  MW_PARAM_NODS(Leaves, m_Leaves, ClassBuffer, "Leaf", 0x0B008000, kMwParamRO, kMwParamNoEdit)
MW_PARAMS_END(CSystemFids)

MW_PARAMS_BEGIN(CSystemFidFile)
  MW_PARAM_COMPUTED(ByteSize, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ByteSizeEd, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(IsReadOnly, Bool, kMwParamObjRO, kMwParamNoEdit)
  // Settable from XML: a file entry that an XML file describes is named there.
  MW_PARAM_COMPUTED(FileName, StringInt, kMwParamObjRW, kMwParamXml)
  MW_PARAM_COMPUTED(FullFileName, StringInt, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ShortFileName, StringInt, kMwParamObjRO, kMwParamNoEdit)
  // The game's editor copies the file beside another one it asks for; this program has no such
  // dialog, so the action leaves the file as it is.
  MW_PARAM_ACTION(CopyToFileRelative, [](CMwNod&) {}, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CSystemFidFile)

MW_PARAMS_BEGIN(CSystemFidsFolder)
  MW_PARAM_COMPUTED(ByteSize, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ByteSizeEd, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(DirName, StringInt, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(FullDirName, StringInt, kMwParamObjRO, kMwParamNoEdit)
MW_PARAMS_END(CSystemFidsFolder)

MW_PARAMS_BEGIN(CSystemEngine)
  MW_PARAM_ACTION(SynchUpdate, [](CMwNod& nod) { static_cast<CSystemEngine&>(nod).SynchUpdate(); }, kMwParamWrite,
                  kMwParamNoEdit)
  MW_PARAM(AnalyzerHasReadDuringPreviousFrame, m_AnalyzerHasReadDuringPreviousFrame, Natural, kMwParamRO,
           kMwParamNoEdit)
  MW_PARAM(AnalyzerHasWrittenDuringPreviousFrame, m_AnalyzerHasWrittenDuringPreviousFrame, Natural, kMwParamRO,
           kMwParamNoEdit)
MW_PARAMS_END(CSystemEngine)

namespace {

// g_DisplayUnit indexes this table and starts at 1, so the Ed sizes are in KiB until a unit is
// set.
const u64 kDisplayUnits[] = {1, 1024, 1024 * 1024};
u32 g_DisplayUnit = 1;

template <typename T>
u32 Answer(CMwStack& path, void* out, const T& value) {
  path.Advance();
  *static_cast<T*>(out) = value;
  return 0;
}

// Divides by unit and clamps to the u32 range: 5 GiB (5368709120 bytes) with unit 1024 gives
// 5242880, and with unit 1 gives 0xFFFFFFFF.
u32 Kilobytes(u64 bytes, u64 unit) { return u32(std::min<u64>(bytes / unit, 0xFFFFFFFFu)); }

void SetFlag(u32& flags, u32 bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

}  // namespace

// An out-of-range index falls back to 1 (KiB), so GetSystemDisplayUnit never reads past the
// three-entry table: index 7 gives 1024.
void SetSystemDisplayUnit(u32 index) { g_DisplayUnit = index < 3 ? index : 1; }
u64 GetSystemDisplayUnit() { return kDisplayUnits[g_DisplayUnit]; }

u32 CSystemFid::GetParam(CMwStack& path, void* out) {
  // The case numbers follow the order of the class's MW_PARAMS list (0 Nod, 1 Text, 2 Compressed).
  // Any other member goes to the base class.
  switch (MwCurrentMember(path, 0x0B008000)) {
    case 0: return Answer<CMwNod*>(path, out, m_pNod);
    case 1: return Answer<bool>(path, out, (m_Flags & EFlags_Text) != 0);
    case 2: return Answer<bool>(path, out, (m_Flags & EFlags_Compressed) != 0);
    default: return CMwNod::GetParam(path, out);
  }
}

u32 CSystemFid::SetParam(CMwStack& path, const void* value) {
  const s32 member = MwCurrentMember(path, 0x0B008000);
  // Only Text and Compressed are writable. Nod (0) falls through to the base like an unknown
  // member.
  if (member != 1 && member != 2) return CMwNod::SetParam(path, value);
  path.Advance();
  // Member 1 sets or clears the Text bit and member 2 the Compressed bit; value must point at a
  // bool.
  SetFlag(m_Flags, member == 1 ? EFlags_Text : EFlags_Compressed, *static_cast<const bool*>(value));
  return 0;
}

u32 CSystemFidFile::GetParam(CMwStack& path, void* out) {
  CFastStringInt text;
  switch (MwCurrentMember(path, 0x0B00A000)) {
    // ByteSize is always in KiB, whatever the display unit: a 3000-byte file reads 2, because the
    // division truncates.
    case 0: return Answer<u32>(path, out, Kilobytes(m_FileSize, 1024));
    // ByteSizeEd follows the display unit; with index 2 (MiB) the same 3000-byte file reads 0.
    case 1: return Answer<u32>(path, out, Kilobytes(m_FileSize, GetSystemDisplayUnit()));
    case 2: return Answer<bool>(path, out, IsReadOnly());
    case 3: return Answer<CFastStringInt>(path, out, CFastStringInt(GetFileName()));
    // FullFileName gives "<virtual>" instead of a disk path when the content is not on disk.
    case 4:
      if (IsOnDisk())
        GetFullName(text, false);
      else
        text = u"<virtual>";
      return Answer<CFastStringInt>(path, out, text);
    case 5: return Answer<CFastStringInt>(path, out, CFastStringInt(GetShortFileName()));
    default: return CSystemFid::GetParam(path, out);
  }
}

u32 CSystemFidFile::SetParam(CMwStack& path, const void* value) {
  // FileName (3) is the only member this class writes itself; SetFileName normalises the incoming
  // text as a disk path.
  if (MwCurrentMember(path, 0x0B00A000) != 3) return CSystemFid::SetParam(path, value);
  path.Advance();
  SetFileName(*static_cast<const CFastStringInt*>(value));
  return 0;
}

u32 CSystemFidsFolder::GetParam(CMwStack& path, void* out) {
  CFastStringInt text;
  switch (MwCurrentMember(path, 0x0B00B000)) {
    case 0: return Answer<u32>(path, out, Kilobytes(m_TotalSize, 1024));
    case 1: return Answer<u32>(path, out, Kilobytes(m_TotalSize, GetSystemDisplayUnit()));
    case 2: return Answer<CFastStringInt>(path, out, m_DirName);
    // Unlike FullFileName, there is no "<virtual>" substitution: the disk form is returned as
    // GetFullName builds it.
    case 3:
      GetFullName(text, false);
      return Answer<CFastStringInt>(path, out, text);
    default: return CSystemFids::GetParam(path, out);
  }
}

u32 CSystemFidsFolder::SetParam(CMwStack& path, const void* value) {
  // DirName (2) is the only writable member here; SetDirName strips trailing separators, so
  // "Maps\\" is stored as "Maps".
  if (MwCurrentMember(path, 0x0B00B000) != 2) return CSystemFids::SetParam(path, value);
  path.Advance();
  SetDirName(*static_cast<const CFastStringInt*>(value));
  return 0;
}
