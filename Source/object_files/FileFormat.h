#pragma once
// The registry of file formats and the loads and saves that go through it. A format is one
// record: the extensions it serves, the class of its files' content, how to load a file into a
// node and how to save a node into a file. Each library registers its own records at start-up
// (MwStartUp.h), in the order of the program's list; LoadNod, SaveNod and LoadHeader dispatch
// through the registry, which names none of its formats. Object files are one format among the
// others (ObjectFile.h).
#include <vector>

#include "file_system/SystemFid.h"
#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

// Load-mode bits: what a load reads of a file.
constexpr u32 kLoadBitHeader = 1u << 0;      // the header
constexpr u32 kLoadBitReferences = 1u << 1;  // the reference table
constexpr u32 kLoadBitNodes = 1u << 2;       // the nodes; a reference that cannot be resolved then fails the load
// Load modes.
constexpr u32 kLoadHeader = kLoadBitHeader;
// The header, the references and the body's bytes kept as they are; no node is made.
constexpr u32 kLoadRawBody = kLoadBitHeader | kLoadBitReferences;
constexpr u32 kLoadAll = kLoadBitHeader | kLoadBitReferences | kLoadBitNodes;

// Save-flag bits.
constexpr u32 kSaveText = 1u << 0;
constexpr u32 kSaveCompressed = 1u << 1;
constexpr u32 kSaveEmbedForeign = 1u << 2;
constexpr u32 kSaveChunkSetR = 1u << 3;
// Exactly chunk set "R": the target fid chooses text and compression (its Text and Compressed flags).
constexpr u32 kSaveDefault = kSaveChunkSetR;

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
  // The class of every file of the format, when its name tells it; kMwNoClass when the file's
  // own header does (m_pReadClassId).
  u32 m_ClassId = kMwNoClass;
  // The class of the file's content, kMwNoClass when it cannot be told. Formats with a header
  // read as much of it as loadMode asks and add the files it depends on to dependencies (may
  // be null). Null: m_ClassId.
  u32 (*m_pReadClassId)(CSystemFid& fid, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies) = nullptr;
  // The node of the file; empty on failure, with the reason in failure when it is not null: the
  // file's name and what is wrong ("Solid.3ds: ..."), and the detail for the log. The node may
  // attach itself to fid early (references back to it); LoadNod attaches it otherwise.
  CMwNodRef<CMwNod> (*m_pLoad)(CSystemFid& fid, u32 loadMode, SMwFailure* failure) = nullptr;
  // Writes nod into fid's file; false when it cannot, with the reason in failure when it is not
  // null (SetWriteFailure). Null: the format cannot be saved.
  bool (*m_pSave)(CMwNod& nod, CSystemFid& fid, const SFileSave& how, SMwFailure* failure) = nullptr;
};

// For the loads of the formats: the failure of fid, unless failure is null or already set: the
// file's name and why as the message, why as the detail.
void SetLoadFailure(SMwFailure* failure, const CSystemFid& fid, SStringParam why);
// For the saves of the formats: why fid's file could not be written, unless failure is null or
// already set: the system's reason for the first write that failed since SaveNod began ("No space
// left on device"), or none, as the message; the file and that reason as the detail.
void SetWriteFailure(SMwFailure* failure, const CSystemFid& fid);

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

// Process-wide loading parameters: a fid's node serves a load only when they match.
CSystemFidParameters& GetCurrentLoadParameters();
// The fid whose node serves the current loading parameters: fid itself, one of its derived fids,
// or, when the node of fid serves others, a new derived fid "<name>?<n>" in the same folder.
CSystemFid* FindFidForCurrentParameters(CSystemFid& fid);

// The node of fid (already loaded, or read now through its format), holding one reference;
// empty on failure, with the file and the reason in failure when given.
CMwNodRef<CMwNod> LoadNod(CSystemFid* fid, u32 loadMode = kLoadAll, SMwFailure* failure = nullptr);

// Writes nod into fid's file through its format, with the save flags above. With
// compareFirst an unchanged file is not rewritten. With changed set nothing is written: it
// receives 1 when the file would change. failure, when given, receives why the file could not be
// written: the system's reason for the first write that failed ("No space left on device"), or
// nothing when none was given. A node that could not be saved is detached from fid.
bool SaveNod(CMwNod* nod, CSystemFid* fid, u32 saveFlags = kSaveDefault, u32 loadMode = kLoadAll,
             bool compareFirst = true, u32* changed = nullptr, SMwFailure* failure = nullptr);
// Finds or creates the entry name in folder, links nod to it and saves; a new entry is removed
// again when the save fails.
bool SaveNodAs(SStringParamInt name, CMwNod* nod, CSystemFids* folder, u32 saveFlags = kSaveDefault,
               u32 loadMode = kLoadAll, bool compareFirst = true, SMwFailure* failure = nullptr);

// Sets the class id of fid's base fid from its format (and, for formats with a header, from as
// much of it as loadMode asks); false when it cannot be told.
bool LoadHeader(CSystemFid* fid, u32 loadMode = kLoadHeader, CFastBuffer<CSystemFid*>* dependencies = nullptr);
