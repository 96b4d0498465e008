/*
 * Keeps a registry of file formats and finds the format for a file, either by a case-insensitive
 * ASCII extension match or, for memory fids, by the first format that holds them. LoadNod and
 * SaveNod dispatch to the chosen format's load and save functions. Loading goes through one shared
 * set of current load parameters: a fid whose node was loaded under other parameters gets a
 * derived fid named "<name>?<n>" to hold the new node. SetLoadFailure and SetWriteFailure fill a
 * failure record only while it is still unset, so the first reason reported wins.
 */
#include "object_files/FileFormat.h"

#include <cstring>
#include <string>

#include "file_system/SystemEngine.h"
#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"

namespace {

// A function-local static, so the registry exists on first use whatever the order of static
// initialisation.
std::vector<SFileFormat>& Formats() {
  static std::vector<SFileFormat> s_Formats;
  return s_Formats;
}

// Lowers ASCII capitals only; every other character is returned unchanged.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Gives each derived fid a distinct number across all files; it only ever grows.
u32 g_DerivedFidCounter = 0;

// The fid whose node serves the current loading parameters: fid itself or one of its derived
// fids; null when none does.
CSystemFid* MatchingFid(CSystemFid& fid) {
  const CSystemFidParameters& current = GetCurrentLoadParameters();
  if (fid.m_Parameters.Equals(current)) return &fid;
  for (CSystemFid* derived : fid.m_DerivedFids)
    if (derived && derived->m_Parameters.Equals(current)) return derived;
  return nullptr;
}

CFastStringInt FullName(const CSystemFid& fid) {
  CFastStringInt name;
  fid.GetFullName(name, true);
  return name;
}

// fmt takes the fid's full name as "%s".
void LogFileLine(const char* fmt, const CSystemFid& fid) {
  CFastString name;
  ToUtf8(name, FullName(fid), false);
  // Formats into the shared log line, appends CR LF, then writes the line out.
  GetLogLine().Format(fmt, name.c_str());
  GetLogLine().Append("\r\n");
  WriteLogLine();
}

}  // namespace

// A format whose name matches an earlier one replaces it in place and keeps its position in the
// search order; any other format is appended. When extensions overlap, the format registered
// earlier is found first.
void RegisterFileFormat(const SFileFormat& format) {
  for (SFileFormat& known : Formats()) {
    if (std::strcmp(known.m_pName, format.m_pName) == 0) {
      known = format;
      return;
    }
  }
  Formats().push_back(format);
}

void ClearFileFormats() { Formats().clear(); }

// The name must be longer than the extension, so a name equal to the extension does not match.
// Example: "x.TXT" matches ".txt", while a name character above 127 in the compared tail never
// matches.
bool FileNameHasExtension(SStringParamInt name, SStringParamInt extension) {
  if (name.m_Length <= extension.m_Length) return false;
  const char16_t* tail = name.m_pText + (name.m_Length - extension.m_Length);
  for (u32 i = 0; i < extension.m_Length; ++i) {
    if (tail[i] > 127 || Lower(tail[i]) != Lower(extension.m_pText[i])) return false;
  }
  return true;
}

// Returns the first format in registration order with a matching extension and reports which of
// its extensions matched.
const SFileFormat* FindFileFormat(SStringParamInt fileName, u32* extensionIndex) {
  for (const SFileFormat& format : Formats()) {
    for (u32 i = 0; i < format.m_Extensions.size(); ++i) {
      const char16_t* extension = format.m_Extensions[i];
      if (!FileNameHasExtension(fileName, SStringParamInt(extension, SStringParamInt::Measure(extension)))) continue;
      if (extensionIndex) *extensionIndex = i;
      return &format;
    }
  }
  return nullptr;
}

// Memory fids are not matched by name: the first format that holds memory fids is taken, reported
// with extension index 0.
const SFileFormat* FindFileFormat(const CSystemFid& fid, u32* extensionIndex) {
  if (fid.m_Kind & CSystemFid::EKind_Memory) {
    for (const SFileFormat& format : Formats()) {
      if (!format.m_HoldsMemoryFids) continue;
      if (extensionIndex) *extensionIndex = 0;
      return &format;
    }
    return nullptr;
  }
  return FindFileFormat(fid.GetRoot().GetFileName(), extensionIndex);
}

// =============================================================================================
// Loading parameters

CSystemFidParameters& GetCurrentLoadParameters() {
  static CSystemFidParameters s_Parameters;
  return s_Parameters;
}

// A fid not of file kind or kind 3, or one without a parent, is returned as it is. Example:
// "a.txt" with the counter at 4 gets "a.txt?4" in the same folder, with base fid, kind and current
// parameters set. It is added to the fid's derived list so the next MatchingFid finds it.
CSystemFid* FindFidForCurrentParameters(CSystemFid& fid) {
  if (CSystemFid* match = MatchingFid(fid)) return match;
  const u32 kind = fid.m_Kind;
  if ((kind != CSystemFid::EKind_File && kind != 3) || !fid.m_pParent) return &fid;
  // Same file, other parameters: a parametrized fid "<name>?<n>" in the same folder.
  CFastStringInt name(fid.GetFileName());
  name.AppendChar(u'?');
  CFastString number;
  number.Format("%d", s32(g_DerivedFidCounter++));
  FromStringAscii(name, number);
  CSystemFidFile* derived = CSystemManagerFile::CreateFileFid(name);
  derived->m_pBaseFid = &fid;
  derived->m_Kind = fid.m_Kind;
  derived->m_Parameters = GetCurrentLoadParameters();
  fid.m_pParent->AddLeaf(derived);
  fid.m_DerivedFids.Add(derived);
  return derived;
}

// =============================================================================================
// Loads and saves

CMwNodRef<CMwNod> LoadNod(CSystemFid* fid, u32 loadMode, SMwFailure* failure) {
  // A node already loaded for the current parameters is returned with a new reference. The format
  // is chosen by the fid passed in, not by the match; the new node is attached only when the load
  // left it without a fid.
  if (!fid) return {};
  CSystemFid* match = MatchingFid(*fid);
  if (!match) match = fid;
  if (match->m_pNod) return CMwNodRef<CMwNod>(match->m_pNod);

  const SFileFormat* format = FindFileFormat(*fid);
  if (!format || !format->m_pLoad) {
    SetLoadFailure(failure, *fid, "no format is known for its name");
    return {};
  }
  // A fid whose node serves other loading parameters lends its name to a parametrized fid.
  CSystemFid* target = fid->m_pNod ? FindFidForCurrentParameters(*fid) : fid;
  CMwNodRef<CMwNod> nod = format->m_pLoad(*target, loadMode, failure);
  if (nod && !nod->GetFid()) AttachNod(target, nod.Get());
  return nod;
}

bool SaveNod(CMwNod* nod, CSystemFid* fid, u32 saveFlags, u32 loadMode, bool compareFirst, u32* changed,
             SMwFailure* failure) {
  if (!nod || !fid) return false;
  const SFileFormat* format = FindFileFormat(*fid);
  SFileSave how;
  how.m_SaveFlags = saveFlags;
  how.m_LoadMode = loadMode;
  how.m_CompareFirst = compareFirst;
  how.m_pChanged = changed;
  // Clears the platform error first, so SetWriteFailure reports only this save's error.
  Platform::ClearFileError();
  // Each format logs and gives why it could not write; a name no format saves is said here.
  const bool savable = format && format->m_pSave;
  if (!savable) {
    LogFileLine("Cannot write file %s: no format saves files of its name", *fid);
    if (failure) failure->m_Detail = "no format saves files of its name";
  }
  const bool ok = savable && format->m_pSave(*nod, *fid, how, failure);
  // On failure the node is detached only when it is attached to this fid.
  if (!ok && nod->GetFid() == fid) DetachNod(nod);
  return ok;
}

void SetLoadFailure(SMwFailure* failure, const CSystemFid& fid, SStringParam why) {
  // The first failure set is kept. The message is the root file name, ": " and the decoded reason;
  // the detail is the reason itself.
  if (!failure || failure->IsSet()) return;
  failure->m_Message = fid.GetRoot().GetFileName();
  failure->m_Message.Append(u": ");
  AppendUtf8Decoded(failure->m_Message, why);
  failure->m_Detail = why;
}

void SetWriteFailure(SMwFailure* failure, const CSystemFid& fid) {
  if (!failure || failure->IsSet()) return;
  // The message is the platform error text. The detail reads "cannot write <full name>", with ":
  // <reason>" added when there is one.
  const std::string reason = Platform::GetFileErrorText();
  FromUtf8(failure->m_Message, SStringParam(reason.data(), u32(reason.size())));
  ToUtf8(failure->m_Detail, FullName(fid), false);
  failure->m_Detail.Prepend("cannot write ");
  if (!reason.empty()) {
    failure->m_Detail.Append(": ");
    failure->m_Detail.Append(SStringParam(reason.data(), u32(reason.size())));
  }
}

bool SaveNodAs(SStringParamInt name, CMwNod* nod, CSystemFids* folder, u32 saveFlags, u32 loadMode,
               bool compareFirst, SMwFailure* failure) {
  if (!nod || !folder) return false;
  u32 created = 0;
  // The node is attached before saving. If saving fails, a fid created here is removed from the
  // engine, while a fid that already existed is kept.
  CSystemFid* fid = FindOrAddFid(folder, name, &created);
  if (!fid) return false;
  AttachNod(fid, nod);
  const bool ok = SaveNod(nod, fid, saveFlags, loadMode, compareFirst, nullptr, failure);
  if (!ok && created) {
    if (CSystemEngine* engine = CSystemEngine::Get()) engine->RemoveFid(fid);
  }
  return ok;
}

bool LoadHeader(CSystemFid* fid, u32 loadMode, CFastBuffer<CSystemFid*>* dependencies) {
  if (!fid) return false;
  CSystemFid& root = const_cast<CSystemFid&>(fid->GetRoot());
  // The root's class id is reset first, so any failure below leaves it at kMwNoClass. The id comes
  // from the format's reader when it has one, otherwise from the format's fixed class id.
  root.m_ClassId = kMwNoClass;
  const SFileFormat* format = FindFileFormat(*fid);
  if (!format) return false;
  const u32 classId = format->m_pReadClassId ? format->m_pReadClassId(*fid, loadMode, dependencies) : format->m_ClassId;
  if (classId == kMwNoClass) return false;
  root.m_ClassId = classId;
  return true;
}
