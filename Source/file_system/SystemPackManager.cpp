/*
 * Keeps pack descriptors under a normalised, case-insensitive name and tracks the packs loaded
 * through them. Descriptors are found by name and optional URL, or created when none matches. A
 * .pak or .loc fid is linked to its descriptor by fid identity first, then by the name
 * PackNameOfFid derives from the home folder or the drive. Loaded packs are held by reference in a
 * list without duplicates.
 */
#include "file_system/SystemPackManager.h"

#include <algorithm>

#include "file_system/SystemEngine.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"

MW_IMPLEMENT_CLASS(CSystemPackDesc, CMwNod);
MW_IMPLEMENT_CLASS(CSystemPackManager, CMwNod);

MW_PARAMS_BEGIN(CSystemPackDesc)
  MW_PARAM(Name, m_Name, StringInt, kMwParamRO, kMwParamNoEdit)
  MW_PARAM(Url, m_Url, String, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(Size, m_Size, Natural, kMwParamRO, kMwParamNoEdit)
  MW_PARAM(AutoUpdate, m_AutoUpdate, Bool, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CSystemPackDesc)

namespace {

// Every stored and searched name passes through this, so FindPackDesc compares names in the same
// form.
CFastStringInt NormalizedPackName(SStringParamInt name) {
  CFastStringInt path(name);
  NormalizePath(path, ENormalizePath_Separators);
  return path;
}

// Case-insensitive test on the last n characters; a name shorter than the suffix never matches,
// e.g. "pak" against ".pak".
bool EndsWithNoCase(SStringParamInt name, const char16_t* suffix) {
  const u32 n = SStringParamInt::Measure(suffix);
  return name.m_Length >= n && NameEquals(SStringParamInt(name.m_pText + name.m_Length - n, n), SStringParamInt(suffix, n));
}

// Byte-exact, case-sensitive comparison; the length check keeps memcmp within both strings, and an
// empty b matches only an empty a.
bool UrlEquals(const CFastString& a, SStringParam b) {
  return a.GetLength() == b.m_Length && (b.m_Length == 0 || std::memcmp(a.GetData(), b.m_pText, b.m_Length) == 0);
}

}  // namespace

void CSystemPackDesc::SetName(SStringParamInt name) { m_Name = NormalizedPackName(name); }

CFastStringInt PackNameOfFid(const CSystemFid& fid) {
  CFastStringInt name;
  CSystemEngine* engine = CSystemEngine::Get();
  CSystemFids* home = engine ? engine->GetHomeFolder() : nullptr;
  // Parametrized fids resolve to their base fid, so every variant of a pack file gets the same
  // name.
  const CSystemFid& root = fid.GetRoot();
  // The home folder is tried first, then the drive; a fid below neither gets its bare file name.
  if (home && GetRelativeName(root, home, name)) return name;
  const CSystemFids* drive = root.m_pParent ? root.m_pParent->m_pDrive : nullptr;
  if (drive && GetRelativeName(root, drive, name)) return name;
  return CFastStringInt(root.GetFileName());
}

CSystemPackManager* CSystemPackManager::Get() {
  CSystemEngine* engine = CSystemEngine::Get();
  return engine ? engine->GetPackManager() : nullptr;
}

CSystemPackDesc* CSystemPackManager::FindPackDesc(SStringParamInt name, SStringParam url) const {
  const CFastStringInt wanted = NormalizedPackName(name);
  for (const CMwNodRef<CSystemPackDesc>& desc : m_PackDescs) {
    if (!NameEquals(desc->GetName(), wanted)) continue;
    // An empty url matches any address; otherwise the first descriptor with that name and exactly
    // that address wins.
    if (url.m_Length && !UrlEquals(desc->m_Url, url)) continue;
    return desc.Get();
  }
  return nullptr;
}

CSystemPackDesc* CSystemPackManager::FindOrCreatePackDesc(SStringParamInt name, SStringParam url) {
  if (CSystemPackDesc* found = FindPackDesc(name, url)) return found;
  CMwNodRef<CSystemPackDesc> desc = MwNew<CSystemPackDesc>();
  desc->SetName(name);
  // A name that normalises to nothing is refused; the new node goes with its local reference and
  // nothing is listed.
  if (desc->GetName().IsEmpty()) return nullptr;
  desc->m_Url = CFastString(url);
  m_PackDescs.push_back(desc);
  return desc.Get();
}

CSystemPackDesc* CSystemPackManager::FindOrCreatePackDescOfFid(CSystemFid& fid) {
  const SStringParamInt fileName = fid.GetRoot().GetFileName();
  const bool isPack = EndsWithNoCase(fileName, u".pak");
  const bool isLocator = EndsWithNoCase(fileName, u".loc");
  if (!isPack && !isLocator) return nullptr;
  CSystemFid& root = const_cast<CSystemFid&>(fid.GetRoot());
  CSystemPackDesc* desc = nullptr;
  // Identity match through FileName for packs or LocatorFileName for locators; the loop does not
  // stop, so the last match in the list wins.
  for (const CMwNodRef<CSystemPackDesc>& each : m_PackDescs)
    if ((isPack ? each->m_FileName : each->m_LocatorFileName).Get() == &root) desc = each.Get();
  if (!desc) {
    const CFastStringInt name = PackNameOfFid(root);
    // A pack file takes over a descriptor made for its name (by a pack reference) that no file
    // backs yet; a locator always gets its own.
    if (isPack) {
      desc = FindPackDesc(name);
      if (desc && desc->m_FileName) desc = nullptr;
    }
    if (!desc) {
      CMwNodRef<CSystemPackDesc> created = MwNew<CSystemPackDesc>();
      created->SetName(name);
      if (created->GetName().IsEmpty()) return nullptr;
      m_PackDescs.push_back(created);
      desc = created.Get();
    }
  }
  // A locator only records its fid; the size and write time describe the pack file and are left
  // unchanged.
  if (isLocator) {
    desc->m_LocatorFileName.Reset(&root);
    return desc;
  }
  desc->m_FileName.Reset(&root);
  // Size and time are read only from disk; a fid that is not on disk, a failed query or a
  // directory keeps the previous values. Sizes above 4 GiB clamp to 0xFFFFFFFF.
  if (root.IsOnDisk()) {
    CFastStringInt full;
    root.GetFullName(full, false);
    Platform::SFileInfo info;
    if (Platform::GetFileInfo(TextView(full), info) && !info.m_IsDirectory) {
      desc->m_Size = u32(std::min<u64>(info.m_Size, 0xFFFFFFFFu));
      desc->m_LastWriteTime = info.m_LastWriteTime;
    }
  }
  return desc;
}

void CSystemPackManager::AddLoadedPack(CMwNod* pack) {
  // Null and already-listed packs are ignored, so the list never holds a pack twice.
  if (!pack || IsPackLoaded(pack)) return;
  m_LoadedPacks.emplace_back(pack);
}

void CSystemPackManager::RemoveLoadedPack(CMwNod* pack) {
  // Linear search; a pack that is not listed leaves the list unchanged.
  for (auto it = m_LoadedPacks.begin(); it != m_LoadedPacks.end(); ++it)
    if (it->Get() == pack) {
      // Released after leaving the list: the pack's destruction may call back here.
      CMwNodRef<CMwNod> keep = std::move(*it);
      m_LoadedPacks.erase(it);
      return;
    }
}

bool CSystemPackManager::IsPackLoaded(const CMwNod* pack) const {
  for (const CMwNodRef<CMwNod>& each : m_LoadedPacks)
    if (each.Get() == pack) return true;
  return false;
}
