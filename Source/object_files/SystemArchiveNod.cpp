/*
 * Reads and writes the object-file format: a magic and version head, the root class id, a block of
 * header chunks, the node count, a table of external references with the folder tree they lie in,
 * then the body of nodes, possibly compressed. Saving archives the body into memory first, then
 * assembles head, chunk block, reference table and body into one image, which SaveObjectFile
 * compares with the file and writes only when it differs. Loading opens the fid's stream, reads
 * the header (keeping light header chunks with the fid's root), resolves each reference by finding
 * or loading the other file, then archives the root, whose nodes are read inline or shared through
 * numbered slots. A static list of roots under way and the loading stack keep nested loads from
 * looping back into an unfinished root. GetHeaderChunk hands out one static archive that each call
 * resets, and registration connects the class-id reader, loader and saver to the file-format
 * table.
 */
#include "object_files/SystemArchiveNod.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "file_system/SystemEngine.h"
#include "streams/ClassicBuffer.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"

// Header chunks kept with a fid: the table and the bytes of the light chunks.
namespace {

// Id of the header chunk holding the dependency paths: BuildHeaderChunks writes it first, as a
// count then one path per dependency relative to the home folder, and ReadObjectFileHeader reads
// it back in that form.
constexpr u32 kDependenciesChunk = 0x01001000u;
// Offset of the header-chunk count in a version 6 file (13 bytes of fields 1 to 7, then S).
constexpr u32 kHeaderChunkTableOffset = 21;

// Null when no engine exists; every caller here checks the result before use.
CSystemEngine* Engine() { return CSystemEngine::Get(); }

// Relative paths written to files and the references of memory fids are resolved against this
// folder; null when there is no engine.
CSystemFids* HomeFolder() {
  CSystemEngine* engine = Engine();
  return engine ? engine->GetHomeFolder() : nullptr;
}

// Formats one line into the shared log line, ends it with CR LF and emits it; the arguments go
// straight to Format, so they must match fmt.
template <typename... Args>
void LogLine(const char* fmt, Args... args) {
  GetLogLine().Format(fmt, args...);
  GetLogLine().Append("\r\n");
  WriteLogLine();
}

// fmt takes the file names as "%s".
void LogFormatted(const char* fmt, SStringParamInt a, SStringParamInt b = SStringParamInt()) {
  CFastString first, second;
  ToUtf8(first, a, false);
  ToUtf8(second, b, false);
  LogLine(fmt, first.c_str(), second.c_str());
}

CFastStringInt FullName(const CSystemFid& fid) {
  CFastStringInt name;
  fid.GetFullName(name, true);
  return name;
}

// Compares the last n characters of name with suffix through NameEquals; a name shorter than the
// suffix returns false before any pointer into it is formed.
bool EndsWithNoCase(SStringParamInt name, const char16_t* suffix) {
  const u32 n = SStringParamInt::Measure(suffix);
  return name.m_Length >= n && NameEquals(SStringParamInt(name.m_pText + name.m_Length - n, n), SStringParamInt(suffix, n));
}

// The entry a reference to fid names: the base of a derived fid, except in raw mode.
CSystemFid* NamedEntry(CSystemFid* fid, bool raw) { return fid && !raw && fid->m_pBaseFid ? fid->m_pBaseFid : fid; }

// A name read from a file must stay one component of its folder.
bool IsPlainComponent(SStringParamInt name) {
  if (name.m_Length == 0) return false;
  // Separators, colons and control characters would let a name reach another folder or drive, and
  // the next line refuses '.' and '..', so "maps" passes while "a/b" and ".." fail.
  for (char16_t c : name)
    if (c == u'\\' || c == u'/' || c == u':' || c < 32) return false;
  return !NameEquals(name, u".") && !NameEquals(name, u"..");
}

// Also true when folder is ancestor itself; walks up one parent at a time and returns false for a
// null folder or once the top is passed.
bool IsInside(const CSystemFids* folder, const CSystemFids* ancestor) {
  for (; folder; folder = folder->m_pParent)
    if (folder == ancestor) return true;
  return false;
}

// -1 stands for no folder or no drive, so two drive-less folders count as the same drive in
// WriteReferenceTable.
s32 DriveIndexOf(const CSystemFids* folder) {
  return folder && folder->m_pDrive ? folder->m_pDrive->m_DriveIndex : -1;
}

// The folder a fid lies in for the reference rules.
CSystemFids* FolderOf(const CSystemFid& fid) { return fid.GetRoot().m_pParent; }

// Opens a fid's content for reading: memory fids through their stream, others through the loader.
class CReadStream {
 public:
  // For a memory fid only a CSystemFidMemory yields a stream, which stays the fid's own and is
  // never closed here because m_pLoader stays null; any other fid gets a fresh read buffer from
  // its loader, which the destructor returns.
  explicit CReadStream(CSystemFid& fid) : m_Fid(fid) {
    if (fid.m_Kind & CSystemFid::EKind_Memory) {
      auto* memory = static_cast<CSystemFidMemory*>(&fid);
      m_pBuffer = fid.IsKindOf(CSystemFidMemory::s_ClassInfo.m_ClassId) ? memory->GetStream() : nullptr;
      // The content is read from its start: a stream past it that cannot go back is unreadable.
      if (m_pBuffer && m_pBuffer->GetPosition() != 0) {
        if (m_pBuffer->IsSeekable())
          m_pBuffer->SetPosition(0);
        else
          m_pBuffer = nullptr;
      }
      return;
    }
    m_pLoader = fid.GetLoader();
    m_pBuffer = m_pLoader ? m_pLoader->OpenBuffer(fid, CClassicBuffer::EMode_Read, false) : nullptr;
  }
  // Closes only what the loader opened; the stream of a memory fid is left as it is.
  ~CReadStream() {
    if (m_pLoader && m_pBuffer) m_pLoader->CloseBuffer(m_Fid, m_pBuffer);
  }
  CReadStream(const CReadStream&) = delete;
  CReadStream& operator=(const CReadStream&) = delete;
  CClassicBuffer* Get() const { return m_pBuffer; }

 private:
  CSystemFid& m_Fid;
  CLoader* m_pLoader = nullptr;
  CClassicBuffer* m_pBuffer = nullptr;
};

// Keeps the fid on the loading stack for the scope of one load.
class CLoadingScope {
 public:
  // Pushes only when fid is not already on top of the loading stack and records that in m_Pushed,
  // so the destructor pops exactly what this scope pushed and a load nested on the same fid leaves
  // the stack balanced.
  explicit CLoadingScope(CSystemFid* fid) {
    const auto& stack = GetLoadingStack();
    m_Pushed = !(stack.GetCount() && stack[stack.GetCount() - 1] == fid);
    if (m_Pushed) PushLoadingFid(fid);
  }
  ~CLoadingScope() {
    if (m_Pushed) PopLoadingFid();
  }
  CLoadingScope(const CLoadingScope&) = delete;
  CLoadingScope& operator=(const CLoadingScope&) = delete;

 private:
  bool m_Pushed;
};

// Scratch tree of the folders a reference table names, sorted by name at every level.
struct SScratchFolder {
  CSystemFids* m_pFolder = nullptr;
  std::vector<SScratchFolder*> m_Children;
  // Pre-order number written as a reference's folder index: 0 for the top entry, which stands for
  // the reference root, and 1 upward below it, matching the order in which ReadReferenceTable
  // fills m_ReadFolders.
  u32 m_Number = 0;
};

}  // namespace

CSystemArchiveNod::CSystemArchiveNod() = default;
CSystemArchiveNod::~CSystemArchiveNod() = default;

// The length test needs at least one character before the extension, so ".ksx" on its own does not
// count.
bool CSystemArchiveNod::IsObjectFileName(SStringParamInt name) {
  return name.m_Length > 4 && EndsWithNoCase(name, u".ksx");
}

// =============================================================================================
// Node and file references

u32 CSystemArchiveNod::AddSlot(CMwNod* nod) {
  // Slots are numbered in the order nodes are first met while saving; WriteImage adds the root
  // first, so it always gets slot 0, and m_SlotOf maps each node back to its number so later
  // references reuse it.
  const u32 slot = m_WriteSlots.GetCount();
  m_WriteSlots.AddEmpty().m_pNod = nod;
  m_SlotOf.emplace(nod, slot);
  return slot;
}

// Looks a read slot up without creating it, unlike SlotAt.
CSystemArchiveNod::SSlot* CSystemArchiveNod::FindSlot(u32 index) {
  auto found = m_ReadSlots.find(index);
  return found == m_ReadSlots.end() ? nullptr : &found->second;
}

CSystemArchiveNod::SSlot& CSystemArchiveNod::SlotAt(u32 index) {
  // The node count comes from the header, so every slot number read from the file is checked here;
  // operator[] then creates an empty slot on first use.
  if (index >= m_NodeCount) throw CClassicArchiveDamaged("slot number beyond the node count");
  return m_ReadSlots[index];
}

void CSystemArchiveNod::ReadWriteNodRef(CMwNod*& nod) {
  // Saving writes a null as kNullSlot, a node already written as its slot number only, and a new
  // node as a fresh slot number followed either by nothing (it becomes an external record in the
  // reference table) or by its class id and its own Archive output; reading below mirrors each
  // case.
  if (IsSaving()) {
    u32 slot = kNullSlot;
    if (!nod) {
      IoNat32(slot, false);
      return;
    }
    auto found = m_SlotOf.find(nod);
    if (found != m_SlotOf.end()) {
      slot = found->second;
      IoNat32(slot, false);
      return;
    }
    CSystemFid* fid = nod->GetFid();
    fid = NamedEntry(fid, m_RawMode);
    // The node of a file in another format is that file's content: always named by file.
    const SFileFormat* format = fid ? FindFileFormat(*fid) : nullptr;
    const bool otherFormat = format && !IsObjectFileFormat(format);
    // A node without a fid is always written inline; one with a fid is external when its file has
    // another format, is builtin, or when embedding foreign nodes was not asked for in the save
    // flags.
    const bool external = fid && (otherFormat || (fid->m_Kind & CSystemFid::EKind_Builtin) || !m_EmbedForeign);
    // The slot is taken before Archive runs, so a reference back to this node met during its own
    // Archive is written as a slot number instead of recursing; reading such a file then hits
    // m_InProgress and throws.
    slot = AddSlot(nod);
    IoNat32(slot, false);
    if (external) {
      SExternal& ref = m_Externals.AddEmpty();
      ref.m_pFid = fid;
      ref.m_pNod = nod;
      ref.m_NodeIndex = slot;
      return;
    }
    u32 classId = nod->GetClassId();
    IoNat32(classId, true);
    nod->Archive(*this);
    return;
  }

  // Reading: the slot number comes first, and what follows it in the stream depends on whether
  // that slot is already filled.
  u32 slot = 0;
  IoNat32(slot, false);
  if (slot == kNullSlot) {
    nod = nullptr;
    if (m_pTrace) m_pTrace->OnNodeRef(slot, "null");
    return;
  }
  SSlot& entry = SlotAt(slot);
  // A node refers to itself or to a node that contains it: counted, that is a cycle nothing
  // could ever free.
  if (entry.m_InProgress) throw CClassicArchiveDamaged("reference to a node that is still being read");
  // A slot already holding a node, or marked external by ReadReferenceTable, is shared: nothing
  // more is read for it.
  if (entry.m_pNod || entry.m_External) {
    // An external reference that could not be resolved reads as null.
    nod = entry.m_pNod;
    if (m_pTrace) m_pTrace->OnNodeRef(slot, entry.m_External ? (nod ? "external" : "missing external") : "shared");
    return;
  }
  u32 classId = 0;
  IoNat32(classId, true);
  // CreateNode yields null for a class id it does not know, which makes the file damaged.
  CMwNod* created = CreateNode(classId);
  if (!created) throw CClassicArchiveDamaged("node of an unknown class");
  entry.m_pNod = created;
  // m_Held keeps a reference to the new node for as long as the slot lives.
  entry.m_Held.Reset(created);
  nod = created;
  if (m_pTrace) {
    m_pTrace->OnNodeRef(slot, "inline");
    m_pTrace->OnNodeBegin(slot, classId);
  }
  // Set for the length of its Archive call, so any reference to this slot from inside it throws
  // instead of forming a cycle.
  entry.m_InProgress = true;
  created->Archive(*this);
  entry.m_InProgress = false;
  if (m_pTrace) m_pTrace->OnNodeEnd(slot);
}

void CSystemArchiveNod::ReadWriteFidRef(CSystemFid*& fid) {
  // A file reference is always written as an external record with m_UseFile set and no node, and a
  // fid named a second time reuses the slot of the first.
  if (IsSaving()) {
    u32 slot = kNullSlot;
    if (fid) {
      CSystemFid* entry = NamedEntry(fid, m_RawMode);
      auto found = m_SlotOf.find(entry);
      if (found != m_SlotOf.end()) {
        slot = found->second;
      } else {
        slot = AddSlot(entry);
        SExternal& ref = m_Externals.AddEmpty();
        ref.m_pFid = entry;
        ref.m_NodeIndex = slot;
        ref.m_UseFile = 1;
      }
    }
    IoNat32(slot, false);
    return;
  }
  u32 slot = 0;
  IoNat32(slot, false);
  if (slot == kNullSlot) {
    fid = nullptr;
    if (m_pTrace) m_pTrace->OnNodeRef(slot, "null file");
    return;
  }
  // The bounds test comes before FindSlot so a bad number cannot create a slot; the slot must
  // already be filled, which ReadBody does for file references before the root is archived.
  SSlot* entry = slot < m_NodeCount ? FindSlot(slot) : nullptr;
  if (!entry || !entry->m_pNod) throw CClassicArchiveDamaged("file reference to an empty slot");
  CMwNod* held = entry->m_pNod;
  // For a file reference ReadBody stores the fid itself in the slot; for a node reference the
  // node's own fid is taken, and NamedEntry then steps to its base fid.
  CSystemFid* found = held->IsKindOf(CSystemFid::s_ClassInfo.m_ClassId) ? static_cast<CSystemFid*>(held) : held->GetFid();
  fid = NamedEntry(found, false);
  if (m_pTrace) m_pTrace->OnNodeRef(slot, "file");
}

void CSystemArchiveNod::ReadWriteFidPath(CSystemFid*& fid, bool addToDependencies, CSystemFids* root) {
  // Paths are relative to root, the home folder by default; a fid that cannot be named relative to
  // it is written as an empty path, which reads back as null.
  if (!root) root = HomeFolder();
  CFastStringInt path;
  if (IsSaving()) {
    if (fid && root && !GetRelativeName(*fid, root, path)) path.Clear();
    ReadWriteStringInt(path);
  } else {
    ReadWriteStringInt(path);
    // FindFid never climbs above root, so a path from a file stays below it.
    fid = path.IsEmpty() || !root ? nullptr : FindFid(root, path, true);
  }
  // Applies on both saving and loading; the Find check keeps each fid once in m_Dependencies,
  // which BuildHeaderChunks writes as the dependency chunk.
  if (addToDependencies && fid && m_Dependencies.Find(fid) < 0) m_Dependencies.Add(fid);
}

bool CSystemArchiveNod::GetFileName(CFastStringInt& out) {
  // Memory fids and a missing file return false with out untouched.
  if (!m_pFile || !m_pFile->IsOnDisk()) return false;
  m_pFile->GetFullName(out, false);
  return true;
}

// =============================================================================================
// Saving

void CSystemArchiveNod::ApplySaveFlags(u32 saveFlags, const CSystemFid* target) {
  // Explicit flags are taken bit by bit; kSaveDefault with a target reuses the text and
  // compression flags on the target's root, which ReadHeader sets from the letters of the last
  // file read. Example: default flags on a file last read as 'T' and 'C' save text and compressed.
  bool text = (saveFlags & kSaveText) != 0;
  bool compressed = (saveFlags & kSaveCompressed) != 0;
  if (saveFlags == kSaveDefault && target) {
    const CSystemFid& root = target->GetRoot();
    text = (root.m_Flags & CSystemFid::EFlags_Text) != 0;
    compressed = (root.m_Flags & CSystemFid::EFlags_Compressed) != 0;
  }
  SetText(text);
  m_BodyCompressed = compressed;
  m_EmbedForeign = (saveFlags & kSaveEmbedForeign) != 0;
  SetChunkSetR((saveFlags & kSaveChunkSetR) != 0);
  // Must precede WriteImage: it turns the archive to writing.
  SetSaving(true);
}

// The block written is a count k, then k id and size pairs, then the chunks' bytes in that order;
// table receives a heap copy of that layout, owned by the caller, or stays null when no chunk has
// bytes.
void CSystemArchiveNod::BuildHeaderChunks(CMwNod& nod, CClassicBufferMemory& block, SHeaderChunkTable*& table) {
  table = nullptr;
  struct SChunk {
    u32 m_Id;
    u32 m_Size;
    CClassicBufferMemory m_Bytes{256};
  };
  std::vector<std::unique_ptr<SChunk>> chunks;

  CClassicArchive header;
  header.SetSaving(true);
  // The dependency chunk, when there is one, comes first and is never marked heavy.
  if (m_Dependencies.GetCount()) {
    auto chunk = std::make_unique<SChunk>();
    chunk->m_Id = kDependenciesChunk;
    CClassicArchiveBufferSwap lent(header, &chunk->m_Bytes);
    u32 count = m_Dependencies.GetCount();
    header.ReadWriteNat32(count);
    CSystemFids* home = HomeFolder();
    for (CSystemFid* dependency : m_Dependencies) {
      CFastStringInt path;
      // A dependency that cannot be named below home is written as an empty path, which the reader
      // skips.
      if (!home || !GetRelativeName(*dependency, home, path)) path.Clear();
      header.ReadWriteStringInt(path);
    }
    chunk->m_Size = chunk->m_Bytes.GetSize();
    chunks.push_back(std::move(chunk));
  }
  const u32 count = nod.GetHeaderChunkCount();
  for (u32 i = 0; i < count; ++i) {
    auto chunk = std::make_unique<SChunk>();
    u32 id = nod.GetHeaderChunkId(i);
    bool isLight = true;
    {
      // Every header chunk starts a fresh identifier state.
      header.FreeMwIdState();
      CClassicArchiveBufferSwap lent(header, &chunk->m_Bytes);
      nod.ArchiveHeaderChunk(header, id, isLight);
    }
    const u32 size = chunk->m_Bytes.GetSize();
    // A chunk that wrote no bytes is left out of the table altogether.
    if (size == 0) continue;
    chunk->m_Id = id;
    // The heavy flag shares the size field, so every reader masks it off to get the byte count.
    chunk->m_Size = size | (isLight ? 0 : SHeaderChunkTable::kHeavy);
    chunks.push_back(std::move(chunk));
  }
  if (chunks.empty()) return;

  table = new SHeaderChunkTable;
  u32 k = u32(chunks.size());
  block.Write(&k, 4);
  u32 fileOffset = kHeaderChunkTableOffset + 8 * k;
  for (const auto& chunk : chunks) {
    block.Write(&chunk->m_Id, 4);
    block.Write(&chunk->m_Size, 4);
    SHeaderChunkTable::SEntry& entry = table->m_Entries.AddEmpty();
    entry.m_Id = chunk->m_Id;
    entry.m_Size = chunk->m_Size;
    const u32 bytes = chunk->m_Size & ~SHeaderChunkTable::kHeavy;
    // m_Offset has two meanings: for a light chunk it is the offset into m_Data, where light
    // chunks are packed back to back; for a heavy one it is the file position. Example with k = 3
    // and sizes 10 light, 20 heavy, 6 light: positions start at 45, the first chunk gets m_Data
    // offset 0, the heavy one position 55, the last m_Data offset 10.
    if (chunk->m_Size & SHeaderChunkTable::kHeavy) {
      entry.m_Offset = fileOffset;
    } else {
      entry.m_Offset = table->m_Data.GetCount();
      table->m_Data.SetCount(entry.m_Offset + bytes);
      std::memcpy(table->m_Data.GetData() + entry.m_Offset, chunk->m_Bytes.GetData(), bytes);
    }
    // Light chunks advance the position too, since every chunk's bytes are written to the file.
    fileOffset += bytes;
  }
  for (const auto& chunk : chunks) block.Write(chunk->m_Bytes.GetData(), chunk->m_Bytes.GetSize());
}

// Writes the count of externals, then the saved folder's level below the reference root, the
// folder tree below that root, and one record per external; returns false with only the count
// written when a reference breaks the drive rules.
bool CSystemArchiveNod::WriteReferenceTable(CSystemFids* savedFolder) {
  u32 n = m_Externals.GetCount();
  IoNat32(n, false);
  if (n == 0) return true;

  CSystemEngine* engine = Engine();
  const CSystemFids* resourceDrive = engine ? engine->GetDrive(ESystemDrive_Resource) : nullptr;
  const s32 savedDrive = DriveIndexOf(savedFolder);
  const bool savedInResource = savedFolder && savedFolder->m_pDrive && savedFolder->m_pDrive == resourceDrive;

  std::vector<CSystemFids*> folders;  // of the saved file and every reference, by chain
  for (SExternal& ref : m_Externals) {
    CSystemFid& fid = *ref.m_pFid;
    const bool builtin = (fid.m_Kind & CSystemFid::EKind_Builtin) != 0;
    CSystemFids* folder = FolderOf(fid);
    const bool inResource = folder && resourceDrive && folder->m_pDrive == resourceDrive;
    // A file off the resource drive may not reach non-builtin resource files, and a file on the
    // resource drive may refer only to its own drive; outside raw mode every non-builtin reference
    // must also share the saved file's drive.
    if (!savedInResource && inResource && !builtin) {
      LogFormatted("Cannot save a reference to resource-local < %s >, within a local file", FullName(fid));
      return false;
    }
    if (savedInResource && !builtin && (!folder || folder->m_pDrive != savedFolder->m_pDrive)) {
      LogFormatted("Cannot save a reference to local < %s >, within a resource file", FullName(fid));
      return false;
    }
    // Builtin references are written by index, so their folders play no part in the reference
    // root.
    if (builtin) continue;
    if (!folder || (!m_RawMode && DriveIndexOf(folder) != savedDrive)) {
      LogFormatted("Cannot save a reference to < %s >, which lies on another drive", FullName(fid));
      return false;
    }
    folders.push_back(folder);
  }

  // The reference root is the deepest folder through which all these folders pass.
  auto chainOf = [](CSystemFids* folder) {
    std::vector<CSystemFids*> chain;
    for (; folder; folder = folder->m_pParent) chain.push_back(folder);
    std::reverse(chain.begin(), chain.end());
    return chain;
  };
  // Keeps the common prefix of the root-first chains. Example: saved chain A, B, C and a reference
  // in A, B, D, E leave A, B, so the root is B and the saved folder lies one level below it.
  std::vector<CSystemFids*> common = chainOf(savedFolder);
  for (CSystemFids* folder : folders) {
    const std::vector<CSystemFids*> chain = chainOf(folder);
    size_t k = 0;
    while (k < common.size() && k < chain.size() && common[k] == chain[k]) ++k;
    common.resize(k);
  }
  // Raw mode may cross drives: without a common folder the chains are written from the top.
  CSystemFids* root = common.empty() ? nullptr : common.back();

  // Scratch tree below the root.
  std::vector<std::unique_ptr<SScratchFolder>> storage;
  // The top entry is keyed by root, which may be null; the chain walk in addChain stops at null as
  // well.
  std::unordered_map<const CSystemFids*, SScratchFolder*> scratchOf;
  SScratchFolder top;
  top.m_pFolder = root;
  scratchOf[root] = &top;
  // Adds the folders between root (exclusive) and folder top-down, reusing entries already made,
  // so shared parents appear once in the tree.
  auto addChain = [&](CSystemFids* folder) {
    std::vector<CSystemFids*> chain;
    for (CSystemFids* f = folder; f && f != root; f = f->m_pParent) chain.push_back(f);
    SScratchFolder* parent = &top;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      auto found = scratchOf.find(*it);
      if (found != scratchOf.end()) {
        parent = found->second;
        continue;
      }
      storage.push_back(std::make_unique<SScratchFolder>());
      SScratchFolder* created = storage.back().get();
      created->m_pFolder = *it;
      parent->m_Children.push_back(created);
      scratchOf[*it] = created;
      parent = created;
    }
  };
  // The saved folder's chain is added even when no reference lies there, so its folders are
  // numbered as well.
  if (savedFolder) addChain(savedFolder);
  for (CSystemFids* folder : folders) addChain(folder);

  u32 level = 0;
  // The reader climbs this many parents from the file's folder to find the root again.
  for (CSystemFids* f = savedFolder; f && f != root; f = f->m_pParent) ++level;
  IoNat32(level, false);

  // Sort and number in pre-order, then write the records.
  u32 number = 0;
  // Children are sorted by NameCompare and numbered in pre-order; each record is a name and a
  // child count, written before its children so the reader can rebuild the tree with a stack.
  // Example: top children b (holding x) and a give a = 1, b = 2, x = 3, and records a 0, b 1, x 0
  // after a count of 2.
  auto write = [&](auto& self, SScratchFolder& folder) -> void {
    std::sort(folder.m_Children.begin(), folder.m_Children.end(), [](SScratchFolder* a, SScratchFolder* b) {
      return NameCompare(a->m_pFolder->GetDirName(), b->m_pFolder->GetDirName()) < 0;
    });
    for (SScratchFolder* child : folder.m_Children) {
      child->m_Number = ++number;
      CFastStringInt name(child->m_pFolder->GetDirName());
      ReadWriteStringInt(name);
      u32 subCount = u32(child->m_Children.size());
      IoNat32(subCount, false);
      self(self, *child);
    }
  };
  u32 folderCount = u32(top.m_Children.size());
  IoNat32(folderCount, false);
  write(write, top);

  // Each record is the kind, then a builtin index or the root file name, then the slot number, the
  // use-file flag and, for non-builtins, the folder number; ReadReferenceTable reads the fields in
  // this order.
  for (SExternal& ref : m_Externals) {
    CSystemFid& fid = *ref.m_pFid;
    u32 kind = fid.m_Kind;
    IoNat32(kind, false);
    const bool builtin = (kind & CSystemFid::EKind_Builtin) != 0;
    if (builtin) {
      // Only CSystemFidFile carries a builtin index; other builtins are written as index 0.
      u32 index = fid.IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId) ? static_cast<CSystemFidFile&>(fid).m_BuiltinIndex : 0;
      IoNat32(index, false);
    } else {
      CFastStringInt name(fid.GetRoot().GetFileName());
      ReadWriteStringInt(name);
    }
    IoNat32(ref.m_NodeIndex, false);
    u32 useFile = ref.m_UseFile;
    ReadWriteBool(useFile);
    if (!builtin) {
      auto found = scratchOf.find(FolderOf(fid));
      // A folder missing from the scratch tree is written as 0, the reference root.
      ref.m_FolderIndex = found == scratchOf.end() ? 0 : found->second->m_Number;
      IoNat32(ref.m_FolderIndex, false);
    }
  }
  return true;
}

// Saving takes two passes: the body is archived first into memory, because the header carries the
// node count and the reference table lists the externals the body met; then head, header chunks,
// node count, reference table and body go to out.
bool CSystemArchiveNod::WriteImage(CMwNod& nod, CSystemFid* savedFid, CSystemFids* savedFolder, u32 loadMode,
                                   CClassicBufferMemory& out, CFastString* why) {
  m_pFile = savedFid;
  m_ClassId = nod.GetClassId();
  m_Version = 6;
  try {
    // The body first: the header needs its node count and references.
    auto body = std::make_unique<CClassicBufferMemory>();
    body->Reserve(51200);
    {
      CClassicArchiveBufferSwap lent(*this, body.get());
      // The root takes slot 0 before anything else, matching ReadFile's use of slot 0 when
      // loading.
      AddSlot(&nod);
      nod.Archive(*this);
    }
    m_BodySize = body->GetSize();
    // Counts external slots as well as inline nodes.
    m_NodeCount = m_WriteSlots.GetCount();

    CClassicArchiveBufferSwap lent(*this, &out);
    const bool text = IsText();
    // The head is the magic, version 6 as two bytes, and four letters: text or binary, a 'U' that
    // ReadHeader does not check, compression, and the chunk set.
    const u8 head[9] = {'K', 'S', 'X', 6, 0, u8(text ? 'T' : 'B'), 'U', u8(m_BodyCompressed ? 'C' : 'U'),
                        u8(GetChunkSetR() ? 'R' : 'E')};
    RawWrite(head, sizeof head);
    IoNat32(m_ClassId, true);

    CClassicBufferMemory block(256);
    SHeaderChunkTable* table = nullptr;
    // Raw mode writes no header chunks, so the block size is 0.
    if (!m_RawMode) BuildHeaderChunks(nod, block, table);
    std::unique_ptr<SHeaderChunkTable> tableOwner(table);
    u32 blockSize = block.GetSize();
    IoNat32(blockSize, false);
    RawWrite(block.GetData(), blockSize);
    IoNat32(m_NodeCount, false);
    // Kept on the archive so SaveObjectFile can hand it to the fid after a successful save.
    m_pHeaderTable = std::move(tableOwner);
    // A header-only image ends here, without reference table or body.
    if (loadMode == kLoadHeader) return true;

    if (!WriteReferenceTable(savedFolder)) return false;
    if (m_BodyCompressed) {
      if (!out.WriteLzo(*body)) return false;
    } else {
      RawWrite(body->GetData(), m_BodySize);
    }
    return true;
  } catch (const CClassicBufferException& e) {
    CFastString text;
    ToUtf8(text, e.m_Text, false);
    LogLine("[Archive] Cannot write the image of a node: %s", text.c_str());
    if (why) *why = text;
  } catch (const CClassicArchiveDamaged& damaged) {
    LogLine("[Archive] Cannot write the image of a node: %s", damaged.m_pWhat);
    if (why) *why = damaged.m_pWhat;
  }
  return false;
}

// A memory fid takes the image only through a CClassicBufferMemory stream, emptied first; any
// other fid is written through its loader, and success needs both the write and the close, so a
// failed close reports failure even after all bytes went out.
bool CSystemArchiveNod::SaveImageTo(CSystemFid& fid, CClassicBufferMemory& image, bool safe) {
  if (fid.m_Kind & CSystemFid::EKind_Memory) {
    auto* stream = fid.IsKindOf(CSystemFidMemory::s_ClassInfo.m_ClassId) ? static_cast<CSystemFidMemory&>(fid).GetStream()
                                                                           : nullptr;
    auto* memory = dynamic_cast<CClassicBufferMemory*>(stream);
    if (!memory) return false;
    memory->Reset();
    return memory->WriteExactly(image.GetData(), image.GetSize());
  }
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* stream = loader ? loader->OpenBuffer(fid, CClassicBuffer::EMode_Write, safe) : nullptr;
  if (!stream) return false;
  // An empty image skips the write but still opens and closes the buffer.
  const bool written = image.GetSize() == 0 || stream->WriteExactly(image.GetData(), image.GetSize());
  const bool closed = loader->CloseBuffer(fid, stream);
  return written && closed;
}

bool CSystemArchiveNod::SaveObjectFile(CMwNod& nod, CSystemFid& fid, const SFileSave& how, SMwFailure* failure) {
  const bool compareFirst = how.m_CompareFirst;
  u32* changed = how.m_pChanged;
  CSystemFids* folder = FolderOf(fid);
  // References of a memory fid are rooted at the home folder, as ReadReferenceTable assumes when
  // reading them back.
  if (fid.m_Kind & CSystemFid::EKind_Memory) folder = HomeFolder();

  // The complete file is produced in memory first, as a memory fid of "MemoryTemp" would hold
  // it: nothing on disk changes unless the whole image could be made.
  CClassicBufferMemory image(4096);
  std::unique_ptr<SHeaderChunkTable> headerTable;
  {
    CSystemArchiveNod archive;
    archive.ApplySaveFlags(how.m_SaveFlags, &fid);
    CSystemEngine* engine = Engine();
    CSystemFids* memoryTemp = engine ? engine->GetMemoryTempFolder() : nullptr;
    CMwNodRef<CSystemFidMemory> memoryFid;
    // With compareFirst the image is made as the content of a temporary memory fid in the
    // MemoryTemp folder, which WriteImage receives as the saved file; that fid's stream and out
    // are the same buffer, and both links are undone right after.
    if (memoryTemp && compareFirst) {
      memoryFid.Reset(CSystemManagerFile::CreateMemoryFid());
      memoryFid->m_pParent = memoryTemp;
    }
    CSystemFid* savedFid = &fid;
    if (memoryFid) {
      memoryFid->SetStream(&image, nullptr);
      savedFid = memoryFid.Get();
    }
    CFastString why;
    const bool ok = archive.WriteImage(nod, savedFid, folder, how.m_LoadMode, image, &why);
    if (memoryFid) {
      memoryFid->SetStream(nullptr, nullptr);
      memoryFid->m_pParent = nullptr;
    }
    if (!ok) {
      // Nothing reached the disk: the node itself could not be written.
      if (failure && !failure->IsSet()) failure->m_Detail = why.IsEmpty() ? CFastString("the node cannot be written") : why;
      return false;
    }
    // The table moves out before the archive is destroyed.
    headerTable = std::move(archive.m_pHeaderTable);
  }

  CFastStringInt name = FullName(fid);
  bool exists = false;
  bool equal = false;
  {
    CReadStream current(fid);
    exists = current.Get() != nullptr;
    // Without compareFirst or changed the comparison is skipped and equal stays false, so the file
    // is always written.
    if (exists && (compareFirst || changed)) {
      image.SetPosition(0);
      equal = SameContent(image, *current.Get());
    }
  }
  // With changed the call only reports: 1 when there is no file or its bytes differ, 0 when equal;
  // nothing is written and the fid is not marked saved.
  if (changed) {
    *changed = exists && equal ? 0 : 1;
    return true;
  }
  if (exists && equal) {
    LogFormatted("no change detected to %s", name);
  } else {
    // Every file is written through a temporary file: a failed write leaves an existing file
    // whole and a new one not there at all, never half-written.
    if (exists && !MakeFidWritable(fid)) {
      LogFormatted("Cannot write file %s", name);
      // Nothing was tried on the disk, so the system has no reason to give: say it.
      if (failure && !failure->IsSet()) {
        failure->m_Message = u"Read-only file";
        ToUtf8(failure->m_Detail, name, false);
        failure->m_Detail.Prepend("cannot write read-only ");
      }
      return false;
    }
    if (!SaveImageTo(fid, image, true)) {
      LogFormatted("Cannot write file %s", name);
      SetWriteFailure(failure, fid);
      return false;
    }
  }
  // Reached after a write and also when the content was already equal, so the fid's header chunks
  // and class id are refreshed either way.
  fid.MarkSaved();
  RefreshFid(fid);
  // The header chunks just written stay with the entry.
  fid.SetHeaderChunks(std::move(headerTable));
  fid.m_ClassId = nod.GetClassId();
  return true;
}

// Both nodes are written in raw mode with chunk set R and no header chunks, then compared byte for
// byte; returns false, with equal false, when a node is null or either image fails.
bool CSystemArchiveNod::SameSerialisation(CMwNod* a, CMwNod* b, bool& equal) {
  equal = false;
  if (!a || !b) return false;
  CClassicBufferMemory images[2] = {CClassicBufferMemory(4096), CClassicBufferMemory(4096)};
  CMwNod* nods[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    CSystemArchiveNod archive;
    archive.m_RawMode = true;
    archive.ApplySaveFlags(kSaveChunkSetR, nullptr);
    // Each pass uses its own archive, so slots and references of the first do not leak into the
    // second.
    if (!archive.WriteImage(*nods[i], nullptr, HomeFolder(), kLoadAll, images[i])) return false;
  }
  equal = images[0].Equals(images[1]);
  return true;
}

// =============================================================================================
// Reading

bool CSystemArchiveNod::ReadHeader() {
  u8 magic[3] = {};
  RawRead(magic, 3);
  if (m_pInfo) std::memcpy(m_pInfo->m_Magic, magic, 3);
  if (std::memcmp(magic, "KSX", 3) != 0) return false;
  u16 version = 0;
  RawRead(&version, 2);
  m_Version = version;
  if (m_pInfo) m_pInfo->m_Version = version;
  // Versions 1 and 2 get a message naming the release range that reads them; 0 and versions above
  // 6 are refused silently.
  if (version == 1 || version == 2) {
    const char* from = version == 1 ? "July 24 2000" : "August 21 2000";
    const char* to = version == 1 ? "August 21 2000" : "August 25 2000";
    LogLine("Wrong .Ksx format : request a Kestrix version between the %s and the %s", from, to);
    return false;
  }
  if (version < 3 || version > 6) return false;

  u8 letters[4] = {'B', 'U', 'U', 'E'};
  // Version 3 stores three letters, so the chunk-set letter keeps its default 'E'; the second
  // letter is never checked.
  RawRead(letters, version >= 4 ? 4 : 3);
  if (m_pInfo) std::memcpy(m_pInfo->m_Letters, letters, 4);
  if (letters[0] != 'B' && letters[0] != 'T') return false;
  SetText(letters[0] == 'T');
  m_BodyCompressed = letters[2] == 'C';
  SetChunkSetR(letters[3] == 'R');
  IoNat32(m_ClassId, true);
  if (m_pInfo) m_pInfo->m_ClassId = m_ClassId;
  // The class id and the text and compression flags go onto the file's root, where ApplySaveFlags
  // finds them for a default save.
  if (m_pFile) {
    CSystemFid& root = const_cast<CSystemFid&>(m_pFile->GetRoot());
    root.m_ClassId = m_ClassId;
    root.m_Flags = (root.m_Flags & ~u32(CSystemFid::EFlags_Text | CSystemFid::EFlags_Compressed)) |
                   (IsText() ? u32(CSystemFid::EFlags_Text) : 0u) |
                   (m_BodyCompressed ? u32(CSystemFid::EFlags_Compressed) : 0u);
  }
  // Only version 6 has a header-chunk block.
  if (version >= 6) ReadHeaderChunks();
  IoNat32(m_NodeCount, false);
  if (m_pInfo) m_pInfo->m_NodeCount = m_NodeCount;
  // A file with no nodes has no root and is refused.
  return m_NodeCount > 0;
}

void CSystemArchiveNod::ReadHeaderChunks() {
  u32 size = 0;
  IoNat32(size, false);
  if (m_pInfo) m_pInfo->m_HeaderBlockSize = size;
  CheckCount(size, 1);
  CSystemFid* holder = m_pFile ? const_cast<CSystemFid*>(&m_pFile->GetRoot()) : nullptr;
  // An empty block clears any table held by the root.
  if (size == 0) {
    if (holder) holder->SetHeaderChunks(nullptr);
    return;
  }
  // The table is kept only when the root has not read its chunks yet; with neither a table to keep
  // nor m_pInfo to fill, the block is skipped whole.
  const bool keep = holder && holder->GetHeaderChunkState() == CSystemFid::EHeaderChunks::NotRead;
  if (!keep && !m_pInfo) {
    SkipData(size);
    return;
  }
  // Everything is read within the S bytes the file announces.
  u32 left = size;
  // Every read is charged against S. Example: S = 40 with chunks of 10 and 18 bytes leaves 20
  // after the count and table, 10 after the first chunk, and the second throws.
  auto take = [&](u32 n) {
    if (n > left) throw CClassicArchiveDamaged("header chunks larger than their block");
    left -= n;
  };
  u32 count = 0;
  take(4);
  RawRead(&count, 4);
  // Multiplied in 64 bits so a huge count cannot wrap past the check.
  if (u64(count) * 8 > left) throw CClassicArchiveDamaged("header chunk table larger than its block");
  auto table = std::make_unique<SHeaderChunkTable>();
  table->m_Entries.SetCapacity(count);
  u32 fileOffset = kHeaderChunkTableOffset + 8 * count;
  for (u32 i = 0; i < count; ++i) {
    SHeaderChunkTable::SEntry& entry = table->m_Entries.AddEmpty();
    take(8);
    RawRead(&entry.m_Id, 4);
    RawRead(&entry.m_Size, 4);
    if (m_pInfo) {
      SObjectFileInfo::SHeaderChunk& chunk = m_pInfo->m_HeaderChunks.AddEmpty();
      chunk.m_Id = entry.m_Id;
      chunk.m_Size = entry.m_Size & ~SHeaderChunkTable::kHeavy;
      chunk.m_Heavy = (entry.m_Size & SHeaderChunkTable::kHeavy) != 0;
    }
  }
  // total sums the sizes the block declares, to be compared with S at the end.
  u64 total = 4 + u64(8) * count;
  for (SHeaderChunkTable::SEntry& entry : table->m_Entries) {
    const u32 bytes = entry.m_Size & ~SHeaderChunkTable::kHeavy;
    total += bytes;
    take(bytes);
    if (entry.m_Size & SHeaderChunkTable::kHeavy) {
      entry.m_Offset = fileOffset;
      SkipData(bytes);
    } else {
      entry.m_Offset = table->m_Data.GetCount();
      table->m_Data.SetCount(entry.m_Offset + bytes);
      RawRead(table->m_Data.GetData() + entry.m_Offset, bytes);
    }
    fileOffset += bytes;
  }
  // Bytes left after the last chunk are skipped so the stream stands at the node count.
  if (left) SkipData(left);
  // A block whose own sizes disagree with S is not kept; it is read again when needed.
  if (keep && total == size) holder->SetHeaderChunks(std::move(table));
}

// Nodes of other files are held for the duration of the load (bitmaps among them), so that
// nothing read can go away under the reader. A node that nobody holds (count 0) is left alone:
// taking and dropping a reference would delete it under its owner's feet.
void CSystemArchiveNod::HoldIfOwned(SSlot& slot, CMwNod* nod) {
  if (nod && nod->GetRefCount() > 0) slot.m_Held.Reset(nod);
}

// Returns false when no fid was found. File references and table-only reads need no node and
// succeed at once; otherwise a node the fid already holds is shared unless it is a root still
// loading, and else the file is loaded with the same load mode and held by the slot.
bool CSystemArchiveNod::ResolveReference(SExternal& ref, bool loadObjects) {
  if (!ref.m_pFid) return false;
  if (ref.m_UseFile || !loadObjects) return true;
  SSlot& slot = SlotAt(ref.m_NodeIndex);
  if (ref.m_pFid->m_pNod) {
    // The root of a file whose load has not ended (this one, or one that led here) cannot be
    // held by what it is made of.
    if (IsRootBeingLoaded(ref.m_pFid->m_pNod)) return false;
    ref.m_pNod = ref.m_pFid->m_pNod;
    HoldIfOwned(slot, ref.m_pNod);
  } else {
    CMwNodRef<CMwNod> loaded = LoadNod(ref.m_pFid, m_LoadMode);
    if (!loaded) return false;
    ref.m_pNod = loaded.Get();
    slot.m_Held = loaded;
  }
  return true;
}

// Mirrors WriteReferenceTable: count, level, folder records, reference records. Folders named by
// the file are found or created in the tree, references are resolved as they are read, and false
// comes only when kLoadBitNodes is set and a reference stays unresolved.
bool CSystemArchiveNod::ReadReferenceTable(bool loadObjects) {
  u32 n = 0;
  IoNat32(n, false);
  if (n == 0) return true;
  CheckCount(n, 12);

  CSystemEngine* engine = Engine();
  CSystemFids* home = HomeFolder();
  CSystemFids* fileFolder = m_pFile ? FolderOf(*m_pFile) : nullptr;
  if (m_pFile && (m_pFile->m_Kind & CSystemFid::EKind_Memory)) fileFolder = home;

  u32 level = 0;
  IoNat32(level, false);
  if (m_pInfo) m_pInfo->m_AncestorLevel = level;
  CSystemFids* root = fileFolder;
  // Climbs level parents from the file's folder; running out of parents leaves root null, which
  // falls back to home.
  for (u32 i = 0; i < level && root; ++i) root = root->m_pParent;
  const bool ordinary = m_pFile && (m_pFile->m_Kind & CSystemFid::EKind_File);
  const bool builtin = m_pFile && (m_pFile->m_Kind & CSystemFid::EKind_Builtin);
  // Entries of one zip or pack refer to each other inside it, wherever it is installed.
  const CLoader* loader = m_pFile ? m_pFile->GetRoot().GetLoader() : nullptr;
  const CSystemFids* container = loader ? loader->GetContainerLocation() : nullptr;
  const bool inContainer = container && IsInside(root, container);
  // The climbed root is kept for non-file fids, builtins, files in a container that encloses it,
  // and roots inside home; any other ordinary file is rooted at home. Example: an ordinary file
  // two levels below home with level 3 climbs above home and gets home instead.
  if (!root || !(!ordinary || builtin || inContainer || IsInside(root, home))) root = home;

  // Folder records, merged into the tree by name.
  m_ReadFolders.Clear();
  // Index 0 is the root, matching folder number 0 from the writer.
  m_ReadFolders.Add(root);
  u32 folderCount = 0;
  IoNat32(folderCount, false);
  CheckCount(folderCount, 8);
  struct SLevel {
    CSystemFids* m_pFolder;
    u32 m_Left;
  };
  std::vector<SLevel> stack;
  stack.push_back({root, folderCount});
  // Each stack entry counts the child records still to read for its folder. Example: count 2 with
  // records a 0, b 1, x 0 fills m_ReadFolders with root, a, b, x, numbers 0 to 3 as the writer
  // gave them.
  while (!stack.empty()) {
    if (stack.back().m_Left == 0) {
      stack.pop_back();
      continue;
    }
    --stack.back().m_Left;
    CFastStringInt name;
    ReadWriteStringInt(name);
    u32 subCount = 0;
    IoNat32(subCount, false);
    CheckCount(subCount, 8);
    if (m_pInfo) {
      SObjectFileInfo::SFolder& info = m_pInfo->m_Folders.AddEmpty();
      info.m_Name = name;
      info.m_Number = m_ReadFolders.GetCount();
      info.m_Depth = u32(stack.size() - 1);
    }
    if (!IsPlainComponent(name)) throw CClassicArchiveDamaged("folder name that is not a plain name");
    CSystemFids* parent = stack.back().m_pFolder;
    CSystemFids* folder = nullptr;
    // Under a null parent the folder stays null, and so do its descendants; references to them
    // find no fid.
    if (parent) {
      folder = parent->FindTree(name);
      if (!folder) {
        CSystemFidsFolder* created = CSystemManagerFile::CreateFolder(name);
        parent->AddTree(created);
        folder = created;
      }
    }
    m_ReadFolders.Add(folder);
    static_assert(kObjectFileMaxFolderDepth == 128, "the message names the limit");
    // stack.size() counts the root entry too, and the check runs before the new level is pushed.
    if (stack.size() > kObjectFileMaxFolderDepth) throw CClassicArchiveDamaged("folders nested deeper than 128");
    stack.push_back({folder, subCount});
  }

  for (u32 i = 0; i < n; ++i) {
    SExternal& ref = m_Externals.AddEmpty();
    u32 kind = 0;
    IoNat32(kind, false);
    const bool isBuiltin = (kind & CSystemFid::EKind_Builtin) != 0;
    u32 builtinIndex = 0;
    CFastStringInt name;
    if (isBuiltin)
      IoNat32(builtinIndex, false);
    else
      ReadWriteStringInt(name);
    IoNat32(ref.m_NodeIndex, false);
    if (m_Version >= 5) ReadWriteBool(ref.m_UseFile);
    if (!isBuiltin) IoNat32(ref.m_FolderIndex, false);
    // Slot 0 is the file's own root and can never be external.
    if (ref.m_NodeIndex == 0 || ref.m_NodeIndex >= m_NodeCount)
      throw CClassicArchiveDamaged("reference to a slot beyond the node count");
    if (!isBuiltin && ref.m_FolderIndex >= m_ReadFolders.GetCount())
      throw CClassicArchiveDamaged("reference to a folder beyond the folders read");
    SObjectFileInfo::SReference* info = nullptr;
    if (m_pInfo) {
      info = &m_pInfo->m_References.AddEmpty();
      info->m_Kind = kind;
      info->m_BuiltinIndex = builtinIndex;
      info->m_Name = name;
      info->m_NodeIndex = ref.m_NodeIndex;
      info->m_UseFile = ref.m_UseFile;
      info->m_FolderIndex = ref.m_FolderIndex;
    }

    if (isBuiltin) {
      ref.m_pFid = engine ? engine->GetBuiltinFid(builtinIndex) : nullptr;
    } else if (IsPlainComponent(name)) {
      CSystemFids* folder = m_ReadFolders[ref.m_FolderIndex];
      if (folder) {
        ref.m_pFid = folder->FindLeaf(name);
        if (!ref.m_pFid) ref.m_pFid = FindOrAddFid(folder, name);
      }
    }
    SSlot& slot = SlotAt(ref.m_NodeIndex);
    // Each slot may be claimed by one reference only; the mark also tells ReadWriteNodRef to share
    // the slot rather than read a node inline.
    if (slot.m_External) throw CClassicArchiveDamaged("two references to one slot");
    slot.m_External = true;
    bool resolved = ResolveReference(ref, loadObjects);
    // With kLoadBitNodes an unresolved reference gets one retry by full name searched from the
    // top, and a second failure fails the whole table; without it the fid goes to
    // m_MissingReferences, is logged, and reading goes on with the slot empty.
    if (!resolved && (m_LoadMode & kLoadBitNodes)) {
      // One more attempt by the entry's full name.
      if (ref.m_pFid) {
        CFastStringInt full;
        ref.m_pFid->GetFullName(full, false);
        if (CSystemFid* again = FindFid(nullptr, full, true)) {
          ref.m_pFid = again;
          resolved = ResolveReference(ref, loadObjects);
        }
      }
      if (!resolved) return false;
    } else if (!resolved) {
      if (ref.m_pFid) {
        m_MissingReferences.Add(ref.m_pFid);
        CFastStringInt full;
        ref.m_pFid->GetFullName(full, false);
        // The probe picks the message: a readable file is merely unlisted, an unreadable one does
        // not exist.
        CReadStream probe(*ref.m_pFid);
        const bool onDisk = probe.Get() != nullptr;
        LogFormatted(onDisk ? "Ref warning : %s reference unlisted file %s" : "Ref error : %s reference unexisting file %s",
                     m_pFile ? FullName(*m_pFile) : CFastStringInt(), full);
      }
    }
    if (info) info->m_Resolved = resolved;
  }
  return true;
}

bool CSystemArchiveNod::ReadBody(u32 loadMode) {
  // Records where the body starts before anything is consumed.
  if (m_pInfo && m_pBuffer) m_pInfo->m_BodyOffset = m_pBuffer->GetPosition();
  if (loadMode == kLoadRawBody) {
    // kLoadRawBody copies the rest of the stream as it stands, compressed or not, into
    // m_pBodyBuffer and archives nothing; a remaining size of 0xFFFFFFFF fails the read.
    const u32 size = GetRemainingBytes();
    if (size == 0xFFFFFFFFu) return false;
    m_pBodyBuffer = std::make_unique<CClassicBufferMemory>();
    m_pBodyBuffer->Reserve(size ? size : 1);
    if (size && m_pBodyBuffer->WriteFrom(*m_pBuffer, size) != size) return false;
    m_BodySize = size;
    return true;
  }
  std::unique_ptr<CClassicBufferMemory> decompressed;
  if (m_BodyCompressed) {
    CMwLongOperation longOperation(1);
    // The block's sizes are taken as the block is read: a zip entry cannot go back to them.
    CClassicBuffer::SLzoSizes sizes;
    decompressed = m_pBuffer->ReadLzo(&sizes);
    if (m_pInfo) {
      m_pInfo->m_UncompressedSize = sizes.m_Uncompressed;
      m_pInfo->m_CompressedSize = sizes.m_Compressed;
    }
    if (!decompressed) return false;
  }
  // From here the body is read from the decompressed copy when there is one, else from the file's
  // own stream.
  CClassicArchiveBufferSwap swap(*this, decompressed ? decompressed.get() : m_pBuffer);

  // External references fill their slots.
  for (SExternal& ref : m_Externals) {
    SSlot& slot = SlotAt(ref.m_NodeIndex);
    if (ref.m_UseFile) {
      slot.m_pNod = ref.m_pFid;
      continue;
    }
    // Loaded (or found missing) with the reference table.
    slot.m_pNod = ref.m_pNod;
    if (slot.m_pNod && !slot.m_Held) HoldIfOwned(slot, slot.m_pNod);
  }
  SSlot& rootSlot = SlotAt(0);
  // The root slot is filled by ReadFile; without it there is nothing to archive into.
  if (!rootSlot.m_pNod) return false;
  if (m_pTrace) m_pTrace->OnNodeBegin(0, m_ClassId);
  rootSlot.m_InProgress = true;
  rootSlot.m_pNod->Archive(*this);
  rootSlot.m_InProgress = false;
  if (m_pTrace) m_pTrace->OnNodeEnd(0);
  return true;
}

namespace {
// Roots of the loads under way, innermost last.
CFastBuffer<CMwNod*>& RootsBeingLoaded() {
  static CFastBuffer<CMwNod*> s_Roots;
  return s_Roots;
}
}  // namespace

bool CSystemArchiveNod::IsRootBeingLoaded(const CMwNod* nod) {
  for (CMwNod* root : RootsBeingLoaded())
    if (root == nod) return true;
  return false;
}

// Reads the header, creates the root and attaches it to the file's fid before the reference table,
// so references leading back to this root find it and are not loaded again, then reads the body
// when the kLoadAll bit is set.
CMwNodRef<CMwNod> CSystemArchiveNod::ReadFile(u32 loadMode) {
  m_LoadMode = loadMode;
  // A trace follows the chunk stream; the header and the table are reported through m_pInfo.
  IClassicArchiveTrace* trace = std::exchange(m_pTrace, nullptr);
  if (!ReadHeader()) return {};
  CMwNodRef<CMwNod> root;
  if (loadMode != kLoadRawBody) {
    CMwNod* created = CreateNode(m_ClassId);
    if (!created) return {};
    root.Reset(created);
    // The root is attached to the fid chosen by FindFidForCurrentParameters, not necessarily
    // m_pFile itself.
    if (m_pFile) AttachNod(FindFidForCurrentParameters(*m_pFile), created);
    SSlot& slot = SlotAt(0);
    slot.m_pNod = created;
    slot.m_Held = root;
  }
  // Keeps the root on RootsBeingLoaded for the whole read, including every load nested in
  // ResolveReference, and removes it on any exit, exceptions included.
  struct SRootScope {
    CMwNod* m_pRoot;
    explicit SRootScope(CMwNod* root) : m_pRoot(root) {
      if (root) RootsBeingLoaded().Add(root);
    }
    ~SRootScope() {
      if (m_pRoot) RootsBeingLoaded().RemoveValue(m_pRoot);
    }
  } rootScope(root.Get());
  if (!ReadReferenceTable(true)) return {};
  // The trace is restored only for the body; when the header or table fails it stays off.
  m_pTrace = trace;
  if (loadMode & kLoadAll) {
    if (!ReadBody(loadMode)) return {};
  }
  return root;
}

CMwNodRef<CMwNod> CSystemArchiveNod::LoadNodTraced(CSystemFid* fid, u32 loadMode, IClassicArchiveTrace* trace,
                                                   SObjectFileInfo* info, SMwFailure* failure) {
  // Every failing path reports through SetLoadFailure with a short reason for the caller.
  if (!fid) return {};
  // The reason of a failed load, for the caller that shows one: the file's name and what is wrong.
  auto fail = [&](const char* why) { SetLoadFailure(failure, *fid, why); };
  // The loading scope and the stream are set up before the archive and outlive it, so the stream
  // is closed only after the archive has let go of it.
  CLoadingScope loading(fid);
  CReadStream stream(*fid);
  if (!stream.Get()) {
    fail("the file cannot be read");
    return {};
  }
  // Reason used when ReadFile returns empty without throwing, such as a wrong magic or version.
  const char* why = "it is not an object file this program reads";
  CMwNodRef<CMwNod> root;
  {
    CSystemArchiveNod archive;
    archive.m_pFile = fid;
    archive.m_pInfo = info;
    archive.SetTrace(trace);
    CClassicArchiveBufferSwap lent(archive, stream.Get());
    try {
      root = archive.ReadFile(loadMode);
    } catch (const CClassicBufferException& e) {
      // Only a stream that cannot seek is logged here; other buffer errors are taken as the file
      // ending too early.
      if (e.m_Code == CClassicBufferException::ECode_CannotSeek) {
        why = "its stream cannot seek to where the reader must go";
        CFastString name;
        ToUtf8(name, FullName(*fid), false);
        LogLine("[Archive] Cannot read %s: %s", name.c_str(), why);
      } else {
        why = "the file ends before its content";
      }
      root.Reset();
    } catch (const CClassicArchiveDamaged& damaged) {
      CFastString name;
      ToUtf8(name, FullName(*fid), false);
      LogLine("[Archive] Damaged file %s: %s", name.c_str(), damaged.m_pWhat);
      why = damaged.m_pWhat;
      root.Reset();
    } catch (const std::bad_alloc&) {
      why = "its content does not fit in memory";
      root.Reset();
    }
    // A failed root leaves its slot reference with the archive: released here, which cuts its
    // link to the fid.
  }
  // fail runs after the archive is gone, so the root's other references are already released.
  if (!root) fail(why);
  return root;
}

bool CSystemArchiveNod::IsObjectFileFormat(const SFileFormat* format) {
  // A format is this one exactly when its load function is LoadObjectFile.
  return format && format->m_pLoad == &LoadObjectFile;
}

CMwNodRef<CMwNod> CSystemArchiveNod::LoadObjectFile(CSystemFid& fid, u32 loadMode, SMwFailure* failure) {
  return LoadNodTraced(&fid, loadMode, nullptr, nullptr, failure);
}


u32 CSystemArchiveNod::ReadObjectFileClassId(CSystemFid& fid, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies) {
  // kMwNoClass when the header cannot be read; otherwise the class id is taken from the fid after
  // ReadHeader has stored it on the root.
  if (!ReadObjectFileHeader(fid, loadMode, dependencies)) return kMwNoClass;
  return fid.GetContentClassId();
}

void CSystemArchiveNod::RegisterObjectFileFormat() {
  // The format ties the .ksx extension to the class-id reader, loader and saver defined here.
  SFileFormat format;
  format.m_pName = "object file";
  format.m_Extensions = {u".ksx"};
  format.m_HoldsMemoryFids = true;
  format.m_pReadClassId = &ReadObjectFileClassId;
  format.m_pLoad = &LoadObjectFile;
  format.m_pSave = &SaveObjectFile;
  RegisterFileFormat(format);
  // The file tree learns a file's class from the header of whichever format it holds.
  SetFidClassIdReader([](CSystemFid& fid) -> u32 {
    LoadHeader(&fid, kLoadHeader);
    return fid.GetContentClassId();
  });
}

void InstallObjectFiles() {
  // Archive hooks are installed first, then the format is registered.
  InstallArchiveHooks();
  CSystemArchiveNod::RegisterObjectFileFormat();
}

// Reads the header and, unless loadMode is kLoadHeader, the reference table without loading other
// files, then collects the dependency paths of the header chunks into dependencies; any damage
// returns false.
bool CSystemArchiveNod::ReadObjectFileHeader(CSystemFid& file, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies) {
  CSystemFid* fid = &file;
  CReadStream stream(*fid);
  if (!stream.Get()) return false;
  CSystemArchiveNod archive;
  archive.m_pFile = fid;
  archive.m_LoadMode = loadMode;
  CClassicArchiveBufferSwap lent(archive, stream.Get());
  try {
    if (!archive.ReadHeader()) return false;
    if (loadMode == kLoadHeader) return true;
    // Even without loading objects the table creates the folders and entries it names and logs
    // references it cannot find.
    if (!archive.ReadReferenceTable(false)) return false;
  } catch (const CClassicBufferException&) {
    return false;
  } catch (const CClassicArchiveDamaged&) {
    return false;
  }
  // The dependency list of the header chunks, resolved below the home folder.
  if (CClassicArchive* chunk = GetHeaderChunk(fid, kDependenciesChunk)) {
    CSystemFids* home = HomeFolder();
    try {
      u32 count = 0;
      chunk->ReadWriteNat32(count);
      chunk->CheckCount(count, 4);
      for (u32 i = 0; i < count; ++i) {
        CFastStringInt path;
        chunk->ReadWriteStringInt(path);
        // Paths are taken below home, as BuildHeaderChunks wrote them; an empty or unknown path is
        // skipped.
        CSystemFid* dependency = path.IsEmpty() || !home ? nullptr : FindFid(home, path, true);
        if (dependency && dependencies) dependencies->Add(dependency);
      }
    } catch (const CClassicBufferException&) {
      return false;
    } catch (const CClassicArchiveDamaged&) {
      return false;
    }
  }
  return true;
}

// Returns one static archive that every call reuses: the previous call's buffer is deleted first,
// so a returned archive is valid only until the next call. Light chunks are copied from the table
// held by the root; heavy ones are read from the file at their recorded position.
CClassicArchive* CSystemArchiveNod::GetHeaderChunk(CSystemFid* fid, u32 chunkId) {
  static CClassicArchive s_Header;
  delete s_Header.DetachBuffer(true);
  if (!fid) return nullptr;
  CSystemFid& root = const_cast<CSystemFid&>(fid->GetRoot());
  // A root whose chunks were never read, or whose block was not kept, is read again here.
  if (root.GetHeaderChunkState() == CSystemFid::EHeaderChunks::NotRead) LoadHeader(&root, kLoadHeader);
  const SHeaderChunkTable* held = root.GetHeaderChunks();
  if (!held) return nullptr;
  const SHeaderChunkTable& table = *held;
  for (const SHeaderChunkTable::SEntry& entry : table.m_Entries) {
    if (entry.m_Id != chunkId) continue;
    const u32 bytes = entry.m_Size & ~SHeaderChunkTable::kHeavy;
    auto* memory = new CClassicBufferMemory(bytes ? bytes : 1);
    s_Header.SetBuffer(memory);
    s_Header.SetSaving(false);
    if (!(entry.m_Size & SHeaderChunkTable::kHeavy)) {
      memory->Write(table.m_Data.GetData() + entry.m_Offset, bytes);
    } else {
      // Heavy chunks stay in the file until asked for.
      CReadStream stream(*fid);
      CClassicBuffer* file = stream.Get();
      // Needs a seekable stream that holds the whole chunk at its recorded position.
      if (!file || !file->IsSeekable() || u64(entry.m_Offset) + bytes > file->GetSize()) return nullptr;
      file->SetPosition(entry.m_Offset);
      if (memory->WriteFrom(*file, bytes) != bytes) return nullptr;
    }
    // Rewound so the caller reads the chunk from its start.
    memory->SetPosition(0);
    return &s_Header;
  }
  return nullptr;
}
