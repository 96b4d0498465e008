#pragma once
// The registry of file formats other than object files. A format is one record: the extensions
// it serves, how to tell the class of a file's content, how to load a file into a node and how to
// save a node into a file. Subsystems register their formats from the one start-up function of
// the program, in a fixed order; the object-file layer dispatches through this registry and
// names none of its clients.
#include <vector>

#include "object_model/FastString.h"
#include "object_model/MwNodRef.h"

class CSystemFid;

struct SFileFormat {
  // Unique; registering a format of the same name again replaces it in its place.
  const char* m_pName = "";
  // In match order: compound extensions before their tails (".vsh.txt" before ".txt").
  std::vector<const char16_t*> m_Extensions;
  // The class of the file's content, kMwNoClass when it cannot be told.
  u32 (*m_pReadClassId)(CSystemFid& fid) = nullptr;
  // The node of the file, attached to fid (or to a parametrized fid of it); empty on failure.
  CMwNodRef<CMwNod> (*m_pLoad)(CSystemFid& fid) = nullptr;
  // Writes nod into fid's file; false when it cannot. Null: the format cannot be saved.
  bool (*m_pSave)(CMwNod& nod, CSystemFid& fid) = nullptr;
};

void RegisterFileFormat(const SFileFormat& format);
// Forgets every format (tests, shutdown).
void ClearFileFormats();

// The first format, in registration order, one of whose extensions the name ends with; null when
// none. extensionIndex receives the index of that extension in the format's list.
const SFileFormat* FindFileFormat(SStringParamInt fileName, u32* extensionIndex = nullptr);
// The format of a fid: by the file name of its base fid.
const SFileFormat* FindFileFormat(const CSystemFid& fid, u32* extensionIndex = nullptr);

// True when name is longer than extension and ends with it, letters compared without case; a
// character above 127 in the compared tail never matches.
bool FileNameHasExtension(SStringParamInt name, SStringParamInt extension);
