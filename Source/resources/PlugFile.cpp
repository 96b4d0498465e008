/*
 * Maps file extensions to file-node classes, registers one load and save handler per format, and
 * gives file nodes their shared read and write path. A load creates a node of the extension's
 * class and attaches it to the fid. It then runs LoadFromFid, which opens the fid's stream through
 * its loader and calls the class's ReadFromStream. On failure it logs the reason and falls back to
 * MakeDefault or to a replacement node. Saving goes through SaveToFid and WriteToStream. Text
 * nodes override both: a ".cry" name is read as one LZO block XORed with a shared key, and saving
 * always writes that form under the ".cry" sibling name.
 */
#include "resources/PlugFile.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "file_system/SystemFid.h"
#include "streams/ClassicBuffer.h"
#include "object_files/FileFormat.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "resources/PlugFileImg.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugFileTypes.h"
#include "resources/PlugFileZip.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFile, CPlug);
MW_IMPLEMENT_CLASS(CPlugFileText, CPlugFile);

// ReGenerate is a write-only action: writing it reloads the node from its fid, and Reload's result
// is dropped.
MW_PARAMS_BEGIN(CPlugFile)
  MW_PARAM_ACTION(ReGenerate, [](CMwNod& nod) { static_cast<CPlugFile&>(nod).Reload(); }, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CPlugFile)

MW_PARAMS_BEGIN(CPlugFileText)
  MW_PARAM(Text, m_Text, String, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CPlugFileText)

namespace {

// Classes of the extension table that this program does not have: files of these kinds cannot be
// loaded.
constexpr u32 kFileAviClassId = 0x09032000u;
constexpr u32 kFileOggClassId = 0x0905A000u;
constexpr u32 kFileFontClassId = 0x0902D000u;
constexpr u32 kFileMoClassId = 0x09055000u;
constexpr u32 kFileFxClassId = 0x09094000u;
constexpr u32 kFileObjClassId = 0x09099000u;

// One format record per class of the extension table, in the table's order: a name takes the
// class of the first extension it ends with, so compound extensions come before their tails
// (the shader texts before the plain texts).
struct SPlugFileKind {
  const char* m_pName;
  u32 m_ClassId;
  // Each is compared against the end of a file name; within the whole table an earlier row wins.
  std::initializer_list<const char16_t*> m_Extensions;
};
// RegisterPlugFileFormats registers every row, including rows whose class this program lacks, so
// CreateFileNode must still check FindRegisteredClass.
const SPlugFileKind kPlugFileKinds[] = {
    {"jpeg image", CPlugFileJpg::kClassId, {u".jpg", u".jpeg"}},
    {"tga image", CPlugFileTga::kClassId, {u".tga"}},
    {"dds image", CPlugFileDds::kClassId, {u".dds"}},
    {"avi video", kFileAviClassId, {u".avi"}},
    {"bink video", CPlugFileBink::kClassId, {u".bik"}},
    {"wav sound", CPlugFileWav::kClassId, {u".wav"}},
    {"ogg sound", kFileOggClassId, {u".ogg", u".mux"}},
    {"vertex shader", CPlugFileVsh::kClassId, {u".vsh.txt", u".vsh.cry"}},
    {"pixel shader", CPlugFilePsh::kClassId, {u".psh.txt", u".psh.cry"}},
    {"vertex hlsl shader", CPlugFileVHlsl::kClassId, {u".vhlsl.txt", u".vhlsl.cry"}},
    {"pixel hlsl shader", CPlugFilePHlsl::kClassId, {u".phlsl.txt", u".phlsl.cry"}},
    // ".mpj.txt" and ".mpj.cry" never match: ".txt" and ".cry" come first.
    {"text",
     CPlugFileText::kClassId,
     {u".text.txt", u".text.cry", u".script.txt", u".script.cry", u".vpp.txt", u".vpp.cry", u".txt", u".cry",
      u".mpj.txt", u".mpj.cry"}},
    {"zip", CPlugFileZip::kClassId, {u".zip"}},
    {"font", kFileFontClassId, {u".ttf", u".fnt", u".ttc"}},
    {"mo translation", kFileMoClassId, {u".mo"}},
    {"fx effect", kFileFxClassId, {u".fx"}},
    {"obj model", kFileObjClassId, {u".obj"}},
    {"pack", CPlugFilePack::kClassId, {u".pak"}},
};

// One process-wide key for both the ".cry" reader and writer; files saved under one key read back
// as different bytes after SetTextScrambleKey changes it.
u64 g_TextScrambleKey = kDefaultTextScrambleKey;

// Uses the fid's root (base) fid, so log lines name that fid's full disk name.
CFastStringInt FullDiskName(const CSystemFid& fid) {
  CFastStringInt name;
  fid.GetRoot().GetFullName(name, false);
  return name;
}

// A fid's stream for the span of a scope, opened and closed through its loader.
class CFidStream {
 public:
  // A file is written beside its target and put in its place only when whole: a failed save
  // leaves no half-written file behind.
  CFidStream(CSystemFid& fid, u32 mode) : m_Fid(fid), m_pLoader(fid.GetLoader()) {
    // A fid without a loader gives a null buffer, which every caller treats as a failure to open.
    m_pBuffer = m_pLoader ? m_pLoader->OpenBuffer(fid, mode, mode == CClassicBuffer::EMode_Write) : nullptr;
  }
  ~CFidStream() { Close(); }
  CFidStream(const CFidStream&) = delete;
  CFidStream& operator=(const CFidStream&) = delete;
  CClassicBuffer* Get() const { return m_pBuffer; }
  // False when closing failed (a write that did not reach the disk).
  bool Close() {
    if (!m_pBuffer) return true;
    // The member is cleared before CloseBuffer so a second Close, including the destructor's,
    // returns true without closing the buffer twice.
    CClassicBuffer* buffer = m_pBuffer;
    m_pBuffer = nullptr;
    return m_pLoader->CloseBuffer(m_Fid, buffer);
  }

 private:
  CSystemFid& m_Fid;
  CLoader* m_pLoader;
  CClassicBuffer* m_pBuffer = nullptr;
};

// Brackets a load with PushLoadingFid and PopLoadingFid, so the pop also happens on early returns
// and exceptions.
class CLoadingScope {
 public:
  explicit CLoadingScope(CSystemFid* fid) { PushLoadingFid(fid); }
  ~CLoadingScope() { PopLoadingFid(); }
  CLoadingScope(const CLoadingScope&) = delete;
  CLoadingScope& operator=(const CLoadingScope&) = delete;
};

// The format's boundary: what the class's codec said of a failed read becomes the failure.
CMwNodRef<CMwNod> LoadPlugFile(CSystemFid& fid, u32, SMwFailure* failure) {
  CMwNodRef<CPlugFile> nod = CreateFileNode(fid);
  if (!nod) {
    SetLoadFailure(failure, fid, "no class of this program reads files of its kind");
    return {};
  }
  // The node is attached before reading and detached only if both the read and MakeDefault fail.
  AttachNod(&fid, nod.Get());
  if (nod->LoadFromFid(fid)) return CMwNodRef<CMwNod>(nod.Get());
  CMwNodRef<CPlugFile> replacement = nod->GetReplacement();
  DetachNod(nod.Get());
  if (!replacement) {
    // m_ReadError still holds what LoadFromFid recorded; an empty reason, as when the stream could
    // not even open, gets a generic message.
    SetLoadFailure(failure, fid, nod->m_ReadError.IsEmpty() ? SStringParam("the file cannot be read") : nod->m_ReadError.GetParam());
    return {};
  }
  AttachNod(&fid, replacement.Get());
  return CMwNodRef<CMwNod>(replacement.Get());
}

bool SavePlugFile(CMwNod& nod, CSystemFid& fid, const SFileSave&, SMwFailure* failure) {
  // A node that is not a CPlugFile gets the same log line and write failure as a failed save.
  if (nod.IsKindOf(CPlugFile::kClassId) && static_cast<CPlugFile&>(nod).SaveToFid(fid)) return true;
  CFastString name;
  ToUtf8(name, FullDiskName(fid), false);
  GetLogLine().Format("Cannot write file %s\r\n", name.c_str());
  WriteLogLine();
  SetWriteFailure(failure, fid);
  return false;
}

}  // namespace

// =============================================================================================

bool CPlugFile::Reload() {
  CSystemFid* fid = GetFid();
  // A node attached to no fid has nothing to reload and returns false.
  return fid && LoadFromFid(*fid);
}

// A class that overrides neither codec fails every read, and so falls to MakeDefault, and fails
// every write.
bool CPlugFile::ReadFromStream(CClassicBuffer&) { return false; }
bool CPlugFile::WriteToStream(CClassicBuffer&) { return false; }

void CPlugFile::LogLoadError(const CSystemFid& fid, SStringParam reason) {
  CFastString name;
  ToUtf8(name, FullDiskName(fid), false);
  GetLogLine().Clear();
  GetLogLine().Append("[PlugFile] Error in file: ");
  GetLogLine().Append(name);
  // The reason is added only when non-empty, e.g. "... Error in file: x (file ends too early)".
  if (reason.m_Length) {
    GetLogLine().Append(" (");
    GetLogLine().Append(reason);
    GetLogLine().Append(")");
  }
  GetLogLine().Append("\r\n");
  WriteLogLine();
}

bool CPlugFile::LoadFromFid(CSystemFid& fid) {
  CLoadingScope loading(&fid);
  // Cleared first so a reason left by an earlier load is not reported for this one.
  m_ReadError.Clear();
  bool ok = false;
  {
    // The stream lives only in this block, so it is closed before logging and MakeDefault run.
    CFidStream stream(fid, CClassicBuffer::EMode_Read);
    if (stream.Get()) {
      try {
        ok = ReadFromStream(*stream.Get());
      } catch (const CClassicBufferException&) {
        ok = false;
        // A reason the codec set itself before running out of bytes is kept over this generic one.
        if (m_ReadError.IsEmpty()) m_ReadError = "file ends too early";
      } catch (const std::bad_alloc&) {
        ok = false;
        // Out of memory always overrides any reason set earlier.
        m_ReadError = "out of memory";
      }
    }
  }
  if (ok) return true;
  LogLoadError(fid, m_ReadError);
  // The load's result is MakeDefault's: the base returns false, so a failed read fails the load
  // unless a subclass supplies a default.
  return MakeDefault();
}

bool CPlugFile::SaveToFid(CSystemFid& fid) {
  CFidStream stream(fid, CClassicBuffer::EMode_Write);
  if (!stream.Get()) return false;
  const bool wrote = WriteToStream(*stream.Get());
  // Close is called explicitly so a write that did not reach the disk fails the save even when
  // WriteToStream succeeded.
  const bool closed = stream.Close();
  return wrote && closed;
}

// =============================================================================================

u32 GetClassIdByExtension(SStringParamInt fileName) {
  const SFileFormat* format = FindFileFormat(fileName);
  return format ? format->m_ClassId : kMwNoClass;
}

CMwNodRef<CPlugFile> CreateFileNode(const CSystemFid& fid) {
  const u32 classId = GetClassIdByExtension(fid.GetRoot().GetFileName());
  // A table class id that is not registered here yields null, which LoadPlugFile reports as no
  // class reading the file.
  if (classId == kMwNoClass || !FindRegisteredClass(classId)) return {};
  CMwNodRef<CMwNod> nod(CreateNode(classId));
  // The kind check is what makes the static_cast below valid when a registered class is not a
  // CPlugFile.
  if (!nod || !nod->IsKindOf(CPlugFile::kClassId)) return {};
  return CMwNodRef<CPlugFile>(static_cast<CPlugFile*>(nod.Get()));
}

void RegisterPlugFileFormats() {
  for (const SPlugFileKind& kind : kPlugFileKinds) {
    SFileFormat format;
    format.m_pName = kind.m_pName;
    format.m_Extensions = kind.m_Extensions;
    format.m_ClassId = kind.m_ClassId;
    // Every format shares one load and one save function; only the class id decides which node is
    // made.
    format.m_pLoad = &LoadPlugFile;
    format.m_pSave = &SavePlugFile;
    RegisterFileFormat(format);
  }
}

void InstallPlugFiles() {
  RegisterPlugFileFormats();
  SetJpegHeaderReader(&ReadJpegHeader);
}

// =============================================================================================
// Text files

u64 GetTextScrambleKey() { return g_TextScrambleKey; }
void SetTextScrambleKey(u64 key) { g_TextScrambleKey = key; }

void ScrambleText(u8* bytes, u32 size, u64 key) {
  const u32 shift = size % 64;
  // A shift of 0 (size a multiple of 64) uses the key unrotated, since shifting a u64 by 64 is
  // undefined. E.g. size 10 rotates left 10 bits, and byte 9 is XORed with byte 1 of the rotated
  // key.
  const u64 rotated = shift ? (key << shift) | (key >> (64 - shift)) : key;
  u8 keyBytes[8];
  for (u32 i = 0; i < 8; ++i) keyBytes[i] = u8(rotated >> (8 * i));
  for (u32 i = 0; i < size; ++i) bytes[i] ^= keyBytes[i % 8];
}

CFastStringInt GetScrambledFileName(SStringParamInt fileName) {
  CFastStringInt name(fileName);
  const s32 dot = name.FindLastChar(u'.');
  s32 separator = name.FindLastChar(u'\\');
  const s32 slash = name.FindLastChar(u'/');
  // The later of either separator bounds the last component, so both slash styles work.
  if (slash > separator) separator = slash;
  // A dot inside a folder name is ignored: "a\\b.c\\file" becomes "a\\b.c\\file.cry", while
  // "x.vsh.txt" becomes "x.vsh.cry".
  if (dot >= 0 && dot > separator) name.Left(u32(dot));
  name.Append(u".cry");
  return name;
}

// Reads the text without ReadFromStream or MakeDefault, so a failed read fails the load directly.
bool CPlugFileText::LoadFromFid(CSystemFid& fid) {
  CLoadingScope loading(&fid);
  CFidStream stream(fid, CClassicBuffer::EMode_Read);
  CClassicBuffer* buffer = stream.Get();
  if (!buffer) return false;
  const u32 size = buffer->GetSize();
  // An empty file is a successful load that leaves m_Text as it was.
  if (size == 0) return true;
  try {
    // The name, not the content, picks the form: only ".cry" names are unscrambled.
    if (FileNameHasExtension(fid.GetRoot().GetFileName(), u".cry")) {
      std::unique_ptr<CClassicBufferMemory> block = buffer->ReadLzo();
      if (!block) {
        LogLoadError(fid, "damaged scrambled text");
        return false;
      }
      CFastString text(reinterpret_cast<const char*>(block->GetData()), block->GetSize());
      // ScrambleText is its own inverse, and the rotation depends only on the length, which is the
      // same before and after, so the same key restores the text.
      if (text.GetLength()) ScrambleText(reinterpret_cast<u8*>(text.GetDataWritable()), text.GetLength(), g_TextScrambleKey);
      m_Text = std::move(text);
      return true;
    }
    CFastString text;
    text.SetLength(size);
    // A short plain read returns false without a log line.
    if (!buffer->ReadExactly(text.GetDataWritable(), size)) return false;
    m_Text = std::move(text);
    return true;
  } catch (const CClassicBufferException&) {
    LogLoadError(fid, "file ends too early");
    return false;
  } catch (const std::bad_alloc&) {
    LogLoadError(fid, "out of memory");
    return false;
  }
}

bool CPlugFileText::SaveToFid(CSystemFid& fid) {
  // The scrambled form lives under the ".cry" name in the same folder.
  CSystemFid* target = &fid;
  const SStringParamInt name = fid.GetFileName();
  const CFastStringInt cryName = GetScrambledFileName(name);
  // A fid with no parent, an empty name, or already its ".cry" name is written in place; otherwise
  // "notes.txt" writes "notes.cry" beside it and leaves the ".txt" file untouched.
  if (fid.m_pParent && name.m_Length && !CFastStringInt(name).Equals(cryName)) {
    target = FindOrAddFid(fid.m_pParent, cryName);
    if (!target) return false;
  }
  bool ok = false;
  {
    CFidStream stream(*target, CClassicBuffer::EMode_Write);
    if (!stream.Get()) return false;
    // An empty text is an empty file. Scrambling works on a copy: a failed write leaves the
    // text in memory as it was.
    ok = true;
    if (!m_Text.IsEmpty()) {
      try {
        CClassicBufferMemory plain(m_Text.GetLength());
        plain.Write(m_Text.GetData(), m_Text.GetLength());
        ScrambleText(plain.GetDataWritable(), plain.GetSize(), g_TextScrambleKey);
        ok = stream.Get()->WriteLzo(plain);
      } catch (const CClassicBufferException&) {
        ok = false;
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
    // Checked on its own so that a close that fails turns a successful write into a failed save.
    if (!stream.Close()) ok = false;
  }
  if (!ok) return false;
  // The target is marked saved and refreshed only after a complete save.
  target->MarkSaved();
  RefreshFid(*target);
  // A node that belonged to the plain fid is attached to the ".cry" fid it was just written to.
  if (target != &fid && GetFid() == &fid) AttachNod(target, this);
  return true;
}
