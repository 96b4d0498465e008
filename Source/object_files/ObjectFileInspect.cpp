/*
 * Produces a description of a file, as indented text or as JSON. InspectObjectFile reads fid
 * through the traced object-file reader: CInspectTrace turns the reader's callbacks into lines or
 * nested JSON, CLogCapture gathers whatever is logged meanwhile into g_LogText, and the header
 * facts collected in SObjectFileInfo are written first, followed by the trace and the log.
 * InspectFile sends object files, and fids with no registered format, to InspectObjectFile and
 * loads other files through LoadNod, describing them by class and the caller's content callback.
 */
#include "object_files/ObjectFileInspect.h"

#include <cstdio>
#include <cstring>

#include "object_files/FileFormat.h"
#include "object_model/Json.h"
#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"

namespace {

// Eight uppercase hex digits with a 0x prefix, e.g. 0x01026000.
std::string Hex(u32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

std::string Utf8(SStringParamInt text) {
  CFastString out;
  ToUtf8(out, text, false);
  return std::string(out.GetData(), out.GetLength());
}

// The class that owns an id; the registry's complaint about unknown ids is not wanted here.
std::string ClassName(u32 id) {
  // The log sink is silenced only for the lookup and restored right after.
  const SMwLogSink saved = GetLogSink();
  SetLogSink(SMwLogSink());
  const CMwClassInfo* info = FindClass(MwClassOf(id));
  SetLogSink(saved);
  return info ? info->m_pName : "unknown class";
}

// Collects the reader's events as indented text lines or as nested JSON.
class CInspectTrace : public IClassicArchiveTrace {
 public:
  explicit CInspectTrace(bool json) : m_Json(json) {}

  void OnValue(const char* operation, SStringParam values) override {
    const std::string text(values.m_pText, values.m_Length);
    if (m_Json)
      Item("{\"op\":" + JsonString(operation) + ",\"value\":" + JsonString(text) + "}");
    else
      Line(std::string(operation) + ": " + text);
  }
  // Slot 0xFFFFFFFF is shown as null. Text mode labels the line as a file reference when the kind
  // text contains "file".
  void OnNodeRef(u32 slot, const char* what) override {
    if (m_Json) {
      Item("{\"ref\":" + (slot == 0xFFFFFFFFu ? std::string("null") : std::to_string(slot)) + ",\"kind\":" +
           JsonString(what) + "}");
      return;
    }
    const std::string operation = std::strstr(what, "file") ? "ReadWriteFidRef: " : "ReadWriteNodRef: ";
    Line(operation + (slot == 0xFFFFFFFFu ? std::string("null") : "slot " + std::to_string(slot) + " (" + what + ")"));
  }
  // In JSON the node's object opens a chunks array that OnNodeEnd closes; in text the following
  // lines are indented one level deeper.
  void OnNodeBegin(u32 slot, u32 classId) override {
    if (m_Json) {
      Open("{\"node\":" + std::to_string(slot) + ",\"classId\":" + JsonString(Hex(classId)) +
           ",\"class\":" + JsonString(ClassName(classId)) + ",\"chunks\":[");
    } else {
      Line("node [slot " + std::to_string(slot) + "] " + ClassName(classId) + " (" + Hex(classId) + ")");
      ++m_Depth;
    }
  }
  void OnNodeEnd(u32) override { Close(); }
  void OnChunkBegin(u32 chunkId, u32 flags) override {
    if (m_Json) {
      // The chunk number is the low 12 bits of the id: 0x0102600A gives 10.
      Open("{\"chunk\":" + JsonString(Hex(chunkId)) + ",\"class\":" + JsonString(ClassName(chunkId)) +
           ",\"number\":" + std::to_string(chunkId & 0xFFF) + ",\"flags\":" + JsonString(Hex(flags)) + ",\"items\":[");
    } else {
      char flagText[16];
      std::snprintf(flagText, sizeof flagText, "0x%02X", flags);
      Line("chunk " + Hex(chunkId) + " " + ClassName(chunkId) + " #" + std::to_string(chunkId & 0xFFF) +
           " flags " + flagText);
      ++m_Depth;
    }
  }
  void OnChunkEnd(u32) override { Close(); }
  void OnChunkSkipped(u32 chunkId, u32 size) override {
    if (m_Json)
      Item("{\"skippedChunk\":" + JsonString(Hex(chunkId)) + ",\"class\":" + JsonString(ClassName(chunkId)) +
           ",\"size\":" + std::to_string(size) + "}");
    else
      Line("chunk " + Hex(chunkId) + " " + ClassName(chunkId) + " skipped (" + std::to_string(size) + " bytes)");
  }
  // stopped means the stream ended at a chunk the reader could neither read nor skip; otherwise
  // the end marker was reached.
  void OnChunkStreamEnd(u32 lastId, bool stopped) override {
    if (m_Json)
      Item(stopped ? "{\"end\":\"stopped\",\"at\":" + JsonString(Hex(lastId)) + "}" : std::string("{\"end\":\"marker\"}"));
    else
      Line(stopped ? "stopped at unknown chunk " + Hex(lastId) + " " + ClassName(lastId) + " (not skippable)"
                   : std::string("end of chunks"));
  }

  // Closes whatever a failed read left open.
  std::string Finish() {
    while (m_Depth > 0) Close();
    return m_Out;
  }

 private:
  // Indentation is 2 × (depth + 1) spaces: 2 at the top, 6 for a value inside a chunk inside a
  // node.
  void Line(const std::string& text) { m_Out += std::string(2 * (m_Depth + 1), ' ') + text + "\n"; }
  // A comma goes before every item but the first in its array.
  void Item(const std::string& json) {
    if (!m_First) m_Out += ",";
    m_Out += json;
    m_First = false;
  }
  // The opened item becomes the start of a new array, so its first child gets no comma.
  void Open(const std::string& json) {
    Item(json);
    m_First = true;
    ++m_Depth;
  }
  // Depth 0 is a floor, so Finish and extra End calls stop at the top level. After closing, the
  // closed object is an item of the enclosing array, so the next sibling needs a comma.
  void Close() {
    if (m_Depth == 0) return;
    --m_Depth;
    if (m_Json) {
      m_Out += "]}";
      m_First = false;
    }
  }

  bool m_Json;
  u32 m_Depth = 0;
  bool m_First = true;
  std::string m_Out;
};

// Cleared when each capture starts and read by the inspect functions after the capture ends.
std::string g_LogText;

// Collects what the reader logs while it lives, in g_LogText.
class CLogCapture {
 public:
  // The capture reports every level as enabled, so nothing logged during the read is filtered out.
  CLogCapture() : m_Saved(GetLogSink()) {
    g_LogText.clear();
    SMwLogSink capture;
    capture.m_pWrite = [](const char* bytes, u32 length) { g_LogText.append(bytes, length); };
    capture.m_pIsEnabled = [] { return true; };
    SetLogSink(capture);
  }
  ~CLogCapture() { SetLogSink(m_Saved); }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

 private:
  SMwLogSink m_Saved;
};

// Up to four letters, stopping at the first zero.
std::string LettersText(const SObjectFileInfo& info) {
  std::string text;
  for (int i = 0; i < 4 && info.m_Letters[i]; ++i) text += info.m_Letters[i];
  return text;
}

}  // namespace

bool InspectObjectFile(CSystemFid& fid, const SInspectOptions& options, std::string& out) {
  SObjectFileInfo info;
  CInspectTrace trace(options.m_Json);
  CMwNodRef<CMwNod> root;
  {
    // The capture's scope ends before any output is built, so the caller's sink is back in place
    // by then.
    CLogCapture capture;
    // A fresh read: the header chunks are read again and the node is not the one in memory.
    fid.DropHeaderChunks();
    root = CSystemArchiveNod::LoadNodTraced(&fid, options.m_LoadMode, &trace, &info);
  }
  // Called after the read so that levels a failed read left open are closed before the trace is
  // used.
  const std::string chunkTrace = trace.Finish();
  const bool ok = bool(root);

  CFastStringInt fullName;
  fid.GetFullName(fullName, false);
  const std::string name = Utf8(fullName);
  // Three characters when the third is set; otherwise up to the terminator, for a shorter magic.
  const std::string magic(info.m_Magic, info.m_Magic[2] ? 3 : std::char_traits<char>::length(info.m_Magic));
  const std::string letters = LettersText(info);

  // One JSON object per file, ending in a newline; the trace goes inside its "trace" array and the
  // captured log into "log".
  if (options.m_Json) {
    out += "{\"file\":" + JsonString(name) + ",\"ok\":" + (ok ? "true" : "false") + ",\"magic\":" + JsonString(magic) +
           ",\"version\":" + std::to_string(info.m_Version) + ",\"letters\":" + JsonString(letters) +
           ",\"classId\":" + JsonString(Hex(info.m_ClassId)) + ",\"class\":" + JsonString(ClassName(info.m_ClassId)) +
           ",\"headerChunkBytes\":" + std::to_string(info.m_HeaderBlockSize) + ",\"headerChunks\":[";
    for (u32 i = 0; i < info.m_HeaderChunks.GetCount(); ++i) {
      const auto& chunk = info.m_HeaderChunks[i];
      out += std::string(i ? "," : "") + "{\"id\":" + JsonString(Hex(chunk.m_Id)) + ",\"class\":" +
             JsonString(ClassName(chunk.m_Id)) + ",\"size\":" + std::to_string(chunk.m_Size) +
             ",\"heavy\":" + (chunk.m_Heavy ? "true" : "false") + "}";
    }
    out += "],\"nodeCount\":" + std::to_string(info.m_NodeCount) +
           ",\"references\":{";
    // The ancestor level is in the file only when it holds references.
    if (info.m_References.GetCount()) out += "\"ancestorLevel\":" + std::to_string(info.m_AncestorLevel) + ",";
    out += "\"folders\":[";
    for (u32 i = 0; i < info.m_Folders.GetCount(); ++i) {
      const auto& folder = info.m_Folders[i];
      out += std::string(i ? "," : "") + "{\"number\":" + std::to_string(folder.m_Number) +
             ",\"depth\":" + std::to_string(folder.m_Depth) + ",\"name\":" + JsonString(Utf8(folder.m_Name)) + "}";
    }
    out += "],\"entries\":[";
    for (u32 i = 0; i < info.m_References.GetCount(); ++i) {
      const auto& ref = info.m_References[i];
      // Built-in references carry an index; the others carry a name and a folder index.
      const bool builtin = (ref.m_Kind & CSystemFid::EKind_Builtin) != 0;
      out += std::string(i ? "," : "") + "{\"kind\":" + std::to_string(ref.m_Kind) +
             (builtin ? ",\"builtinIndex\":" + std::to_string(ref.m_BuiltinIndex)
                      : ",\"name\":" + JsonString(Utf8(ref.m_Name)) + ",\"folder\":" + std::to_string(ref.m_FolderIndex)) +
             ",\"slot\":" + std::to_string(ref.m_NodeIndex) + ",\"useFile\":" + (ref.m_UseFile ? "true" : "false") +
             ",\"resolved\":" + (ref.m_Resolved ? "true" : "false") + "}";
    }
    out += "]},\"body\":{\"offset\":" + std::to_string(info.m_BodyOffset) +
           ",\"uncompressedSize\":" + std::to_string(info.m_UncompressedSize) +
           ",\"compressedSize\":" + std::to_string(info.m_CompressedSize) + "},\"trace\":[" + chunkTrace +
           "],\"log\":" + JsonString(g_LogText) + "}\n";
    return ok;
  }

  out += "File: " + name + "\n";
  out += "Magic: " + magic + "   Version: " + std::to_string(info.m_Version) + "   Letters: " + letters;
  // First letter 'T' means text, otherwise binary; third 'C' means a compressed body; the fourth
  // is the chunk set, 'E' when there are only three. Example: "BUCR" gives binary, body
  // compressed, chunk set R.
  if (letters.size() >= 3) {
    out += std::string(" (") + (letters[0] == 'T' ? "text" : "binary") + ", body " +
           (letters[2] == 'C' ? "compressed" : "plain") + ", chunk set " + (letters.size() > 3 ? letters[3] : 'E') + ")";
  }
  out += "\nClass: " + Hex(info.m_ClassId) + " " + ClassName(info.m_ClassId) + "\n";
  out += "Header chunks: " + std::to_string(info.m_HeaderChunks.GetCount()) + " (" +
         std::to_string(info.m_HeaderBlockSize) + " bytes)\n";
  for (const auto& chunk : info.m_HeaderChunks)
    out += "  " + Hex(chunk.m_Id) + " " + ClassName(chunk.m_Id) + "  " + std::to_string(chunk.m_Size) + " bytes" +
           (chunk.m_Heavy ? " heavy" : " light") + "\n";
  out += "Node slots: " + std::to_string(info.m_NodeCount) + "\n";
  out += "References: " + std::to_string(info.m_References.GetCount());
  if (info.m_References.GetCount()) out += " (reference root " + std::to_string(info.m_AncestorLevel) + " levels up)";
  out += "\n";
  if (info.m_Folders.GetCount()) out += "  Folders:\n";
  // Each folder is indented 4 + 2 × depth spaces and ends with a backslash.
  for (const auto& folder : info.m_Folders)
    out += std::string(4 + 2 * folder.m_Depth, ' ') + std::to_string(folder.m_Number) + " " + Utf8(folder.m_Name) + "\\\n";
  for (const auto& ref : info.m_References) {
    out += "  [slot " + std::to_string(ref.m_NodeIndex) + "] kind " + std::to_string(ref.m_Kind) + " ";
    if (ref.m_Kind & CSystemFid::EKind_Builtin)
      out += "built-in #" + std::to_string(ref.m_BuiltinIndex);
    else
      out += "\"" + Utf8(ref.m_Name) + "\" in folder " + std::to_string(ref.m_FolderIndex);
    out += std::string(ref.m_UseFile ? ", the file entry" : ", its node") + (ref.m_Resolved ? "" : ", UNRESOLVED") + "\n";
  }
  out += "Body at offset " + std::to_string(info.m_BodyOffset);
  // A compressed size of 0 means a plain body, so only the offset is shown.
  if (info.m_CompressedSize) {
    out += ": " + std::to_string(info.m_CompressedSize) + " bytes LZO for " + std::to_string(info.m_UncompressedSize) +
           " bytes";
  }
  out += "\nChunk stream:\n" + chunkTrace;
  if (!ok) out += "READING FAILED\n";
  if (!g_LogText.empty()) out += "Log:\n" + g_LogText;
  return ok;
}

bool InspectFile(CSystemFid& fid, const SInspectOptions& options, std::string& out) {
  const SFileFormat* format = FindFileFormat(fid);
  // With no format found, the file is treated as an object file.
  if (!format || CSystemArchiveNod::IsObjectFileFormat(format)) return InspectObjectFile(fid, options, out);

  SMwFailure failure;
  CMwNodRef<CMwNod> nod;
  std::string content;
  {
    CLogCapture capture;
    nod = LoadNod(&fid, options.m_LoadMode, &failure);
    // Content is described inside the capture, so anything it logs is captured too.
    if (nod && options.m_pDescribeContent) content = options.m_pDescribeContent(*nod);
  }
  const bool ok = bool(nod);
  CFastStringInt fullName;
  fid.GetFullName(fullName, false);
  const std::string name = Utf8(fullName);
  const u32 classId = nod ? nod->GetClassId() : kMwNoClass;
  const std::string reason = failure.IsSet() ? Utf8(failure.m_Message) : std::string();

  if (options.m_Json) {
    // format is not null here, since the null case returned above.
    out += "{\"file\":" + JsonString(name) + ",\"ok\":" + (ok ? "true" : "false") +
           ",\"objectFile\":false,\"format\":" + JsonString(format->m_pName) + ",\"classId\":" +
           (nod ? JsonString(Hex(classId)) : std::string("null")) + ",\"class\":" +
           (nod ? JsonString(ClassName(classId)) : std::string("null")) + ",\"content\":" + JsonString(content) +
           ",\"reason\":" + JsonString(reason) + ",\"log\":" + JsonString(g_LogText) + "}\n";
    return ok;
  }
  out += "File: " + name + "\n";
  out += std::string("Type: ") + format->m_pName + " (not an object file)\n";
  if (nod) out += "Class: " + Hex(classId) + " " + ClassName(classId) + "\n";
  if (!content.empty()) out += "Content:\n" + content + (content.back() == '\n' ? "" : "\n");
  // The reason is the failure's message, omitted when the loader gave none.
  if (!ok) out += "READING FAILED" + (reason.empty() ? std::string() : ": " + reason) + "\n";
  if (!g_LogText.empty()) out += "Log:\n" + g_LogText;
  return ok;
}
