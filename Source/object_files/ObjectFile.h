#pragma once
// Loading and saving nodes through the file tree: every file goes through the format registered
// for its extension (FileFormat.h); object files (".Ksx", and memory fids) are the format
// registered by InstallObjectFiles.
#include "object_files/FileFormat.h"
#include "object_files/SystemArchiveNod.h"

// The start-up step of this library: the nodes' chunk stream through the archive, the object-file
// format and the file tree's class ids read through the format registry.
void InstallObjectFiles();

// The node of fid (already loaded, or read now), holding one reference; empty on failure, with
// the file and the reason in failure when given.
inline CMwNodRef<CMwNod> LoadNod(CSystemFid* fid, u32 loadMode = CSystemArchiveNod::kLoadAll,
                                 SMwFailure* failure = nullptr) {
  return CSystemArchiveNod::LoadNod(fid, loadMode, failure);
}

// Writes nod into fid's file. saveFlags: 1 text, 2 compressed body, 4 embed foreign nodes,
// 8 chunk set "R"; exactly 8 lets the fid choose text and compression. With compareFirst an
// unchanged file is not rewritten. With changed set nothing is written: it receives 1 when the
// file would change.
inline bool SaveNod(CMwNod* nod, CSystemFid* fid, u32 saveFlags = CSystemArchiveNod::kSaveDefault,
                    u32 loadMode = CSystemArchiveNod::kLoadAll, bool compareFirst = true, u32* changed = nullptr) {
  return CSystemArchiveNod::SaveNod(nod, fid, saveFlags, loadMode, compareFirst, changed);
}

// Finds or creates the entry name in folder, links nod to it and saves; a new entry is removed
// again when the save fails, and failure, when given, receives the system's reason.
inline bool SaveNodAs(SStringParamInt name, CMwNod* nod, CSystemFids* folder,
                      u32 saveFlags = CSystemArchiveNod::kSaveDefault, u32 loadMode = CSystemArchiveNod::kLoadAll,
                      bool compareFirst = true, SMwFailure* failure = nullptr) {
  return CSystemArchiveNod::SaveNodAs(name, nod, folder, saveFlags, loadMode, compareFirst, failure);
}

inline bool LoadHeader(CSystemFid* fid, u32 loadMode = CSystemArchiveNod::kLoadHeader,
                       CFastBuffer<CSystemFid*>* dependencies = nullptr) {
  return CSystemArchiveNod::LoadHeader(fid, loadMode, dependencies);
}

inline CClassicArchive* GetHeaderChunk(CSystemFid* fid, u32 chunkId) {
  return CSystemArchiveNod::GetHeaderChunk(fid, chunkId);
}

inline bool SameSerialisation(CMwNod* a, CMwNod* b, bool& equal) {
  return CSystemArchiveNod::SameSerialisation(a, b, equal);
}
