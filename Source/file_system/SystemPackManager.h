#pragma once
// Pack descriptors and the pack manager that holds them. A descriptor names a pack by its path
// below the home folder (as pack references in object files do) and remembers where it came
// from; the manager keeps every descriptor and the packs loaded from them. The manager knows
// the loaded packs only as nodes: the pack class lives with the resources.
#include <vector>

#include "file_system/SystemFid.h"
#include "object_model/MwNodRef.h"

class CSystemPackDesc : public CMwNod {
  MW_DECLARE_CLASS(CSystemPackDesc, 0x0B015000u)
 public:
  // Normalised as a relative tree path: separators unified, "." and ".." resolved, never
  // climbing out of the home folder.
  void SetName(SStringParamInt name);
  const CFastStringInt& GetName() const { return m_Name; }

  CFastString m_Url;
  u32 m_Size = 0;
  u8 m_Checksum[16] = {};
  s64 m_LastWriteTime = 0;  // of the pack file, seconds since 1970; 0 when unknown
  CMwNodRef<CSystemFid> m_FileName;
  CMwNodRef<CSystemFid> m_LocatorFileName;
  bool m_AutoUpdate = false;

 private:
  CFastStringInt m_Name;
};

class CSystemPackManager : public CMwNod {
  MW_DECLARE_CLASS(CSystemPackManager, 0x0B014000u)
 public:
  // The system engine's manager, or null without a started engine.
  static CSystemPackManager* Get();

  // By name (case-insensitive, normalised as descriptors store it) and, when url is not empty,
  // by address too. Null when none matches.
  CSystemPackDesc* FindPackDesc(SStringParamInt name, SStringParam url = SStringParam()) const;
  // As FindPackDesc, creating the descriptor (with that name and address) when none matches.
  // Null only for a name that normalises to nothing.
  CSystemPackDesc* FindOrCreatePackDesc(SStringParamInt name, SStringParam url = SStringParam());
  // The descriptor of a pack file (".pak": its FileName, size and write time) or of a locator
  // file (".loc": its LocatorFileName), found or created. Null for any other file.
  CSystemPackDesc* FindOrCreatePackDescOfFid(CSystemFid& fid);

  u32 GetPackDescCount() const { return u32(m_PackDescs.size()); }
  CSystemPackDesc* GetPackDesc(u32 index) const { return index < m_PackDescs.size() ? m_PackDescs[index].Get() : nullptr; }

  // The packs loaded through descriptors; the manager holds one reference on each.
  void AddLoadedPack(CMwNod* pack);
  void RemoveLoadedPack(CMwNod* pack);
  bool IsPackLoaded(const CMwNod* pack) const;
  u32 GetLoadedPackCount() const { return u32(m_LoadedPacks.size()); }

 private:
  std::vector<CMwNodRef<CSystemPackDesc>> m_PackDescs;
  std::vector<CMwNodRef<CMwNod>> m_LoadedPacks;
};

// The name a descriptor gets for fid: its path below the home folder, else below its drive.
CFastStringInt PackNameOfFid(const CSystemFid& fid);
