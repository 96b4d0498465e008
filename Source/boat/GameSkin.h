#pragma once
// The skin of a vehicle: the textures a player may repaint, each with a name, a class and a
// mip-map switch. Its record travels in the body of its own object file and in the header of
// the catalogue entry that carries it.
#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwNod.h"

class CClassicArchive;
class CSystemFid;
class CSystemFids;

class CGameSkin : public CMwNod {
  MW_DECLARE_CLASS(CGameSkin, 0x03031000u)
 public:
  // The record stores the count in one byte.
  static constexpr u32 kMaxCustomizables = 255;
  static constexpr u8 kRecordVersion = 4;

  ~CGameSkin() override;
  // Appends the file at path below the game data folder when it exists on disk; false (and
  // nothing added) when it does not or the skin is full.
  bool AddCustomizable(SStringParamInt path, SStringParam name, u32 classId, bool mipMap);
  // CustomizableFids: appends a file entry (AddCustomizable), refusing one whose file is not
  // below the game data folder.
  u32 AddParam(CMwStack& path, const void* value) override;
  // The record in header form (paths below the game data folder) or body form (file references).
  void ArchiveRecord(CClassicArchive& archive, bool headerForm);

  u32 GetCustomizableCount() const { return m_CustomizableFids.GetCount(); }

  CFastString m_DirName;
  CFastString m_DirNameAlt;
  CFastString m_PainterTextureName;
  CFastString m_PainterSceneId;
  // Four lists of one length; the skin holds one reference to each fid.
  CFastBuffer<CSystemFid*> m_CustomizableFids;
  CFastBuffer<CFastString> m_CustomizableNames;
  CFastBuffer<u32> m_CustomizableClassIds;
  CFastBuffer<bool> m_CustomizableMipMaps;

 private:
  void ResizeLists(u32 count);
  void ArchiveLegacyFiles(CClassicArchive& archive, u32 classId, bool append, bool withClassIds);
  void ArchiveLegacyImages(CClassicArchive& archive);
  void ArchiveLegacySounds(CClassicArchive& archive);
  void ArchiveLegacyDirName(CClassicArchive& archive);
  void ArchivePainter(CClassicArchive& archive);
  void ArchiveBodyRecord(CClassicArchive& archive);
};

// "GameData\\" of the data drive, confirmed on disk; null when there is none.
CSystemFids* GetGameDataFolder();
