/*
 * Implements the out-of-line parts of the parameter path: copying a range of another path's
 * entries, and writing a path as text. Entries live in two parallel lists, one of values and one
 * of kinds, and both functions index the two together.
 */
#include "object_model/MwStack.h"

#include "object_model/MwParam.h"

MW_IMPLEMENT_CLASS(CMwStack, CMwNod);

void CMwStack::PushRange(const CMwStack& other, u32 from, u32 to) {
  if (to > other.GetCount()) to = other.GetCount();
  // to is clamped to the other path's count, so a from at or past to copies nothing.
  for (u32 i = from; i < to; ++i) Push(EKind(other.m_Kinds[i]), other.m_Entries[i]);
}

void CMwStack::ToText(CFastString& out, bool markCurrent) const {
  out.Clear();
  if (GetCount() == 0) {
    out.Append("<EmptyStack>");
    return;
  }
  bool first = true;
  for (u32 i = 0; i < GetCount(); ++i) {
    // The mark comes before the entry's separator, so position 2 of Sails[2].Name prints
    // "Sails[2]>.Name"; a position at the end marks nothing.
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
        // The text keeps whatever was already written.
        if (!name) return;  // a key that is no name ends the text
        out.AppendFormat("[##%s]", name);
        break;
      }
    }
    first = false;
  }
}
