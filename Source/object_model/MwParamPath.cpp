// Parameter paths: building them from tokens and walking them through sub-objects.
#include <cstring>

#include "object_model/MwParam.h"

namespace {

// True only when b, read up to its terminating zero, has exactly a's length and bytes, so "count"
// does not match "counter".
bool Equals(SStringParam a, const char* b) {
  return std::strlen(b) == a.m_Length && std::memcmp(a.m_pText, b, a.m_Length) == 0;
}

// A decimal index that fits in 32 bits.
bool ParseIndex(SStringParam t, u32& out) {
  // Ten digits is the most a 32-bit value needs, so the u64 sum cannot overflow, and "4294967296"
  // is still refused below.
  if (t.m_Length == 0 || t.m_Length > 10) return false;
  u64 v = 0;
  for (u32 i = 0; i < t.m_Length; ++i) {
    const char c = t.m_pText[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + u32(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = u32(v);
  return true;
}

// Reads the node that entries [from, to) of path lead to on nod (null when there is none).
CMwNod* ReadNod(CMwNod& nod, const CMwStack& path, u32 from, u32 to) {
  CMwStack sub;
  sub.PushRange(path, from, to);
  CMwNod* result = nullptr;
  if (MwGetParam(nod, sub, &result) != 0) return nullptr;
  return result;
}

}  // namespace

// Returns 0 when the tokens form a path and 1 when nod is not of classId. Otherwise it returns 2
// plus the index of the token that fails, or 2 alone when there is no class or no token; entries
// pushed before a failure stay in path. For Sails, 2, Name: Sails and [2] are pushed, that element
// is read from nod to learn its class, and Name, as the last token, ends with 0.
u32 BuildPath(CMwStack& path, u32 classId, CMwNod* nod, const SStringParam* tokens, u32 tokenCount) {
  path.Clear();
  if (nod && !nod->IsKindOf(classId)) return 1;
  const CMwClassInfo* cls = nod ? nod->GetClassInfo() : FindRegisteredClass(classId);
  CMwNod* current = nod;  // the object the current member belongs to, when known
  u32 i = 0;
  if (!cls || tokenCount == 0) return 2;
  while (i < tokenCount) {
    const SMwParamInfo* member = FindParam(cls, tokens[i]);
    if (!member) return 2 + i;
    const u32 memberEntry = path.GetCount();
    path.PushParam(member);
    ++i;
    u32 type = member->m_Type;
    const SMwParamInfo* valueInfo = member;  // the member, or its element
    if (MwIsContainerType(type)) {
      if (i == tokenCount) return 0;
      const SStringParam t = tokens[i];
      // The pseudo members count, add and remove must be the last token, and any token after them
      // fails at its index.
      if (Equals(t, "count") || Equals(t, "add") || Equals(t, "remove")) {
        path.PushParam(Equals(t, "count") ? &GetContainerCountParam()
                       : Equals(t, "add") ? &GetContainerAddParam()
                                          : &GetContainerRemoveParam());
        ++i;
        return i == tokenCount ? 0 : 2 + i;
      }
      u32 index;
      // A "##Name" token selects an element by identifier key; a bare "##" is no key and then
      // fails as an index.
      if (t.m_Length > 2 && t.m_pText[0] == '#' && t.m_pText[1] == '#') {
        path.PushKey(CMwId::FromName(SStringParam(t.m_pText + 2, t.m_Length - 2)));
      } else if (ParseIndex(t, index)) {
        path.PushIndex(index);
      } else {
        return 2 + i;
      }
      ++i;
      if (i == tokenCount) return 0;
      type = MwContainerElementType(type);
      if (!member->m_pElement) return 2 + i;
      valueInfo = member->m_pElement;
    } else if (i == tokenCount) {
      return 0;
    }
    if (MwIsNodType(type)) {
      // Continue with the referenced class, or with the actual object's class.
      CMwNod* sub = current ? ReadNod(*current, path, memberEntry, path.GetCount()) : nullptr;
      if (sub) {
        // An actual object outside the declared class is reported at the last token consumed, i -
        // 1.
        if (valueInfo->m_RefClassId && !sub->IsKindOf(valueInfo->m_RefClassId)) return 2 + i - 1;
        cls = sub->GetClassInfo();
      } else {
        cls = valueInfo->m_pRefClass ? valueInfo->m_pRefClass : FindRegisteredClass(valueInfo->m_RefClassId);
      }
      current = sub;
      if (!cls) return 2 + i;
      continue;
    }
    if (MwIsCompositeType(type)) {
      const CMwParam* handler = GetParamHandler(type);
      u32 count = 0;
      const SMwParamInfo* components = handler ? handler->GetComponents(count) : nullptr;
      for (u32 k = 0; k < count; ++k)
        if (Equals(tokens[i], components[k].m_pName)) {
          path.PushParam(&components[k]);
          ++i;
          return i == tokenCount ? 0 : 2 + i;
        }
      return 2 + i;
    }
    // A simple value ends the path.
    return 2 + i;
  }
  return 0;
}

// Splits at '.', '[' and ']', so "Sails[2].Name" gives Sails, 2, Name and "Sails[##Main]" gives
// Sails, ##Main. An empty text has no tokens and yields 2, or 1 on a class mismatch.
u32 BuildPath(CMwStack& path, u32 classId, CMwNod* nod, SStringParam text) {
  // Split at ".", "[" and "]"; empty pieces are dropped.
  CFastBuffer<SStringParam> tokens;
  u32 start = 0;
  for (u32 k = 0; k <= text.m_Length; ++k) {
    if (k < text.m_Length && text.m_pText[k] != '.' && text.m_pText[k] != '[' && text.m_pText[k] != ']') continue;
    if (k > start) tokens.Add(SStringParam(text.m_pText + start, k - start));
    start = k + 1;
  }
  return BuildPath(path, classId, nod, tokens.GetData(), tokens.GetCount());
}

// Moves nod down through each node-valued member of path, with its index or key, reading every
// sub-object, until the member at the position leads into no further node. It then returns 0, with
// nod owning that member and the position on it. It returns 2 when nod is null, a member is not of
// nod's class or a read fails; nod then keeps the last object reached. For Sails[2].Name, nod
// becomes sail 2 and the position becomes 2.
u32 ResolvePath(CMwNod*& nod, CMwStack& path) {
  path.SetPosition(0);
  if (!nod) return 2;
  for (;;) {
    const u32 position = path.GetPosition();
    const SMwParamInfo* member = path.GetCurrentParam();
    if (!member || !nod->IsKindOf(member->GetClassId())) return 2;
    const u32 count = path.GetCount();
    u32 next = position + 1;  // the entry behind the member, or behind its element
    // An index or key after a container of nodes belongs to the same step, so the read covers both
    // entries.
    if (MwIsContainerType(member->m_Type) && MwIsNodType(MwContainerElementType(member->m_Type)) && next < count &&
        path.GetKind(next) != CMwStack::kParam)
      ++next;
    const bool leadsIntoNod = next > position + 1 || MwIsNodType(member->m_Type);
    if (!leadsIntoNod || next >= count || path.GetKind(next) != CMwStack::kParam) return 0;
    // count, add and remove act on the container itself, so nod stays its owner.
    if (IsContainerPseudoParam(path.GetParamAt(next))) return 0;
    CMwNod* sub = ReadNod(*nod, path, position, next);
    if (!sub) return 2;
    nod = sub;
    path.SetPosition(next);
  }
}
