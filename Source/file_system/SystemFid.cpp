/*
 * Keeps an in-memory tree of file ids: leaf fids held by folders, folders held by folders, and a
 * drive at the top of each branch. Path lookups walk this tree and, when asked, confirm entries on
 * disk and add what they find, while Rescan matches a folder against a directory listing. Folders
 * keep their children in lists and, once a list reaches 16 entries, also in a case-folded name
 * index that lookups use until a name repeats. Parametrized fids point to a base fid and send
 * loader calls through CLoaderParametrized. A process-wide stack of loading fids lets a crash
 * report mark the innermost file as corrupted on a writable drive.
 */
#include "file_system/SystemFid.h"

#include "file_system/LoaderFile.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "streams/SystemDisk.h"
#include "file_system/SystemEngine.h"
#include "object_model/MwLog.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"

MW_IMPLEMENT_CLASS(CSystemFid, CMwNod);
MW_IMPLEMENT_CLASS(CSystemFids, CMwNod);
MW_IMPLEMENT_CLASS(CSystemFidFile, CSystemFid);
MW_IMPLEMENT_CLASS(CSystemFidsFolder, CSystemFids);
MW_IMPLEMENT_CLASS(CSystemFidsDrive, CSystemFidsFolder);
MW_IMPLEMENT_CLASS(CSystemFidMemory, CSystemFid);

namespace {

// Set by SetFidClassIdReader and called lazily by GetFidClassId; while it is null, class ids are
// never read and stay kMwNoClass.
FidClassIdReader g_pClassIdReader = nullptr;
// True while a CSystemManagerFile exists, so that every fid built in that time starts with its
// refresh bits set and RefreshFid reads its disk info the first time it is asked.
bool g_RefreshNewFids = false;


// The name of the entry as it is spelled on disk (the last component of its resolved path).
CFastStringInt DiskSpelling(SStringParamInt fullPath, SStringParamInt fallback) {
  // Native separators: '/' on Linux, '\\' on Windows.
  std::string native = Platform::ResolvePath(TextView(fullPath));
  while (native.size() > 1 && (native.back() == '/' || native.back() == '\\')) native.pop_back();
  // Trailing separators were stripped above, but never the last character, so a root such as "/"
  // survives; "C:\\Game\\Maps\\" gives "Maps" here.
  const size_t slash = native.find_last_of("/\\");
  const std::u16string name = Platform::Utf8ToUtf16(slash == std::string::npos ? native : native.substr(slash + 1));
  // A resolved path that ends in a separator leaves no name, and the caller's spelling is used
  // instead.
  if (name.empty()) return CFastStringInt(fallback);
  return CFastStringInt(name.data(), u32(name.size()));
}

// Returns a view into the same text with every trailing separator dropped, so "Maps\\\\" gives
// "Maps"; nothing is copied.
SStringParamInt WithoutTrailingSeparator(SStringParamInt text) {
  u32 n = text.m_Length;
  while (n && (text.m_pText[n - 1] == u'\\' || text.m_pText[n - 1] == u'/')) --n;
  return SStringParamInt(text.m_pText, n);
}

// Components from the path iterator keep their trailing backslash, so a climb shows up as "..\\"
// and not as "..".
bool IsClimb(SStringParamInt component) { return NameEquals(component, u"..\\"); }

// The name as the index of a folder holds it: two names are equal without regard to case
// exactly when their keys are equal.
std::u16string FoldedKey(SStringParamInt name) {
  // Folds each character on its own, so the key has the same length as the name.
  std::u16string key(name.m_pText, name.m_Length);
  for (char16_t& c : key) c = Platform::FoldCase(c);
  return key;
}

// A leaf that file lookups find: a file fid of its own, not a parametrized one.
bool IsNamedLeaf(const CSystemFid* fid) {
  // Parametrized fids report their base's file name, so indexing them would put two entries under
  // one key; memory fids are not CSystemFidFile and are left out as well.
  return !fid->m_pBaseFid && fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId);
}

// A sub-folder matches a component when the component is its DirName plus the backslash.
CSystemFids* MatchTree(const CSystemFids& folder, SStringParamInt component) {
  // Drops the component's last character, its backslash, which the iterator always supplies:
  // "Maps\\" looks up "Maps".
  return folder.FindTree(SStringParamInt(component.m_pText, component.m_Length - 1));
}

}  // namespace


// A single function-local instance, which CSystemFid::GetLoader hands out to every fid that has a
// base.
CLoaderParametrized& CLoaderParametrized::Get() {
  static CLoaderParametrized s_Loader;
  return s_Loader;
}

// Each of these forwards to the base fid's own loader with the base fid. When the base is itself
// parametrized, the call moves along the chain until it reaches a real loader.
CClassicBuffer* CLoaderParametrized::OpenBuffer(CSystemFid& fid, u32 mode, bool safeSave) {
  if (!fid.m_pBaseFid) return nullptr;
  CLoader* loader = fid.m_pBaseFid->GetLoader();
  return loader ? loader->OpenBuffer(*fid.m_pBaseFid, mode, safeSave) : nullptr;
}

bool CLoaderParametrized::CloseBuffer(CSystemFid& fid, CClassicBuffer* buffer) {
  if (!fid.m_pBaseFid) return false;
  CLoader* loader = fid.m_pBaseFid->GetLoader();
  return loader && loader->CloseBuffer(*fid.m_pBaseFid, buffer);
}

void CLoaderParametrized::Refresh(CSystemFid& fid) {
  if (!fid.m_pBaseFid) return;
  if (CLoader* loader = fid.m_pBaseFid->GetLoader()) loader->Refresh(*fid.m_pBaseFid);
}

// ---------------------------------------------------------------------------------------------

CSystemFid::CSystemFid() {
  // The refresh bits mark size and read-only state as not yet read; RefreshFid clears them once it
  // has read them.
  if (g_RefreshNewFids) m_Flags |= kRefreshBits;
}

CSystemFid::~CSystemFid() {
  // Unlinks the node so that it keeps no pointer to a destroyed fid.
  if (m_pNod) DetachNod(m_pNod);
}

void CSystemFid::SetHeaderChunks(std::unique_ptr<SHeaderChunkTable> table) {
  // A null table records Empty, meaning read but holding no chunks, which is distinct from
  // NotRead, which DropHeaderChunks restores.
  m_HeaderChunkState = table ? EHeaderChunks::Table : EHeaderChunks::Empty;
  m_pHeaderChunks = std::move(table);
}

void CSystemFid::DropHeaderChunks() {
  m_HeaderChunkState = EHeaderChunks::NotRead;
  m_pHeaderChunks.reset();
}

// After a save, every cached fact about the file may be stale: the refresh bits make RefreshFid
// read the disk again, and kMwNoClass makes GetFidClassId ask the reader once more.
void CSystemFid::MarkSaved() {
  m_Flags |= kRefreshBits;
  m_ClassId = kMwNoClass;
  DropHeaderChunks();
}

// Only the fid's side is cleared here, because the node is being destroyed.
void CSystemFid::OnDependencyDestroyed(CMwNod* nod) {
  if (m_pNod == nod) m_pNod = nullptr;
}

void CSystemFid::OnDependencyReleased(CMwNod* nod) {
  // The node's last reference went: cut the link, the fid stays.
  if (m_pNod == nod) {
    m_pNod = nullptr;
    // Clears the node's back-pointer only when it still names this fid, so that a node already
    // moved to another fid keeps its link.
    if (nod->GetFid() == this) nod->SetFid(nullptr);
  }
  CMwNod::OnDependencyReleased(nod);
}

CLoader* CSystemFid::GetLoader() const {
  // A fid with a base always goes through the parametrized loader, whatever m_pLoader holds;
  // otherwise a null m_pLoader means the file loader.
  if (m_pBaseFid) return &CLoaderParametrized::Get();
  return m_pLoader ? m_pLoader : &CLoaderFile::Get();
}

bool CSystemFid::IsOnDisk() const {
  // Judged on the root fid, so a parametrized fid counts as on disk exactly when its base does. A
  // plain disk file stores its loader as null, which is why both values are accepted.
  const CSystemFid& root = GetRoot();
  return (root.m_pLoader == nullptr || root.m_pLoader == &CLoaderFile::Get()) && !(root.m_Kind & EKind_Memory);
}

void CSystemFid::SetLoader(CLoader* loader, u32 value) {
  // The file loader is stored as null so that one state has one value, which keeps the change test
  // below and IsOnDisk consistent.
  if (loader == &CLoaderFile::Get()) loader = nullptr;
  CLoader* previous = m_pLoader;
  // Only the loader being replaced hears of it; setting the same loader again only changes
  // m_LoaderValue.
  if (previous != loader && previous) previous->OnReplaced(*this);
  m_pLoader = loader;
  m_LoaderValue = value;
  // The same loader leaves the folder flags as they are; recomputing them looks through the
  // folder, which for every fid of a large folder would add up to its square.
  if (m_pParent && previous != loader) m_pParent->UpdateFlags();
}

// Starts with "<virtual>" for fids that are not on disk, then adds the chain of folders and the
// file name. With virtualName false, "a.Gbx" in folder Maps on a drive at "C:\\Game" gives
// "C:\\Game\\Maps\\a.Gbx".
void CSystemFid::GetFullName(CFastStringInt& out, bool virtualName) const {
  out.Clear();
  if (!IsOnDisk()) out = u"<virtual>";
  CFastStringInt folder;
  if (m_pParent) m_pParent->GetFullName(folder, virtualName);
  out.Append(folder);
  out.Append(GetFileName());
}

bool CSystemFidFile::GetDescription(CFastString& out) const {
  // Adds the FullName attribute only when the base description succeeded, and returns false
  // otherwise, leaving out as the base left it.
  if (!CSystemFid::GetDescription(out)) return false;
  CFastStringInt full;
  GetFullName(full, false);
  CFastString name;
  ToUtf8WithSignature(name, full, false);
  out.Append(" FullName=\"");
  out.Append(name);
  out.Append("\"");
  return true;
}

SStringParamInt CSystemFidFile::GetFileName() const {
  if (m_pBaseFid) return m_pBaseFid->GetFileName();
  return m_FileName;
}

// The parent's index is keyed by the folded name, so the fid leaves it under the old name and
// joins it again under the normalised new one; skipping this would leave a stale key behind.
void CSystemFidFile::SetFileName(SStringParamInt name) {
  CSystemFids* parent = m_pParent;
  if (parent) parent->UnindexLeaf(this);
  m_FileName = name;
  NormalizePath(m_FileName, kNormalizeDiskPath);
  if (parent) parent->IndexLeaf(this);
}

// Cuts at the first dot: "track.Map.Gbx" gives "track", a name without a dot is returned whole,
// and ".cfg" gives an empty name.
SStringParamInt CSystemFidFile::GetShortFileName() const {
  const SStringParamInt name = GetFileName();
  u32 n = 0;
  while (n < name.m_Length && name.m_pText[n] != u'.') ++n;
  return SStringParamInt(name.m_pText, n);
}

CSystemFidMemory::~CSystemFidMemory() { SetStream(nullptr, nullptr); }

void CSystemFidMemory::SetStream(CClassicBuffer* stream, void (*release)(CClassicBuffer*)) {
  // The old stream is released with its own release function, and only when a different stream
  // takes its place; the destructor passes null so that the current stream is released.
  if (m_pStream && m_pRelease && m_pStream != stream) m_pRelease(m_pStream);
  m_pStream = stream;
  m_pRelease = release;
}

// ---------------------------------------------------------------------------------------------

CSystemFids::~CSystemFids() { ReleaseContents(); }

void CSystemFids::GetFullName(CFastStringInt& out, bool virtualName) const {
  // A folder outside every drive.
  (void)virtualName;
  // Only a folder that is neither a CSystemFidsFolder nor a drive reaches this, and it has no
  // place in any drive.
  out = u":null:\\";
}

bool CSystemFids::IsOnTemporaryDrive() const { return m_pDrive && m_pDrive->m_DriveIndex == ESystemDrive_Temp; }

// The same as InsertLeaf, followed by the fid-added hooks, which may give the fid a container
// loader.
void CSystemFids::AddLeaf(CSystemFid* fid) {
  InsertLeaf(fid);
  if (CSystemEngine* engine = CSystemEngine::Get()) engine->CallFidAddedHooks(fid);
}

void CSystemFids::InsertLeaf(CSystemFid* fid) {
  // The folder holds a reference to each child, which RemoveLeaf releases.
  fid->AddRef();
  fid->m_pParent = this;
  m_Leaves.Add(fid);
  IndexLeaf(fid);
}

void CSystemFids::AddTree(CSystemFids* folder) {
  folder->AddRef();
  folder->m_pParent = this;
  // Sets the drive only on the folder added here; folders already below it keep the drive they
  // had.
  folder->m_pDrive = m_pDrive;
  m_Trees.Add(folder);
  IndexTree(folder);
}

void CSystemFids::RemoveLeaf(CSystemFid* fid) {
  // From the end: leaves go mostly in the reverse order of their coming.
  u32 at = m_Leaves.GetCount();
  while (at > 0 && m_Leaves[at - 1] != fid) --at;
  // A fid that is not in this folder is ignored.
  if (at == 0) return;
  UnindexLeaf(fid);
  m_Leaves.RemoveAt(at - 1);
  fid->m_pParent = nullptr;
  // Released last: this may be the final reference, after which the fid no longer exists.
  fid->Release();
}

// The caller receives the folder still holding this folder's reference and its parent pointer, and
// must clear and release them, as ReleaseContents does.
CSystemFids* CSystemFids::TakeTreeAt(u32 i) {
  CSystemFids* folder = m_Trees[i];
  UnindexTree(folder);
  m_Trees.RemoveAt(i);
  return folder;
}

namespace {
// Lists shorter than this are searched name by name: the index would cost more than it saves.
constexpr u32 kIndexedFrom = 16;
}  // namespace

// With no index, nothing happens until the list holds 16 entries; InsertLeaf adds before it
// indexes, so the 16th leaf builds the index for all of them through the recursive calls below.
// Once built, the index stays even if the list shrinks.
void CSystemFids::IndexLeaf(CSystemFid* fid) {
  if (!m_pLeafIndex) {
    if (m_Leaves.GetCount() < kIndexedFrom) return;
    m_pLeafIndex = std::make_unique<SNameIndex<CSystemFid>>();
    for (CSystemFid* leaf : m_Leaves) IndexLeaf(leaf);
    return;
  }
  if (!IsNamedLeaf(fid)) return;
  // A second leaf with the same folded key cannot be stored, so the index is marked as unreliable
  // and lookups go back to scanning the list from then on.
  if (!m_pLeafIndex->m_Entries.emplace(FoldedKey(fid->GetFileName()), fid).second) m_pLeafIndex->m_NamesRepeat = true;
}

void CSystemFids::UnindexLeaf(CSystemFid* fid) {
  if (!m_pLeafIndex) return;
  auto& entries = m_pLeafIndex->m_Entries;
  const auto found = entries.find(FoldedKey(fid->GetFileName()));
  // Erases only an entry that maps to this fid; under a repeated name the entry may belong to a
  // sibling.
  if (found != entries.end() && found->second == fid) entries.erase(found);
}

void CSystemFids::IndexTree(CSystemFids* folder) {
  if (!m_pTreeIndex) {
    if (m_Trees.GetCount() < kIndexedFrom) return;
    m_pTreeIndex = std::make_unique<SNameIndex<CSystemFids>>();
    for (CSystemFids* tree : m_Trees) IndexTree(tree);
    return;
  }
  // The same rule applies to folders: a repeated folded name turns the index off for lookups.
  if (!m_pTreeIndex->m_Entries.emplace(FoldedKey(folder->GetDirName()), folder).second)
    m_pTreeIndex->m_NamesRepeat = true;
}

void CSystemFids::UnindexTree(CSystemFids* folder) {
  if (!m_pTreeIndex) return;
  auto& entries = m_pTreeIndex->m_Entries;
  const auto found = entries.find(FoldedKey(folder->GetDirName()));
  if (found != entries.end() && found->second == folder) entries.erase(found);
}

CSystemFid* CSystemFids::FindLeaf(SStringParamInt fileName) const {
  // The index is trusted only when no name ever repeated; otherwise the scan returns the first
  // match in list order.
  if (m_pLeafIndex && !m_pLeafIndex->m_NamesRepeat) {
    const auto found = m_pLeafIndex->m_Entries.find(FoldedKey(fileName));
    return found == m_pLeafIndex->m_Entries.end() ? nullptr : found->second;
  }
  // Parametrized fids answer with their base's name; the base is the entry of that name.
  for (CSystemFid* fid : m_Leaves)
    if (IsNamedLeaf(fid) && NameEquals(fid->GetFileName(), fileName)) return fid;
  return nullptr;
}

CSystemFids* CSystemFids::FindTree(SStringParamInt dirName) const {
  if (m_pTreeIndex && !m_pTreeIndex->m_NamesRepeat) {
    const auto found = m_pTreeIndex->m_Entries.find(FoldedKey(dirName));
    return found == m_pTreeIndex->m_Entries.end() ? nullptr : found->second;
  }
  for (CSystemFids* folder : m_Trees)
    if (NameEquals(folder->GetDirName(), dirName)) return folder;
  return nullptr;
}

// Empties sub-folders depth first from the end. Each DestroyFid call removes its leaf through
// RemoveLeaf, which is what shrinks the leaf count and ends the second loop.
void CSystemFids::ReleaseContents() {
  while (m_Trees.GetCount()) {
    CSystemFids* folder = TakeTreeAt(m_Trees.GetCount() - 1);
    folder->ReleaseContents();
    folder->m_pParent = nullptr;
    folder->Release();
  }
  while (m_Leaves.GetCount()) DestroyFid(m_Leaves[m_Leaves.GetCount() - 1]);
}

// Walks backwards and checks the index again, because destroying one fid also destroys the fids
// derived from it, which may sit earlier or later in this same list.
void CSystemFids::ReleaseDerivedFids() {
  for (CSystemFids* folder : m_Trees) folder->ReleaseDerivedFids();
  for (u32 i = m_Leaves.GetCount(); i-- > 0;) {
    if (i >= m_Leaves.GetCount()) continue;
    if (m_Leaves[i]->m_pBaseFid) DestroyFid(m_Leaves[i]);
  }
}

// Walks from this folder to the drive, recomputing the flag at each level. A file claimed by a
// container in Maps\\Sub therefore flags Sub, Maps and the drive, and removing it clears them
// again unless another child still holds one.
void CSystemFids::UpdateFlags() {
  for (CSystemFids* folder = this; folder; folder = folder->m_pParent) {
    bool holds = false;
    for (CSystemFid* fid : folder->m_Leaves)
      if (!fid->IsOnDisk() && !(fid->m_Kind & CSystemFid::EKind_Memory)) {
        holds = true;
        break;
      }
    for (u32 i = 0; !holds && i < folder->m_Trees.GetCount(); ++i)
      holds = (folder->m_Trees[i]->m_Flags & EFlags_HoldsContainerFids) != 0;
    folder->m_Flags = holds ? (folder->m_Flags | EFlags_HoldsContainerFids) : (folder->m_Flags & ~u32(EFlags_HoldsContainerFids));
  }
}

// Searches recursively; GetFidClassId may call the class-id reader for every file whose class is
// not cached yet.
void CSystemFids::GetAllChildFidByClassId(u32 classId, CFastBuffer<CSystemFid*>& out) {
  for (CSystemFid* fid : m_Leaves) {
    if (!fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) continue;
    const u32 content = GetFidClassId(*fid);
    if (content != kMwNoClass && ::IsKindOf(content, classId)) out.Add(fid);
  }
  for (CSystemFids* folder : m_Trees) folder->GetAllChildFidByClassId(classId, out);
}

// Strips trailing separators and re-indexes under the new name, as SetFileName does for files.
void CSystemFidsFolder::SetDirName(SStringParamInt name) {
  CSystemFids* parent = m_pParent;
  if (parent) parent->UnindexTree(this);
  m_DirName = WithoutTrailingSeparator(name);
  if (parent) parent->IndexTree(this);
}

// Recursive: each folder adds its DirName and a backslash after its parent's full name.
void CSystemFidsFolder::GetFullName(CFastStringInt& out, bool virtualName) const {
  if (m_pParent)
    m_pParent->GetFullName(out, virtualName);
  else
    out = u":null:\\";
  out.Append(m_DirName);
  out.AppendChar(u'\\');
}

// A drive is its own drive, and AddTree passes this pointer down to every folder added below it.
CSystemFidsDrive::CSystemFidsDrive() { m_pDrive = this; }

void CSystemFidsDrive::GetFullName(CFastStringInt& out, bool virtualName) const {
  // The virtual form is the drive's prefix alone, for example ":resource:\\"; otherwise it is the
  // disk directory followed by a backslash.
  if (virtualName) {
    out = GetDrivePrefix(m_DriveIndex);
    return;
  }
  out = m_DirName;
  out.AppendChar(u'\\');
}

// ---------------------------------------------------------------------------------------------

CSystemManagerFile::CSystemManagerFile() { g_RefreshNewFids = true; }
CSystemManagerFile::~CSystemManagerFile() { g_RefreshNewFids = false; }

CSystemFidsFolder* CSystemManagerFile::CreateFolder(SStringParamInt dirName) {
  auto* folder = new CSystemFidsFolder;
  folder->SetDirName(dirName);
  return folder;
}

// The kind is set before the name; with no parent yet, SetFileName only normalises and indexes
// nothing.
CSystemFidFile* CSystemManagerFile::CreateFileFid(SStringParamInt fileName) {
  auto* fid = new CSystemFidFile;
  fid->m_Kind = CSystemFid::EKind_File;
  fid->SetFileName(fileName);
  return fid;
}

CSystemFidFile* CSystemManagerFile::CreateBuiltinFid(SStringParamInt fileName, u32 slot) {
  CSystemFidFile* fid = CreateFileFid(fileName);
  // Built-in fids are never dropped by Rescan, even when their file is absent from the listing.
  fid->m_Kind = CSystemFid::EKind_File | CSystemFid::EKind_Builtin;
  fid->m_BuiltinIndex = slot;
  return fid;
}

CSystemFidMemory* CSystemManagerFile::CreateMemoryFid() {
  auto* fid = new CSystemFidMemory;
  fid->m_Kind = CSystemFid::EKind_Memory;
  return fid;
}

// ---------------------------------------------------------------------------------------------

void DestroyFid(CSystemFid* fid) {
  // The local reference keeps the fid alive until the end, because RemoveLeaf below may release
  // the parent's last reference.
  CMwNodRef<CSystemFid> keep(fid);
  while (fid->m_DerivedFids.GetCount()) DestroyFid(fid->m_DerivedFids[fid->m_DerivedFids.GetCount() - 1]);
  // Derived fids were destroyed first; each one removed itself from m_DerivedFids, which ended the
  // loop above. This fid now unlinks itself from its own base.
  if (fid->m_pBaseFid) {
    fid->m_pBaseFid->m_DerivedFids.RemoveValue(fid);
    fid->m_pBaseFid = nullptr;
  }
  // Gives any non-file loader its OnReplaced call and updates the parent's container flags.
  fid->SetLoader(nullptr);
  if (fid->m_pNod) DetachNod(fid->m_pNod);
  if (fid->m_pParent) fid->m_pParent->RemoveLeaf(fid);
  fid->DropHeaderChunks();
}

namespace {

// The temporary drive is never checked against the disk: anything on it exists only in the tree.
bool DiskLookupAllowed(const CSystemFids* folder) { return !folder->IsOnTemporaryDrive(); }

// Moves down one folder component at a time: existing sub-folder, then creation when create is
// set, then a disk check when confirmOnDisk allows it. A climb past a drive reaches a null parent,
// so the loop stops and null is returned.
CSystemFids* Walk(CSystemFids* folder, SStringParamInt normalized, bool confirmOnDisk, bool climb, bool create) {
  CSystemPathIterator it(normalized);
  SStringParamInt component;
  while (folder && it.NextFolder(component)) {
    if (IsClimb(component)) {
      if (!climb) return nullptr;
      folder = folder->m_pParent;
      continue;
    }
    if (CSystemFids* sub = MatchTree(*folder, component)) {
      folder = sub;
      continue;
    }
    const SStringParamInt name(component.m_pText, component.m_Length - 1);
    if (create) {
      CSystemFidsFolder* sub = CSystemManagerFile::CreateFolder(name);
      folder->AddTree(sub);
      folder = sub;
      continue;
    }
    if (!confirmOnDisk || !DiskLookupAllowed(folder)) return nullptr;
    CFastStringInt full;
    folder->GetFullName(full, false);
    full.Append(component);
    if (!DiskDirectoryExists(full)) return nullptr;
    // The new folder takes the spelling found on disk, so a lookup of "maps\\" that finds "Maps"
    // on disk adds "Maps".
    CSystemFidsFolder* sub = CSystemManagerFile::CreateFolder(DiskSpelling(full, name));
    folder->AddTree(sub);
    folder = sub;
  }
  return folder;
}

// Splits a relative path into its folder part and file name.
void SplitFolderAndName(SStringParamInt path, SStringParamInt& folder, SStringParamInt& name) {
  // "Maps\\Sub\\a.Gbx" gives folder "Maps\\Sub\\" and name "a.Gbx"; with no backslash the folder
  // part is empty, and a trailing backslash leaves the name empty.
  u32 cut = path.m_Length;
  while (cut && path.m_pText[cut - 1] != u'\\') --cut;
  folder = SStringParamInt(path.m_pText, cut);
  name = SStringParamInt(path.m_pText + cut, path.m_Length - cut);
}

// Where a file lookup starts: folder with path normalised as relative to it or, without a
// folder, the drive that path names with the rest of path.
CSystemFids* StartingFolder(CSystemFids* folder, SStringParamInt path, CFastStringInt& relative) {
  // Without a folder the path must be absolute; without a registered engine, or with no matching
  // drive, the lookup fails.
  if (!folder) {
    CSystemEngine* engine = CSystemEngine::Get();
    return engine ? engine->SplitAbsoluteName(path, relative) : nullptr;
  }
  relative = path;
  NormalizePath(relative, kNormalizeDiskPath | ENormalizePath_KeepClimbing);
  return folder;
}

}  // namespace

CSystemFids* FindFids(CSystemFids* folder, SStringParamInt path, bool confirmOnDisk, bool climb) {
  if (!folder) return nullptr;
  CFastStringInt normalized(path);
  // Leading ".." must survive normalisation so that the walk can refuse or perform the climb.
  NormalizePath(normalized, kNormalizeTreeFolder | ENormalizePath_KeepClimbing);
  return Walk(folder, normalized, confirmOnDisk, climb, false);
}

// Never climbs, so a ".." component makes it return null; missing folders are created without
// looking at the disk.
CSystemFids* FindOrAddFids(CSystemFids* folder, SStringParamInt path) {
  if (!folder) return nullptr;
  CFastStringInt normalized(path);
  NormalizePath(normalized, kNormalizeTreeFolder | ENormalizePath_KeepClimbing);
  return Walk(folder, normalized, false, false, true);
}

// Tries the tree first, then the disk, then the container hooks. Its folder part is walked without
// climbing, and a path with no file name fails.
CSystemFid* FindFid(CSystemFids* folder, SStringParamInt path, bool confirmOnDisk) {
  CFastStringInt relative;
  folder = StartingFolder(folder, path, relative);
  if (!folder) return nullptr;
  SStringParamInt folderPart, name;
  SplitFolderAndName(relative, folderPart, name);
  if (name.m_Length == 0) return nullptr;
  CSystemFids* parent = folderPart.m_Length ? FindFids(folder, folderPart, confirmOnDisk, false) : folder;
  if (!parent) return nullptr;
  if (CSystemFid* fid = parent->FindLeaf(name)) return fid;
  if (!confirmOnDisk) return nullptr;

  CFastStringInt full;
  parent->GetFullName(full, false);
  full.Append(name);
  if (DiskLookupAllowed(parent) && DiskFileExists(full)) {
    CSystemFidFile* fid = CSystemManagerFile::CreateFileFid(DiskSpelling(full, name));
    // The disk info is not read here: the refresh bits leave size and read-only state to
    // RefreshFid.
    fid->m_Flags |= CSystemFid::kRefreshBits;
    parent->AddLeaf(fid);
    return fid;
  }
  // Not on disk: keep it only when a container (zip or pack) claims it.
  CMwNodRef<CSystemFidFile> probe(CSystemManagerFile::CreateFileFid(name));
  probe->m_pParent = parent;
  CSystemEngine* engine = CSystemEngine::Get();
  if (engine && engine->CallFidAddedHooks(probe.Get()) && !probe->IsOnDisk()) {
    // InsertLeaf rather than AddLeaf, so the hooks do not run a second time. UpdateFlags is needed
    // because the hook set the loader before the fid was in the list.
    parent->InsertLeaf(probe.Get());
    parent->UpdateFlags();
    return probe.Get();
  }
  // Lets a loader that a hook set see OnReplaced; the probe reference then releases the fid.
  probe->SetLoader(nullptr);
  probe->m_pParent = nullptr;
  return nullptr;
}

// Never checks the disk: folders and the file are created as needed. The new fid is writable, and
// counter, when given, counts the fids created here.
CSystemFid* FindOrAddFid(CSystemFids* folder, SStringParamInt path, u32* counter) {
  CFastStringInt relative(path);
  NormalizePath(relative, kNormalizeDiskPath | ENormalizePath_KeepClimbing);
  SStringParamInt folderPart, name;
  SplitFolderAndName(relative, folderPart, name);
  CSystemFids* parent = folder && folderPart.m_Length ? FindOrAddFids(folder, folderPart) : folder;
  // Fails and logs for a null folder, for a climb in the folder part, or for a path that ends in a
  // separator.
  if (!parent || name.m_Length == 0) {
    CFastString& line = GetLogLine();
    CFastString text;
    line = "CSystemFids::FindOrAddFid fails with :\r\n\tthis=";
    CFastStringInt full;
    if (folder) folder->GetFullName(full, false);
    ToUtf8WithSignature(text, full, false);
    line.Append(text);
    line.Append("\r\n\t_FileName=");
    ToUtf8WithSignature(text, path, false);
    line.Append(text);
    line.Append("\r\n");
    WriteLogLine();
    return nullptr;
  }
  if (CSystemFid* fid = parent->FindLeaf(name)) return fid;
  CSystemFidFile* fid = CSystemManagerFile::CreateFileFid(name);
  fid->SetReadOnly(false);
  parent->AddLeaf(fid);
  if (counter) ++*counter;
  return fid;
}

// Matches leaves whose name starts with name's last component. With kMwNoClass the first such file
// wins. Otherwise its split base name must equal that component exactly and its class must be a
// kind of classId.
CSystemFid* FindFidByClassId(CSystemFids* folder, SStringParamInt name, u32 classId) {
  CFastStringInt relative;
  folder = StartingFolder(folder, name, relative);
  if (!folder) return nullptr;
  SStringParamInt folderPart, base;
  SplitFolderAndName(relative, folderPart, base);
  CSystemFids* parent = folderPart.m_Length ? FindFids(folder, folderPart, false, false) : folder;
  if (!parent) return nullptr;
  for (CSystemFid* fid : parent->m_Leaves) {
    if (!fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId) || !NameStartsWith(fid->GetFileName(), base)) continue;
    if (classId == kMwNoClass) return fid;
    SSplitPath split;
    SplitPath(fid->GetFileName(), split);
    if (!NameEquals(split.m_BaseName, base)) continue;
    const u32 content = GetFidClassId(*fid);
    if (content != kMwNoClass && IsKindOf(content, classId)) return fid;
  }
  return nullptr;
}

// "a.Gbx" in Maps\\Sub below ancestor gives "Maps\\Sub\\a.Gbx". The result is false for a null
// ancestor or one that is not above the fid, and out is then left untouched.
bool GetRelativeName(const CSystemFid& fid, const CSystemFids* ancestor, CFastStringInt& out) {
  std::vector<const CSystemFids*> chain;
  const CSystemFids* folder = fid.m_pParent;
  while (folder && folder != ancestor) {
    chain.push_back(folder);
    folder = folder->m_pParent;
  }
  if (folder != ancestor || !ancestor) return false;
  out.Clear();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out.Append((*it)->GetDirName());
    out.AppendChar(u'\\');
  }
  out.Append(fid.GetFileName());
  return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Sums the file sizes of this folder and all its sub-folders, and stores each folder's own total
// on the way; drives are folders too, so they store theirs.
u64 RecomputeTotalSize(CSystemFids* folder) {
  u64 total = 0;
  for (CSystemFid* fid : folder->m_Leaves)
    if (fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) total += static_cast<CSystemFidFile*>(fid)->m_FileSize;
  for (CSystemFids* sub : folder->m_Trees) total += RecomputeTotalSize(sub);
  if (folder->IsKindOf(CSystemFidsFolder::s_ClassInfo.m_ClassId)) static_cast<CSystemFidsFolder*>(folder)->m_TotalSize = total;
  return total;
}

// Brings one folder in line with its disk listing. When two disk names fold to the same key, the
// one listed later wins in these maps.
void Rescan(CSystemFids* folder, SStringParamInt diskPath, bool recursive) {
  std::vector<Platform::SDirEntry> entries;
  Platform::ListDirectory(TextView(diskPath), entries);
  std::unordered_map<std::u16string, const Platform::SDirEntry*> files, dirs;
  for (const Platform::SDirEntry& e : entries)
    (e.m_Info.m_IsDirectory ? dirs : files)[FoldedKey(SStringParamInt(e.m_Name.data(), u32(e.m_Name.size())))] = &e;

  // Files: drop what is gone from disk (built-in and container fids stay), then add or update.
  std::unordered_map<std::u16string, CSystemFidFile*> leaves;
  for (u32 i = folder->m_Leaves.GetCount(); i-- > 0;) {
    if (i >= folder->m_Leaves.GetCount()) continue;  // derived fids went with their base
    CSystemFid* fid = folder->m_Leaves[i];
    // Derived and non-file fids are neither dropped nor matched; a disk file of the same name is
    // matched against the named leaf instead.
    if (fid->m_pBaseFid || !fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) continue;
    const std::u16string key = FoldedKey(fid->GetFileName());
    // Only disk files that are not built-in can be dropped, so container fids stay even when
    // absent from disk.
    const bool removable = fid->IsOnDisk() && !(fid->m_Kind & CSystemFid::EKind_Builtin);
    if (removable && !files.count(key)) {
      DestroyFid(fid);
      continue;
    }
    leaves[key] = static_cast<CSystemFidFile*>(fid);
  }
  for (const Platform::SDirEntry& e : entries) {
    if (e.m_Info.m_IsDirectory) continue;
    const SStringParamInt name(e.m_Name.data(), u32(e.m_Name.size()));
    CSystemFidFile*& fid = leaves[FoldedKey(name)];
    if (!fid) {
      fid = CSystemManagerFile::CreateFileFid(name);
      folder->AddLeaf(fid);
    }
    fid->m_FileSize = e.m_Info.m_Size;
    fid->SetReadOnly(e.m_Info.m_IsReadOnly);
    // Size and read-only state are current now, so RefreshFid has nothing left to read.
    fid->m_Flags &= ~CSystemFid::kRefreshBits;
  }
  // Sorts by name; the name index is a map, so reordering the list does not affect it.
  std::stable_sort(folder->m_Leaves.begin(), folder->m_Leaves.end(),
            [](CSystemFid* a, CSystemFid* b) { return NameCompare(a->GetFileName(), b->GetFileName()) < 0; });

  // Folders: those gone from disk go unless they hold container fids; new ones join.
  std::unordered_map<std::u16string, CSystemFids*> trees;
  for (u32 i = folder->m_Trees.GetCount(); i-- > 0;) {
    CSystemFids* sub = folder->m_Trees[i];
    const std::u16string key = FoldedKey(sub->GetDirName());
    // Folders absent from disk are kept only when UpdateFlags found container fids below them.
    if (!(sub->m_Flags & CSystemFids::EFlags_HoldsContainerFids) && !dirs.count(key)) {
      folder->TakeTreeAt(i);
      sub->ReleaseContents();
      sub->m_pParent = nullptr;
      sub->Release();
      continue;
    }
    trees[key] = sub;
  }
  for (const Platform::SDirEntry& e : entries) {
    if (!e.m_Info.m_IsDirectory) continue;
    const SStringParamInt name(e.m_Name.data(), u32(e.m_Name.size()));
    CSystemFids*& sub = trees[FoldedKey(name)];
    if (!sub) {
      sub = CSystemManagerFile::CreateFolder(name);
      folder->AddTree(sub);
    }
  }
  std::stable_sort(folder->m_Trees.begin(), folder->m_Trees.end(),
            [](CSystemFids* a, CSystemFids* b) { return NameCompare(a->GetDirName(), b->GetDirName()) < 0; });

  // Each sub-folder's disk path is this path plus its DirName and a backslash.
  if (recursive) {
    for (CSystemFids* sub : folder->m_Trees) {
      CFastStringInt subPath(diskPath);
      subPath.Append(sub->GetDirName());
      subPath.AppendChar(u'\\');
      Rescan(sub, subPath, true);
    }
  }
}

}  // namespace

void UpdateTree(CSystemFids* folder, bool recursive) {
  // A null folder or one on the temporary drive is left as it is; the totals are recomputed once
  // after the whole rescan.
  if (!folder || !DiskLookupAllowed(folder)) return;
  CFastStringInt diskPath;
  folder->GetFullName(diskPath, false);
  Rescan(folder, diskPath, recursive);
  RecomputeTotalSize(folder);
}

void RefreshFid(CSystemFid& fid) {
  // Does nothing unless the refresh bits are set, and clears them afterwards even when the file
  // could not be read, which leaves the old size in place.
  if (!(fid.m_Flags & CSystemFid::kRefreshBits)) return;
  if (fid.IsOnDisk() && fid.IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) {
    CFastStringInt full;
    fid.GetFullName(full, false);
    Platform::SFileInfo info;
    if (Platform::GetFileInfo(TextView(full), info) && !info.m_IsDirectory) {
      static_cast<CSystemFidFile&>(fid).m_FileSize = info.m_Size;
      fid.SetReadOnly(info.m_IsReadOnly);
    }
  } else if (CLoader* loader = fid.GetLoader()) {
    loader->Refresh(fid);
  }
  fid.m_Flags &= ~CSystemFid::kRefreshBits;
}

bool MakeFidWritable(CSystemFid& fid) {
  // True when there is nothing to change: the fid is not on disk, the file cannot be read, or it
  // is not read-only.
  if (!fid.IsOnDisk()) return true;
  CFastStringInt full;
  fid.GetFullName(full, false);
  Platform::SFileInfo info;
  if (!Platform::GetFileInfo(TextView(full), info) || !info.m_IsReadOnly) return true;
  const CSystemFids* folder = fid.GetRoot().m_pParent;
  const s32 drive = folder && folder->m_pDrive ? folder->m_pDrive->m_DriveIndex : -1;
  // The read-only mark is cleared only on the user and shared drives; on other drives, and for
  // fids with no drive, the result is false.
  if (drive != ESystemDrive_User && drive != ESystemDrive_Shared) return false;
  if (!ClearReadOnly(full)) return false;
  fid.SetReadOnly(false);
  return true;
}

void AttachNod(CSystemFid* fid, CMwNod* nod) {
  if (!fid || !nod) return;
  // A pair already linked both ways is left as it is; otherwise both old links are broken first,
  // so that each side points to at most one other.
  if (fid->m_pNod == nod && nod->GetFid() == fid) return;
  if (nod->GetFid()) DetachNod(nod);
  if (fid->m_pNod) DetachNod(fid->m_pNod);
  fid->m_pNod = nod;
  nod->SetFid(fid);
  // Makes the fid a dependant so it hears through OnDependencyReleased or OnDependencyDestroyed
  // when the node goes.
  nod->AddDependant(fid);
}

void DetachNod(CMwNod* nod) {
  if (!nod) return;
  CSystemFid* fid = nod->GetFid();
  if (!fid) return;
  // The fid's side is cleared only when it points to this node.
  if (fid->m_pNod == nod) fid->m_pNod = nullptr;
  nod->RemoveDependant(fid);
  nod->SetFid(nullptr);
}

void SetFidClassIdReader(FidClassIdReader reader) { g_pClassIdReader = reader; }

u32 GetFidClassId(CSystemFid& fid) {
  // Cached on the root, so parametrized fids share their base's class. If the reader answers
  // kMwNoClass, the next call asks it again.
  CSystemFid& root = const_cast<CSystemFid&>(fid.GetRoot());
  if (root.m_ClassId == kMwNoClass && g_pClassIdReader) root.m_ClassId = g_pClassIdReader(root);
  return root.m_ClassId;
}

// ---------------------------------------------------------------------------------------------

namespace {
CFastBuffer<CSystemFid*>& LoadingStack() {
  static CFastBuffer<CSystemFid*> s_Stack;
  return s_Stack;
}

void LogWide(const char* before, SStringParamInt text, const char* after) {
  CFastString utf8;
  ToUtf8WithSignature(utf8, text, false);
  CFastString& line = GetLogLine();
  line = before;
  line.Append(utf8);
  line.Append(after);
  WriteLogLine();
}
}  // namespace

// The same fid pushed twice in a row is stored once.
void PushLoadingFid(CSystemFid* fid) {
  auto& stack = LoadingStack();
  if (stack.GetCount() && stack[stack.GetCount() - 1] == fid) return;
  stack.Add(fid);
}

void PopLoadingFid() {
  auto& stack = LoadingStack();
  if (stack.GetCount()) stack.RemoveAt(stack.GetCount() - 1);
}

const CFastBuffer<CSystemFid*>& GetLoadingStack() { return LoadingStack(); }

// The innermost entry is the topmost file fid, and nothing is written if there is none. The
// callstack is then logged from the outermost to the innermost file fid.
void WriteLoadingCrashReport() {
  const auto& stack = LoadingStack();
  CSystemFid* innermost = nullptr;
  for (u32 i = stack.GetCount(); i-- > 0;)
    if (stack[i] && stack[i]->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) {
      innermost = stack[i];
      break;
    }
  if (!innermost) return;
  MarkCorruptedFile(*innermost, "Crash while loading");
  LogText("Loading callstack:");
  for (CSystemFid* fid : stack) {
    if (!fid || !fid->IsKindOf(CSystemFidFile::s_ClassInfo.m_ClassId)) continue;
    CFastStringInt name;
    fid->GetFullName(name, false);
    LogWide("\t", name, "\r\n");
  }
}

namespace {
// Only the pointer is stored: no reference is taken.
CSystemFid* g_pPlayingVideoFid = nullptr;
}  // namespace

void SetPlayingVideoFid(CSystemFid* fid) { g_pPlayingVideoFid = fid; }
CSystemFid* GetPlayingVideoFid() { return g_pPlayingVideoFid; }

void MarkCorruptedFile(const CSystemFid& fid, const char* why) {
  CFastStringInt full;
  fid.GetFullName(full, false);
  CFastString before(why);
  before.Append(" \"");
  LogWide(before.c_str(), full, "\"\r\n");

  const CSystemFids* folder = fid.GetRoot().m_pParent;
  const CSystemFidsDrive* drive = folder ? folder->m_pDrive : nullptr;
  const s32 index = drive ? drive->m_DriveIndex : -1;
  // On the user and shared drives, the full name is written in ANSI to CorruptedFiles.txt at the
  // drive's disk root. Other drives, and fids without one, only get the read-only note in the log.
  if (index == ESystemDrive_User || index == ESystemDrive_Shared) {
    CFastStringInt listName;
    drive->GetFullName(listName, false);
    listName.Append(u"CorruptedFiles.txt");
    CFastString bytes;
    ToAnsi(bytes, full);
    Platform::CFileHandle file;
    const bool ok = file.OpenWrite(TextView(listName), true) && file.Write(bytes.GetData(), bytes.GetLength()) == bytes.GetLength();
    file.Close();
    LogWide(ok ? "StartupClean file created : \"" : "StartupClean file creation failed : \"", listName, "\"\r\n");
  } else {
    LogText("This file is located in a read-only folder => file can't be corrupted !!");
  }
}
