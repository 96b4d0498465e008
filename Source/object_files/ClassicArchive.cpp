/*
 * Implements the two-way archive declared in the header. RawRead and RawWrite move bytes through
 * the held buffer. ReadLine and WriteLine lay text values out as CR LF lines with '|' escapes.
 * Each public ReadWrite operation first does its input or output through these helpers, then
 * reports the values to the optional trace. ReadWriteChunkStream writes each chunk of a node under
 * its id and, when reading, hands each chunk to the node's class and skips sized chunks the class
 * does not know. Damaged or short data is thrown as CClassicBufferException or
 * CClassicArchiveDamaged.
 */
#include "object_files/ClassicArchive.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "streams/ClassicBuffer.h"
#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"

namespace {

// Block size used to drop bytes from a stream and to write zeros; it sizes the stack array in
// RawDrop and the static zero table in SkipData.
constexpr u32 kBlock = 2048;
// Values shown per operation in a trace before the rest is summarised.
constexpr u32 kTraceValues = 16;

// Lets ReadWriteData128 pass its raw bytes to TraceList as 16-byte elements, so each one is
// formatted as a single value.
struct SBytes16 {
  u8 m_Bytes[16];
};

// Does nothing without a trace. Otherwise it formats at most kTraceValues values, separated by
// commas, and adds the full count when there are more: for n = 20 the text holds 16 values
// followed by ", ... (20 values)".
template <typename T, typename Format>
void TraceList(CClassicArchive& archive, const char* operation, const T* values, u32 n, Format format) {
  IClassicArchiveTrace* trace = archive.GetTrace();
  if (!trace) return;
  CFastString text;
  for (u32 i = 0; i < n && i < kTraceValues; ++i) {
    if (i) text.Append(", ");
    format(text, values[i]);
  }
  if (n > kTraceValues) text.AppendFormat(", ... (%u values)", n);
  trace->OnValue(operation, text);
}

// Quotes a string for a trace. A quote or backslash gets a backslash before it, control bytes and
// 127 become \xHH (a tab shows as \x09), and bytes of 128 and above pass unchanged.
void AppendQuoted(CFastString& text, SStringParam s) {
  text.AppendChar('"');
  for (char c : s) {
    const u8 b = u8(c);
    if (b == '"' || b == '\\')
      text.AppendFormat("\\%c", c);
    else if (b < 32 || b == 127)
      text.AppendFormat("\\x%02X", b);
    else
      text.AppendChar(c);
  }
  text.AppendChar('"');
}

}  // namespace

CClassicArchive::CClassicArchive() = default;

// The buffer still held at this point is owned and deleted here; a buffer taken back with
// DetachBuffer is not.
CClassicArchive::~CClassicArchive() {
  FreeMwIdState();
  delete m_pBuffer;
}

// The plain archive reads and writes nothing for node references, fid references and paths, and
// reports no file name.
void CClassicArchive::ReadWriteNodRef(CMwNod*&) {}
void CClassicArchive::ReadWriteFidRef(CSystemFid*&) {}
void CClassicArchive::ReadWriteFidPath(CSystemFid*&, bool, CSystemFids*) {}
bool CClassicArchive::GetFileName(CFastStringInt&) { return false; }

// The caller now owns the returned buffer. The archive holds none, so any read or write throws
// until SetBuffer is called.
CClassicBuffer* CClassicArchive::DetachBuffer(bool cleanUp) {
  CClassicBuffer* previous = m_pBuffer;
  m_pBuffer = nullptr;
  if (cleanUp) FreeMwIdState();
  return previous;
}

// Example: size 100 at position 40 gives 60. With no buffer the result is 0, so any nonzero count
// fails CheckCount.
u32 CClassicArchive::GetRemainingBytes() {
  if (!m_pBuffer) return 0;
  const u32 size = m_pBuffer->GetSize();
  const u32 position = m_pBuffer->GetPosition();
  // A stream that cannot tell is not held to a size.
  return size >= position ? size - position : 0xFFFFFFFFu;
}

// Only loading is checked, and a count of 0 always passes. Example: 1000 four-byte elements with
// 3000 bytes left throws. The u64 product keeps a huge count from wrapping past the check.
void CClassicArchive::CheckCount(u32 count, u32 minBytes) {
  if (IsSaving() || count == 0) return;
  if (IsText()) minBytes = std::min<u32>(minBytes, 2);  // the shortest text line is its CR LF
  if (u64(count) * minBytes > GetRemainingBytes()) throw CClassicArchiveDamaged("count beyond the end of the data");
}

// ---------------------------------------------------------------------------------------------
// Primitives

void CClassicArchive::RawRead(void* dst, u32 n) {
  // A zero-byte read succeeds even when no buffer is set.
  if (n == 0) return;
  // A missing buffer and a short read throw with different codes; the short read names the stream
  // when it has a name.
  if (!m_pBuffer) throw CClassicBufferException(0, SStringParamInt());
  if (!m_pBuffer->ReadExactly(dst, n)) {
    const char16_t* name = m_pBuffer->GetName();
    throw CClassicBufferException(1, name ? SStringParamInt(name) : SStringParamInt());
  }
}

// Here a missing buffer and a failed write throw with the same code.
void CClassicArchive::RawWrite(const void* src, u32 n) {
  if (n == 0) return;
  if (!m_pBuffer || !m_pBuffer->WriteExactly(src, n)) {
    const char16_t* name = m_pBuffer ? m_pBuffer->GetName() : nullptr;
    throw CClassicBufferException(1, name ? SStringParamInt(name) : SStringParamInt());
  }
}

// Every text line ends in CR LF, the pair ReadLine looks for.
void CClassicArchive::WriteLine(SStringParam text) {
  RawWrite(text.m_pText, text.m_Length);
  RawWrite("\r\n", 2);
}

// One text line: "|" makes the next byte literal ("|" CR LF continues the value on the next
// line); an LF after a stored CR ends the line and the CR is dropped. The line is gathered aside
// and handed over whole: a string grows to exactly each length asked, byte by byte that would
// copy a long line over and over.
void CClassicArchive::ReadLine(CFastString& line, bool& continued) {
  line.Clear();
  continued = false;
  std::string text;
  char c = 0;
  for (;;) {
    RawRead(&c, 1);
    // Trace: the bytes "1|23\r\n" give the line "123" with continued false. The bytes "ab|\r\n"
    // give "ab" with continued set, and the byte after the CR is consumed without being checked.
    if (c == '|') {
      RawRead(&c, 1);
      if (c == '\r') {
        RawRead(&c, 1);  // its LF
        continued = true;
        break;
      }
      text.push_back(c);
      continue;
    }
    // An LF with no stored CR before it stays in the line. A line that never ends reads on until
    // RawRead throws at the end of the stream.
    if (c == '\n' && !text.empty() && text.back() == '\r') {
      text.pop_back();
      break;
    }
    text.push_back(c);
  }
  line.Assign(SStringParam(text.data(), u32(text.size())));
}

// Reads through a stack block, so it works on streams that cannot seek and throws on a short read
// like any other read. Example: 5000 bytes are read as 2048, 2048 and 904.
void CClassicArchive::RawDrop(u32 n) {
  u8 block[kBlock];
  for (u32 done = 0; done < n;) {
    const u32 want = std::min(n - done, kBlock);
    RawRead(block, want);
    done += want;
  }
}

// On a seekable stream the remaining size is checked first, so a skip past the end throws
// CClassicArchiveDamaged instead of moving the position beyond it. Other streams fall back to
// RawDrop.
void CClassicArchive::RawSkip(u32 n) {
  if (!m_pBuffer || !m_pBuffer->IsSeekable()) {
    RawDrop(n);
    return;
  }
  if (n > GetRemainingBytes()) throw CClassicArchiveDamaged("skip beyond the end of the data");
  m_pBuffer->SetPosition(m_pBuffer->GetPosition() + n);
}

template <typename T, typename ToText, typename FromText>
void CClassicArchive::IoValues(T* values, u32 n, ToText toText, FromText fromText) {
  // In binary the whole array goes in one transfer of sizeof(T) * n bytes; three u16 values are 6
  // bytes.
  if (!IsText()) {
    RawIo(values, u32(sizeof(T)) * n);
    return;
  }
  for (u32 i = 0; i < n; ++i) {
    if (IsSaving()) {
      char text[400];  // room for any float in "%f"
      const int len = toText(text, sizeof text, values[i]);
      WriteLine(SStringParam(text, u32(len)));
    } else {
      CFastString line;
      bool continued = false;
      // The continuation flag is ignored for numbers: each value takes exactly one line.
      ReadLine(line, continued);
      // Text that fromText cannot parse yields whatever strtol, strtoul or strtod return for it,
      // which is 0 when no digits are found.
      values[i] = fromText(line);
    }
  }
}

// Shared by the integer widths: one "%u"/"%d"/"%x" style line per value in text.
template <typename T>
void CClassicArchive::IoIntegers(T* values, u32 n, bool hex) {
  IoValues(
      values, n,
      [hex](char* text, size_t size, T v) {
        // Hex writes the value's unsigned bits, widened to 64 bits and without a prefix, so s32 -1
        // becomes "ffffffff" rather than a signed number.
        if (hex) return std::snprintf(text, size, "%" PRIx64, u64(std::make_unsigned_t<T>(v)));
        if (std::is_signed_v<T>) return std::snprintf(text, size, "%" PRId64, s64(v));
        return std::snprintf(text, size, "%" PRIu64, u64(v));
      },
      [hex](const CFastString& line) {
        // Signed decimal text is parsed with strtol. Hex and unsigned text are parsed with strtoul
        // in base 16 or 10, so the hex text of a signed value is read back through its unsigned
        // bits.
        if (std::is_signed_v<T> && !hex) return T(std::strtol(line.c_str(), nullptr, 10));
        return T(std::strtoul(line.c_str(), nullptr, hex ? 16 : 10));
      });
}

// Untraced single u32, used by the chunk stream for ids, markers and sizes.
void CClassicArchive::IoNat32(u32& v, bool hex) { IoIntegers(&v, 1, hex); }

// Binary layout: a u32 length as its memory image, then the bytes, with no terminator.
void CClassicArchive::IoString(CFastString& s) {
  if (!IsText()) {
    if (IsSaving()) {
      u32 n = s.GetLength();
      RawWrite(&n, 4);
      RawWrite(s.GetData(), n);
      return;
    }
    u32 n = 0;
    RawRead(&n, 4);
    // The length is checked against the remaining bytes before SetLength allocates, so a damaged
    // length throws instead of allocating a huge string.
    CheckCount(n, 1);
    if (n == 0) {
      s = CFastString();
      return;
    }
    s.SetLength(n);
    RawRead(s.GetDataWritable(), n);
    return;
  }
  // The escaped or joined text is gathered aside, as in ReadLine.
  if (IsSaving()) {
    std::string escaped;
    const u32 n = s.GetLength();
    escaped.reserve(n);
    for (u32 i = 0; i < n; ++i) {
      const char c = s[i];
      // Escapes the value so ReadLine can restore it: each '|' is doubled and an embedded CR LF
      // gets '|' before it. "a\r\nb" is written as "a|\r\nb" plus CR LF; reading gives "a" with
      // continued set, then "b", and the two are joined with CR LF.
      if (c == '|' || (c == '\r' && i + 1 < n && s[i + 1] == '\n')) escaped.push_back('|');
      escaped.push_back(c);
    }
    WriteLine(SStringParam(escaped.data(), u32(escaped.size())));
    return;
  }
  std::string value;
  CFastString line;
  // Starts true so at least one line is read. Each continued line puts back the CR LF that its '|'
  // escaped.
  bool continued = true;
  while (continued) {
    ReadLine(line, continued);
    value.append(line.GetData(), line.GetLength());
    if (continued) value.append("\r\n");
  }
  if (value.empty())
    s = CFastString();
  else
    s = CFastString(value.data(), u32(value.size()));
}

// ---------------------------------------------------------------------------------------------
// Operations

void CClassicArchive::ReadWriteData(void* bytes, u32 n) {
  // Raw bytes in both binary and text mode; the trace shows at most the first 32 bytes in hex.
  RawIo(bytes, n);
  if (m_pTrace) {
    CFastString text;
    text.Format("%u bytes:", n);
    const u8* b = static_cast<const u8*>(bytes);
    for (u32 i = 0; i < n && i < 32; ++i) text.AppendFormat(" %02X", b[i]);
    if (n > 32) text.Append(" ...");
    m_pTrace->OnValue("ReadWriteData", text);
  }
}

void CClassicArchive::ReadWriteNat8(u8* values, u32 n, bool hex) {
  IoIntegers(values, n, hex);
  TraceList(*this, "ReadWriteNat8", values, n, [hex](CFastString& t, u8 v) { t.AppendFormat(hex ? "0x%02X" : "%u", v); });
}

void CClassicArchive::ReadWriteNat16(u16* values, u32 n, bool hex) {
  IoIntegers(values, n, hex);
  TraceList(*this, "ReadWriteNat16", values, n,
            [hex](CFastString& t, u16 v) { t.AppendFormat(hex ? "0x%04X" : "%u", v); });
}

void CClassicArchive::ReadWriteNat32(u32* values, u32 n, bool hex) {
  IoIntegers(values, n, hex);
  // Only this operation changes its trace name when hex is set.
  TraceList(*this, hex ? "ReadWriteNat32 (hex)" : "ReadWriteNat32", values, n,
            [hex](CFastString& t, u32 v) { t.AppendFormat(hex ? "0x%08X" : "%u", v); });
}

void CClassicArchive::ReadWriteInt32(s32* values, u32 n, bool hex) {
  IoIntegers(values, n, hex);
  TraceList(*this, "ReadWriteInt32", values, n, [hex](CFastString& t, s32 v) {
    if (hex)
      t.AppendFormat("0x%08X", u32(v));
    else
      t.AppendFormat("%d", v);
  });
}

void CClassicArchive::ReadWriteNat32Hex(u32* values, u32 n) {
  IoIntegers(values, n, true);
  TraceList(*this, "ReadWriteNat32Hex", values, n, [](CFastString& t, u32 v) { t.AppendFormat("0x%08X", v); });
}

// Text is written as "%f" lines and read back with strtod; the trace uses "%g" instead.
void CClassicArchive::ReadWriteReal(f32* values, u32 n) {
  IoValues(
      values, n, [](char* text, size_t size, f32 v) { return std::snprintf(text, size, "%f", f64(v)); },
      [](const CFastString& line) { return f32(std::strtod(line.c_str(), nullptr)); });
  TraceList(*this, "ReadWriteReal", values, n, [](CFastString& t, f32 v) { t.AppendFormat("%g", f64(v)); });
}

// Text writes "True" or "False", and reading takes any line starting with 'T' as 1 and everything
// else as 0. Binary keeps the stored u32 unchanged, so a stored 5 reads back as 5 and is traced as
// "True (5)".
void CClassicArchive::ReadWriteBool(u32* values, u32 n) {
  IoValues(
      values, n, [](char* text, size_t size, u32 v) { return std::snprintf(text, size, "%s", v ? "True" : "False"); },
      [](const CFastString& line) { return line.GetLength() && line[0] == 'T' ? 1u : 0u; });
  TraceList(*this, "ReadWriteBool", values, n, [](CFastString& t, u32 v) {
    if (v == 0 || v == 1)
      t.Append(v ? "True" : "False");
    else
      t.AppendFormat("True (%u)", v);
  });
}

// The bool goes through a stored 1 or 0; on reading, any nonzero stored value gives true.
void CClassicArchive::ReadWriteBool(bool& v) {
  u32 stored = v ? 1 : 0;
  ReadWriteBool(&stored, 1);
  v = stored != 0;
}

void CClassicArchive::ReadWriteString(CFastString* strings, u32 n) {
  for (u32 i = 0; i < n; ++i) IoString(strings[i]);
  TraceList(*this, "ReadWriteString", strings, n, [](CFastString& t, const CFastString& s) { AppendQuoted(t, s); });
}

// Stored as UTF-8 through IoString. An empty stored string loads as a default CFastStringInt and
// is not converted.
void CClassicArchive::ReadWriteStringInt(CFastStringInt* strings, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    CFastString stored;
    if (IsSaving()) {
      ToUtf8(stored, strings[i], true);
      IoString(stored);
    } else {
      IoString(stored);
      if (stored.IsEmpty())
        strings[i] = CFastStringInt();
      else
        FromString(strings[i], stored);
    }
  }
  TraceList(*this, "ReadWriteStringInt", strings, n, [](CFastString& t, const CFastStringInt& s) {
    CFastString utf8;
    ToUtf8(utf8, s, false);
    AppendQuoted(t, utf8);
  });
}

// 16 bytes per value, raw even in text mode; each value is traced as 32 hex digits.
void CClassicArchive::ReadWriteData128(void* values, u32 n) {
  RawIo(values, 16 * n);
  TraceList(*this, "ReadWriteData128", static_cast<const SBytes16*>(values), n, [](CFastString& t, const SBytes16& v) {
    for (u8 b : v.m_Bytes) t.AppendFormat("%02X", b);
  });
}

// Reading passes over n bytes. Saving cannot know what the skipped bytes held, so it logs and
// writes n zero bytes in kBlock pieces, which keeps later offsets where they were.
void CClassicArchive::SkipData(u32 n) {
  if (!IsSaving()) {
    RawSkip(n);
  } else {
    LogText("[Archive] SAVING ERROR: Saving skipped datas => data may be lost !!");
    static const u8 kZeros[kBlock] = {};
    for (u32 done = 0; done < n;) {
      const u32 want = std::min(n - done, kBlock);
      RawWrite(kZeros, want);
      done += want;
    }
  }
  if (m_pTrace) {
    CFastString text;
    text.Format("%u bytes", n);
    m_pTrace->OnValue("SkipData", text);
  }
}

// The length comes from strlen. Reading drops that many bytes without comparing them with text.
void CClassicArchive::ReadWriteLiteral(const char* text) {
  const u32 n = u32(std::strlen(text));
  if (IsSaving())
    RawWrite(text, n);
  else
    RawDrop(n);
  if (m_pTrace) {
    CFastString quoted;
    AppendQuoted(quoted, text);
    m_pTrace->OnValue("ReadWriteLiteral", quoted);
  }
}

// ---------------------------------------------------------------------------------------------
// Chunk streams

void CClassicArchive::ReadWriteChunkStream(CMwNod& nod) {
  // Saving walks the chunks the class lists and filters them by flags. A chunk whose flags equal
  // kChunkStreamEnd or lack 0x02 is left out; one with 0x04 is written only when the chunk set is
  // not R, and one with 0x08 only when it is R.
  if (IsSaving()) {
    const u32 count = nod.GetChunkCount();
    for (u32 i = 0; i < count; ++i) {
      u32 id = nod.GetChunkId(i);
      const u32 flags = nod.GetChunkFlags(id);
      if (flags == kChunkStreamEnd || !(flags & 0x02)) continue;
      if ((flags & 0x04) && GetChunkSetR()) continue;
      if ((flags & 0x08) && !GetChunkSetR()) continue;
      IoNat32(id, true);
      // Without 0x10 the chunk data follows its id directly with no size, so only the chunk's
      // class can tell where it ends.
      if (!(flags & 0x10)) {
        nod.ArchiveChunk(*this, id);
        continue;
      }
      // The size goes before the data: the chunk is written aside first, with the running
      // identifier state.
      CClassicBufferMemory scratch(1024);
      {
        // The swap replaces only the buffer pointer, so identifier state and depth carry on
        // unchanged. The scope closes before the size is taken, which puts the real stream back.
        CClassicArchiveBufferSwap swap(*this, &scratch);
        nod.ArchiveChunk(*this, id);
      }
      // Layout of a sized chunk: id, marker, byte size, data. A 12-byte scratch buffer is written
      // as the id, kChunkSkippable, 12, then the 12 bytes.
      u32 marker = kChunkSkippable;
      u32 size = scratch.GetSize();
      IoNat32(marker, true);
      IoNat32(size, false);
      RawWrite(scratch.GetData(), size);
    }
    u32 end = kChunkStreamEnd;
    IoNat32(end, true);
    return;
  }

  // Keeps the message text in step with the limit it names.
  static_assert(kMaxNodeDepth == 512, "kNodeDepthMessage names the limit");
  // The depth is raised by a guard object and lowered again however the nested reading ends,
  // including by exception. With 512 streams already open, the next one throws.
  if (m_ChunkStreamDepth >= kMaxNodeDepth) throw CClassicArchiveDamaged(kNodeDepthMessage);
  struct SDepth {
    u32& m_Depth;
    explicit SDepth(u32& depth) : m_Depth(depth) { ++m_Depth; }
    ~SDepth() { --m_Depth; }
  } depth(m_ChunkStreamDepth);

  for (;;) {
    u32 id = 0;
    IoNat32(id, true);
    if (id == kChunkStreamEnd) {
      if (m_pTrace) m_pTrace->OnChunkStreamEnd(id, false);
      break;
    }
    // A flags value of kChunkStreamEnd is taken to mean the class does not know this chunk id.
    const u32 flags = nod.GetChunkFlags(id);
    if (flags == kChunkStreamEnd) {
      u32 marker = 0;
      IoNat32(marker, true);
      if (marker != kChunkSkippable) {
        // Nobody can tell where this chunk ends, so nothing after it can be read correctly.
        if (m_pTrace) m_pTrace->OnChunkStreamEnd(id, true);
        // The exception keeps only a pointer, so the message lives in a thread_local buffer that
        // outlives this frame. The next such throw on the same thread overwrites it.
        thread_local char s_Message[80];
        std::snprintf(s_Message, sizeof(s_Message), "unknown chunk 0x%08X that cannot be skipped", id);
        throw CClassicArchiveDamaged(s_Message);
      }
      u32 size = 0;
      IoNat32(size, false);
      if (m_pTrace) m_pTrace->OnChunkSkipped(id, size);
      RawSkip(size);
      continue;
    }
    // For a known sized chunk, the marker and size are consumed without being checked, and the
    // class then reads the data itself.
    if (flags & 0x10) {
      u32 marker = 0;
      u32 size = 0;
      IoNat32(marker, true);
      IoNat32(size, false);
    }
    if (m_pTrace) m_pTrace->OnChunkBegin(id, flags);
    nod.ArchiveChunk(*this, id);
    if (m_pTrace) m_pTrace->OnChunkEnd(id);
  }
  // This is checked only after the whole stream has been read, so these nodes throw after their
  // chunks were consumed. Nodes that pass get OnArchiveLoaded.
  if (nod.GetClassInfo()->m_NoFileLayout) {
    // Registered so that it can be named, but what its chunks hold is not known: the node would
    // be misread.
    thread_local char s_Message[160];
    std::snprintf(s_Message, sizeof(s_Message), "a %s node, whose file layout is not known", nod.GetClassInfo()->m_pName);
    throw CClassicArchiveDamaged(s_Message);
  }
  nod.OnArchiveLoaded();
}

void InstallArchiveHooks() {
  SMwNodArchiveHooks hooks;
  // Every node's archiving is routed to ReadWriteChunkStream.
  hooks.m_pArchive = [](CMwNod& nod, CClassicArchive& archive) { archive.ReadWriteChunkStream(nod); };
  // The node's own chunk: one string, read and dropped.
  hooks.m_pArchiveDefaultChunk = [](CMwNod&, CClassicArchive& archive, u32) {
    // When saving, the default-constructed string is written; when loading, the string read is
    // thrown away.
    CFastString dropped;
    archive.ReadWriteString(dropped);
  };
  SetMwNodArchiveHooks(hooks);
}
