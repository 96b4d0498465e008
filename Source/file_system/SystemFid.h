#pragma once
// The virtual file tree: folders (CSystemFids) and file identifiers (CSystemFid) mirroring a few
// disk directories, the loaders that open a fid's bytes, and the lookups every load and save
// goes through. The tree owns its entries: a folder holds one reference on each of its leaves and
// sub-folders; the pointers the lookups return are borrowed from the tree.
#include <memory>
#include <string>
#include <unordered_map>

#include "file_system/SystemPath.h"
#include "object_model/MwNod.h"

class CClassicBuffer;
class CSystemFid;
class CSystemFids;
class CSystemFidsDrive;

// How a fid's bytes are opened; fids without a loader of their own are on disk (CLoaderFile).
class CLoader {
 public:
  virtual ~CLoader() = default;
  // mode 1 reads, 2 writes; null when the content cannot be opened.
  virtual CClassicBuffer* OpenBuffer(CSystemFid& fid, u32 mode, bool safeSave) = 0;
  // Closes and destroys a stream this loader opened; false when closing failed.
  virtual bool CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) = 0;
  virtual void OnReplaced(CSystemFid& /*fid*/) {}
  virtual void Refresh(CSystemFid& /*fid*/) {}
  // The folder a container (zip, pack) installed the fids it serves in; null for other loaders.
  virtual CSystemFids* GetContainerLocation() const { return nullptr; }
};

// Forwards every operation to the base fid's loader.
class CLoaderParametrized : public CLoader {
 public:
  static CLoaderParametrized& Get();
  CClassicBuffer* OpenBuffer(CSystemFid& fid, u32 mode, bool safeSave) override;
  bool CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) override;
  void Refresh(CSystemFid& fid) override;
};

// Loading parameters of a fid; a fid's node serves a request only when they match.
class CSystemFidParameters {
 public:
  u32 m_Flags = 0;
  CFastStringInt m_Text;
  bool Equals(const CSystemFidParameters& other) const {
    return m_Flags == other.m_Flags && m_Text.Equals(other.m_Text);
  }
};

// The header chunks of an object file as its header lists them: light chunks' bytes in memory,
// heavy ones by their place in the file.
struct SHeaderChunkTable {
  struct SEntry {
    u32 m_Id = 0;
    u32 m_Size = 0;    // as in the file: bit 31 marks a heavy chunk
    u32 m_Offset = 0;  // light: into m_Data; heavy: in the file
  };
  static constexpr u32 kHeavy = 0x80000000u;
  CFastBuffer<SEntry> m_Entries;
  CFastBuffer<u8> m_Data;
};

class CSystemFid : public CMwNod {
  MW_DECLARE_CLASS(CSystemFid, 0x0B008000u)
 public:
  enum EKind : u32 { EKind_File = 0x1, EKind_Builtin = 0x4, EKind_Memory = 0x8 };
  enum EFlags : u32 {
    EFlags_RefreshSize = 0x1,
    EFlags_RefreshReadOnly = 0x2,
    EFlags_Text = 0x200,
    EFlags_Compressed = 0x400,
    EFlags_IsReadOnly = 0x800,
  };
  static constexpr u32 kRefreshBits = EFlags_RefreshSize | EFlags_RefreshReadOnly;

  CSystemFid();
  ~CSystemFid() override;
  void OnDependencyDestroyed(CMwNod* nod) override;
  void OnDependencyReleased(CMwNod* nod) override;
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;

  // Full name: disk form, or with the drive's virtual prefix. "<virtual>" in front when the
  // content does not come from disk.
  virtual void GetFullName(CFastStringInt& out, bool virtualName) const;
  // The name inside the folder (empty for fids without one).
  virtual SStringParamInt GetFileName() const { return SStringParamInt(); }

  // The base fid answers for a parametrized fid.
  const CSystemFid& GetRoot() const { return m_pBaseFid ? *m_pBaseFid : *this; }
  CLoader* GetLoader() const;
  // Changing the loader tells the previous one and recomputes the folder flags up the chain.
  void SetLoader(CLoader* loader, u32 value = 0);
  bool IsOnDisk() const;
  u32 GetContentClassId() const { return GetRoot().m_ClassId; }
  bool IsReadOnly() const { return (m_Flags & EFlags_IsReadOnly) != 0; }
  void SetReadOnly(bool on) { m_Flags = on ? (m_Flags | EFlags_IsReadOnly) : (m_Flags & ~u32(EFlags_IsReadOnly)); }

  // Header chunks of the file, kept once read or written: not read yet, read and empty, or a
  // table owned by the fid.
  enum class EHeaderChunks { NotRead, Empty, Table };
  EHeaderChunks GetHeaderChunkState() const { return m_HeaderChunkState; }
  const SHeaderChunkTable* GetHeaderChunks() const { return m_pHeaderChunks.get(); }
  // An empty pointer records "read and empty".
  void SetHeaderChunks(std::unique_ptr<SHeaderChunkTable> table);
  void DropHeaderChunks();

  // After the file was written: refresh from disk next time, forget cached header facts.
  void MarkSaved();

  CSystemFids* m_pParent = nullptr;
  u32 m_Kind = 0;
  u32 m_Flags = EFlags_Compressed;
  CMwNod* m_pNod = nullptr;  // no reference held; the fid is one of the node's dependants
  CFastBuffer<CSystemFid*> m_DerivedFids;
  CSystemFid* m_pBaseFid = nullptr;
  CSystemFidParameters m_Parameters;
  u32 m_ClassId = kMwNoClass;
  u32 m_LoaderValue = 0;

 private:
  CLoader* m_pLoader = nullptr;  // null: the disk loader
  EHeaderChunks m_HeaderChunkState = EHeaderChunks::NotRead;
  std::unique_ptr<SHeaderChunkTable> m_pHeaderChunks;
};

class CSystemFidFile : public CSystemFid {
  MW_DECLARE_CLASS(CSystemFidFile, 0x0B00A000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
  SStringParamInt GetFileName() const override;
  // The node's description followed by " FullName=" and the quoted full disk name.
  bool GetDescription(CFastString& out) const override;
  // Normalised with kNormalizeDiskPath.
  void SetFileName(SStringParamInt name);
  // Up to the first dot.
  SStringParamInt GetShortFileName() const;

  CFastStringInt m_FileName;
  u32 m_BuiltinIndex = 0;
  u64 m_FileSize = 0;
};

class CSystemFidMemory : public CSystemFid {
  MW_DECLARE_CLASS(CSystemFidMemory, 0x0B00E000u)
 public:
  ~CSystemFidMemory() override;
  // release is called on the stream when the fid goes; null when the fid does not own it.
  void SetStream(CClassicBuffer* stream, void (*release)(CClassicBuffer*));
  CClassicBuffer* GetStream() const { return m_pStream; }
  bool SameAs(const CSystemFidMemory& other) const {
    return m_pStream == other.m_pStream && m_pParent == other.m_pParent;
  }

 private:
  CClassicBuffer* m_pStream = nullptr;
  void (*m_pRelease)(CClassicBuffer*) = nullptr;
};

class CSystemFids : public CMwNod {
  MW_DECLARE_CLASS(CSystemFids, 0x0B009000u)
 public:
  enum EFlags : u32 { EFlags_HoldsContainerFids = 0x1 };
  ~CSystemFids() override;

  // Disk form: the parent's name, DirName and a backslash; a drive gives its directory or,
  // with virtualName, its prefix. ":null:\\" stands for a missing drive.
  virtual void GetFullName(CFastStringInt& out, bool virtualName) const;
  virtual SStringParamInt GetDirName() const { return SStringParamInt(); }
  bool IsOnTemporaryDrive() const;

  // Adds a leaf (the folder takes a reference) and calls the fid-added hooks.
  void AddLeaf(CSystemFid* fid);
  // The same without the hooks.
  void InsertLeaf(CSystemFid* fid);
  void AddTree(CSystemFids* folder);
  // Takes the fid out of Leaves and drops the folder's reference.
  void RemoveLeaf(CSystemFid* fid);
  // Takes sub-folder i out of Trees; the caller takes over the folder's reference.
  CSystemFids* TakeTreeAt(u32 i);
  CSystemFid* FindLeaf(SStringParamInt fileName) const;
  CSystemFids* FindTree(SStringParamInt dirName) const;
  // Called around a change of the name of a leaf or a sub-folder of this folder.
  void UnindexLeaf(CSystemFid* fid);
  void IndexLeaf(CSystemFid* fid);
  void UnindexTree(CSystemFids* folder);
  void IndexTree(CSystemFids* folder);
  // Destroys every leaf and sub-folder, depth first.
  void ReleaseContents();
  // Destroys the parametrized fids of this folder and below.
  void ReleaseDerivedFids();
  // Recomputes EFlags_HoldsContainerFids here and up the parent chain.
  void UpdateFlags();

  // Every file fid below whose content class is classId or derives from it.
  void GetAllChildFidByClassId(u32 classId, CFastBuffer<CSystemFid*>& out);

  CSystemFids* m_pParent = nullptr;
  CSystemFidsDrive* m_pDrive = nullptr;
  CFastBuffer<CSystemFid*> m_Leaves;
  CFastBuffer<CSystemFids*> m_Trees;
  u32 m_Flags = 0;

 private:
  // The file leaves (no parametrized fid) and the sub-folders by their case-folded names, once a
  // list is long enough for a search name by name to cost more than the index. Two entries of
  // one name would make "the first of the list" depend on the list's order: such a list is
  // searched in order.
  template <typename T>
  struct SNameIndex {
    std::unordered_map<std::u16string, T*> m_Entries;
    bool m_NamesRepeat = false;
  };
  std::unique_ptr<SNameIndex<CSystemFid>> m_pLeafIndex;
  std::unique_ptr<SNameIndex<CSystemFids>> m_pTreeIndex;
};

class CSystemFidsFolder : public CSystemFids {
  MW_DECLARE_CLASS(CSystemFidsFolder, 0x0B00B000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
  SStringParamInt GetDirName() const override { return m_DirName; }
  // Trailing separators are stripped.
  void SetDirName(SStringParamInt name);
  void GetFullName(CFastStringInt& out, bool virtualName) const override;

  CFastStringInt m_DirName;
  u64 m_TotalSize = 0;
};

class CSystemFidsDrive : public CSystemFidsFolder {
  MW_DECLARE_CLASS(CSystemFidsDrive, 0x0B00C000u)
 public:
  CSystemFidsDrive();
  void GetFullName(CFastStringInt& out, bool virtualName) const override;
  s32 m_DriveIndex = -1;  // 0 to 4 for the engine's drives
};

// Sizes shown "Ed" are divided by the display unit: index 0 bytes, 1 KiB (the default), 2 MiB.
void SetSystemDisplayUnit(u32 index);
u64 GetSystemDisplayUnit();

// Factory of every tree entry.
class CSystemManagerFile {
 public:
  CSystemManagerFile();
  ~CSystemManagerFile();
  static CSystemFidsFolder* CreateFolder(SStringParamInt dirName);
  static CSystemFidFile* CreateFileFid(SStringParamInt fileName);
  static CSystemFidFile* CreateBuiltinFid(SStringParamInt fileName, u32 slot);
  static CSystemFidMemory* CreateMemoryFid();
};

// ---- Lookups (null on failure; results are borrowed from the tree) ----

// Walks path (normalised as a tree folder path) from folder. With confirmOnDisk a missing
// folder that exists on disk joins the tree; "..\\" climbs only when climb is set.
CSystemFids* FindFids(CSystemFids* folder, SStringParamInt path, bool confirmOnDisk, bool climb);
// Creates every missing folder without looking at the disk; ".." fails.
CSystemFids* FindOrAddFids(CSystemFids* folder, SStringParamInt path);
// A file of the tree; with confirmOnDisk a file that exists on disk (or that a container
// claims) joins the tree. folder null: path is absolute (drive prefix or disk directory).
CSystemFid* FindFid(CSystemFids* folder, SStringParamInt path, bool confirmOnDisk);
// The existing leaf or a new one, without disk check; counter counts creations.
CSystemFid* FindOrAddFid(CSystemFids* folder, SStringParamInt path, u32* counter = nullptr);
// Among leaves whose name begins with name: the first (classId 0xFFFFFFFF) or the first whose
// base name is name and whose content is of that class.
CSystemFid* FindFidByClassId(CSystemFids* folder, SStringParamInt name, u32 classId);
// Relative name of fid below ancestor ("Sub\\File.ext"); false when ancestor is not one.
bool GetRelativeName(const CSystemFid& fid, const CSystemFids* ancestor, CFastStringInt& out);

// Takes fid out of the tree: its derived fids first, then its loader, node link and folder entry.
// The fid itself goes with its last reference.
void DestroyFid(CSystemFid* fid);

// Rescans folder from its disk directory.
void UpdateTree(CSystemFids* folder, bool recursive);
// Re-reads size and read-only state when a refresh bit is set.
void RefreshFid(CSystemFid& fid);
// Before overwriting: clears a read-only attribute on the user and shared drives only.
bool MakeFidWritable(CSystemFid& fid);

void AttachNod(CSystemFid* fid, CMwNod* nod);
void DetachNod(CMwNod* nod);

// Reads the content class id from a file through its format; installed when the program registers
// its file formats at start-up (the file tree knows no format itself).
using FidClassIdReader = u32 (*)(CSystemFid& fid);
void SetFidClassIdReader(FidClassIdReader reader);
// The cached class id, read from the header when not known yet.
u32 GetFidClassId(CSystemFid& fid);

// ---- Loading stack and the crash-time corrupted-file marking ----
void PushLoadingFid(CSystemFid* fid);
void PopLoadingFid();
const CFastBuffer<CSystemFid*>& GetLoadingStack();
// Called by the crash report: logs the innermost loading file and, when it lies on the user or
// shared drive, names it in that drive's "CorruptedFiles.txt".
void WriteLoadingCrashReport();
// The corrupted-file marking of one file: the log line why + " \"" + its full name + "\"", then,
// on the user or shared drive, its name in that drive's "CorruptedFiles.txt".
void MarkCorruptedFile(const CSystemFid& fid, const char* why);
// The file of the video that plays, for the crash report; a player sets it while it plays and
// clears it (null) before the fid can go.
void SetPlayingVideoFid(CSystemFid* fid);
CSystemFid* GetPlayingVideoFid();
