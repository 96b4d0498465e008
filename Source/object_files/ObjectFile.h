#pragma once
// Object files (".Ksx", and memory fids): one format of the registry (FileFormat.h, where LoadNod
// and SaveNod are), registered by InstallObjectFiles, and the short forms of its own operations.
#include "object_files/FileFormat.h"
#include "object_files/SystemArchiveNod.h"

// The start-up step of this library: the nodes' chunk stream through the archive, the object-file
// format and the file tree's class ids read through the format registry.
void InstallObjectFiles();

inline CClassicArchive* GetHeaderChunk(CSystemFid* fid, u32 chunkId) {
  return CSystemArchiveNod::GetHeaderChunk(fid, chunkId);
}

inline bool SameSerialisation(CMwNod* a, CMwNod* b, bool& equal) {
  return CSystemArchiveNod::SameSerialisation(a, b, equal);
}
