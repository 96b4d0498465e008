/*
 * Reads and writes the members of engine nodes through paths of member descriptors. Each
 * descriptor names a type code. The code picks a handler from a table built once per process:
 * value handlers for single types, and three container handlers for each of fifteen element types.
 * MwGetParam and its siblings enter through Dispatch, which checks that the node is of the
 * member's class. Dispatch then either sends the operation to the node's own virtual slot or gives
 * the handler the member's address inside the node. The handler moves the path further into
 * components or elements. Class tables are built by CMwParamTableBuilder, and Attach gives each
 * entry its id from the class id. BindParamHandlers must run before any dispatch, because it
 * installs the handlers and resolves the referenced classes.
 */
#include "object_model/MwParam.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "object_model/StringConvert.h"

namespace {

// CMwNod's one member; its value is the node's identifier, answered by CMwNod's own operations.
const SMwParamInfo g_IdNameParam{.m_Type = u32(EMwParamType::String),
                                 .m_ParamId = kMwNodClassId,
                                 .m_Offset = kMwParamComputed,
                                 .m_pName = "IdName",
                                 .m_Access = kMwParamObjRW};
// CMwNod's table holds just the one entry, and BindParamHandlers installs it on CMwNod's record.
// IdName's id is kMwNodClassId itself, which is member index 0.
const SMwParamInfo* const g_NodTable[] = {&g_IdNameParam};

// Pseudo members that follow a container in a path.
const SMwParamInfo g_CountParam{.m_Type = u32(EMwParamType::Natural), .m_pName = "count", .m_Access = kMwParamRO};
// The container handler spots these pseudo members by address, not by name, so a path must point
// at these exact objects (GetContainerAddParam and its siblings hand them out).
const SMwParamInfo g_AddParam{.m_Type = u32(EMwParamType::Action), .m_pName = "add", .m_Access = kMwParamWrite};
const SMwParamInfo g_RemoveParam{.m_Type = u32(EMwParamType::Action), .m_pName = "remove", .m_Access = kMwParamWrite};

// Components index a composite as an array of f32: the byte offset is index * 4, so "tx" of Iso4
// (index 9) sits at offset 36.
constexpr u32 kReal = u32(EMwParamType::Real);
constexpr SMwParamInfo Component(const char* name, u32 index) {
  return SMwParamInfo{.m_Type = kReal, .m_Offset = index * 4, .m_pName = name, .m_Access = kMwParamRW};
}
// The computed offset marks the length entry. ComponentGet works it out from all the floats, and
// ComponentSet refuses to write it.
constexpr SMwParamInfo Length() {
  return SMwParamInfo{.m_Type = kReal, .m_Offset = kMwParamComputed, .m_pName = "length", .m_Access = kMwParamRO};
}
// TakeComponent accepts a path entry only when it points inside one of these arrays, so the tables
// are matched by address range.
const SMwParamInfo g_ColorComponents[] = {Component("r", 0), Component("g", 1), Component("b", 2)};
const SMwParamInfo g_Iso4Components[] = {
    Component("AxeXx", 0), Component("AxeXy", 1), Component("AxeXz", 2), Component("AxeYx", 3),
    Component("AxeYy", 4), Component("AxeYz", 5), Component("AxeZx", 6), Component("AxeZy", 7),
    Component("AxeZz", 8), Component("tx", 9),    Component("ty", 10),   Component("tz", 11)};
const SMwParamInfo g_Iso3Components[] = {Component("AxeXx", 0), Component("AxeXy", 1), Component("AxeYx", 2),
                                         Component("AxeYy", 3), Component("tx", 4),    Component("ty", 5)};
// Only the vector types end with a "length" entry; color, the isometries and the quaternion have
// none.
const SMwParamInfo g_Vec2Components[] = {Component("x", 0), Component("y", 1), Length()};
const SMwParamInfo g_Vec3Components[] = {Component("x", 0), Component("y", 1), Component("z", 2), Length()};
const SMwParamInfo g_Vec4Components[] = {Component("x", 0), Component("y", 1), Component("z", 2), Component("w", 3),
                                         Length()};
const SMwParamInfo g_QuatComponents[] = {Component("w", 0), Component("x", 1), Component("y", 2), Component("z", 3)};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads up to count reals from blank-separated tokens (a run of blanks counts as one); the
// components without a token keep their value.
void ReadReals(SStringParam text, f32* values, u32 count) {
  // i walks the text and k counts the components used. A token that does not parse as a real still
  // uses up its component, so "1 x 3" into three values sets components 0 and 2 and leaves
  // component 1 as it was.
  u32 i = 0, k = 0;
  char token[128];
  while (i < text.m_Length && k < count) {
    while (i < text.m_Length && IsSpace(text.m_pText[i])) ++i;
    if (i >= text.m_Length) break;
    const u32 start = i;
    while (i < text.m_Length && !IsSpace(text.m_pText[i])) ++i;
    // A token longer than 127 characters is cut to fit the buffer and its terminator, and only the
    // cut part is parsed.
    const u32 n = i - start < sizeof token - 1 ? i - start : u32(sizeof token - 1);
    std::memcpy(token, text.m_pText + start, n);
    token[n] = 0;
    f32 v;
    if (std::sscanf(token, "%f", &v) == 1) values[k] = v;
    ++k;
  }
}

// Clears out first, then writes each value with printf's %f and a blank before every value but the
// first: {1, 2} gives "1.000000 2.000000".
void WriteReals(const f32* values, u32 count, CFastString& out) {
  out.Clear();
  for (u32 k = 0; k < count; ++k) out.AppendFormat(k ? " %f" : "%f", f64(values[k]));
}

// Value semantics per stored type; node references are counted.
template <typename T>
struct TValueOps {
  // The general case copies plainly, counts no references and accepts every value.
  static void Assign(T& dst, const T& src) { dst = src; }
  static void Retain(T&) {}
  static void Drop(T&) {}
  static u32 Check(const SMwParamInfo&, const T&) { return 0; }
};
template <>
struct TValueOps<f32> {
  static void Assign(f32& dst, const f32& src) { dst = src; }
  static void Retain(f32&) {}
  static void Drop(f32&) {}
  // Gives 3 when the member has a range and v lies outside [min, max]. A NaN fails both
  // comparisons, so it is refused whenever a range is set.
  static u32 Check(const SMwParamInfo& info, const f32& v) {
    return info.m_HasRange && !(v >= info.m_RangeMin && v <= info.m_RangeMax) ? 3 : 0;
  }
};
template <>
struct TValueOps<CMwNod*> {
  // An assignment of the node already stored returns early, so its count is left unchanged.
  // Otherwise the new node gains its reference before the old one loses its own.
  static void Assign(CMwNod*& dst, CMwNod* const& src) {
    if (dst == src) return;
    CMwNod* const old = dst;
    if (src) src->AddRef();
    dst = src;
    if (old) old->Release();
  }
  static void Retain(CMwNod*& p) {
    if (p) p->AddRef();
  }
  // The slot is cleared before the release, so it never points at a node whose last reference is
  // being dropped.
  static void Drop(CMwNod*& p) {
    CMwNod* const old = p;
    p = nullptr;
    if (old) old->Release();
  }
  // A node stored in a typed member must be of the declared class.
  static u32 Check(const SMwParamInfo& info, CMwNod* const& n) {
    // A null node passes, and so does any node when the descriptor names no class; otherwise the
    // node must be of that class or derive from it.
    return n && info.m_RefClassId && !n->IsKindOf(info.m_RefClassId) ? 3 : 0;
  }
};

// Element operations that the container handlers need from the element's handler.
class CMwParamValueBase : public CMwParam {
 public:
  // form selects the container: 1 is CFastArray<T>, 2 is CFastBuffer<T>, and any other value is
  // CFastBufferCat<T>. c points at the container inside the node.
  virtual u32 Count(u32 form, const void* c) const = 0;
  virtual void* At(u32 form, void* c, u32 i) const = 0;
  virtual void Append(u32 form, void* c, const void* v) const = 0;
  virtual void RemoveAt(u32 form, void* c, u32 i) const = 0;
  // Whole containers: copy out (node references not counted) and assign (counted).
  virtual void CopyOut(u32 form, const void* c, void* out) const = 0;
  virtual void AssignAll(u32 form, void* c, const void* in) const = 0;
  virtual u32 CheckValue(const SMwParamInfo& info, const void* v) const = 0;
};

// The handler for a stored value of type T. value points at the member inside the node, and is
// null for computed members.
template <typename T>
class TMwParamValue : public CMwParamValueBase {
 public:
  using Ops = TValueOps<T>;

  u32 Get(const SMwParamInfo&, void* value, CMwStack& path, void* out) const override {
    // A computed member has no storage, so reading it refuses with 1.
    if (!value) return 1;
    // Any path left after the member must name one component; ComponentGet rejects every other
    // path.
    if (!path.AtEnd()) return ComponentGet(value, path, out);
    *static_cast<T*>(out) = *static_cast<const T*>(value);
    return 0;
  }
  // The member's check runs before assignment, so a refused value leaves the member unchanged. A
  // component write goes straight to its float and skips Check.
  u32 Set(CMwNod&, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const override {
    if (!value) return 1;
    if (!path.AtEnd()) return ComponentSet(value, path, in);
    const T& v = *static_cast<const T*>(in);
    if (const u32 r = Ops::Check(info, v)) return r;
    Ops::Assign(*static_cast<T*>(value), v);
    return 0;
  }
  // A value-initialized T; DeleteValue must free it with the same handler type.
  void* NewValue() const override { return new T(); }
  void DeleteValue(void* v) const override { delete static_cast<T*>(v); }

  // For the categorized buffer the count is the number of items; the category list is not counted.
  u32 Count(u32 form, const void* c) const override {
    switch (form) {
      case 1: return static_cast<const CFastArray<T>*>(c)->GetCount();
      case 2: return static_cast<const CFastBuffer<T>*>(c)->GetCount();
      default: return static_cast<const CFastBufferCat<T>*>(c)->m_Items.GetCount();
    }
  }
  // At does no bounds check. TakeElement, RemoveIndex and the whole-container loops check index
  // against Count before they call it.
  void* At(u32 form, void* c, u32 i) const override {
    switch (form) {
      case 1: return &(*static_cast<CFastArray<T>*>(c))[i];
      case 2: return &(*static_cast<CFastBuffer<T>*>(c))[i];
      default: return &static_cast<CFastBufferCat<T>*>(c)->m_Items[i];
    }
  }
  // The copy takes the reference the container will own (an AddRef for nodes) before it is moved
  // in. Form 1 grows by one and fills the last slot; form 3 also adds category 0 for the new item.
  void Append(u32 form, void* c, const void* v) const override {
    T copy{};
    Ops::Assign(copy, *static_cast<const T*>(v));  // the container's reference
    switch (form) {
      case 1: {
        auto& a = *static_cast<CFastArray<T>*>(c);
        a.SetCount(a.GetCount() + 1);
        a[a.GetCount() - 1] = std::move(copy);
        break;
      }
      case 2:
        static_cast<CFastBuffer<T>*>(c)->Add(std::move(copy));
        break;
      default: {
        auto& b = *static_cast<CFastBufferCat<T>*>(c);
        b.m_Items.Add(std::move(copy));
        b.m_Categories.Add(0);
        break;
      }
    }
  }
  void RemoveAt(u32 form, void* c, u32 i) const override {
    // The element is moved out first and released only after the container has closed the gap, so
    // a release that triggers a deletion sees a consistent container.
    T removed = std::move(*static_cast<T*>(At(form, c, i)));
    switch (form) {
      case 1: {
        auto& a = *static_cast<CFastArray<T>*>(c);
        const u32 n = a.GetCount();
        // CFastArray is shrunk with SetCount, so the later elements are first moved down one slot:
        // removing 1 from {a, b, c} gives {a, c}.
        for (u32 k = i; k + 1 < n; ++k) a[k] = std::move(a[k + 1]);
        a.SetCount(n - 1);
        break;
      }
      case 2:
        static_cast<CFastBuffer<T>*>(c)->RemoveAt(i);
        break;
      default: {
        auto& b = *static_cast<CFastBufferCat<T>*>(c);
        b.m_Items.RemoveAt(i);
        // The category is removed only when one exists at that index, so a buffer with fewer
        // categories than items still loses its item.
        if (i < b.m_Categories.GetCount()) b.m_Categories.RemoveAt(i);
        break;
      }
    }
    Ops::Drop(removed);
  }
  void CopyOut(u32 form, const void* c, void* out) const override {
    switch (form) {
      case 1: *static_cast<CFastArray<T>*>(out) = *static_cast<const CFastArray<T>*>(c); break;
      case 2: *static_cast<CFastBuffer<T>*>(out) = *static_cast<const CFastBuffer<T>*>(c); break;
      default: *static_cast<CFastBufferCat<T>*>(out) = *static_cast<const CFastBufferCat<T>*>(c); break;
    }
  }
  // The new elements take their references before the old ones let go: in may be an uncounted
  // copy of c, whose nodes only c keeps alive. Categories restart at 0.
  void AssignAll(u32 form, void* c, const void* in) const override {
    // Assigning a container to itself returns early, so no reference moves.
    if (c == in) return;
    switch (form) {
      case 1:
        AssignCounted(*static_cast<CFastArray<T>*>(c), *static_cast<const CFastArray<T>*>(in));
        break;
      case 2:
        AssignCounted(*static_cast<CFastBuffer<T>*>(c), *static_cast<const CFastBuffer<T>*>(in));
        break;
      default: {
        auto& b = *static_cast<CFastBufferCat<T>*>(c);
        AssignCounted(b.m_Items, static_cast<const CFastBufferCat<T>*>(in)->m_Items);
        b.m_Categories.Clear();
        b.m_Categories.SetCount(b.m_Items.GetCount());
        break;
      }
    }
  }
  // Used by the container handler to check each element against the element descriptor before
  // anything changes.
  u32 CheckValue(const SMwParamInfo& info, const void* v) const override {
    return Ops::Check(info, *static_cast<const T*>(v));
  }

 private:
  // Assigning {A} over {A} gives A one more reference, then one fewer, so its count never reaches
  // zero on the way.
  template <typename C>
  static void AssignCounted(C& dst, const C& src) {
    C fresh(src);
    for (T& v : fresh) Ops::Retain(v);
    C old(std::move(dst));
    dst = std::move(fresh);
    for (T& v : old) Ops::Drop(v);
  }
  // The current entry must lie inside this handler's component array, and it must be the last
  // entry in the path. Null is returned when the handler has no components, when the entry is
  // foreign, or when more follows; the callers turn that into 2.
  const SMwParamInfo* TakeComponent(CMwStack& path) const {
    u32 count = 0;
    const SMwParamInfo* components = GetComponents(count);
    const SMwParamInfo* c = path.GetCurrentParam();
    if (!components || !c || c < components || c >= components + count) return nullptr;
    path.Advance();
    return path.AtEnd() ? c : nullptr;
  }
  u32 ComponentGet(void* value, CMwStack& path, void* out) const {
    const SMwParamInfo* c = TakeComponent(path);
    if (!c) return 2;
    const f32* f = static_cast<const f32*>(value);
    if (c->m_Offset == kMwParamComputed) {
      f64 sum = 0;
      // The length covers every float of T, summed in double: for a Vec3 of (3, 4, 0) it is 5.
      for (u32 k = 0; k < sizeof(T) / 4; ++k) sum += f64(f[k]) * f[k];
      *static_cast<f32*>(out) = f32(std::sqrt(sum));
    } else {
      *static_cast<f32*>(out) = f[c->m_Offset / 4];
    }
    return 0;
  }
  u32 ComponentSet(void* value, CMwStack& path, const void* in) const {
    const SMwParamInfo* c = TakeComponent(path);
    if (!c) return 2;
    if (c->m_Offset == kMwParamComputed) return 1;  // "length" is read only
    static_cast<f32*>(value)[c->m_Offset / 4] = *static_cast<const f32*>(in);
    return 0;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handler classes.

MW_IMPLEMENT_ABSTRACT_CLASS(CMwParam, CMwNod);

// The base handler refuses all four operations with 1 and has no text form, so each handler
// overrides only what it supports.
u32 CMwParam::Get(const SMwParamInfo&, void*, CMwStack&, void*) const { return 1; }
u32 CMwParam::Set(CMwNod&, const SMwParamInfo&, void*, CMwStack&, const void*) const { return 1; }
u32 CMwParam::Add(CMwNod&, const SMwParamInfo&, void*, CMwStack&, const void*) const { return 1; }
u32 CMwParam::Remove(CMwNod&, const SMwParamInfo&, void*, CMwStack&, const void*) const { return 1; }
bool CMwParam::ToText(const SMwParamInfo&, const void*, CFastString&) const { return false; }
bool CMwParam::FromText(const SMwParamInfo&, SStringParam, void*) const { return false; }

// The member definitions that follow the macro go into the class body until MW_PARAM_HANDLER_END
// closes it. That macro defines an abstract record whose parent is always CMwParam, whatever Base
// is.
#define MW_PARAM_HANDLER(Class, Base, classId) \
  class Class : public Base {                  \
    MW_DECLARE_CLASS(Class, classId)           \
   public:                                     \
    Class() = default;
#define MW_PARAM_HANDLER_END(Class) \
  }                                          \
  ;                                          \
  MW_IMPLEMENT_ABSTRACT_CLASS(Class, CMwParam);

MW_PARAM_HANDLER(CMwParamAction, CMwParam, 0x010A1000)
u32 Set(CMwNod& nod, const SMwParamInfo& info, void*, CMwStack&, const void* in) const override {
  // An action with arguments needs in; a null in gives 1, and otherwise the function's own result
  // is returned. A plain action is called when present, and the result is 0 either way.
  if (info.m_pActionArgs) return in ? info.m_pActionArgs(nod, in) : 1;
  if (info.m_pAction) info.m_pAction(nod);
  return 0;
}
MW_PARAM_HANDLER_END(CMwParamAction)

MW_PARAM_HANDLER(CMwParamProc, CMwParam, 0x010B2000)
u32 Set(CMwNod& nod, const SMwParamInfo& info, void*, CMwStack& path, const void*) const override {
  // A procedure receives the path as it stands after its member, and Set always reports 0.
  if (info.m_pProc) info.m_pProc(nod, path);
  return 0;
}
MW_PARAM_HANDLER_END(CMwParamProc)

MW_PARAM_HANDLER(CMwParamBool, TMwParamValue<bool>, 0x0100C000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  out = *static_cast<const bool*>(v) ? "True" : "False";
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  // Only the first character counts: '1', 'T', 't', 'O' or 'o' give true, so "On" is true while
  // "yes" and an empty text are false. The conversion never fails.
  const char c = text.m_Length ? text.m_pText[0] : 0;
  *static_cast<bool*>(v) = c == '1' || c == 'T' || c == 't' || c == 'O' || c == 'o';
  return true;
}
MW_PARAM_HANDLER_END(CMwParamBool)

MW_PARAM_HANDLER(CMwParamClass, TMwParamValue<CMwNod*>, 0x010A2000)
MW_PARAM_HANDLER_END(CMwParamClass)

// A node reference whose descriptor carries a sub-description of the referenced node.
MW_PARAM_HANDLER(CMwParamNodRef, TMwParamValue<CMwNod*>, 0x010B7000)
MW_PARAM_HANDLER_END(CMwParamNodRef)

// A counted reference to a CMwRefBuffer node.
MW_PARAM_HANDLER(CMwParamRefBuffer, TMwParamValue<CMwNod*>, 0x010B3000)
MW_PARAM_HANDLER_END(CMwParamRefBuffer)

MW_PARAM_HANDLER(CMwParamEnum, TMwParamValue<u32>, 0x010A4000)
bool ToText(const SMwParamInfo& info, const void* v, CFastString& out) const override {
  const u32 value = *static_cast<const u32*>(v);
  // An index past the name list writes a fixed text rather than reading beyond the list.
  out = value < info.m_EnumCount ? info.m_ppEnumNames[value] : "Index hors limite!!";
  return true;
}
bool FromText(const SMwParamInfo& info, SStringParam text, void* v) const override {
  // The whole text is compared against each name without regard to case, and the first match wins.
  // A text with no match stores index 0 and still reports success.
  const CFastString t(text);
  u32 value = 0;
  for (u32 i = 0; i < info.m_EnumCount; ++i)
    if (t.CompareNoCase(info.m_ppEnumNames[i]) == 0) {
      value = i;
      break;
    }
  *static_cast<u32*>(v) = value;
  return true;
}
MW_PARAM_HANDLER_END(CMwParamEnum)

MW_PARAM_HANDLER(CMwParamInteger, TMwParamValue<s32>, 0x010A5000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  out.FromInt(*static_cast<const s32*>(v), true);
  return true;
}
// The C run-time's conversion on the unchanged text (a grouped text gives its first group);
// out-of-range values are clamped rather than left undefined.
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  const CFastString t(text);
  // The text is read in base 10, with parsing stopping at the first character that is not a digit.
  long long value = std::strtoll(t.c_str(), nullptr, 10);
  // Clamping into the s32 range: "5000000000" stores 2147483647, and "-5000000000" stores
  // -2147483648.
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  if (value < -0x80000000LL) value = -0x80000000LL;
  *static_cast<s32*>(v) = s32(value);
  return true;
}
MW_PARAM_HANDLER_END(CMwParamInteger)

MW_PARAM_HANDLER(CMwParamNatural, TMwParamValue<u32>, 0x010A9000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  out.FromNatFormatted(*static_cast<const u32*>(v), true);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  u32 value = 0;
  // ToNat's result is ignored, and the conversion reports success whatever the text.
  CFastString(text).ToNat(value);
  *static_cast<u32*>(v) = value;
  return true;
}
MW_PARAM_HANDLER_END(CMwParamNatural)

MW_PARAM_HANDLER(CMwParamReal, TMwParamValue<f32>, 0x01013000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  out.FromReal(*static_cast<const f32*>(v), 3);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  f32 value = 0;
  // ToReal's result is returned, so an unreadable real makes MwParamFromText give 1. Of the text
  // readers here, this is the only one that can fail.
  const bool ok = CFastString(text).ToReal(value);
  *static_cast<f32*>(v) = value;
  return ok;
}
MW_PARAM_HANDLER_END(CMwParamReal)

// Ranges: the two bounds separated by a blank.
MW_PARAM_HANDLER(CMwParamIntegerRange, TMwParamValue<SMwIntRange>, 0x010A6000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  const auto& r = *static_cast<const SMwIntRange*>(v);
  out.Format("%d %d", r.m_Min, r.m_Max);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  auto& r = *static_cast<SMwIntRange*>(v);
  const CFastString t(text);
  // sscanf's count is ignored. A bound it cannot read keeps its prior value, and since
  // MwParamFromText starts from the current value, "5" changes only the minimum.
  std::sscanf(t.c_str(), "%d %d", &r.m_Min, &r.m_Max);
  return true;
}
MW_PARAM_HANDLER_END(CMwParamIntegerRange)

MW_PARAM_HANDLER(CMwParamNaturalRange, TMwParamValue<SMwNatRange>, 0x010AA000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  const auto& r = *static_cast<const SMwNatRange*>(v);
  out.Format("%u %u", r.m_Min, r.m_Max);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  auto& r = *static_cast<SMwNatRange*>(v);
  const CFastString t(text);
  std::sscanf(t.c_str(), "%u %u", &r.m_Min, &r.m_Max);
  return true;
}
MW_PARAM_HANDLER_END(CMwParamNaturalRange)

MW_PARAM_HANDLER(CMwParamRealRange, TMwParamValue<SMwRealRange>, 0x010AB000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  // m_Min and the f32 that follows it are written as two components, and FromText reads them back
  // the same way.
  WriteReals(&static_cast<const SMwRealRange*>(v)->m_Min, 2, out);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  ReadReals(text, &static_cast<SMwRealRange*>(v)->m_Min, 2);
  return true;
}
MW_PARAM_HANDLER_END(CMwParamRealRange)

MW_PARAM_HANDLER(CMwParamString, TMwParamValue<CFastString>, 0x010AC000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  out = *static_cast<const CFastString*>(v);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  *static_cast<CFastString*>(v) = text;
  return true;
}
MW_PARAM_HANDLER_END(CMwParamString)

// 16-bit text; its 8-bit text form is UTF-8.
MW_PARAM_HANDLER(CMwParamStringInt, TMwParamValue<CFastStringInt>, 0x010AD000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  // The 16-bit text is written out as UTF-8, and FromText decodes UTF-8 back into it.
  ToUtf8(out, *static_cast<const CFastStringInt*>(v), false);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  FromUtf8(*static_cast<CFastStringInt*>(v), text);
  return true;
}
MW_PARAM_HANDLER_END(CMwParamStringInt)

MW_PARAM_HANDLER(CMwParamMwId, TMwParamValue<CMwId>, 0x010D0000)
bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {
  static_cast<const CMwId*>(v)->ToString(out);
  return true;
}
bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {
  static_cast<CMwId*>(v)->SetName(text);
  return true;
}
MW_PARAM_HANDLER_END(CMwParamMwId)

// Composite values: the components, "%f" each, separated by one blank.
#define MW_PARAM_COMPOSITE(Class, Type, components, classId)                                       \
  MW_PARAM_HANDLER(Class, TMwParamValue<Type>, classId)                                             \
  bool ToText(const SMwParamInfo&, const void* v, CFastString& out) const override {                \
    WriteReals(reinterpret_cast<const f32*>(v), sizeof(Type) / 4, out);                             \
    return true;                                                                                    \
  }                                                                                                 \
  bool FromText(const SMwParamInfo&, SStringParam text, void* v) const override {                   \
    ReadReals(text, reinterpret_cast<f32*>(v), sizeof(Type) / 4);                                   \
    return true;                                                                                    \
  }                                                                                                 \
  const SMwParamInfo* GetComponents(u32& count) const override {                                   \
    count = u32(sizeof(components) / sizeof(components[0]));                                        \
    return components;                                                                              \
  }                                                                                                 \
  MW_PARAM_HANDLER_END(Class)

MW_PARAM_COMPOSITE(CMwParamColor, SMwColor, g_ColorComponents, 0x010A3000)
MW_PARAM_COMPOSITE(CMwParamIso4, SMwIso4, g_Iso4Components, 0x010A7000)
MW_PARAM_COMPOSITE(CMwParamIso3, SMwIso3, g_Iso3Components, 0x010A8000)
MW_PARAM_COMPOSITE(CMwParamVec2, SMwVec2, g_Vec2Components, 0x010AE000)
MW_PARAM_COMPOSITE(CMwParamVec3, SMwVec3, g_Vec3Components, 0x010AF000)
MW_PARAM_COMPOSITE(CMwParamVec4, SMwVec4, g_Vec4Components, 0x010B0000)
MW_PARAM_COMPOSITE(CMwParamQuat, SMwQuat, g_QuatComponents, 0x010B1000)

// Containers: one class per container form, one instance per element type.
namespace {
// The handler for a container member. m_Element handles single elements, and info.m_pElement is
// the element descriptor that Bind and Attach fill in. Its codes are 1 when the container or
// element descriptor is missing, 2 when entries follow a pseudo member or component, and 3 when an
// element is not found or is out of range.
class CMwParamContainer : public CMwParam {
 public:
  CMwParamContainer(const CMwParamValueBase& element, u32 form) : m_Element(element), m_Form(form) {}

  u32 Get(const SMwParamInfo& info, void* value, CMwStack& path, void* out) const override {
    if (!value || !info.m_pElement) return 1;
    // A path ending at the member copies the whole container into out, with no references added
    // for node elements.
    if (path.AtEnd()) {
      m_Element.CopyOut(m_Form, value, out);
      return 0;
    }
    // "count" must end the path and writes a u32.
    if (path.GetCurrentParam() == &g_CountParam) {
      path.Advance();
      if (!path.AtEnd()) return 2;
      *static_cast<u32*>(out) = m_Element.Count(m_Form, value);
      return 0;
    }
    u32 index;
    if (!TakeElement(value, path, index)) return 3;
    // The element handler carries on from the path after the element entry, so a path can reach
    // one component of one element.
    return m_Element.Get(*info.m_pElement, m_Element.At(m_Form, value, index), path, out);
  }

  u32 Set(CMwNod& nod, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const override {
    if (!value || !info.m_pElement) return 1;
    // Every element of in is checked before the assignment, so one bad element leaves the whole
    // container unchanged.
    if (path.AtEnd()) {
      const u32 n = m_Element.Count(m_Form, in);
      for (u32 i = 0; i < n; ++i)
        if (const u32 r = m_Element.CheckValue(*info.m_pElement, m_Element.At(m_Form, const_cast<void*>(in), i)))
          return r;
      m_Element.AssignAll(m_Form, value, in);
      return 0;
    }
    const SMwParamInfo* pseudo = path.GetCurrentParam();
    // "count" is read only.
    if (pseudo == &g_CountParam) return 1;
    if (pseudo == &g_AddParam || pseudo == &g_RemoveParam) {
      path.Advance();
      if (!path.AtEnd()) return 2;
      // For "remove", in holds the u32 index of the element to drop.
      return pseudo == &g_AddParam ? AppendChecked(info, value, in) : RemoveIndex(value, *static_cast<const u32*>(in));
    }
    // Setting just behind the last element appends; further out is refused.
    if (path.GetKind(path.GetPosition()) == CMwStack::kIndex &&
        path.GetEntry(path.GetPosition()).m_Index == m_Element.Count(m_Form, value) &&
        path.GetPosition() + 1 == path.GetCount()) {
      // With three elements, index 3 as the last entry appends, while index 4 fails in TakeElement
      // with 3.
      path.Advance();
      return AppendChecked(info, value, in);
    }
    u32 index;
    if (!TakeElement(value, path, index)) return 3;
    return m_Element.Set(nod, *info.m_pElement, m_Element.At(m_Form, value, index), path, in);
  }

  // Add works only on the container itself: a path with entries after the member gives 1.
  u32 Add(CMwNod&, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const override {
    if (!value || !info.m_pElement || !path.AtEnd()) return 1;
    return AppendChecked(info, value, in);
  }

  u32 Remove(CMwNod&, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const override {
    if (!value || !info.m_pElement) return 1;
    // At the member, in holds the index to remove. Otherwise the path must name one element and
    // end there; that element is removed and in is not read.
    if (path.AtEnd()) return in ? RemoveIndex(value, *static_cast<const u32*>(in)) : 1;
    u32 index;
    if (!TakeElement(value, path, index) || !path.AtEnd()) return 3;
    m_Element.RemoveAt(m_Form, value, index);
    return 0;
  }

  const CMwParamValueBase& m_Element;
  const u32 m_Form;

 private:
  u32 AppendChecked(const SMwParamInfo& info, void* value, const void* in) const {
    // A refused value gives the check's code and the container is left as it was.
    if (const u32 r = m_Element.CheckValue(*info.m_pElement, in)) return r;
    m_Element.Append(m_Form, value, in);
    return 0;
  }
  u32 RemoveIndex(void* value, u32 index) const {
    // An index at or past the count gives 3.
    if (index >= m_Element.Count(m_Form, value)) return 3;
    m_Element.RemoveAt(m_Form, value, index);
    return 0;
  }
  // Takes an index or identifier-key entry and checks it against the container.
  bool TakeElement(void* value, CMwStack& path, u32& index) const {
    const u32 position = path.GetPosition();
    const u32 count = m_Element.Count(m_Form, value);
    if (path.GetKind(position) == CMwStack::kIndex) {
      // An index entry must be below the current count.
      index = path.GetEntry(position).m_Index;
      if (index >= count) return false;
    } else if (path.GetKind(position) == CMwStack::kKey) {
      // Only node elements carry an identifier.
      if (&m_Element != GetParamHandler(u32(EMwParamType::Class))) return false;
      // A key entry picks the first element whose node has an identifier equal to the key,
      // searching in order; null elements and elements without an identifier are passed over.
      const u32 key = path.GetEntry(position).m_Key;
      for (index = 0; index < count; ++index) {
        CMwNod* nod = *static_cast<CMwNod**>(m_Element.At(m_Form, value, index));
        const CMwId* id = nod ? nod->GetMwIdPtr() : nullptr;
        if (id && id->m_Value == key) break;
      }
      if (index >= count) return false;
    } else {
      return false;
    }
    path.Advance();
    return true;
  }
};
}  // namespace

// The container handlers have abstract records, so nothing creates them by class id; SHandlers
// builds one of each form for every element type.
class CMwParamFastArray : public CMwParamContainer {
  MW_DECLARE_CLASS(CMwParamFastArray, 0x010B4000u)
 public:
  explicit CMwParamFastArray(const CMwParamValueBase& element) : CMwParamContainer(element, 1) {}
};
MW_IMPLEMENT_ABSTRACT_CLASS(CMwParamFastArray, CMwParam);

class CMwParamFastBuffer : public CMwParamContainer {
  MW_DECLARE_CLASS(CMwParamFastBuffer, 0x010B5000u)
 public:
  explicit CMwParamFastBuffer(const CMwParamValueBase& element) : CMwParamContainer(element, 2) {}
};
MW_IMPLEMENT_ABSTRACT_CLASS(CMwParamFastBuffer, CMwParam);

class CMwParamFastBufferCat : public CMwParamContainer {
  MW_DECLARE_CLASS(CMwParamFastBufferCat, 0x010B6000u)
 public:
  explicit CMwParamFastBufferCat(const CMwParamValueBase& element) : CMwParamContainer(element, 3) {}
};
MW_IMPLEMENT_ABSTRACT_CLASS(CMwParamFastBufferCat, CMwParam);

// ---------------------------------------------------------------------------------------------
// The handler table.

namespace {

// One instance of each handler for the whole process. The container handlers are owned by
// m_Containers, and m_Table maps a type code to its handler, with null for codes that have none.
struct SHandlers {
  CMwParamAction m_Action;
  CMwParamBool m_Bool;
  CMwParamClass m_Class;
  CMwParamColor m_Color;
  CMwParamEnum m_Enum;
  CMwParamInteger m_Integer;
  CMwParamIntegerRange m_IntegerRange;
  CMwParamIso4 m_Iso4;
  CMwParamIso3 m_Iso3;
  CMwParamMwId m_MwId;
  CMwParamNatural m_Natural;
  CMwParamNaturalRange m_NaturalRange;
  CMwParamReal m_Real;
  CMwParamRealRange m_RealRange;
  CMwParamString m_String;
  CMwParamStringInt m_StringInt;
  CMwParamVec2 m_Vec2;
  CMwParamVec3 m_Vec3;
  CMwParamVec4 m_Vec4;
  CMwParamQuat m_Quat;
  CMwParamProc m_Proc;
  CMwParamRefBuffer m_RefBuffer;
  CMwParamNodRef m_NodRef;
  std::vector<std::unique_ptr<CMwParamContainer>> m_Containers;
  const CMwParam* m_Table[kMwParamTypeCount] = {};

  SHandlers() {
    using E = EMwParamType;
    // Each of these fifteen types owns four consecutive codes: its own for a single value, then
    // one each for the three container forms.
    const std::pair<E, const CMwParamValueBase*> withContainers[] = {
        {E::Bool, &m_Bool},       {E::Class, &m_Class}, {E::Color, &m_Color},         {E::Integer, &m_Integer},
        {E::Iso4, &m_Iso4},       {E::Iso3, &m_Iso3},   {E::MwId, &m_MwId},           {E::Natural, &m_Natural},
        {E::Real, &m_Real},       {E::String, &m_String}, {E::StringInt, &m_StringInt}, {E::Vec2, &m_Vec2},
        {E::Vec3, &m_Vec3},       {E::Vec4, &m_Vec4},   {E::Quat, &m_Quat}};
    for (const auto& [type, element] : withContainers) {
      // The three container forms follow their value type in the table.
      const u32 code = u32(type);
      m_Table[code] = element;
      m_Containers.push_back(std::make_unique<CMwParamFastArray>(*element));
      m_Containers.push_back(std::make_unique<CMwParamFastBuffer>(*element));
      m_Containers.push_back(std::make_unique<CMwParamFastBufferCat>(*element));
      // After the three additions, form 1 picks size - 3, form 2 size - 2 and form 3 size - 1: for
      // the first type the size is 3, so form 1 is entry 0.
      for (u32 form = 1; form <= 3; ++form) m_Table[code + form] = m_Containers[m_Containers.size() - 4 + form].get();
    }
    // These types have no container codes. A code left null makes GetParamHandler return null, and
    // Dispatch then refuses with 1.
    m_Table[u32(E::Action)] = &m_Action;
    m_Table[u32(E::Enum)] = &m_Enum;
    m_Table[u32(E::IntegerRange)] = &m_IntegerRange;
    m_Table[u32(E::NaturalRange)] = &m_NaturalRange;
    m_Table[u32(E::RealRange)] = &m_RealRange;
    m_Table[u32(E::Proc)] = &m_Proc;
    m_Table[u32(E::RefBuffer)] = &m_RefBuffer;
  }
};

SHandlers& Handlers() {
  // Built on first use, so a lookup made during static initialization still finds a finished
  // table.
  static SHandlers s_Handlers;
  return s_Handlers;
}

CMwParamTable*& TableChainHead() {
  // A function-local head lets tables constructed during any file's static initialization link in,
  // whatever order the files are initialized in.
  static CMwParamTable* s_pHead = nullptr;
  return s_pHead;
}

void Bind(const SMwParamInfo& info) {
  // A node reference with a sub-description gets the NodRef handler, and every other member gets
  // the handler for its type. m_pHandler is written through a const descriptor.
  info.m_pHandler = info.m_Type == u32(EMwParamType::Class) && info.m_pSubDescription ? GetNodRefHandler()
                                                                                       : GetParamHandler(info.m_Type);
  // The referenced class is looked up in the built registry, exactly by id.
  if (info.m_RefClassId) info.m_pRefClass = FindRegisteredClass(info.m_RefClassId);
  // A container's element descriptor is bound the same way, so the element handler can check
  // referenced classes too.
  if (info.m_pElement) Bind(*info.m_pElement);
}

}  // namespace

// Codes past the table give null, as do codes with no handler.
const CMwParam* GetParamHandler(u32 type) { return type < kMwParamTypeCount ? Handlers().m_Table[type] : nullptr; }
const CMwParam* GetNodRefHandler() { return &Handlers().m_NodRef; }

// First CMwNod gets its IdName table. Then every table attaches again, setting the ids and record
// pointers. Only after that is every record's descriptor bound, since Bind reads the tables the
// records now point at.
void BindParamHandlers() {
  CMwNod::s_ClassInfo.m_ppParams = g_NodTable;
  CMwNod::s_ClassInfo.m_ParamCount = 1;
  for (CMwParamTable* table = CMwParamTable::GetChainHead(); table; table = table->GetNext()) table->Attach();
  for (const CMwClassInfo* info = CMwClassInfo::GetChainHead(); info; info = info->m_pNext)
    for (u32 i = 0; i < info->m_ParamCount; ++i) Bind(*info->m_ppParams[i]);
}

const SMwParamInfo& GetIdNameParam() { return g_IdNameParam; }
const SMwParamInfo& GetContainerCountParam() { return g_CountParam; }
const SMwParamInfo& GetContainerAddParam() { return g_AddParam; }
const SMwParamInfo& GetContainerRemoveParam() { return g_RemoveParam; }

const SMwParamInfo* GetParamInfo(u32 paramId) {
  // A member id is its class id plus the index in the low 12 bits: 0x03004002 names entry 2 of
  // class 0x03004000. For CMwNod only index 0 (IdName) exists.
  if (MwClassOf(paramId) == kMwNodClassId) return (paramId & 0xFFF) == 0 ? &g_IdNameParam : nullptr;
  const CMwClassInfo* info = FindRegisteredClass(MwClassOf(paramId));
  return info && (paramId & 0xFFF) < info->m_ParamCount ? info->m_ppParams[paramId & 0xFFF] : nullptr;
}

// Gives the member's index within classId, or -1 when the path is used up or the current member
// belongs to another class. A node's own parameter slots can use it to pick their member.
s32 MwCurrentMember(const CMwStack& path, u32 classId) {
  const SMwParamInfo* p = path.GetCurrentParam();
  return p && MwClassOf(p->m_ParamId) == classId ? s32(p->m_ParamId & 0xFFF) : -1;
}

const SMwParamInfo* FindParam(const CMwClassInfo* info, SStringParam name) {
  // The search runs from the class up to CMwNod and stops before CMwNod's record. The first match
  // wins, so a derived class's member hides an ancestor's member of the same name. Names are
  // compared by length and bytes, so case matters.
  for (; info; info = info->m_pParent) {
    if (info == &CMwNod::s_ClassInfo) break;
    for (u32 i = 0; i < info->m_ParamCount; ++i) {
      const SMwParamInfo* p = info->m_ppParams[i];
      if (std::strlen(p->m_pName) == name.m_Length && std::memcmp(p->m_pName, name.m_pText, name.m_Length) == 0)
        return p;
    }
  }
  // IdName is tried last, so a class member called IdName shadows it.
  if (name.m_Length == 6 && std::memcmp(name.m_pText, "IdName", 6) == 0) return &g_IdNameParam;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dispatch.

namespace {
enum EOp { kGet, kSet, kAdd, kRemove };
// Indexed by EOp, so the two lists must stay in the same order.
constexpr u32 kRouteBit[] = {kMwParamGetByObject, kMwParamSetByObject, kMwParamAddByObject, kMwParamRemoveByObject};

u32 Dispatch(EOp op, CMwNod& nod, CMwStack& path, const void* in, void* out, bool byHandler) {
  const SMwParamInfo* info = path.GetCurrentParam();
  // A descriptor from a class the node is not of is refused with 1 before anything touches the
  // node.
  if (!info || !nod.IsKindOf(info->GetClassId())) return 1;
  // The route bit sends the operation to the node's own slot with the path still on the member.
  // The ByHandler entry points skip this test, so a node's slot can pass a member on to its
  // handler without coming back to itself.
  if (!byHandler && (info->m_Access & kRouteBit[op])) {
    switch (op) {
      case kGet: return nod.GetParam(path, out);
      case kSet: return nod.SetParam(path, in);
      case kAdd: return nod.AddParam(path, in);
      default: return nod.RemoveParam(path, in);
    }
  }
  const CMwParam* handler = info->m_pHandler;
  if (!handler) return 1;
  // The handler receives the path past the member, so any entries left are components, elements or
  // pseudo members.
  path.Advance();
  // The member's storage is found by its byte offset from the node's start; computed members give
  // the handler null.
  void* value = info->m_Offset == kMwParamComputed ? nullptr : reinterpret_cast<u8*>(&nod) + info->m_Offset;
  switch (op) {
    case kGet: return handler->Get(*info, value, path, out);
    case kSet: return handler->Set(nod, *info, value, path, in);
    case kAdd: return handler->Add(nod, *info, value, path, in);
    default: return handler->Remove(nod, *info, value, path, in);
  }
}
}  // namespace

// Each entry point starts at the path's current position; the ByHandler forms below never route to
// the node's slots.
u32 MwGetParam(CMwNod& nod, CMwStack& path, void* out) { return Dispatch(kGet, nod, path, nullptr, out, false); }
u32 MwSetParam(CMwNod& nod, CMwStack& path, const void* value) { return Dispatch(kSet, nod, path, value, nullptr, false); }
u32 MwAddParam(CMwNod& nod, CMwStack& path, const void* value) { return Dispatch(kAdd, nod, path, value, nullptr, false); }
u32 MwRemoveParam(CMwNod& nod, CMwStack& path, const void* value) {
  return Dispatch(kRemove, nod, path, value, nullptr, false);
}
u32 MwGetParamByHandler(CMwNod& nod, CMwStack& path, void* out) { return Dispatch(kGet, nod, path, nullptr, out, true); }
u32 MwSetParamByHandler(CMwNod& nod, CMwStack& path, const void* value) {
  return Dispatch(kSet, nod, path, value, nullptr, true);
}
u32 MwAddParamByHandler(CMwNod& nod, CMwStack& path, const void* value) {
  return Dispatch(kAdd, nod, path, value, nullptr, true);
}
u32 MwRemoveParamByHandler(CMwNod& nod, CMwStack& path, const void* value) {
  return Dispatch(kRemove, nod, path, value, nullptr, true);
}

bool MwParamToText(CMwNod& nod, const SMwParamInfo& info, CFastString& out) {
  // A scratch value of the handler's type holds the member while it is read. The result is false
  // when there is no scratch value, when the read fails or when the handler has no text form.
  const CMwParamScratch value(info.m_pHandler);
  if (!value.Get()) return false;
  CMwStack path;
  path.PushParam(&info);
  return MwGetParam(nod, path, value.Get()) == 0 && info.m_pHandler->ToText(info, value.Get(), out);
}

// The code is 1 when there is no scratch value or the text cannot be read; otherwise it is the
// code from MwSetParam.
u32 MwParamFromText(CMwNod& nod, const SMwParamInfo& info, SStringParam text) {
  const CMwParamScratch value(info.m_pHandler);
  if (!value.Get()) return 1;
  CMwStack path;
  path.PushParam(&info);
  // Start from the current value so that components the text leaves out keep theirs.
  MwGetParam(nod, path, value.Get());
  if (!info.m_pHandler->FromText(info, text, value.Get())) return 1;
  // The read moved the path past the member, so it is rewound before the write. The read's own
  // result is ignored.
  path.SetPosition(0);
  return MwSetParam(nod, path, value.Get());
}

// ---------------------------------------------------------------------------------------------
// CMwNod's parameter slots.

u32 CMwNod::GetParam(CMwStack& path, void* out) {
  // Only the shared IdName descriptor is answered; out must be a CFastString.
  if (path.GetCurrentParam() != &g_IdNameParam) return 1;
  path.Advance();
  GetIdName(*static_cast<CFastString*>(out));
  return 0;
}

// Sets the identifier from a CFastString; any other member gives 1 without moving the path.
u32 CMwNod::SetParam(CMwStack& path, const void* value) {
  if (path.GetCurrentParam() != &g_IdNameParam) return 1;
  path.Advance();
  SetIdName(*static_cast<const CFastString*>(value));
  return 0;
}

// A node's own add and remove are refused until a class overrides them.
u32 CMwNod::AddParam(CMwStack&, const void*) { return 1; }
u32 CMwNod::RemoveParam(CMwStack&, const void*) { return 1; }

// One for IdName, plus each record's count from the node's class up to, but not including,
// CMwNod's record, whose single entry is IdName itself.
u32 CMwNod::GetParamCount() const {
  u32 count = 1;  // IdName
  for (const CMwClassInfo* info = GetClassInfo(); info && info != &CMwNod::s_ClassInfo; info = info->m_pParent)
    count += info->m_ParamCount;
  return count;
}

// Index 0 is IdName. After that, members are numbered from the root-most class down: with a parent
// of 2 members and a child of 3, indices 1 to 2 are the parent's and 3 to 5 the child's, and 6
// gives kMwNoClass. At most 64 records of the chain are taken.
u32 CMwNod::GetParamId(u32 index) const {
  if (index == 0) return kMwNodClassId;
  const CMwClassInfo* chain[64];
  u32 depth = 0;
  for (const CMwClassInfo* info = GetClassInfo(); info && info != &CMwNod::s_ClassInfo && depth < 64;
       info = info->m_pParent)
    chain[depth++] = info;
  --index;
  while (depth--) {
    const CMwClassInfo* info = chain[depth];
    if (index < info->m_ParamCount) return info->m_ppParams[index]->m_ParamId;
    index -= info->m_ParamCount;
  }
  return kMwNoClass;
}

// ---------------------------------------------------------------------------------------------
// Tables.

CMwParamTable::CMwParamTable(CMwClassInfo& info, void (*build)(CMwParamTableBuilder&))
    : m_Info(info), m_pNext(TableChainHead()) {
  // The table joins the chain first; then the build function fills m_Storage, and only after the
  // build are the entry pointers collected into m_Table.
  TableChainHead() = this;
  CMwParamTableBuilder builder(*this);
  build(builder);
  m_Table.SetCount(u32(m_Storage.size()));
  u32 i = 0;
  for (SMwParamInfo& p : m_Storage) m_Table[i++] = &p;
  // The class record is constructed before the table when both are in the same file; the
  // registry hook attaches again in any case.
  if (m_Info.m_pName) Attach();
}

CMwParamTable::~CMwParamTable() {
  // The table detaches from the record only when the record still points at this table's entries,
  // then unlinks itself from the chain.
  if (m_Info.m_ppParams == m_Table.GetData()) {
    m_Info.m_ppParams = nullptr;
    m_Info.m_ParamCount = 0;
  }
  for (CMwParamTable** p = &TableChainHead(); *p; p = &(*p)->m_pNext)
    if (*p == this) {
      *p = m_pNext;
      break;
    }
}

void CMwParamTable::Attach() {
  for (u32 i = 0; i < m_Table.GetCount(); ++i) {
    SMwParamInfo& p = const_cast<SMwParamInfo&>(*m_Table[i]);
    // The entry at position i gets class id + i: the fourth entry of class 0x03004000 is
    // 0x03004003. A container's element descriptor shares its container's id.
    p.m_ParamId = m_Info.m_ClassId + i;
    if (p.m_pElement) const_cast<SMwParamInfo*>(p.m_pElement)->m_ParamId = p.m_ParamId;
  }
  m_Info.m_ppParams = m_Table.GetData();
  m_Info.m_ParamCount = m_Table.GetCount();
}

CMwParamTable* CMwParamTable::GetChainHead() { return TableChainHead(); }

// Appends a blank entry with the common fields set; the methods below fill in the rest.
SMwParamInfo& CMwParamTableBuilder::NewEntry(EMwParamType type, const char* name, u32 offset, u32 access, u32 edit) {
  SMwParamInfo& p = m_Table.m_Storage.emplace_back();
  p.m_Type = u32(type);
  p.m_pName = name;
  p.m_Offset = offset;
  p.m_Access = access;
  p.m_Edit = edit;
  return p;
}

CMwParamTableBuilder& CMwParamTableBuilder::Value(EMwParamType type, const char* name, u32 offset, u32 access,
                                                  u32 edit) {
  // A container type given to Value becomes a list with an empty element name and no element
  // class.
  if (MwIsContainerType(u32(type))) return List(type, name, offset, "", 0, access, edit);
  SMwParamInfo& p = NewEntry(type, name, offset, access, edit);
  // A RefBuffer member accepts only nodes of this class (the check in TValueOps<CMwNod*>).
  if (type == EMwParamType::RefBuffer) p.m_RefClassId = 0x01026000;  // CMwRefBuffer
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::Enum(const char* name, u32 offset, u32 access, u32 edit,
                                                 std::initializer_list<const char*> names) {
  SMwParamInfo& p = NewEntry(EMwParamType::Enum, name, offset, access, edit);
  const auto& stored = m_Table.m_EnumNames.emplace_back(names.begin(), names.end());
  p.m_EnumCount = u32(stored.size());
  p.m_ppEnumNames = stored.data();
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::Nod(EMwParamType type, const char* name, u32 offset, u32 refClassId,
                                                u32 access, u32 edit) {
  SMwParamInfo& p = NewEntry(type, name, offset, access, edit);
  p.m_RefClassId = refClassId;
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::List(EMwParamType type, const char* name, u32 offset,
                                                 const char* elementName, u32 elementClassId, u32 access, u32 edit) {
  // The element descriptor is kept in m_Elements and linked from the container entry. Its type
  // comes from the container's type, and its offset is 0 because the container handler passes the
  // element's own address.
  SMwParamInfo& p = NewEntry(type, name, offset, access, edit);
  p.m_pElementName = elementName;
  SMwParamInfo& element = m_Table.m_Elements.emplace_back();
  element.m_Type = MwContainerElementType(u32(type));
  element.m_pName = elementName;
  element.m_Offset = 0;
  element.m_Access = access & 0x33;
  element.m_Edit = edit;
  element.m_RefClassId = elementClassId;
  p.m_pElement = &element;
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::Action(const char* name, MwParamAction action, u32 access, u32 edit) {
  // Actions and procedures have no storage, so Dispatch hands their handlers a null value.
  NewEntry(EMwParamType::Action, name, kMwParamComputed, access, edit).m_pAction = action;
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::Proc(const char* name, MwParamProc proc, u32 access, u32 edit) {
  NewEntry(EMwParamType::Proc, name, kMwParamComputed, access, edit).m_pProc = proc;
  return *this;
}

// SubDescription, Range and RefFlag change the last entry added, so each must follow the member it
// qualifies.
CMwParamTableBuilder& CMwParamTableBuilder::SubDescription(const SMwParamInfo* sub) {
  m_Table.m_Storage.back().m_pSubDescription = sub;  // the member added last
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::ActionArgs(const char* name, MwParamActionArgs action, u32 access,
                                                        u32 edit) {
  NewEntry(EMwParamType::Action, name, kMwParamComputed, access, edit).m_pActionArgs = action;
  return *this;
}

// Only real values are checked against the range, through TValueOps<f32>::Check, which refuses a
// value outside it with 3.
CMwParamTableBuilder& CMwParamTableBuilder::Range(f32 min, f32 max) {
  SMwParamInfo& info = m_Table.m_Storage.back();
  info.m_HasRange = true;
  info.m_RangeMin = min;
  info.m_RangeMax = max;
  return *this;
}

CMwParamTableBuilder& CMwParamTableBuilder::RefFlag(u32 flag) {
  m_Table.m_Storage.back().m_RefFlag = flag;
  return *this;
}
