/*
 * Lets a crash report say what a raw stack value points to without trusting it. Every probe is a
 * guarded read, and a value counts as an engine node only once its virtual table, type record and
 * mangled class name match a registered class. Failing that, the same bytes are tried as an 8-bit
 * and then a 16-bit fast string. Each described line starts with the listener's prefix, a line
 * break plus three blanks per indentation level, which Indent and Unindent grow and shrink.
 */
#include "text/SystemCrashDump.h"

#include <typeinfo>

#include "object_model/MwNod.h"
#include "platform/PlatformCrash.h"

namespace {

// Only stored and returned here; this code never deletes it.
CSystemCrashDump* s_pListener = nullptr;
constexpr const char* kIndentUnit = "   ";
constexpr u32 kIndentUnitLength = 3;
// Longest text, in characters, that a probe accepts; also the size of the static buffers
// DescribeValue reads into.
constexpr u32 kMaxTextLength = 1024;

// Polymorphic shapes whose type records carry the three kinds of class type-record tables.
struct SProbeBase {
  virtual ~SProbeBase() = default;
};
struct SProbeSingle : SProbeBase {};
struct SProbeOther {
  virtual ~SProbeOther() = default;
};
struct SProbeMulti : SProbeBase, SProbeOther {};

// The first eight bytes of a type_info object, which has virtual functions, are its own virtual
// table pointer.
u64 TableOf(const std::type_info& info) { return *reinterpret_cast<const u64*>(&info); }

bool IsClassTypeRecordTable(u64 table) {
  // A class with no base, one with a single base and one with two bases each give their type
  // record a different table, so a record of any of these three shapes matches and any other table
  // is rejected.
  static const u64 s_Tables[3] = {TableOf(typeid(SProbeBase)), TableOf(typeid(SProbeSingle)),
                                  TableOf(typeid(SProbeMulti))};
  return table == s_Tables[0] || table == s_Tables[1] || table == s_Tables[2];
}

// The registered class whose mangled type name is name ("<length><class name>").
const CMwClassInfo* FindClassByTypeName(const char* name, u32 available) {
  u32 i = 0;
  // A leading '*' is skipped, then the decimal length is read: for "*7CXmlNod" i ends at 2, length
  // is 7, and name[9] must be the terminator. A name starting with a letter gives length 0 and no
  // match.
  if (i < available && name[i] == '*') ++i;
  u32 length = 0;
  while (i < available && name[i] >= '0' && name[i] <= '9') length = length * 10 + u32(name[i++] - '0');
  if (length == 0 || i + length >= available || name[i + length] != 0) return nullptr;
  const char* className = name + i;
  for (const CMwClassInfo* info = CMwClassInfo::GetChainHead(); info; info = info->m_pNext) {
    const char* candidate = info->m_pName;
    u32 k = 0;
    while (k < length && candidate[k] == className[k]) ++k;
    if (k == length && candidate[k] == 0) return info;
  }
  return nullptr;
}

// A node of one of our registered classes lives at value: its table's type record names one.
// Nothing is called before that holds, so no foreign code runs.
const CMwNod* AsLiveNode(u64 value) {
  u64 table = 0;
  // Values under 16 are rejected, so reading at table - 8 cannot wrap below zero.
  if (!Platform::ReadMemory(value, &table, sizeof(table)) || table < 16) return nullptr;
  u8 object[sizeof(CMwNod)];
  // The whole node must be readable before any of its members is touched.
  if (!Platform::ReadMemory(value, object, sizeof(object))) return nullptr;
  u64 slots[2];  // the type record, then the first virtual function
  // The slot before the first virtual function holds the type record pointer; an empty first slot
  // means no real table.
  if (!Platform::ReadMemory(table - 8, slots, sizeof(slots)) || slots[1] == 0) return nullptr;
  u64 record[2];  // the record's own table, its name
  if (!Platform::ReadMemory(slots[0], record, sizeof(record)) || !IsClassTypeRecordTable(record[0])) return nullptr;
  char name[128];
  const u64 got = Platform::ReadMemoryPrefix(record[1], name, sizeof(name));
  if (!FindClassByTypeName(name, u32(got))) return nullptr;
  const CMwNod* nod = reinterpret_cast<const CMwNod*>(value);
  // kMwNoClass marks an object without a class id; anything not derived from CMwNod is rejected as
  // well.
  if (nod->GetClassId() == kMwNoClass || !nod->IsKindOf(kMwNodClassId)) return nullptr;
  return nod;
}

template <typename T>
bool ReadTextValue(u64 value, T* text, u32& length) {
  struct SRaw {
    u32 m_Length;
    u64 m_pData;
  } raw;
  // SRaw mirrors the string: a 32-bit length, padding, then the data pointer, 16 bytes on both
  // sides.
  static_assert(sizeof(CFastStringT<T>) == sizeof(SRaw));
  if (!Platform::ReadMemory(value, &raw, sizeof(raw)) || raw.m_Length > kMaxTextLength) return false;
  if (!Platform::ReadMemory(raw.m_pData, text, u64(raw.m_Length) * sizeof(T))) return false;
  // A zero inside the text rejects it: a 16-bit "AB" read as 8-bit gives the bytes 41 00, whose
  // zero sends it on to the 16-bit probe.
  for (u32 i = 0; i < raw.m_Length; ++i)
    if (text[i] == 0) return false;
  length = raw.m_Length;
  return true;
}

}  // namespace

CSystemCrashDump::CSystemCrashDump() {
  // Room for every indentation, so that indenting at crash time allocates nothing.
  m_Prefix.SetLength(2 + kMaxDepth * kIndentUnitLength);
  // With a leading line break, each WritePrefix starts a new line; at depth 2 the prefix is "\r\n"
  // plus six blanks.
  m_Prefix = "\r\n";
}

bool CSystemCrashDump::DescribeValue(u64 value, CFastString& line) {
  // A node is tried first; its file, if any, is written one level deeper ahead of the node's own
  // line, which keeps the current indentation.
  if (const CMwNod* nod = AsLiveNode(value)) {
    if (nod->GetFid()) {
      Indent();
      DescribeFid(nod->GetFid(), line);
      Unindent();
    }
    WritePrefix(line);
    return nod->GetDescription(line);
  }
  // Static buffers shared by both text probes; the 16-bit path narrows into s_Text.
  static char s_Text[kMaxTextLength];
  u32 length = 0;
  if (ReadTextValue(value, s_Text, length)) {
    WritePrefix(line);
    line.Append("CFastString(\"");
    line.Append(SStringParam(s_Text, length));
    line.Append("\")");
    return true;
  }
  static char16_t s_WideText[kMaxTextLength];
  if (ReadTextValue(value, s_WideText, length)) {
    // Characters above 254 become '_', the rest keep their low byte: 0xE9 stays, U+4E2D becomes
    // '_'.
    for (u32 i = 0; i < length; ++i) s_Text[i] = s_WideText[i] > 254 ? '_' : char(s_WideText[i]);
    WritePrefix(line);
    line.Append("CFastStringInt(\"");
    line.Append(SStringParam(s_Text, length));
    line.Append("\")");
    return true;
  }
  return false;
}

// The base knows nothing of files and appends nothing.
void CSystemCrashDump::DescribeFid(CSystemFid*, CFastString&) {}

void CSystemCrashDump::Indent() {
  // Past 16 levels Indent adds and records nothing, so the prefix never exceeds 2 + 16 × 3 = 50
  // characters.
  if (m_IndentDepth >= kMaxDepth) return;
  m_Prefix.Append(SStringParam(kIndentUnit, kIndentUnitLength));
  // Each level's length is kept so Unindent cuts exactly what was added.
  m_IndentLengths[m_IndentDepth++] = kIndentUnitLength;
}

void CSystemCrashDump::Unindent() {
  // At depth 0 the bare line break is left alone.
  if (m_IndentDepth == 0) return;
  const u32 n = m_IndentLengths[--m_IndentDepth];
  m_Prefix.SetLength(m_Prefix.GetLength() - n);
}

CFastString& CSystemCrashDump::WritePrefix(CFastString& line) {
  line.Append(m_Prefix);
  return line;
}

void SetCrashListener(CSystemCrashDump* listener) { s_pListener = listener; }
CSystemCrashDump* GetCrashListener() { return s_pListener; }
