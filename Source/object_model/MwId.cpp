/*
 * Interns names. Each distinct text is stored once, NUL-terminated, in one growing pool, and up to
 * 32 open-addressed tables of 10007 slots map hashes to pool offsets. A name's number is its table
 * index shifted by 16 plus its slot; CMwId tags it with the name kind and splits it again to find
 * the text. A new table is created only when a lookup has probed past every table in use.
 */
#include "object_model/MwId.h"

#include <cstdio>

#include "object_model/FastArray.h"
#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"

namespace {

constexpr u32 kTableSize = 10007;
constexpr u32 kMaxTables = 32;
constexpr u32 kProbes = 5;
constexpr u32 kFree = 0xFFFFFFFFu;

struct SIdTable {
  CFastBuffer<char> m_Pool;
  CFastArray<u32> m_Tables[kMaxTables];
  u32 m_TablesInUse = 0;
};

SIdTable& Table() {
  static SIdTable s_Table;
  return s_Table;
}

void NewTable(SIdTable& table) {
  CFastArray<u32>& t = table.m_Tables[table.m_TablesInUse++];
  t.SetCount(kTableSize);
  for (u32& e : t) e = kFree;
}

bool PooledEquals(const SIdTable& table, u32 offset, SStringParam text) {
  const char* pooled = table.m_Pool.GetData() + offset;
  // The offset plus the length must leave room for the terminating zero inside the pool. The zero
  // check then rules out a longer pooled name that shares the prefix.
  if (offset + text.m_Length >= table.m_Pool.GetCount()) return false;
  return std::memcmp(pooled, text.m_pText, text.m_Length) == 0 && pooled[text.m_Length] == 0;
}

}  // namespace

void InitIdTable() {
  SIdTable& table = Table();
  if (table.m_TablesInUse) return;
  table.m_Pool.SetCapacity(150000);
  NewTable(table);
}

u32 MwIdHash(SStringParam text) {
  u32 h = 0;
  for (u32 i = 0; i < text.m_Length; ++i) {
    // Characters are sign-extended, so a byte 0x80 adds 0xFFFFFF80 rather than 0x80.
    h = (h << 4) + u32(s32(static_cast<signed char>(text.m_pText[i])));
    const u32 g = h & 0xF0000000u;
    // Folds the top four bits down and clears them, so the hash stays below 0x10000000.
    if (g) h = h ^ (g >> 24) ^ g;
  }
  return h;
}

u32 FindOrAddName(SStringParam text) {
  SIdTable& table = Table();
  if (!table.m_TablesInUse) InitIdTable();
  const u32 h = MwIdHash(text);
  u32 slot = h % kTableSize;
  // The step lies in 1..10006. The slot is not reset between tables, so each new table continues
  // the probe sequence where the previous one stopped, five probes per table.
  const u32 step = (h % (kTableSize - 2)) + 1;
  for (u32 t = 0; t < kMaxTables; ++t) {
    if (t == table.m_TablesInUse) NewTable(table);
    CFastArray<u32>& entries = table.m_Tables[t];
    for (u32 probe = 0; probe < kProbes; ++probe) {
      const u32 entry = entries[slot];
      if (entry == kFree) {
        const u32 offset = table.m_Pool.GetCount();
        // Grows the pool by the text plus its zero; an empty text stores only the zero.
        table.m_Pool.SetCount(offset + text.m_Length + 1);
        if (text.m_Length) std::memcpy(table.m_Pool.GetData() + offset, text.m_pText, text.m_Length);
        table.m_Pool[offset + text.m_Length] = 0;
        entries[slot] = offset;
        return (t << 16) + slot;
      }
      if (PooledEquals(table, entry, text)) return (t << 16) + slot;
      // Adds the step modulo the table size without overflow: slot 10000 with step 10 wraps to 3.
      slot = slot < kTableSize - step ? slot + step : slot + step - kTableSize;
    }
  }
  LogText("[MwId] The name table is full: a name could not be stored.");
  return CMwId::kTableFull;
}

u32 GetIdTableCount() { return Table().m_TablesInUse; }
u32 GetIdPoolSize() { return Table().m_Pool.GetCount(); }

void CMwId::SetName(SStringParam text) {
  if (text.m_Length == 0 || !text.m_pText) {
    m_Value = kUnassigned;
    return;
  }
  static const char kUnassignedText[] = "Unassigned";
  // This exact text is kept out of the table because ToString already prints the unassigned value
  // as "Unassigned".
  if (text.m_Length == sizeof kUnassignedText - 1 && std::memcmp(text.m_pText, kUnassignedText, text.m_Length) == 0) {
    m_Value = kUnassigned;
    return;
  }
  const u32 index = FindOrAddName(text);
  // A name that found no room leaves the id unassigned.
  m_Value = index == kTableFull ? kUnassigned : (kKindName | index);
}

void CMwId::SetNameFromStringInt(SStringParamInt text) {
  CFastString utf8;
  ToUtf8(utf8, text, false);
  SetName(utf8);
}

const char* CMwId::GetNameText() const {
  if (!IsName()) return nullptr;
  const SIdTable& table = Table();
  const u32 t = (m_Value >> 16) & 0x3FFFu;
  const u32 slot = m_Value & 0xFFFFu;
  // An id made from a raw value may point at a table or slot that holds no name; such ids answer
  // null.
  if (t >= table.m_TablesInUse || slot >= kTableSize) return nullptr;
  const u32 offset = table.m_Tables[t][slot];
  if (offset == kFree) return nullptr;
  return table.m_Pool.GetData() + offset;
}

void CMwId::ToString(CFastString& out) const {
  switch (GetKind()) {
    case kKindNumber:
      // Number ids print as signed: 5 gives "Id5".
      out.Format("Id%d", s32(m_Value));
      break;
    case kKindName:
    case kKindName2: {
      const char* text = GetNameText();
      out = text ? text : "";
      break;
    }
    default:
      out = "Unassigned";
  }
}

void CMwId::ToStringInt(CFastStringInt& out) const {
  CFastString text;
  ToString(text);
  // A name read from XML holds UTF-8; one from a 3DS file the bytes its author typed (a code
  // page). Widening UTF-8 byte by byte would show every letter beyond ASCII as two.
  FromUtf8OrLatin1(out, text);
}
