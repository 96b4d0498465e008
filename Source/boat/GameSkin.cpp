/*
 * Holds a skin's parallel lists of repaintable files and moves them between parameters, XML and
 * archives. Entries are added through AddParam or AddCustomizable, which grow all four lists
 * together; on load, ResizeLists sets their length. ArchiveRecord writes the current record and
 * reads every earlier version of it, while the read-only legacy chunks rebuild the lists from
 * older layouts. Fids are held through slots, so a replaced or dropped entry releases its
 * reference.
 */
#include "boat/GameSkin.h"

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "resources/PlugFile.h"
#include "resources/PlugFileImg.h"
#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS(CGameSkin, CMwNod);

// The file list is read-only: the four lists keep one length only when entries come through
// AddCustomizable or the record.
MW_PARAMS_BEGIN(CGameSkin)
  MW_PARAM(DirName, m_DirName, String, kMwParamRW, kMwParamXml)
  MW_PARAM(DirNameAlt, m_DirNameAlt, String, kMwParamRW, kMwParamXml)
  MW_PARAM(PainterTextureName, m_PainterTextureName, String, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(PainterSceneId, m_PainterSceneId, String, kMwParamRW, kMwParamNoEdit)
  // An element names its file below the game data folder: <Fid><FileName>path</FileName></Fid>.
  MW_PARAM_NODS(CustomizableFids, m_CustomizableFids, ClassBuffer, "Fid", CSystemFidFile::kClassId,
                kMwParamRead | kMwParamAddByObject, kMwParamXml)
  MW_PARAM_LIST(CustomizableNames, m_CustomizableNames, StringBuffer, "Name", kMwParamRO, kMwParamNoEdit)
  MW_PARAM_LIST(CustomizableClassIds, m_CustomizableClassIds, NaturalBuffer, "ClassId", kMwParamRO, kMwParamNoEdit)
  MW_PARAM_LIST(CustomizableMipMaps, m_CustomizableMipMaps, BoolBuffer, "NeedMipMap", kMwParamRO, kMwParamNoEdit)
MW_PARAMS_END(CGameSkin)

MW_CHUNKS_BEGIN(CGameSkin)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveLegacyImages),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveLegacySounds),
  MW_CHUNK(0x002, kMwChunkReadOnly, ArchiveLegacyDirName),
  MW_CHUNK(0x003, kMwChunkSaved, ArchivePainter),
  MW_CHUNK(0x004, kMwChunkSaved, ArchiveBodyRecord),
MW_CHUNKS_END;

namespace {
// Class ids the oldest skin files imply for their entries: images, then sounds.
constexpr u32 kFileSndClassId = 0x09030000u;
}  // namespace

CSystemFids* GetGameDataFolder() {
  CSystemEngine* engine = CSystemEngine::Get();
  CSystemFids* drive = engine ? engine->GetDrive(ESystemDrive_Data) : nullptr;
  return drive ? FindFids(drive, u"GameData\\", true, false) : nullptr;
}

bool CGameSkin::AddCustomizable(SStringParamInt path, SStringParam name, u32 classId, bool mipMap) {
  // The cap keeps the count within the record's single byte. The fid is looked up before any list
  // grows, so a missing file leaves all four lists unchanged.
  if (GetCustomizableCount() >= kMaxCustomizables) return false;
  CSystemFids* data = GetGameDataFolder();
  CSystemFid* fid = data ? FindFid(data, path, true) : nullptr;
  if (!fid) return false;
  // The new slot starts null, so MwSetSlot only takes a reference on fid and has nothing to
  // release.
  m_CustomizableFids.Add(nullptr);
  MwSetSlot(m_CustomizableFids[m_CustomizableFids.GetCount() - 1], fid);
  m_CustomizableNames.Add(CFastString(name));
  m_CustomizableClassIds.Add(classId);
  m_CustomizableMipMaps.Add(mipMap);
  return true;
}

CGameSkin::~CGameSkin() { MwClearSlots(m_CustomizableFids); }

u32 CGameSkin::AddParam(CMwStack& path, const void* value) {
  // Member 4 of the parameter table is CustomizableFids; other members go to the base. The results
  // are 1 for no value or a deeper path, 3 for a refused fid and 0 when the entry is appended.
  if (MwCurrentMember(path, kClassId) != 4) return CMwNod::AddParam(path, value);
  path.Advance();
  if (!value || !path.AtEnd()) return 1;
  CMwNod* nod = *static_cast<CMwNod* const*>(value);
  if (!nod || !nod->IsKindOf(CSystemFidFile::kClassId)) return 3;
  const CSystemFidFile& given = static_cast<const CSystemFidFile&>(*nod);
  // A fid of the tree is taken as it is; a new one (from XML) by its name below the game data
  // folder, where its file must exist. The four lists grow together: the entry's name is the
  // file's up to its first dot, its class that of its extension, with mip-maps.
  CFastStringInt path8;
  // A fid that has a parent already sits in the tree and is turned into its name relative to the
  // data folder. A parentless one, as XML builds it, uses its file name as the path.
  if (given.m_pParent) {
    CSystemFids* data = GetGameDataFolder();
    if (!data || !GetRelativeName(given, data, path8)) return 3;
  } else {
    path8 = given.GetFileName();
  }
  if (path8.IsEmpty()) return 3;
  // The entry name is the last path element cut at its first dot: Skins\Sail.main.dds gives Sail.
  // With no backslash, FindLastChar gives -1 and the whole name is kept.
  CFastStringInt last(given.GetFileName());
  last.Right(last.GetLength() - u32(last.FindLastChar(u'\\') + 1));
  if (const s32 dot = last.FindChar(u'.'); dot >= 0) last.Left(u32(dot));
  CFastString name;
  ToUtf8(name, last, false);
  const u32 classId = GetClassIdByExtension(given.GetFileName());
  return AddCustomizable(path8, name, classId, true) ? 0 : 3;
}

// References past count are released before the fid list shrinks. Slots past the old length are
// nulled, so later MwSetSlot calls find no stale pointer.
void CGameSkin::ResizeLists(u32 count) {
  const u32 held = m_CustomizableFids.GetCount();
  for (u32 i = count; i < held; ++i) MwClearSlot(m_CustomizableFids[i]);
  m_CustomizableFids.SetCount(count);
  for (u32 i = held; i < count; ++i) m_CustomizableFids[i] = nullptr;
  m_CustomizableNames.SetCount(count);
  m_CustomizableClassIds.SetCount(count);
  m_CustomizableMipMaps.SetCount(count);
}

void CGameSkin::ArchiveRecord(CClassicArchive& archive, bool headerForm) {
  // On save this is kRecordVersion, so every field is written; on load the file's byte decides.
  // Version 0 has no painter fields, versions before 2 have no mip-map flags (read as false), and
  // only version 4 and later carry DirNameAlt.
  u8 version = kRecordVersion;
  archive.ReadWriteNat8(version);
  archive.ReadWriteString(m_DirName);
  if (version != 0) {
    archive.ReadWriteString(m_PainterTextureName);
    archive.ReadWriteString(m_PainterSceneId);
  }
  // This clamps the count on save; on load the file's byte replaces it.
  u8 count = u8(GetCustomizableCount() < kMaxCustomizables ? GetCustomizableCount() : kMaxCustomizables);
  archive.ReadWriteNat8(count);
  if (!archive.IsSaving()) ResizeLists(count);
  // Only the header form resolves paths against the data folder. In body form, data stays null, so
  // a path read there leaves its slot null.
  CSystemFids* data = headerForm ? GetGameDataFolder() : nullptr;
  for (u32 i = 0; i < count; ++i) {
    archive.ReadWriteNat32Hex(&m_CustomizableClassIds[i]);
    archive.ReadWriteString(m_CustomizableNames[i]);
    CSystemFid*& fid = m_CustomizableFids[i];
    // The flag selects what follows: a reference for a file on disk, otherwise the fid's path.
    if (!headerForm && version >= 3) {
      bool isDiskFile = fid && fid->IsKindOf(CSystemFidFile::kClassId);
      archive.ReadWriteBool(isDiskFile);
      CSystemFid* read = fid;
      if (isDiskFile)
        archive.ReadWriteFidRef(read);
      else
        archive.ReadWriteFidPath(read, false);
      if (!archive.IsSaving()) MwSetSlot(fid, read);
    } else {
      CFastStringInt path;
      if (archive.IsSaving()) {
        // A file outside the data folder is written as an empty path, which loads back as no file.
        if (fid && data && !GetRelativeName(*fid, data, path)) path.Clear();
        archive.ReadWriteStringInt(path);
      } else {
        archive.ReadWriteStringInt(path);
        // Paths from a file stay below the data folder: no drive, no absolute path, no climbing.
        const bool absolute = path.FindChar(u':') >= 0 || (path.GetLength() && (path[0] == u'\\' || path[0] == u'/'));
        MwSetSlot(fid, path.IsEmpty() || absolute || !data ? nullptr : FindOrAddFid(data, path));
      }
    }
    bool mipMap = m_CustomizableMipMaps[i];
    if (version >= 2)
      archive.ReadWriteBool(mipMap);
    else
      mipMap = false;
    m_CustomizableMipMaps[i] = mipMap;
  }
  if (version >= 4) archive.ReadWriteString(m_DirNameAlt);
}

// The fid and name counts must match. Each entry then holds a fid reference, a name and, when
// withClassIds is set, its own class id; otherwise it gets classId. With append, entries go after
// the current ones, and the total may not pass kMaxCustomizables. Legacy entries never use
// mip-maps.
void CGameSkin::ArchiveLegacyFiles(CClassicArchive& archive, u32 classId, bool append, bool withClassIds) {
  u32 fidCount = 0, nameCount = 0;
  archive.ReadWriteNat32(fidCount);
  archive.ReadWriteNat32(nameCount);
  if (fidCount != nameCount) throw CClassicArchiveDamaged("skin lists of different lengths");
  archive.CheckCount(fidCount, 8);
  const u32 first = append ? GetCustomizableCount() : 0;
  if (first + fidCount > kMaxCustomizables) throw CClassicArchiveDamaged("more than 255 skin files");
  ResizeLists(first + fidCount);
  for (u32 i = 0; i < fidCount; ++i) {
    CSystemFid* fid = nullptr;
    archive.ReadWriteFidRef(fid);
    MwSetSlot(m_CustomizableFids[first + i], fid);
    archive.ReadWriteString(m_CustomizableNames[first + i]);
    u32 id = classId;
    if (withClassIds) archive.ReadWriteNat32Hex(&id);
    m_CustomizableClassIds[first + i] = id;
    m_CustomizableMipMaps[first + i] = false;
  }
}

// Images replace the lists; the sounds chunk then appends after them, using the sound class id.
void CGameSkin::ArchiveLegacyImages(CClassicArchive& archive) {
  ArchiveLegacyFiles(archive, CPlugFileImg::kClassId, false, false);
}
void CGameSkin::ArchiveLegacySounds(CClassicArchive& archive) { ArchiveLegacyFiles(archive, kFileSndClassId, true, false); }
// This chunk replaces the lists and stores a class id per entry.
void CGameSkin::ArchiveLegacyDirName(CClassicArchive& archive) {
  archive.ReadWriteString(m_DirName);
  ArchiveLegacyFiles(archive, 0, false, true);
}
void CGameSkin::ArchivePainter(CClassicArchive& archive) {
  archive.ReadWriteString(m_PainterTextureName);
  archive.ReadWriteString(m_PainterSceneId);
}
void CGameSkin::ArchiveBodyRecord(CClassicArchive& archive) { ArchiveRecord(archive, false); }
