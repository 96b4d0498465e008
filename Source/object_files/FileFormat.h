#pragma once
// The registry of file formats, object files among them. A format is one record: the extensions
// it serves, how to tell the class of a file's content, how to load a file into a node and how to
// save a node into a file. Subsystems register their formats from the one start-up function of
// the program, in a fixed order; loads and saves dispatch through this registry, which names
// none of its clients.
#include <vector>

#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

class CSystemFid;

// How a node is saved; formats without chunks ignore all but the node and the fid.
struct SFileSave {
  u32 m_SaveFlags = 0;
  u32 m_LoadMode = 0;
  // Leave a file whose content would not change untouched.
  bool m_CompareFirst = false;
  // When set, nothing is written: it receives 1 when the file would change.
  u32* m_pChanged = nullptr;
};

struct SFileFormat {
  // Unique; registering a format of the same name again replaces it in its place.
  const char* m_pName = "";
  // In match order: compound extensions before their tails (".vsh.txt" before ".txt").
  std::vector<const char16_t*> m_Extensions;
  // Memory fids, which have no extension, hold this format.
  bool m_HoldsMemoryFids = false;
  // The class of the file's content, kMwNoClass when it cannot be told. Formats with a header
  // read as much of it as loadMode asks and add the files it depends on to dependencies (may
  // be null).
  u32 (*m_pReadClassId)(CSystemFid& fid, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies) = nullptr;
  // The node of the file, attached to fid; empty on failure, with the reason in failure when
  // it is not null.
  CMwNodRef<CMwNod> (*m_pLoad)(CSystemFid& fid, u32 loadMode, SMwFailure* failure) = nullptr;
  // Writes nod into fid's file; false when it cannot. Null: the format cannot be saved.
  bool (*m_pSave)(CMwNod& nod, CSystemFid& fid, const SFileSave& how) = nullptr;
};

void RegisterFileFormat(const SFileFormat& format);
// Forgets every format (tests, shutdown).
void ClearFileFormats();

// The first format, in registration order, one of whose extensions the name ends with; null when
// none. extensionIndex receives the index of that extension in the format's list.
const SFileFormat* FindFileFormat(SStringParamInt fileName, u32* extensionIndex = nullptr);
// The format of a fid: by the file name of its base fid; memory fids by the format that holds them.
const SFileFormat* FindFileFormat(const CSystemFid& fid, u32* extensionIndex = nullptr);

// True when name is longer than extension and ends with it, letters compared without case; a
// character above 127 in the compared tail never matches.
bool FileNameHasExtension(SStringParamInt name, SStringParamInt extension);
