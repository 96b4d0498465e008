/*
 * Publishes the entries of a container file as fids in the file system. Each file descriptor
 * becomes a fid under a location folder or under a folder descriptor's folder, served by a shared
 * loader. A served fid's loader value is its descriptor index plus one, which gives FindEntry a
 * quick path. InstallFids picks the location and creates the folders. It then installs each
 * descriptor marked to install at once and leaves the others to a fid-added hook that matches new
 * fids by relative name. The container depends on every folder and fid it uses: Forget clears
 * pointers to any that go, and UninstallFids undoes all of it, last entry first.
 */
#include "resources/PlugFileFidContainer.h"

#include <md5.h>

#include <string_view>
#include <unordered_set>

#include "file_system/SystemEngine.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFileFidContainer, CPlugFile);

// Location is borrowed (the container is its dependant), so it is computed rather than a counted
// member.
MW_PARAMS_BEGIN(CPlugFileFidContainer)
  MW_PARAM_COMPUTED_NOD(Location, CSystemFids::kClassId, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_ACTION(UiInstallFidsInSubFolder, [](CMwNod& nod) { static_cast<CPlugFileFidContainer&>(nod).UiInstallFidsInSubFolder(); },
                  kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_ACTION(UiInstallFids, [](CMwNod& nod) { static_cast<CPlugFileFidContainer&>(nod).UiInstallFids(); }, kMwParamWrite,
                  kMwParamNoEdit)
  MW_PARAM_ACTION(UninstallFids, [](CMwNod& nod) { static_cast<CPlugFileFidContainer&>(nod).UninstallFids(); }, kMwParamWrite,
                  kMwParamNoEdit)
  // Statistics of the game's editor; this program keeps none.
  MW_PARAM_ACTION(EdDumpStatistics, [](CMwNod&) {}, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_ACTION(DumpContents, [](CMwNod& nod) { static_cast<CPlugFileFidContainer&>(nod).DumpContents(); }, kMwParamWrite,
                  kMwParamNoEdit)
  MW_PARAM_COMPUTED(NbFolders, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(NbFiles, Natural, kMwParamObjRO, kMwParamNoEdit)
MW_PARAMS_END(CPlugFileFidContainer)

u32 CPlugFileFidContainer::GetParam(CMwStack& path, void* out) {
  // Indices in the param list above, counting the actions between them (Location 0, NbFolders 6,
  // NbFiles 7); that list's order must stay in step with these.
  enum : s32 { kLocation = 0, kNbFolders = 6, kNbFiles = 7 };
  const s32 member = MwCurrentMember(path, kClassId);
  if (member != kLocation && member != kNbFolders && member != kNbFiles) return CPlugFile::GetParam(path, out);
  path.Advance();
  // Returns 1 with no output buffer or when the path goes past this member, 0 after writing the
  // value.
  if (!out || !path.AtEnd()) return 1;
  if (member == kLocation)
    *static_cast<CMwNod**>(out) = m_pLocation;
  else
    *static_cast<u32*>(out) = member == kNbFolders ? GetFolderCount() : GetFileCount();
  return 0;
}

namespace {

std::u16string_view View(SStringParamInt text) { return std::u16string_view(text.m_pText, text.m_Length); }

// Sets the installing flag for a scope, restoring what it was.
class CInstallingScope {
 public:
  // Saving and restoring, rather than clearing, keeps the flag set through nested scopes such as
  // InstallFids around InstallEntry until the outermost one ends.
  explicit CInstallingScope(CLoaderFidContainer& loader) : m_Loader(loader), m_Was(loader.m_Installing) {
    loader.m_Installing = true;
  }
  ~CInstallingScope() { m_Loader.m_Installing = m_Was; }
  CInstallingScope(const CInstallingScope&) = delete;
  CInstallingScope& operator=(const CInstallingScope&) = delete;

 private:
  CLoaderFidContainer& m_Loader;
  bool m_Was;
};

}  // namespace

void SFileDesc::Reset() {
  m_FolderIndex = -1;
  m_Values[0] = 0xFFFFFFFFu;
  m_Values[1] = 0;
  m_Values[2] = 0;
  m_Values[3] = 0xFFFFFFFFu;
  m_Values[4] = 0xFFFFFFFFu;
  // Only the low seven flag bits are reset, with InstallAtOnce set among them; the higher flags
  // and the top six bits of m_Extra are kept.
  m_Flags = (m_Flags & ~0x7Fu) | EFlags_InstallAtOnce;
  m_Extra &= 0xFC000000u;
  m_pFid = nullptr;
}

// Only ASCII A–Z are lowered after UTF-8 conversion. The result is 34 characters: two hex digits
// of the name's UTF-16 length (its low byte only), then 16 digest bytes, each written low nibble
// first. E.g. a 20-unit name (0x14) starts "41".
CFastStringInt HashEntryName(SStringParamInt name) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  CFastString utf8;
  ToUtf8(utf8, name, false);
  CFastString lower(utf8);
  for (u32 i = 0; i < lower.GetLength(); ++i) {
    const char c = lower[i];
    if (c >= 'A' && c <= 'Z') lower.At(i) = char(c - 'A' + 'a');
  }
  u8 digest[MD5_DIGEST_LENGTH];
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const u8*>(lower.GetData()), lower.GetLength());
  MD5Final(digest, &context);
  CFastStringInt out;
  const u8 length = u8(name.m_Length);
  out.AppendChar(kDigits[length & 15]);
  out.AppendChar(kDigits[length >> 4]);
  for (u8 byte : digest) {
    out.AppendChar(kDigits[byte & 15]);
    out.AppendChar(kDigits[byte >> 4]);
  }
  return out;
}

// =============================================================================================

void CLoaderFidContainer::OnReplaced(CSystemFid& fid) {
  // While the container is installing, its own loader changes are not treated as replacements.
  if (m_Installing) return;
  const s32 index = m_Owner.FindEntry(fid, true);
  if (index < 0) return;
  CInstallingScope installing(*this);
  // GetFiles gives a const view, hence the cast; the entry is detached under the installing flag.
  m_Owner.UninstallEntry(const_cast<SFileDesc&>(m_Owner.GetFiles()[u32(index)]), u32(index), &fid);
}

void CLoaderFidContainer::Refresh(CSystemFid& fid) {
  const s32 index = m_Owner.FindEntry(fid, true);
  if (index < 0) return;
  // A served fid is made read-only, its refresh bits are cleared, and a file fid takes its size
  // from the descriptor's size value.
  fid.SetReadOnly(true);
  fid.m_Flags &= ~CSystemFid::kRefreshBits;
  if (fid.IsKindOf(CSystemFidFile::kClassId))
    static_cast<CSystemFidFile&>(fid).m_FileSize = m_Owner.GetFiles()[u32(index)].m_Values[SFileDesc::EValue_Size];
}

CSystemFids* CLoaderFidContainer::GetContainerLocation() const { return m_Owner.GetLocation(); }

// =============================================================================================

CPlugFileFidContainer::~CPlugFileFidContainer() {
  // Without a loader nothing is undone, not even the hook or the dependant links.
  if (m_pLoader) CPlugFileFidContainer::UninstallFids();
}

CFastStringInt CPlugFileFidContainer::SafeEntryPath(SStringParamInt name) {
  CFastStringInt path(name);
  NormalizePath(path, ENormalizePath_Separators);
  // Normalising drops leading separators, drive colons and climbs past the start; what is left
  // is checked once more so that no entry can name a place outside its container's folder.
  if (path.IsEmpty() || path[0] == u'\\' || path[path.GetLength() - 1] == u'\\') return {};
  u32 start = 0;
  // The loop runs one past the end so the last component is checked too; any empty, "." or ".."
  // component rejects the whole path.
  for (u32 i = 0; i <= path.GetLength(); ++i) {
    if (i < path.GetLength() && path[i] != u'\\') continue;
    const std::u16string_view component(path.GetData() + start, i - start);
    if (component.empty() || component == u"." || component == u"..") return {};
    start = i + 1;
  }
  return path;
}

CFastStringInt CPlugFileFidContainer::SafeFolderName(SStringParamInt name) {
  CFastStringInt folder(name);
  NormalizePath(folder, 0);
  // The result must be a single component that is not "." or ".."; otherwise it is empty.
  if (folder.IsEmpty() || View(folder) == u"." || View(folder) == u".." || folder.FindChar(u'\\') >= 0) return {};
  return folder;
}

void CPlugFileFidContainer::UiInstallFidsInSubFolder() {
  CSystemFid* fid = GetFid();
  // Installs beside the container file, under a subfolder named after it; with no fid the home
  // folder is used.
  InstallFids(fid ? fid->m_pParent : nullptr, true);
}

void CPlugFileFidContainer::InstallFids(CSystemFids* folder, bool inSubFolder) {
  CSystemFids* target = folder;
  if (!target) {
    CSystemEngine* engine = CSystemEngine::Get();
    target = engine ? engine->GetHomeFolder() : nullptr;
  }
  if (!target) return;
  CSystemFid* own = GetFid();
  // E.g. a container whose root file's short name is "data" installs into "data\\" under target;
  // an unsafe short name keeps target itself.
  if (inSubFolder && own && own->GetRoot().IsKindOf(CSystemFidFile::kClassId)) {
    CFastStringInt sub(static_cast<const CSystemFidFile&>(own->GetRoot()).GetShortFileName());
    sub = SafeFolderName(sub);
    if (!sub.IsEmpty()) {
      sub.AppendChar(u'\\');
      target = FindOrAddFids(target, sub);
      if (!target) return;
    }
  }
  // Moving the dependant link with the location means Forget hears about the folder actually in
  // use.
  if (m_pLocation != target) {
    if (m_pLocation) m_pLocation->RemoveDependant(this);
    m_pLocation = target;
    target->AddDependant(this);
  }

  // One pass: a folder whose parent descriptor has no folder yet, such as a parent listed later,
  // is skipped until a later call.
  for (SFolderDesc& desc : m_Folders) {
    if (desc.m_pFolder) continue;
    CSystemFids* parent = desc.m_ParentIndex < 0 ? m_pLocation : m_Folders[u32(desc.m_ParentIndex)].m_pFolder;
    if (!parent) continue;
    CFastStringInt name(desc.m_Name);
    name.AppendChar(u'\\');
    desc.m_pFolder = FindOrAddFids(parent, name);
    if (!desc.m_pFolder) continue;
    desc.m_pFolder->AddDependant(this);
    // Marks the folder as holding container fids.
    desc.m_pFolder->m_Flags |= CSystemFids::EFlags_HoldsContainerFids;
  }

  bool hookNeeded = false;
  {
    // Held across the loop so the loader's OnReplaced ignores the loader changes it causes.
    CInstallingScope installing(*m_pLoader);
    for (u32 i = 0; i < m_Files.size(); ++i) {
      SFileDesc& desc = m_Files[i];
      if (!(desc.m_Flags & SFileDesc::EFlags_InstallAtOnce)) {
        hookNeeded = true;
        continue;
      }
      // Installed entries are skipped, and so are hashed ones: their name is a digest matched only
      // through FindEntry, not a path to create.
      if (desc.m_pFid || (desc.m_Flags & SFileDesc::EFlags_HashedName)) continue;
      CSystemFids* parent = desc.m_FolderIndex < 0 ? m_pLocation : m_Folders[u32(desc.m_FolderIndex)].m_pFolder;
      if (!parent) continue;
      CSystemFid* fid = FindOrAddFid(parent, desc.m_Name);
      if (!fid) continue;
      const s32 other = FindEntry(*fid, true);
      // When the fid already serves another entry, as with a repeated name, that entry loses it
      // and the later descriptor wins.
      if (other >= 0 && u32(other) != i) UninstallEntry(m_Files[u32(other)], u32(other), fid);
      InstallEntry(desc, i, fid);
    }
  }
  // The hook is added once, and only when some entry waits for it.
  if (hookNeeded && !m_HookRegistered) {
    if (CSystemEngine* engine = CSystemEngine::Get()) {
      engine->AddFidAddedHook(&FidAddedHook, this);
      m_HookRegistered = true;
    }
  }
}

void CPlugFileFidContainer::UninstallFids() {
  if (m_HookRegistered) {
    // The hook goes first so no fid added during teardown gets installed.
    if (CSystemEngine* engine = CSystemEngine::Get()) engine->RemoveFidAddedHook(&FidAddedHook, this);
    m_HookRegistered = false;
  }
  for (SFolderDesc& desc : m_Folders) {
    if (!desc.m_pFolder) continue;
    desc.m_pFolder->RemoveDependant(this);
    desc.m_pFolder = nullptr;
  }
  // The returned references keep the fids alive until RemoveUnservedFids decides their fate.
  std::vector<CMwNodRef<CSystemFid>> fids = UninstallServedEntries();
  RemoveUnservedFids(fids);
  if (m_pLocation) m_pLocation->RemoveDependant(this);
  m_pLocation = nullptr;
}

std::vector<CMwNodRef<CSystemFid>> CPlugFileFidContainer::UninstallServedEntries() {
  std::vector<CMwNodRef<CSystemFid>> fids;
  if (!m_pLoader) return fids;
  CInstallingScope installing(*m_pLoader);
  // Last first: a folder then finds its next container leaf at once, and the fids leave their
  // folders from the end (see RemoveUnservedFids).
  for (u32 i = u32(m_Files.size()); i-- > 0;) {
    SFileDesc& desc = m_Files[i];
    if (!desc.m_pFid) continue;
    CSystemFid* fid = desc.m_pFid;
    // The reference is taken before UninstallEntry drops the dependant link, so the fid outlives
    // it.
    fids.emplace_back(fid);
    UninstallEntry(desc, i, fid);
  }
  return fids;
}

void CPlugFileFidContainer::RemoveUnservedFids(std::vector<CMwNodRef<CSystemFid>>& fids) {
  CSystemEngine* engine = CSystemEngine::Get();
  std::unordered_set<const CSystemFid*> served;
  for (const SFileDesc& desc : m_Files)
    if (desc.m_pFid) served.insert(desc.m_pFid);
  for (CMwNodRef<CSystemFid>& fid : fids) {
    // A fid a descriptor still names, or one with no parent, is kept; the rest are removed through
    // the engine, or destroyed directly when there is none.
    if (served.count(fid.Get()) || !fid->m_pParent) continue;
    if (engine)
      engine->RemoveFid(fid.Get());
    else
      DestroyFid(fid.Get());
  }
  fids.clear();
}

void CPlugFileFidContainer::InstallEntry(SFileDesc& desc, u32 index, CSystemFid* fid) {
  desc.m_pFid = fid;
  fid->AddDependant(this);
  CInstallingScope installing(*m_pLoader);
  // Index plus one so that 0 means "not served": descriptor 0 gets value 1, and FindEntry's quick
  // path subtracts it back.
  fid->SetLoader(m_pLoader.get(), index + 1);
  // Refresh above clears these bits again when it handles a served fid.
  fid->m_Flags |= CSystemFid::kRefreshBits;
  RefreshFid(*fid);
}

void CPlugFileFidContainer::UninstallEntry(SFileDesc& desc, u32 /*index*/, CSystemFid* fid) {
  // The descriptor is cleared even when no fid is given.
  desc.m_pFid = nullptr;
  if (!fid) return;
  fid->RemoveDependant(this);
  CInstallingScope installing(*m_pLoader);
  fid->SetLoader(nullptr, 0);
}

s32 CPlugFileFidContainer::FindEntry(const CSystemFid& fid, bool quick) const {
  if (quick) {
    // The quick path trusts the loader value: value 3 on a fid of this loader means index 2, if
    // that is in range.
    if (fid.GetLoader() != m_pLoader.get() || fid.m_LoaderValue == 0) return -1;
    const u32 index = fid.m_LoaderValue - 1;
    return index < m_Files.size() ? s32(index) : -1;
  }
  if (!m_pLocation || !fid.IsKindOf(CSystemFidFile::kClassId)) return -1;
  // The nearest folder of the chain that is Location or one of the descriptors' folders.
  s32 folderIndex = -2;
  const CSystemFids* anchor = nullptr;
  // The nearest matching folder wins, so a fid in a descriptor folder nested under Location
  // matches that folder, not Location.
  for (const CSystemFids* folder = fid.m_pParent; folder && folderIndex == -2; folder = folder->m_pParent) {
    if (folder == m_pLocation) {
      folderIndex = -1;
      anchor = folder;
      break;
    }
    for (u32 i = 0; i < m_Folders.size(); ++i)
      if (m_Folders[i].m_pFolder == folder) {
        folderIndex = s32(i);
        anchor = folder;
        break;
      }
  }
  if (!anchor) return -1;
  CFastStringInt name;
  if (!GetRelativeName(fid, anchor, name)) return -1;
  CFastStringInt hashed;
  for (u32 i = 0; i < m_Files.size(); ++i) {
    const SFileDesc& desc = m_Files[i];
    if (desc.m_FolderIndex != folderIndex) continue;
    if (desc.m_Flags & SFileDesc::EFlags_HashedName) {
      // The hash is computed lazily, once, and the two-character test is a cheap prefix check
      // before the full compare.
      if (hashed.IsEmpty()) hashed = HashEntryName(name);
      if (desc.m_Name.GetLength() >= 2 && desc.m_Name[0] == hashed[0] && desc.m_Name[1] == hashed[1] &&
          desc.m_Name.Equals(hashed))
        return s32(i);
    } else if (desc.m_Name.GetLength() == name.GetLength() && Platform::EqualsNoCase(View(desc.m_Name), View(name))) {
      return s32(i);
    }
  }
  return -1;
}

bool CPlugFileFidContainer::FidAddedHook(CSystemFid* fid, void* context) {
  auto* self = static_cast<CPlugFileFidContainer*>(context);
  if (!fid || !fid->IsKindOf(CSystemFidFile::kClassId)) return false;
  // The slow search is needed because a new fid carries no loader value yet; true means the fid
  // was taken as an entry.
  const s32 index = self->FindEntry(*fid, false);
  if (index < 0) return false;
  self->InstallEntry(self->m_Files[u32(index)], u32(index), fid);
  return true;
}

void CPlugFileFidContainer::Forget(CMwNod* nod) {
  if (nod == m_pLocation) m_pLocation = nullptr;
  for (u32 i = 0; i < m_Folders.size(); ++i) {
    if (m_Folders[i].m_pFolder != nod) continue;
    CFastStringInt path;
    // Rebuilds the folder's path through parent indices, e.g. folder 2 "b" with parent 0 "a" gives
    // "a\\b\\".
    for (s32 at = s32(i); at >= 0 && u32(at) < m_Folders.size(); at = m_Folders[u32(at)].m_ParentIndex) {
      CFastStringInt part(m_Folders[u32(at)].m_Name);
      part.AppendChar(u'\\');
      path.Prepend(part);
      // Stops when a parent index is not before the current one, so a parent cycle in the
      // descriptors ends the walk.
      if (m_Folders[u32(at)].m_ParentIndex >= at) break;
    }
    CFastString utf8;
    ToUtf8(utf8, path, false);
    GetLogLine().Clear();
    GetLogLine().Append("[Pack] Delete folder=");
    GetLogLine().Append(utf8);
    GetLogLine().Append("\r\n");
    WriteLogLine();
    m_Folders[i].m_pFolder = nullptr;
  }
  for (SFileDesc& desc : m_Files)
    if (desc.m_pFid == nod) desc.m_pFid = nullptr;
}

void CPlugFileFidContainer::OnDependencyDestroyed(CMwNod* nod) {
  // Pointers to the node are cleared before the base class handles it; release does the same
  // below.
  Forget(nod);
  CPlugFile::OnDependencyDestroyed(nod);
}

void CPlugFileFidContainer::OnDependencyReleased(CMwNod* nod) {
  Forget(nod);
  CPlugFile::OnDependencyReleased(nod);
}

void CPlugFileFidContainer::DumpContents() const {
  GetLogLine().Clear();
  GetLogLine().Append("=== FilePack info ====\r\n");
  WriteLogLine();
  GetLogLine().Clear();
  GetLogLine().AppendFormat("Folders: %u, files: %u, installed: %s\r\n", GetFolderCount(), GetFileCount(),
                            m_pLocation ? "yes" : "no");
  WriteLogLine();
  for (u32 i = 0; i < m_Folders.size(); ++i) {
    CFastString name;
    ToUtf8(name, m_Folders[i].m_Name, false);
    GetLogLine().Clear();
    GetLogLine().AppendFormat("Folder %u parent=%d name=%s\r\n", i, m_Folders[i].m_ParentIndex, name.c_str());
    WriteLogLine();
  }
  for (u32 i = 0; i < m_Files.size(); ++i) {
    const SFileDesc& desc = m_Files[i];
    CFastString name;
    ToUtf8(name, desc.m_Name, false);
    GetLogLine().Clear();
    GetLogLine().AppendFormat("File %u folder=%d values=%u,%u flags=0x%X %s name=%s\r\n", i, desc.m_FolderIndex,
                              desc.m_Values[SFileDesc::EValue_Size], desc.m_Values[SFileDesc::EValue_Third],
                              desc.m_Flags, desc.m_pFid ? "installed" : "waiting", name.c_str());
    WriteLogLine();
  }
}
