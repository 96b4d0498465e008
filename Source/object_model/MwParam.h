#pragma once
// Reflected parameters: one descriptor per member in a per-class table, one static handler
// object per value type, and the dispatch of reading and writing through parameter paths.
//
// A class declares its table in its .cpp, after MW_IMPLEMENT_CLASS, one line per member:
//
//   MW_PARAMS_BEGIN(CBoatSail)
//     MW_PARAM_ENUM(SailType, m_SailType, kMwParamRW, kMwParamXml, "None", "MainSail", "Genoa")
//     MW_PARAM(SheetAngleMin, m_SheetAngleMin, Real, kMwParamRW, kMwParamXml)
//     MW_PARAM_NOD(VppCurves, m_pVppCurves, 0x05042000, kMwParamObjRW, kMwParamXml)
//     MW_PARAM_LIST(Xs, m_Xs, RealArray, "X", kMwParamRW, kMwParamXml)
//     MW_PARAM_NODS(Sails, m_Sails, ClassBuffer, "Sail", 0x0A10B000, kMwParamAll, kMwParamXml)
//     MW_PARAM_COMPUTED(TillerAngleMax, Real, kMwParamObjRW, kMwParamXml)
//     MW_PARAM_ACTION(Reset, &CFuncKeys::ResetAction, kMwParamWrite, kMwParamNoEdit)
//   MW_PARAMS_END(CBoatSail)
//
// The member's C++ type is checked against the type code at compile time. Node references
// are counted: the handler adds a reference to the new node and releases the old one.
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"
#include "object_model/MwStack.h"

// Access flags: the low four bits say what the member supports, the next four which of those
// go through the object's own virtual operation.
constexpr u32 kMwParamRead = 0x01;
constexpr u32 kMwParamWrite = 0x02;
constexpr u32 kMwParamAddable = 0x04;
constexpr u32 kMwParamRemovable = 0x08;
constexpr u32 kMwParamGetByObject = 0x10;
constexpr u32 kMwParamSetByObject = 0x20;
constexpr u32 kMwParamAddByObject = 0x40;
constexpr u32 kMwParamRemoveByObject = 0x80;
// Access modes, combinations of those bits.
constexpr u32 kMwParamRO = kMwParamRead;
constexpr u32 kMwParamRW = kMwParamRead | kMwParamWrite;
constexpr u32 kMwParamObjRO = kMwParamRO | kMwParamGetByObject;
constexpr u32 kMwParamObjRW = kMwParamRW | kMwParamGetByObject | kMwParamSetByObject;
// Read, write, add and remove through the handler.
constexpr u32 kMwParamListRW = kMwParamRW | kMwParamAddable | kMwParamRemovable;
constexpr u32 kMwParamAll =
    kMwParamListRW | kMwParamGetByObject | kMwParamSetByObject | kMwParamAddByObject | kMwParamRemoveByObject;
// Edit flag: the member may be set from XML.
constexpr u32 kMwParamXml = 0x400000;
constexpr u32 kMwParamNoEdit = 0;
// Offset of a member whose value the class computes.
constexpr u32 kMwParamComputed = 0xFFFFFFFFu;

// Type codes, in handler-table order. Each value type with containers is followed by its
// CFastArray, CFastBuffer and CFastBufferCat forms.
enum class EMwParamType : u32 {
  Action, Bool, BoolArray, BoolBuffer, BoolBufferCat,
  Class, ClassArray, ClassBuffer, ClassBufferCat,
  Color, ColorArray, ColorBuffer, ColorBufferCat,
  Enum,
  Integer, IntegerArray, IntegerBuffer, IntegerBufferCat,
  IntegerRange,
  Iso4, Iso4Array, Iso4Buffer, Iso4BufferCat,
  Iso3, Iso3Array, Iso3Buffer, Iso3BufferCat,
  MwId, MwIdArray, MwIdBuffer, MwIdBufferCat,
  Natural, NaturalArray, NaturalBuffer, NaturalBufferCat,
  NaturalRange,
  Real, RealArray, RealBuffer, RealBufferCat,
  RealRange,
  String, StringArray, StringBuffer, StringBufferCat,
  StringInt, StringIntArray, StringIntBuffer, StringIntBufferCat,
  Vec2, Vec2Array, Vec2Buffer, Vec2BufferCat,
  Vec3, Vec3Array, Vec3Buffer, Vec3BufferCat,
  Vec4, Vec4Array, Vec4Buffer, Vec4BufferCat,
  Quat, QuatArray, QuatBuffer, QuatBufferCat,
  Proc, RefBuffer,
  Count
};
constexpr u32 kMwParamTypeCount = u32(EMwParamType::Count);
static_assert(kMwParamTypeCount == 67);

// Composite values, components in memory order.
struct SMwColor { f32 r = 0, g = 0, b = 0; };
struct SMwIso4 { f32 m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; };  // AxeX, AxeY, AxeZ, t
struct SMwIso3 { f32 m[6] = {1, 0, 0, 1, 0, 0}; };                     // AxeX, AxeY, t
struct SMwVec2 { f32 x = 0, y = 0; };
struct SMwVec3 { f32 x = 0, y = 0, z = 0; };
struct SMwVec4 { f32 x = 0, y = 0, z = 0, w = 0; };
struct SMwQuat { f32 w = 1, x = 0, y = 0, z = 0; };
struct SMwNatRange { u32 m_Min = 0, m_Max = 0; };
struct SMwIntRange { s32 m_Min = 0, m_Max = 0; };
struct SMwRealRange { f32 m_Min = 0, m_Max = 0; };

// A growable list whose elements each carry a category (0 unless set).
template <typename T>
struct CFastBufferCat {
  CFastBuffer<T> m_Items;
  CFastBuffer<u32> m_Categories;
};

class CMwParam;
using MwParamAction = void (*)(CMwNod& nod);
// An action that takes arguments: the value set is a structure of them, which the action
// documents; 0 when it ran.
using MwParamActionArgs = u32 (*)(CMwNod& nod, const void* args);
using MwParamProc = u32 (*)(CMwNod& nod, CMwStack& path);

// Parameter descriptor.
struct SMwParamInfo {
  u32 m_Type = 0;
  u32 m_ParamId = 0;                           // class id + index in the class's table
  mutable const CMwParam* m_pHandler = nullptr;  // bound when the class registry is built
  u32 m_Offset = kMwParamComputed;
  const char* m_pName = "";
  u32 m_Access = 0;
  u32 m_Edit = 0;
  // Type extras.
  MwParamAction m_pAction = nullptr;  // action
  MwParamActionArgs m_pActionArgs = nullptr;  // action with arguments
  MwParamProc m_pProc = nullptr;      // procedure
  const char* m_pEnumText = "";       // enumeration
  u32 m_EnumCount = 0;
  const char* const* m_ppEnumNames = nullptr;
  u32 m_RefClassId = 0;                             // node reference (and node elements)
  mutable const CMwClassInfo* m_pRefClass = nullptr;  // resolved when the registry is built
  u32 m_RefFlag = 0;
  const SMwParamInfo* m_pSubDescription = nullptr;  // a node reference with one gets CMwParamNodRef
  const char* m_pElementName = nullptr;             // containers
  const SMwParamInfo* m_pElement = nullptr;
  // Bounds of a real member: a value outside them is refused.
  bool m_HasRange = false;
  f32 m_RangeMin = 0;
  f32 m_RangeMax = 0;

  EMwParamType GetType() const { return EMwParamType(m_Type); }
  u32 GetClassId() const { return MwClassOf(m_ParamId); }
  bool IsXmlSettable() const { return (m_Edit & kMwParamXml) != 0; }
};

// Value types that have the three container forms behind them.
constexpr bool MwHasContainers(u32 type) {
  using E = EMwParamType;
  switch (E(type)) {
    case E::Bool: case E::Class: case E::Color: case E::Integer: case E::Iso4: case E::Iso3: case E::MwId:
    case E::Natural: case E::Real: case E::String: case E::StringInt: case E::Vec2: case E::Vec3: case E::Vec4:
    case E::Quat:
      return true;
    default:
      return false;
  }
}
constexpr bool MwIsContainerType(u32 type) {
  for (u32 k = 1; k <= 3; ++k)
    if (type >= k && MwHasContainers(type - k)) return true;
  return false;
}
// The element type of a container type (the type itself otherwise).
constexpr u32 MwContainerElementType(u32 type) {
  for (u32 k = 1; k <= 3; ++k)
    if (type >= k && MwHasContainers(type - k)) return type - k;
  return type;
}
// 0 for a value, 1 CFastArray, 2 CFastBuffer, 3 CFastBufferCat.
constexpr u32 MwContainerForm(u32 type) { return type - MwContainerElementType(type); }
constexpr bool MwIsNodType(u32 type) { return type == u32(EMwParamType::Class) || type == u32(EMwParamType::RefBuffer); }
constexpr bool MwIsCompositeType(u32 type) {
  using E = EMwParamType;
  switch (E(type)) {
    case E::Color: case E::Iso4: case E::Iso3: case E::Vec2: case E::Vec3: case E::Vec4: case E::Quat:
      return true;
    default:
      return false;
  }
}

// Handler of one value type. `value` is the member's address (null when the class computes
// the value); the path's position is just behind the member's entry.
class CMwParam : public CMwNod {
  MW_DECLARE_CLASS(CMwParam, 0x01006000u)
 public:
  virtual u32 Get(const SMwParamInfo& info, void* value, CMwStack& path, void* out) const;
  virtual u32 Set(CMwNod& nod, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const;
  virtual u32 Add(CMwNod& nod, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const;
  virtual u32 Remove(CMwNod& nod, const SMwParamInfo& info, void* value, CMwStack& path, const void* in) const;
  // Text forms; false when the type has none.
  virtual bool ToText(const SMwParamInfo& info, const void* value, CFastString& out) const;
  virtual bool FromText(const SMwParamInfo& info, SStringParam text, void* value) const;
  // A default-constructed value of the handler's type, for callers that convert before setting.
  virtual void* NewValue() const { return nullptr; }
  virtual void DeleteValue(void*) const {}
  // The component descriptors of a composite type (null for the others), and "length".
  virtual const SMwParamInfo* GetComponents(u32& count) const {
    count = 0;
    return nullptr;
  }
};

// A value of a handler's type for the span of a scope; null when the handler has none.
class CMwParamScratch {
 public:
  explicit CMwParamScratch(const CMwParam* handler)
      : m_pHandler(handler), m_pValue(handler ? handler->NewValue() : nullptr) {}
  ~CMwParamScratch() {
    if (m_pValue) m_pHandler->DeleteValue(m_pValue);
  }
  CMwParamScratch(const CMwParamScratch&) = delete;
  CMwParamScratch& operator=(const CMwParamScratch&) = delete;
  void* Get() const { return m_pValue; }

 private:
  const CMwParam* m_pHandler;
  void* m_pValue;
};

// The handler of each type code, and the one of node references with a sub-description.
const CMwParam* GetParamHandler(u32 type);
const CMwParam* GetNodRefHandler();
// Binds the handlers and referenced classes of every table (run when the registry is built).
void BindParamHandlers();

// CMwNod's own member.
const SMwParamInfo& GetIdNameParam();
// Entry paramId & 0xFFF of the table of class paramId & 0xFFFFF000, or null.
const SMwParamInfo* GetParamInfo(u32 paramId);
// For a class's own parameter operations: the index of the path's current member within class
// classId's table, or -1 when the member belongs to another class.
s32 MwCurrentMember(const CMwStack& path, u32 classId);
// Looks a member up by exact name in the class and then its ancestors (IdName last).
const SMwParamInfo* FindParam(const CMwClassInfo* info, SStringParam name);
// Pseudo members of containers.
const SMwParamInfo& GetContainerCountParam();
const SMwParamInfo& GetContainerAddParam();
const SMwParamInfo& GetContainerRemoveParam();
inline bool IsContainerPseudoParam(const SMwParamInfo* info) {
  return info == &GetContainerCountParam() || info == &GetContainerAddParam() || info == &GetContainerRemoveParam();
}

// Dispatch: take the current entry of the path; when its access flag routes the operation,
// the object's own virtual operation answers with the position left on the entry; otherwise
// the handler works on the member. Results: 0 done, 1 not found or refused, other nonzero
// values for failures further down the path. All four refuse (1) a member of a class the
// object is not of.
u32 MwGetParam(CMwNod& nod, CMwStack& path, void* out);
u32 MwSetParam(CMwNod& nod, CMwStack& path, const void* value);
u32 MwAddParam(CMwNod& nod, CMwStack& path, const void* value);
u32 MwRemoveParam(CMwNod& nod, CMwStack& path, const void* value);
// The handler's answer whatever the routing bits (for a class's own operation that falls back
// to the member's storage).
u32 MwGetParamByHandler(CMwNod& nod, CMwStack& path, void* out);
u32 MwSetParamByHandler(CMwNod& nod, CMwStack& path, const void* value);
u32 MwAddParamByHandler(CMwNod& nod, CMwStack& path, const void* value);
u32 MwRemoveParamByHandler(CMwNod& nod, CMwStack& path, const void* value);

// Rebuilds path from tokens. 0 on success, 1 when nod is not of class classId, otherwise 2 +
// the index of the token where building stopped. With a node, node-reference members are
// read to continue with the actual object's class.
u32 BuildPath(CMwStack& path, u32 classId, CMwNod* nod, const SStringParam* tokens, u32 tokenCount);
// The same from a text split at ".", "[" and "]" (for example "Sails[2].Name").
u32 BuildPath(CMwStack& path, u32 classId, CMwNod* nod, SStringParam text);
// Walks the node-reference entries of path from its first entry: nod becomes the object that
// holds the last member and the position is left on that member. 0, or 2 when an object is
// not of an entry's class or a sub-object is missing.
u32 ResolvePath(CMwNod*& nod, CMwStack& path);

// Text form of a member value (reads through MwGetParam) and setting from text.
bool MwParamToText(CMwNod& nod, const SMwParamInfo& info, CFastString& out);
u32 MwParamFromText(CMwNod& nod, const SMwParamInfo& info, SStringParam text);

// --------------------------------------------------------------------------------------------
// Table declaration.

class CMwParamTable;

class CMwParamTableBuilder {
 public:
  explicit CMwParamTableBuilder(CMwParamTable& table) : m_Table(table) {}
  CMwParamTableBuilder& Value(EMwParamType type, const char* name, u32 offset, u32 access, u32 edit);
  CMwParamTableBuilder& Enum(const char* name, u32 offset, u32 access, u32 edit,
                             std::initializer_list<const char*> names);
  CMwParamTableBuilder& Nod(EMwParamType type, const char* name, u32 offset, u32 refClassId, u32 access, u32 edit);
  CMwParamTableBuilder& List(EMwParamType type, const char* name, u32 offset, const char* elementName,
                             u32 elementClassId, u32 access, u32 edit);
  CMwParamTableBuilder& Action(const char* name, MwParamAction action, u32 access = kMwParamWrite, u32 edit = 0);
  CMwParamTableBuilder& ActionArgs(const char* name, MwParamActionArgs action, u32 access = kMwParamWrite, u32 edit = 0);
  CMwParamTableBuilder& Proc(const char* name, MwParamProc proc, u32 access = kMwParamWrite, u32 edit = 0);
  // Extras of the member added last.
  CMwParamTableBuilder& SubDescription(const SMwParamInfo* sub);
  CMwParamTableBuilder& RefFlag(u32 flag);
  CMwParamTableBuilder& Range(f32 min, f32 max);

 private:
  SMwParamInfo& NewEntry(EMwParamType type, const char* name, u32 offset, u32 access, u32 edit);
  CMwParamTable& m_Table;
};

// One class's table; static objects, constructed by MW_PARAMS_END.
class CMwParamTable {
 public:
  CMwParamTable(CMwClassInfo& info, void (*build)(CMwParamTableBuilder&));
  ~CMwParamTable();
  CMwParamTable(const CMwParamTable&) = delete;
  CMwParamTable& operator=(const CMwParamTable&) = delete;

  // Stores the table into the class record and numbers the members from the class id.
  void Attach();
  static CMwParamTable* GetChainHead();
  CMwParamTable* GetNext() const { return m_pNext; }

 private:
  friend class CMwParamTableBuilder;
  CMwClassInfo& m_Info;
  std::deque<SMwParamInfo> m_Storage;   // members, stable addresses
  std::deque<SMwParamInfo> m_Elements;  // element descriptors of the containers
  std::deque<std::vector<const char*>> m_EnumNames;
  CFastArray<const SMwParamInfo*> m_Table;
  CMwParamTable* m_pNext;
};

namespace MwParamDetail {
template <typename T> struct TIsFastArray : std::false_type {};
template <typename T> struct TIsFastArray<CFastArray<T>> : std::true_type { using Element = T; };
template <typename T> struct TIsFastBuffer : std::false_type {};
template <typename T> struct TIsFastBuffer<CFastBuffer<T>> : std::true_type { using Element = T; };
template <typename T> struct TIsFastBufferCat : std::false_type {};
template <typename T> struct TIsFastBufferCat<CFastBufferCat<T>> : std::true_type { using Element = T; };

template <typename M>
constexpr bool IsNodPointer() {
  if constexpr (std::is_pointer_v<M>)
    return std::is_base_of_v<CMwNod, std::remove_cv_t<std::remove_pointer_t<M>>>;
  else
    return false;
}
template <typename M, typename Canonical>
constexpr bool LayoutMatches() {
  return sizeof(M) == sizeof(Canonical) && alignof(M) == alignof(Canonical) && std::is_trivially_copyable_v<M> &&
         std::is_standard_layout_v<M>;
}
// Whether a member of C++ type M can hold a value of the (non-container) type code.
template <typename M>
constexpr bool ValueMatches(EMwParamType t) {
  using E = EMwParamType;
  switch (t) {
    case E::Bool: return std::is_same_v<M, bool>;
    case E::Class:
    case E::RefBuffer: return IsNodPointer<M>();
    case E::Color: return LayoutMatches<M, SMwColor>();
    case E::Enum: return std::is_same_v<M, u32> || (std::is_enum_v<M> && sizeof(M) == 4);
    case E::Integer: return std::is_same_v<M, s32>;
    case E::IntegerRange: return LayoutMatches<M, SMwIntRange>();
    case E::Iso4: return LayoutMatches<M, SMwIso4>();
    case E::Iso3: return LayoutMatches<M, SMwIso3>();
    case E::MwId: return std::is_same_v<M, CMwId>;
    case E::Natural: return std::is_same_v<M, u32>;
    case E::NaturalRange: return LayoutMatches<M, SMwNatRange>();
    case E::Real: return std::is_same_v<M, f32>;
    case E::RealRange: return LayoutMatches<M, SMwRealRange>();
    case E::String: return std::is_same_v<M, CFastString>;
    case E::StringInt: return std::is_same_v<M, CFastStringInt>;
    case E::Vec2: return LayoutMatches<M, SMwVec2>();
    case E::Vec3: return LayoutMatches<M, SMwVec3>();
    case E::Vec4: return LayoutMatches<M, SMwVec4>();
    case E::Quat: return LayoutMatches<M, SMwQuat>();
    default: return false;
  }
}
template <typename M>
constexpr bool MemberMatches(EMwParamType t) {
  const u32 code = u32(t);
  if (!MwIsContainerType(code)) return ValueMatches<M>(t);
  const EMwParamType element = EMwParamType(MwContainerElementType(code));
  const u32 form = code - u32(element);  // 1 array, 2 buffer, 3 categorised buffer
  if constexpr (TIsFastArray<M>::value) {
    return form == 1 && ValueMatches<typename TIsFastArray<M>::Element>(element);
  } else if constexpr (TIsFastBuffer<M>::value) {
    return form == 2 && ValueMatches<typename TIsFastBuffer<M>::Element>(element);
  } else if constexpr (TIsFastBufferCat<M>::value) {
    return form == 3 && ValueMatches<typename TIsFastBufferCat<M>::Element>(element);
  } else {
    return false;
  }
}
}  // namespace MwParamDetail

#define MW_PARAM_OFFSET_(member, Type)                                                             \
  ([]() constexpr {                                                                                 \
    static_assert(MwParamDetail::MemberMatches<decltype(MwSelf::member)>(EMwParamType::Type),      \
                  "member " #member " cannot hold a parameter of type " #Type);                     \
    return u32(offsetof(MwSelf, member));                                                          \
  }())

#define MW_PARAMS_BEGIN(Class)                                             \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
  void Class::MwBuildParams(CMwParamTableBuilder& mwBuilder) {             \
    using MwSelf [[maybe_unused]] = Class;                                 \
    mwBuilder
// A member stored in the object.
#define MW_PARAM(Name, member, Type, access, edit) \
  .Value(EMwParamType::Type, #Name, MW_PARAM_OFFSET_(member, Type), access, edit)
// An enumeration stored as u32; the value names follow.
#define MW_PARAM_ENUM(Name, member, access, edit, ...) \
  .Enum(#Name, MW_PARAM_OFFSET_(member, Enum), access, edit, {__VA_ARGS__})
// A counted node reference (a pointer to a node class) and the class id it refers to.
#define MW_PARAM_NOD(Name, member, refClassId, access, edit) \
  .Nod(EMwParamType::Class, #Name, MW_PARAM_OFFSET_(member, Class), refClassId, access, edit)
// A container of values, with its element name.
#define MW_PARAM_LIST(Name, member, Type, elementName, access, edit) \
  .List(EMwParamType::Type, #Name, MW_PARAM_OFFSET_(member, Type), elementName, 0, access, edit)
// A container of counted node references, with its element name and element class id.
#define MW_PARAM_NODS(Name, member, Type, elementName, elementClassId, access, edit) \
  .List(EMwParamType::Type, #Name, MW_PARAM_OFFSET_(member, Type), elementName, elementClassId, access, edit)
// A member whose value the class computes in its own GetParam / SetParam.
#define MW_PARAM_COMPUTED(Name, Type, access, edit) \
  .Value(EMwParamType::Type, #Name, kMwParamComputed, access, edit)
#define MW_PARAM_COMPUTED_NOD(Name, refClassId, access, edit) \
  .Nod(EMwParamType::Class, #Name, kMwParamComputed, refClassId, access, edit)
#define MW_PARAM_COMPUTED_LIST(Name, Type, elementName, elementClassId, access, edit) \
  .List(EMwParamType::Type, #Name, kMwParamComputed, elementName, elementClassId, access, edit)
// An action run on the object when the member is set, and a procedure called with the path.
#define MW_PARAM_ACTION(Name, function, access, edit) .Action(#Name, function, access, edit)
#define MW_PARAM_ACTION_ARGS(Name, function, access, edit) .ActionArgs(#Name, function, access, edit)
#define MW_PARAM_PROC(Name, function, access, edit) .Proc(#Name, function, access, edit)
#define MW_PARAMS_END(Class) \
  ;                          \
  }                          \
  _Pragma("GCC diagnostic pop") static CMwParamTable s_MwParamTable_##Class(Class::s_ClassInfo, &Class::MwBuildParams);
