#pragma once
// A reference to a pack inside an object file, naming the pack that provides a resource:
// u8 version (2 written), the pack name (wide text) and, when the name is not empty and the
// version is 1 or more, the pack's address (8-bit text). A null reference is the version byte
// and an empty name. Names from version 0 and 1 lie below "Skins\\".
#include "file_system/SystemPackManager.h"
#include "object_files/ClassicArchive.h"

constexpr u8 kPackRefVersion = 2;

// Writes desc (null: a null reference) or reads a reference into desc, resolved through the
// pack manager: by name and address when an address is given, else by name; a missing
// descriptor is created. Without a manager (no started system engine) the descriptor read
// stands alone. A version above 2 or a name that is no relative path is damage
// (CClassicArchiveDamaged).
void ArchivePackRef(CClassicArchive& archive, CMwNodRef<CSystemPackDesc>& desc);
