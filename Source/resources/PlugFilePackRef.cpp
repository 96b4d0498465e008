/*
 * Saving writes the version byte, the name and, for a non-empty name only, the address; loading
 * reads the same fields as the stored version allows and resolves the name to a shared descriptor.
 */
#include "resources/PlugFilePackRef.h"

void ArchivePackRef(CClassicArchive& archive, CMwNodRef<CSystemPackDesc>& desc) {
  u8 version = kPackRefVersion;
  archive.ReadWriteNat8(version);
  if (archive.IsSaving()) {
    // A null desc is saved as an empty name, which loading turns back into a reset reference.
    CFastStringInt name = desc ? desc->GetName() : CFastStringInt();
    archive.ReadWriteStringInt(name);
    if (!name.IsEmpty()) {
      CFastString url = desc->m_Url;
      archive.ReadWriteString(url);
    }
    return;
  }
  if (version > kPackRefVersion) throw CClassicArchiveDamaged("pack reference of an unknown version");
  CFastStringInt name;
  archive.ReadWriteStringInt(name);
  if (name.IsEmpty()) {
    desc.Reset();
    return;
  }
  CFastString url;
  if (version >= 1) archive.ReadWriteString(url);
  // Names of versions 0 and 1 are relative to Skins: "Car.pak" is read as "Skins\Car.pak".
  if (version < 2) name.Prepend(CFastStringInt(u"Skins\\"));
  CSystemPackManager* manager = CSystemPackManager::Get();
  CSystemPackDesc* found = nullptr;
  CMwNodRef<CSystemPackDesc> alone;
  if (manager) {
    found = manager->FindOrCreatePackDesc(name, url);
  } else {
    alone = MwNew<CSystemPackDesc>();
    alone->SetName(name);
    alone->m_Url = url;
    // SetName can leave the name empty; found then stays null and the reference is treated as
    // damaged below.
    if (!alone->GetName().IsEmpty()) found = alone.Get();
  }
  if (!found) throw CClassicArchiveDamaged("pack name");
  desc.Reset(found);
}
