#pragma once
// A parameter path: members, element indices and identifier keys, outermost first. The
// operations consume it from the current entry on.
#include "object_model/MwId.h"
#include "object_model/MwNod.h"

struct SMwParamInfo;

class CMwStack : public CMwNod {
  MW_DECLARE_CLASS(CMwStack, 0x010A0000u)
 public:
  enum EKind : u8 { kParam = 0, kIndex = 1, kKey = 2 };
  union UEntry {
    const SMwParamInfo* m_pParam;
    u32 m_Index;
    u32 m_Key;  // CMwId value
  };

  CMwStack() = default;

  void Clear() {
    m_Entries.Clear();
    m_Kinds.Clear();
    m_Current = 0;
  }
  void PushParam(const SMwParamInfo* info) { Push(kParam, UEntry{.m_pParam = info}); }
  void PushIndex(u32 index) { Push(kIndex, UEntry{.m_Index = index}); }
  void PushKey(CMwId key) { Push(kKey, UEntry{.m_Key = key.m_Value}); }
  // Copies entries [from, to) of another path.
  void PushRange(const CMwStack& other, u32 from, u32 to);

  u32 GetCount() const { return m_Entries.GetCount(); }
  EKind GetKind(u32 i) const { return EKind(m_Kinds[i]); }
  const UEntry& GetEntry(u32 i) const { return m_Entries[i]; }
  const SMwParamInfo* GetParamAt(u32 i) const { return i < GetCount() && m_Kinds[i] == kParam ? m_Entries[i].m_pParam : nullptr; }

  // Walking position: the index of the current entry, counted from the outermost.
  u32 GetPosition() const { return m_Current; }
  void SetPosition(u32 position) { m_Current = position <= GetCount() ? position : GetCount(); }
  bool AtEnd() const { return m_Current >= GetCount(); }
  // The current member descriptor, or null when the current entry is none or not a member.
  const SMwParamInfo* GetCurrentParam() const { return GetParamAt(m_Current); }
  void Advance() {
    if (m_Current < GetCount()) ++m_Current;
  }

  // "Sails[2].Name"; the current entry is preceded by ">" when markCurrent is set; an empty
  // path prints "<EmptyStack>".
  void ToText(CFastString& out, bool markCurrent = false) const;
  CFastString GetText(bool markCurrent = false) const {
    CFastString s;
    ToText(s, markCurrent);
    return s;
  }

 private:
  void Push(EKind kind, UEntry entry) {
    m_Entries.Add(entry);
    m_Kinds.Add(kind);
  }

  // Two parallel lists of equal count; clearing keeps their storage for the next path.
  CFastBuffer<UEntry> m_Entries;
  CFastBuffer<u8> m_Kinds;
  u32 m_Current = 0;
};
