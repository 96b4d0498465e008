#pragma once
// Loading and saving nodes through the file tree. Object files (".Ksx") are read and written
// here; ".xml" files and the other file types are served by handlers that the XML and resource
// code register at static initialisation.
#include "object_files/SystemArchiveNod.h"

struct SObjectFileHooks {
  // Makes the node of a non-object file; the node is linked to the fid afterwards if it is not.
  using NodLoader = CMwNodRef<CMwNod> (*)(CSystemFid& fid);
  // The class of a non-object file's content, 0xFFFFFFFF when unknown.
  using ClassIdReader = u32 (*)(CSystemFid& fid);
  // Lets a file node write its own format into fid; false when it cannot.
  using NodSaver = bool (*)(CMwNod& nod, CSystemFid& fid);

  NodLoader m_pLoadXml = nullptr;
  NodLoader m_pLoadPlugFile = nullptr;
  ClassIdReader m_pXmlClassId = nullptr;
  ClassIdReader m_pPlugFileClassId = nullptr;
  NodSaver m_pSavePlugFile = nullptr;
};
// Register by changing the members you serve: GetObjectFileHooks().m_pLoadXml = ...;
SObjectFileHooks& GetObjectFileHooks();
void SetObjectFileHooks(const SObjectFileHooks& hooks);

// The node of fid (already loaded, or read now), holding one reference; empty on failure.
inline CMwNodRef<CMwNod> LoadNod(CSystemFid* fid, u32 loadMode = CSystemArchiveNod::kLoadAll) {
  return CSystemArchiveNod::LoadNod(fid, loadMode);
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
// again when the save fails.
inline bool SaveNodAs(SStringParamInt name, CMwNod* nod, CSystemFids* folder,
                      u32 saveFlags = CSystemArchiveNod::kSaveDefault, u32 loadMode = CSystemArchiveNod::kLoadAll,
                      bool compareFirst = true) {
  return CSystemArchiveNod::SaveNodAs(name, nod, folder, saveFlags, loadMode, compareFirst);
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
