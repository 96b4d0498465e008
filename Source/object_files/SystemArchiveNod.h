#pragma once
// The object-file archive: writes a node with the nodes it owns (inline) and references to
// nodes of other files into a ".Ksx" file, and reads such files back through the file tree.
#include <memory>
#include <unordered_map>

#include "file_system/SystemFid.h"
#include "object_files/ClassicArchive.h"
#include "object_files/FileFormat.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

// Limits of the object-file reader besides the node nesting of CClassicArchive::kMaxNodeDepth: a
// file beyond one is logged as damaged, with its name and the limit.
// Folders of the reference table nested under one another; tree paths are far shorter.
constexpr u32 kObjectFileMaxFolderDepth = 128;

class CClassicBufferMemory;


// What a read found in a file's header and reference table; filled for viewers on request.
struct SObjectFileInfo {
  struct SHeaderChunk {
    u32 m_Id = 0;
    u32 m_Size = 0;  // byte count, without the heavy bit
    bool m_Heavy = false;
  };
  struct SFolder {
    CFastStringInt m_Name;
    u32 m_Number = 0;  // pre-order from 1; 0 is the reference root
    u32 m_Depth = 0;   // 0 directly under the reference root
  };
  struct SReference {
    u32 m_Kind = 0;
    u32 m_BuiltinIndex = 0;
    CFastStringInt m_Name;
    u32 m_NodeIndex = 0;
    u32 m_UseFile = 0;
    u32 m_FolderIndex = 0;
    bool m_Resolved = false;
  };
  char m_Magic[4] = {};
  u16 m_Version = 0;
  char m_Letters[5] = {};
  u32 m_ClassId = kMwNoClass;
  u32 m_HeaderBlockSize = 0;
  CFastBuffer<SHeaderChunk> m_HeaderChunks;
  u32 m_NodeCount = 0;
  u32 m_AncestorLevel = 0;
  CFastBuffer<SFolder> m_Folders;
  CFastBuffer<SReference> m_References;
  u32 m_BodyOffset = 0;          // where the body starts in the file
  u32 m_UncompressedSize = 0;    // compressed bodies
  u32 m_CompressedSize = 0;
};

class CSystemArchiveNod : public CClassicArchive {
 public:
  static constexpr u32 kNullSlot = 0xFFFFFFFFu;

  CSystemArchiveNod();
  ~CSystemArchiveNod() override;

  using CClassicArchive::ReadWriteNodRef;
  void ReadWriteNodRef(CMwNod*& nod) override;
  void ReadWriteFidRef(CSystemFid*& fid) override;
  void ReadWriteFidPath(CSystemFid*& fid, bool addToDependencies, CSystemFids* root = nullptr) override;
  bool GetFileName(CFastStringInt& out) override;

  // ---- The object-file codec (loads and saves go through LoadNod and SaveNod, FileFormat.h) ----
  // Reads an object file with a trace of every value and, when info is given, its header facts.
  static CMwNodRef<CMwNod> LoadNodTraced(CSystemFid* fid, u32 loadMode, IClassicArchiveTrace* trace,
                                         SObjectFileInfo* info, SMwFailure* failure = nullptr);
  // An archive positioned on the header chunk, valid until the next call; null when absent.
  static CClassicArchive* GetHeaderChunk(CSystemFid* fid, u32 chunkId);
  static bool SameSerialisation(CMwNod* a, CMwNod* b, bool& equal);

  static bool IsObjectFileName(SStringParamInt name);
  // Registers object files (".Ksx", and every memory fid) with the file formats, and lets the
  // file tree read class ids through the registry (InstallObjectFiles).
  static void RegisterObjectFileFormat();
  // The object-file format's record.
  static bool IsObjectFileFormat(const SFileFormat* format);

  const CFastBuffer<CSystemFid*>& GetMissingReferences() const { return m_MissingReferences; }

 private:
  struct SSlot {
    CMwNod* m_pNod = nullptr;
    bool m_External = false;
    bool m_InProgress = false;  // its chunk stream is being read
    // A reference held while loading so that nothing read can be lost or leak on failure.
    CMwNodRef<CMwNod> m_Held;
  };
  struct SExternal {
    CSystemFid* m_pFid = nullptr;
    CMwNod* m_pNod = nullptr;
    u32 m_NodeIndex = 0;
    u32 m_FolderIndex = 0;
    u32 m_UseFile = 0;
  };

  // Saving
  void ApplySaveFlags(u32 saveFlags, const CSystemFid* target);
  // why, when given, receives what made the node unwritable.
  bool WriteImage(CMwNod& nod, CSystemFid* savedFid, CSystemFids* savedFolder, u32 loadMode,
                  CClassicBufferMemory& out, CFastString* why = nullptr);
  void BuildHeaderChunks(CMwNod& nod, CClassicBufferMemory& block, SHeaderChunkTable*& table);
  bool WriteReferenceTable(CSystemFids* savedFolder);
  u32 AddSlot(CMwNod* nod);
  static bool SaveImageTo(CSystemFid& fid, CClassicBufferMemory& image, bool safe);
  static bool SaveObjectFile(CMwNod& nod, CSystemFid& fid, const SFileSave& how, SMwFailure* failure);
  static CMwNodRef<CMwNod> LoadObjectFile(CSystemFid& fid, u32 loadMode, SMwFailure* failure);
  static u32 ReadObjectFileClassId(CSystemFid& fid, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies);
  static bool ReadObjectFileHeader(CSystemFid& fid, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies);

  // Reading
  CMwNodRef<CMwNod> ReadFile(u32 loadMode);
  bool ReadHeader();
  void ReadHeaderChunks();
  bool ReadReferenceTable(bool loadObjects);
  void HoldIfOwned(SSlot& slot, CMwNod* nod);
  static bool IsRootBeingLoaded(const CMwNod* nod);
  bool ResolveReference(SExternal& ref, bool loadObjects);
  bool ReadBody(u32 loadMode);
  SSlot& SlotAt(u32 index);
  SSlot* FindSlot(u32 index);

  // Common
  u16 m_Version = 6;
  CSystemFid* m_pFile = nullptr;
  u32 m_ClassId = kMwNoClass;
  u32 m_LoadMode = kLoadAll;
  bool m_EmbedForeign = false;
  bool m_RawMode = false;
  bool m_BodyCompressed = false;
  u32 m_NodeCount = 0;
  u32 m_BodySize = 0;
  std::unique_ptr<CClassicBufferMemory> m_pBodyBuffer;
  CFastBuffer<SExternal> m_Externals;
  CFastBuffer<CSystemFid*> m_Dependencies;
  CFastBuffer<CSystemFid*> m_MissingReferences;

  // Writing: slots in order and where each node sits; reading: slots by number, filled lazily
  // because the count comes from the file.
  CFastBuffer<SSlot> m_WriteSlots;
  std::unordered_map<const CMwNod*, u32> m_SlotOf;
  std::unordered_map<u32, SSlot> m_ReadSlots;

  std::unique_ptr<SHeaderChunkTable> m_pHeaderTable;  // writing: the block kept with the entry
  SObjectFileInfo* m_pInfo = nullptr;
  CFastBuffer<CSystemFids*> m_ReadFolders;  // reading: folder number -> tree folder
};
