#include "object_model/MwStack.h"

#include "object_model/MwParam.h"

MW_IMPLEMENT_CLASS(CMwStack, CMwNod, 0x010A0000);

void CMwStack::Push(EKind kind, UEntry entry) {
  if (m_Count == m_Entries.GetCount()) {
    m_Entries.SetCount(m_Count + 1);
    m_Kinds.SetCount(m_Count + 1);
  }
  m_Entries[m_Count] = entry;
  m_Kinds[m_Count] = kind;
  ++m_Count;
}

void CMwStack::PushRange(const CMwStack& other, u32 from, u32 to) {
  if (to > other.m_Count) to = other.m_Count;
  for (u32 i = from; i < to; ++i) Push(EKind(other.m_Kinds[i]), other.m_Entries[i]);
}

void CMwStack::ToText(CFastString& out, bool markCurrent) const {
  out.Clear();
  if (m_Count == 0) {
    out.Append("<EmptyStack>");
    return;
  }
  bool first = true;
  for (u32 i = 0; i < m_Count; ++i) {
    if (markCurrent && i == m_Current) out.AppendChar('>');
    const UEntry& entry = m_Entries[i];
    switch (m_Kinds[i]) {
      case kParam:
        if (!first) out.AppendChar('.');
        out.Append(entry.m_pParam ? entry.m_pParam->m_pName : "?");
        break;
      case kIndex:
        out.AppendFormat("[%u]", entry.m_Index);
        break;
      default: {
        const char* name = CMwId(entry.m_Key).GetNameText();
        if (!name) return;  // a key that is no name ends the text
        out.AppendFormat("[##%s]", name);
        break;
      }
    }
    first = false;
  }
}
