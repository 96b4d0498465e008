#pragma once
// Files whose entries become fids of the tree (zip archives and packs): the folder and file
// descriptors, installing them into a folder, taking them out again, finding the entry a fid
// stands for, and the loader that serves those fids.
#include <memory>
#include <vector>

#include "file_system/SystemFid.h"
#include "resources/PlugFile.h"

class CPlugFileFidContainer;

struct SFolderDesc {
  s32 m_ParentIndex = -1;  // -1: the container's Location
  CFastStringInt m_Name;
  CSystemFids* m_pFolder = nullptr;  // borrowed from the tree; the container is its dependant
};

struct SFileDesc {
  enum EFlags : u32 {
    EFlags_HashedName = 0x1,
    EFlags_InstallAtOnce = 0x2,
    EFlags_CompressionMask = 0x7C,
  };
  // The five values: [1] uncompressed size; for packs [0] free, [1] stored size, [2] start value
  // of the deciphering, [3] data offset, [4] class id of the content or 0xFFFFFFFF.
  enum EValue : u32 { EValue_First, EValue_Size, EValue_Third, EValue_Offset, EValue_ClassId };

  // Back to the initial values; the top 6 bits of m_Extra and the flags above bit 6 survive.
  void Reset();

  s32 m_FolderIndex = -1;
  CFastStringInt m_Name;
  u32 m_Values[5] = {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  u32 m_Flags = EFlags_InstallAtOnce;
  u32 m_Extra = 0;
  CSystemFid* m_pFid = nullptr;  // borrowed; the container is its dependant while it serves it
};

// The name form of a hashed entry: the low byte of the length, then the MD5 digest of the
// lower-cased UTF-8 name, each byte as two upper-case hex digits, low digit first.
CFastStringInt HashEntryName(SStringParamInt name);

// The loader of a container's fids. Subclasses open and close the entries.
class CLoaderFidContainer : public CLoader {
 public:
  explicit CLoaderFidContainer(CPlugFileFidContainer& owner) : m_Owner(owner) {}
  // Ignored while the container changes its own fids' loaders; otherwise the entry lets go.
  void OnReplaced(CSystemFid& fid) override;
  // The entry's size, read-only.
  void Refresh(CSystemFid& fid) override;
  CSystemFids* GetContainerLocation() const override;

  CPlugFileFidContainer& m_Owner;
  bool m_Installing = false;
};

class CPlugFileFidContainer : public CPlugFile {
  MW_DECLARE_CLASS(CPlugFileFidContainer, 0x09035000u)
 public:
  ~CPlugFileFidContainer() override;
  void OnDependencyDestroyed(CMwNod* nod) override;
  void OnDependencyReleased(CMwNod* nod) override;
  u32 GetParam(CMwStack& path, void* out) override;

  // Installs every entry below folder (null: the home folder); inSubFolder puts them in a
  // folder named after the container file (Foo.zip: "Foo\\").
  virtual void InstallFids(CSystemFids* folder, bool inSubFolder);
  virtual void UninstallFids();
  virtual void GetStatistics(u32& first, u32& second) const { first = second = 0; }
  virtual void InstallEntry(SFileDesc& desc, u32 index, CSystemFid* fid);
  virtual void UninstallEntry(SFileDesc& desc, u32 index, CSystemFid* fid);
  CLoaderFidContainer& GetContainerLoader() const { return *m_pLoader; }

  void UiInstallFids() { InstallFids(nullptr, false); }
  void UiInstallFidsInSubFolder();
  // Quick: by the fid's loader value; slow: by the fid's place and name. -1 when none.
  s32 FindEntry(const CSystemFid& fid, bool quick) const;
  // Writes a report of the descriptors to the log.
  void DumpContents() const;

  CSystemFids* GetLocation() const { return m_pLocation; }
  u32 GetFolderCount() const { return u32(m_Folders.size()); }
  u32 GetFileCount() const { return u32(m_Files.size()); }
  const std::vector<SFolderDesc>& GetFolders() const { return m_Folders; }
  const std::vector<SFileDesc>& GetFiles() const { return m_Files; }

  // An entry name made safe for the tree: a relative path (separators kept) or, for folder
  // names, a single component. Empty when nothing usable is left.
  static CFastStringInt SafeEntryPath(SStringParamInt name);
  static CFastStringInt SafeFolderName(SStringParamInt name);

 protected:
  // Subclasses give the loader their fids get, in their constructor.
  void SetContainerLoader(std::unique_ptr<CLoaderFidContainer> loader) { m_pLoader = std::move(loader); }
  // Uninstalls every served entry and returns their fids (still in the tree).
  std::vector<CMwNodRef<CSystemFid>> UninstallServedEntries();
  // Removes from the tree every fid of the list that no entry serves now.
  void RemoveUnservedFids(std::vector<CMwNodRef<CSystemFid>>& fids);

  std::vector<SFolderDesc> m_Folders;
  std::vector<SFileDesc> m_Files;

 private:
  static bool FidAddedHook(CSystemFid* fid, void* context);
  void Forget(CMwNod* nod);

  std::unique_ptr<CLoaderFidContainer> m_pLoader;
  CSystemFids* m_pLocation = nullptr;  // borrowed; the container is its dependant
  bool m_HookRegistered = false;
};
