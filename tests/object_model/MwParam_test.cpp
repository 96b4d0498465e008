/*
 * Tests the parameter reflection of nodes. Four test node classes declare their members through
 * the MW_PARAM tables. The tests read, write, add and remove those members by building a CMwStack
 * path and passing it to MwGetParam, MwSetParam, MwAddParam or MwRemoveParam. A call moves the
 * path's position, so tests call SetPosition(0) or Clear before reusing a path. CShipNod carries
 * one member of each parameter type and overrides GetParam, SetParam and AddParam to answer the
 * member found in SetUpTestSuite and to count routed adds. Two global counters record action runs
 * and destroyed parts, so reference counting can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"

namespace {

// Counts runs of the Reset action; the test that checks it sets it to zero first.
int g_ResetRuns = 0;
// Incremented by each CPartNod destructor, so a test sees exactly when the last reference to a
// part goes away.
int g_Deleted = 0;

// Part node with an identifier, a name and a size. GetMwIdPtr returning m_Id is what lets IdName
// and identifier keys such as Parts[##Genoa] reach it.
class CPartNod : public CMwNod {
  MW_DECLARE_CLASS(CPartNod, 0x01FE1000u)
 public:
  ~CPartNod() override { ++g_Deleted; }
  CMwId* GetMwIdPtr() override { return &m_Id; }
  CMwId m_Id;
  CFastString m_Name;
  f32 m_Size = 1;
};

// Derives from CPartNod so that the member tables chain: Extra follows IdName, Name and Size.
class CSubPartNod : public CPartNod {
  MW_DECLARE_CLASS(CSubPartNod, 0x01FE2000u)
 public:
  u32 m_Extra = 0;
};

// Unrelated class, used to check that a descriptor or reference meant for one class is refused on
// another.
class COtherNod : public CMwNod {
  MW_DECLARE_CLASS(COtherNod, 0x01FE3000u)
 public:
  f32 m_Value = 0;
};

class CShipNod : public CMwNod {
  MW_DECLARE_CLASS(CShipNod, 0x01FE4000u)
 public:
  ~CShipNod() override {
    // The ship holds one reference on each part and on the main part, and drops them here; this is
    // what makes g_Deleted move when the ship is the last owner.
    for (CPartNod* p : m_Parts) p->Release();
    if (m_pMain) m_pMain->Release();
  }
  // When the current path entry is the Computed descriptor, it answers with a fixed value and
  // advances past it. Any other entry goes to the table lookup of CMwNod.
  u32 GetParam(CMwStack& path, void* out) override {
    if (path.GetCurrentParam() == s_pComputed) {
      path.Advance();
      *static_cast<f32*>(out) = 0.785398f;
      return 0;
    }
    return CMwNod::GetParam(path, out);
  }
  // A write to Computed is only counted; no member stores the value.
  u32 SetParam(CMwStack& path, const void* value) override {
    if (path.GetCurrentParam() == s_pComputed) {
      path.Advance();
      ++m_ComputedWrites;
      return 0;
    }
    return CMwNod::SetParam(path, value);
  }
  // Counts every add that reaches the object, then hands it to the handler-based add, so a test
  // can tell the call was routed here.
  u32 AddParam(CMwStack& path, const void* value) override {
    ++m_RoutedAdds;
    return MwAddParamByHandler(*this, path, value);
  }

  bool m_Flag = false;
  u32 m_Kind = 0;
  s32 m_Int = 0;
  u32 m_Nat = 0;
  f32 m_Real = 0;
  CFastString m_Text;
  CFastStringInt m_Wide;
  CMwId m_Ident;
  SMwVec3 m_Pos;
  SMwColor m_Color;
  SMwQuat m_Rot;
  SMwIso4 m_Loc;
  SMwRealRange m_Range;
  CPartNod* m_pMain = nullptr;
  CFastBuffer<CPartNod*> m_Parts;
  CFastArray<f32> m_Xs;
  CFastBuffer<SMwVec3> m_Points;
  CFastBufferCat<u32> m_Tagged;
  u32 m_ComputedWrites = 0;
  u32 m_RoutedAdds = 0;
  // Set once in SetUpTestSuite. Until then it is null, so the overrides match no real descriptor.
  static const SMwParamInfo* s_pComputed;
};
const SMwParamInfo* CShipNod::s_pComputed = nullptr;

MW_IMPLEMENT_CLASS(CPartNod, CMwNod);
MW_IMPLEMENT_CLASS(CSubPartNod, CPartNod);
MW_IMPLEMENT_CLASS(COtherNod, CMwNod);
MW_IMPLEMENT_CLASS(CShipNod, CMwNod);

// Each table numbers its members from its class id in declaration order: Flag gets 0x01FE4000,
// Kind 0x01FE4001 and Int 0x01FE4002, as the first test checks.
MW_PARAMS_BEGIN(CPartNod)
  MW_PARAM(Name, m_Name, String, kMwParamRW, kMwParamXml)
  MW_PARAM(Size, m_Size, Real, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CPartNod)

MW_PARAMS_BEGIN(CSubPartNod)
  MW_PARAM(Extra, m_Extra, Natural, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CSubPartNod)

MW_PARAMS_BEGIN(COtherNod)
  MW_PARAM(Value, m_Value, Real, kMwParamRW, kMwParamXml)
MW_PARAMS_END(COtherNod)

MW_PARAMS_BEGIN(CShipNod)
  MW_PARAM(Flag, m_Flag, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM_ENUM(Kind, m_Kind, kMwParamRW, kMwParamXml, "MonoCoque", "Catamaran", "Trimaran")
  MW_PARAM(Int, m_Int, Integer, kMwParamRW, kMwParamXml)
  MW_PARAM(Nat, m_Nat, Natural, kMwParamRW, kMwParamXml)
  MW_PARAM(Real, m_Real, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(Text, m_Text, String, kMwParamRW, kMwParamXml)
  MW_PARAM(Wide, m_Wide, StringInt, kMwParamRW, kMwParamXml)
  MW_PARAM(Ident, m_Ident, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(Pos, m_Pos, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(Color, m_Color, Color, kMwParamRW, kMwParamXml)
  MW_PARAM(Rot, m_Rot, Quat, kMwParamRW, kMwParamXml)
  MW_PARAM(Loc, m_Loc, Iso4, kMwParamRW, kMwParamXml)
  MW_PARAM(Range, m_Range, RealRange, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(Main, m_pMain, 0x01FE1000, kMwParamRW, kMwParamXml)
  MW_PARAM_NODS(Parts, m_Parts, ClassBuffer, "Part", 0x01FE1000, 0x4F, kMwParamXml)
  MW_PARAM_LIST(Xs, m_Xs, RealArray, "X", kMwParamRW, kMwParamXml)
  MW_PARAM_LIST(Points, m_Points, Vec3Buffer, "Point", kMwParamListRW, kMwParamXml)
  MW_PARAM_LIST(Tagged, m_Tagged, NaturalBufferCat, "Tag", kMwParamListRW, 0)
  MW_PARAM_COMPUTED(Computed, Real, kMwParamObjRW, kMwParamXml)
  MW_PARAM_COMPUTED(Hidden, Real, kMwParamRW, 0)
  MW_PARAM_ACTION(Reset, [](CMwNod&) { ++g_ResetRuns; }, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_NOD(Described, m_pMain, 0x01FE1000, kMwParamRO, 0).SubDescription(&GetIdNameParam())
MW_PARAMS_END(CShipNod)

class MwParamTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The id table and class registry are set up first, and s_pComputed is
  // looked up last because the CShipNod overrides compare against it.
  static void SetUpTestSuite() {
    InitIdTable();
    BuildClassRegistry();
    CShipNod::s_pComputed = FindParam(&CShipNod::s_ClassInfo, "Computed");
  }
  // Looks up a CShipNod member by name, and records a failure naming it when the member is not
  // found.
  static const SMwParamInfo& Param(const char* name) {
    const SMwParamInfo* p = FindParam(&CShipNod::s_ClassInfo, name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
  }
  // Builds the path of text on the ship and returns the result code of BuildPath.
  u32 Path(const char* text) { return BuildPath(m_Path, CShipNod::s_ClassInfo.m_ClassId, m_Ship.Get(), text); }

  // Each test gets a fresh ship held by a counted reference, plus a path member that Path refills.
  CMwNodRef<CShipNod> m_Ship = MwNew<CShipNod>();
  CMwStack m_Path;
};

TEST_F(MwParamTest, DescriptorsAreNumberedAndBound) {
  const SMwParamInfo& flag = Param("Flag");
  EXPECT_EQ(flag.m_ParamId, 0x01FE4000u);
  EXPECT_EQ(Param("Kind").m_ParamId, 0x01FE4001u);
  EXPECT_EQ(flag.m_pHandler, GetParamHandler(u32(EMwParamType::Bool)));
  EXPECT_EQ(Param("Parts").m_pHandler, GetParamHandler(u32(EMwParamType::ClassBuffer)));
  EXPECT_EQ(Param("Main").m_pRefClass, &CPartNod::s_ClassInfo);
  EXPECT_EQ(Param("Main").m_pHandler, GetParamHandler(u32(EMwParamType::Class)));
  // Described carries a sub-description, which gives it the node-reference handler instead of the
  // Class handler that Main has.
  EXPECT_EQ(Param("Described").m_pHandler, GetNodRefHandler());
  EXPECT_EQ(GetParamInfo(0x01FE4002u), &Param("Int"));
  EXPECT_EQ(GetParamInfo(0x01001000u), &GetIdNameParam());
  // Handlers are registered nodes of the parameter classes.
  const auto handler = [](EMwParamType type) { return GetParamHandler(u32(type)); };
  EXPECT_TRUE(handler(EMwParamType::Real)->IsKindOf(0x01006000u));
  EXPECT_EQ(handler(EMwParamType::Real)->GetClassId(), 0x01013000u);
  EXPECT_EQ(handler(EMwParamType::Bool)->GetClassId(), 0x0100C000u);
  EXPECT_EQ(handler(EMwParamType::MwId)->GetClassId(), 0x010D0000u);
  // Every type index below kMwParamTypeCount must have a handler.
  for (u32 t = 0; t < kMwParamTypeCount; ++t) EXPECT_NE(GetParamHandler(t), nullptr) << t;
}

TEST_F(MwParamTest, MembersAreCountedAcrossTheClassChain) {
  CSubPartNod sub;
  // The ids of the later members continue from their own class's base, not from the position in
  // the chain.
  EXPECT_EQ(sub.GetParamCount(), 4u);  // IdName, Name, Size, Extra
  EXPECT_EQ(sub.GetParamId(0), 0x01001000u);
  EXPECT_EQ(sub.GetParamId(1), 0x01FE1000u);
  EXPECT_EQ(sub.GetParamId(2), 0x01FE1001u);
  EXPECT_EQ(sub.GetParamId(3), 0x01FE2000u);
  CMwNod plain;
  EXPECT_EQ(plain.GetParamCount(), 1u);
  EXPECT_EQ(plain.GetParamId(0), 0x01001000u);
}

// Real is a CShipNod descriptor applied to a COtherNod. The result 1 and the untouched output show
// that the class is checked before any offset is used.
TEST_F(MwParamTest, GetParamOfAnotherClassReturnsOneAndLeavesOutput) {
  CMwNodRef<COtherNod> other = MwNew<COtherNod>();
  CMwStack path;
  path.PushParam(&Param("Real"));
  f32 out = 42;
  EXPECT_EQ(MwGetParam(*other, path, &out), 1u);
  EXPECT_EQ(out, 42.f);
  // Writing through a path of another class is refused too, instead of writing at its offset.
  const f32 v = 5;
  path.SetPosition(0);
  EXPECT_EQ(MwSetParam(*other, path, &v), 1u);
  EXPECT_EQ(other->m_Value, 0.f);
}

// Computed is declared with kMwParamObjRW, so get and set both reach the CShipNod overrides:
// result 0, the fixed value, and one counted write.
TEST_F(MwParamTest, ComputedMemberIsReachableOnlyThroughTheObject) {
  CMwStack path;
  path.PushParam(&Param("Computed"));
  f32 out = 0;
  EXPECT_EQ(MwGetParam(*m_Ship, path, &out), 0u);
  EXPECT_FLOAT_EQ(out, 0.785398f);
  path.SetPosition(0);
  const f32 v = 1.2f;
  EXPECT_EQ(MwSetParam(*m_Ship, path, &v), 0u);
  EXPECT_EQ(m_Ship->m_ComputedWrites, 1u);
  // Same offset 0xFFFFFFFF without routing bits: nothing answers.
  CMwStack hidden;
  hidden.PushParam(&Param("Hidden"));
  EXPECT_EQ(MwGetParam(*m_Ship, hidden, &out), 1u);
}

// IdName exists on every node; setting it stores the text into the identifier that GetMwIdPtr
// gives.
TEST_F(MwParamTest, IdNameGoesThroughTheNodeIdentifier) {
  CMwNodRef<CPartNod> part = MwNew<CPartNod>();
  CMwStack path;
  path.PushParam(&GetIdNameParam());
  const CFastString name("Jib");
  EXPECT_EQ(MwSetParam(*part, path, &name), 0u);
  EXPECT_EQ(part->m_Id.GetString(), "Jib");
  CFastString out;
  path.SetPosition(0);
  EXPECT_EQ(MwGetParam(*part, path, &out), 0u);
  EXPECT_EQ(out, "Jib");
  // A node without identifier gives the empty text.
  CMwNod plain;
  out = "x";
  path.SetPosition(0);
  EXPECT_EQ(MwGetParam(plain, path, &out), 0u);
  EXPECT_TRUE(out.IsEmpty());
}

// The action takes no value, so nullptr is passed; the set runs the lambda once.
TEST_F(MwParamTest, ActionRunsOnSet) {
  g_ResetRuns = 0;
  CMwStack path;
  path.PushParam(&Param("Reset"));
  EXPECT_EQ(MwSetParam(*m_Ship, path, nullptr), 0u);
  EXPECT_EQ(g_ResetRuns, 1);
}

// One text conversion case: the member, the text set into it, and the text expected back.
struct STextCase {
  const char* m_Member;
  const char* m_Text;
  const char* m_Expected;  // text form after setting
};
// Bytes outside printable ASCII as \xNN: the case is also the test's name, on one line.
std::string Quoted(const char* text) {
  // Each byte outside 0x20..0x7E is written as \xNN in upper-case hex, and so are the quote and
  // the backslash; for example "caf\xC3\xA9" prints as written.
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const u8 c = u8(*p);
    char escaped[8];
    // A size of 8 fits the four characters of \xNN and the terminator.
    std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
    out += c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? std::string(1, char(c)) : std::string(escaped);
  }
  return out + "\"";
}
// gtest uses this overload to print each parameter value in its output.
void PrintTo(const STextCase& c, std::ostream* out) {
  *out << c.m_Member << " set from " << Quoted(c.m_Text) << " reads " << Quoted(c.m_Expected);
}

class MwParamTextTest : public MwParamTest, public ::testing::WithParamInterface<STextCase> {};

// Converts the text into the member and back; the expected text is the normalized form.
TEST_P(MwParamTextTest, FromTextThenToText) {
  const STextCase& c = GetParam();
  const SMwParamInfo& info = Param(c.m_Member);
  EXPECT_EQ(MwParamFromText(*m_Ship, info, c.m_Text), 0u);
  CFastString out;
  ASSERT_TRUE(MwParamToText(*m_Ship, info, out));
  EXPECT_EQ(out, c.m_Expected);
}

// These cases fix the rules. For Flag, "On", "ok", "1" and "t" read True, while "yes" and the
// empty text read False. Kind matches names in any case, and an unknown name falls back to the
// first. Nat ignores spaces and line whitespace and prints groups of three. Int stops at the first
// space and clamps 99999999999 to 2 147 483 647. Real keeps three significant digits, so 1500
// reads as 1.5e+03.
INSTANTIATE_TEST_SUITE_P(
    Forms, MwParamTextTest,
    ::testing::Values(STextCase{"Flag", "On", "True"}, STextCase{"Flag", "ok", "True"}, STextCase{"Flag", "1", "True"},
                      STextCase{"Flag", "t", "True"}, STextCase{"Flag", "False", "False"},
                      STextCase{"Flag", "", "False"}, STextCase{"Flag", "yes", "False"},
                      STextCase{"Kind", "catamaran", "Catamaran"}, STextCase{"Kind", "TRIMARAN", "Trimaran"},
                      STextCase{"Kind", "Raft", "MonoCoque"}, STextCase{"Nat", "1 234 567", "1 234 567"},
                      STextCase{"Nat", " 12\t3\r\n", "123"}, STextCase{"Int", "1 234", "1"},
                      STextCase{"Int", "-1234567", "-1 234 567"}, STextCase{"Int", "99999999999", "2 147 483 647"},
                      STextCase{"Real", "0.51444", "0.514"}, STextCase{"Real", "1500", "1.5e+03"},
                      STextCase{"Text", "Main sail", "Main sail"}, STextCase{"Wide", "caf\xC3\xA9", "caf\xC3\xA9"},
                      STextCase{"Ident", "Boom", "Boom"}, STextCase{"Ident", "Unassigned", "Unassigned"},
                      STextCase{"Pos", "0 2.1  -1.5", "0.000000 2.100000 -1.500000"},
                      STextCase{"Color", "1 0.5 0.25", "1.000000 0.500000 0.250000"},
                      STextCase{"Rot", "1 0 0 0", "1.000000 0.000000 0.000000 0.000000"},
                      STextCase{"Range", "2 7.5", "2.000000 7.500000"}));

// Only the components present in the text are overwritten: "7" sets x, and y and z keep 2 and 3.
TEST_F(MwParamTest, VectorFromShortTextKeepsTheOtherComponents) {
  m_Ship->m_Pos = {1, 2, 3};
  EXPECT_EQ(MwParamFromText(*m_Ship, Param("Pos"), "7"), 0u);
  EXPECT_EQ(m_Ship->m_Pos.x, 7.f);
  EXPECT_EQ(m_Ship->m_Pos.y, 2.f);
  EXPECT_EQ(m_Ship->m_Pos.z, 3.f);
}

// 7 is beyond the three names, so the text is the out-of-range message instead of a name.
TEST_F(MwParamTest, EnumValueBeyondTheNames) {
  m_Ship->m_Kind = 7;
  CFastString out;
  ASSERT_TRUE(MwParamToText(*m_Ship, Param("Kind"), out));
  EXPECT_EQ(out, "Index hors limite!!");
}

TEST_F(MwParamTest, NodeReferencesAreCountedAndClassChecked) {
  g_Deleted = 0;
  CMwStack path;
  path.PushParam(&Param("Main"));
  {
    CMwNodRef<CPartNod> a = MwNew<CPartNod>();
    CMwNod* value = a.Get();
    EXPECT_EQ(MwSetParam(*m_Ship, path, &value), 0u);
    // 2 counts a's own reference plus the one the ship took.
    EXPECT_EQ(a->GetRefCount(), 2u);
    // Setting the same node again changes nothing.
    path.SetPosition(0);
    EXPECT_EQ(MwSetParam(*m_Ship, path, &value), 0u);
    EXPECT_EQ(a->GetRefCount(), 2u);
    // A node of another class is refused.
    CMwNodRef<COtherNod> other = MwNew<COtherNod>();
    value = other.Get();
    path.SetPosition(0);
    // The class check fails before the old reference is dropped, so m_pMain still holds a.
    EXPECT_NE(MwSetParam(*m_Ship, path, &value), 0u);
    EXPECT_EQ(m_Ship->m_pMain, a.Get());
  }
  // a's reference is gone, but the ship still holds the part, so it is not destroyed.
  EXPECT_EQ(g_Deleted, 0);
  CMwNod* none = nullptr;
  path.SetPosition(0);
  // Setting null releases the ship's reference, which is the last one, so the part is destroyed.
  EXPECT_EQ(MwSetParam(*m_Ship, path, &none), 0u);
  EXPECT_EQ(g_Deleted, 1);
}

TEST_F(MwParamTest, ContainerAddRemoveAndIndexRules) {
  g_Deleted = 0;
  CMwNodRef<CPartNod> a = MwNew<CPartNod>(), b = MwNew<CPartNod>(), c = MwNew<CPartNod>();
  CMwStack path;
  path.PushParam(&Param("Parts"));
  for (CMwNod* n : {static_cast<CMwNod*>(a.Get()), static_cast<CMwNod*>(b.Get()), static_cast<CMwNod*>(c.Get())}) {
    path.SetPosition(0);
    // Parts carries the flags 0x4F, so each add goes through CShipNod::AddParam.
    ASSERT_EQ(MwAddParam(*m_Ship, path, &n), 0u);
  }
  EXPECT_EQ(m_Ship->m_RoutedAdds, 3u);  // 0x40 routes adding to the object
  ASSERT_EQ(m_Ship->m_Parts.GetCount(), 3u);
  EXPECT_EQ(a->GetRefCount(), 2u);
  // Removing index 0 keeps the order of the others and releases the element.
  path.SetPosition(0);
  const u32 index = 0;
  // For a remove, the value passed is the index.
  EXPECT_EQ(MwRemoveParam(*m_Ship, path, &index), 0u);
  EXPECT_EQ(a->GetRefCount(), 1u);
  ASSERT_EQ(m_Ship->m_Parts.GetCount(), 2u);
  EXPECT_EQ(m_Ship->m_Parts[0], b.Get());
  EXPECT_EQ(m_Ship->m_Parts[1], c.Get());
  // Out-of-range indices are refused.
  const u32 far = 9;
  path.SetPosition(0);
  EXPECT_NE(MwRemoveParam(*m_Ship, path, &far), 0u);
  // Count through the pseudo member.
  ASSERT_EQ(Path("Parts.count"), 0u);
  u32 count = 0;
  EXPECT_EQ(MwGetParam(*m_Ship, m_Path, &count), 0u);
  EXPECT_EQ(count, 2u);
  // Element by index and by identifier key.
  c->m_Id.SetName("Genoa");
  CMwNod* out = nullptr;
  // ##Genoa selects the element whose identifier name is Genoa.
  ASSERT_EQ(Path("Parts[##Genoa]"), 0u);
  EXPECT_EQ(MwGetParam(*m_Ship, m_Path, &out), 0u);
  EXPECT_EQ(out, c.Get());
  ASSERT_EQ(Path("Parts[0]"), 0u);
  EXPECT_EQ(MwGetParam(*m_Ship, m_Path, &out), 0u);
  EXPECT_EQ(out, b.Get());
}

TEST_F(MwParamTest, SettingANodeContainerToACopyOfItselfKeepsTheNodes) {
  g_Deleted = 0;
  CMwStack path;
  for (int i = 0; i < 2; ++i) {
    CMwNodRef<CPartNod> part = MwNew<CPartNod>();
    CMwNod* n = part.Get();
    path.Clear();
    path.PushParam(&Param("Parts"));
    ASSERT_EQ(MwAddParam(*m_Ship, path, &n), 0u);
  }
  // The copy read out holds no references: the ship's list is the only owner of the parts.
  CFastBuffer<CMwNod*> copy;
  path.SetPosition(0);
  ASSERT_EQ(MwGetParam(*m_Ship, path, &copy), 0u);
  ASSERT_EQ(copy.GetCount(), 2u);
  path.SetPosition(0);
  // Setting the list to its own contents must not release a part before taking it back. No part is
  // deleted and each keeps exactly one reference.
  EXPECT_EQ(MwSetParam(*m_Ship, path, &copy), 0u);
  EXPECT_EQ(g_Deleted, 0);
  ASSERT_EQ(m_Ship->m_Parts.GetCount(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(m_Ship->m_Parts[i], copy[i]);
    EXPECT_EQ(m_Ship->m_Parts[i]->GetRefCount(), 1u);
  }
}

TEST_F(MwParamTest, SettingByIndexAppendsOnlyJustBehindTheEnd) {
  CMwStack path;
  const f32 values[] = {0, 5, 10};
  // Each time the index equals the count, so each set appends: 0 into the empty list, 1 after one
  // element, 2 after two.
  for (u32 i = 0; i < 3; ++i) {
    path.Clear();
    path.PushParam(&Param("Xs"));
    path.PushIndex(i);
    ASSERT_EQ(MwSetParam(*m_Ship, path, &values[i]), 0u) << i;
  }
  ASSERT_EQ(m_Ship->m_Xs.GetCount(), 3u);
  EXPECT_EQ(m_Ship->m_Xs[2], 10.f);
  // An absurd index never grows the container.
  path.Clear();
  path.PushParam(&Param("Xs"));
  path.PushIndex(4000000000u);
  EXPECT_NE(MwSetParam(*m_Ship, path, &values[0]), 0u);
  EXPECT_EQ(m_Ship->m_Xs.GetCount(), 3u);
}

// Pos.length of (3, 4, 0) is sqrt(9 + 16) = 5.
TEST_F(MwParamTest, ComponentsOfCompositesAndTheirElements) {
  m_Ship->m_Pos = {3, 4, 0};
  f32 out = 0;
  ASSERT_EQ(Path("Pos.length"), 0u);
  EXPECT_EQ(MwGetParam(*m_Ship, m_Path, &out), 0u);
  EXPECT_FLOAT_EQ(out, 5.f);
  m_Path.SetPosition(0);
  EXPECT_NE(MwSetParam(*m_Ship, m_Path, &out), 0u);  // length is read only
  ASSERT_EQ(Path("Pos.y"), 0u);
  const f32 v = 9;
  EXPECT_EQ(MwSetParam(*m_Ship, m_Path, &v), 0u);
  EXPECT_EQ(m_Ship->m_Pos.y, 9.f);
  // Element 10 of the matrix is what Loc.ty reads.
  m_Ship->m_Loc.m[10] = 6;
  ASSERT_EQ(Path("Loc.ty"), 0u);
  EXPECT_EQ(MwGetParam(*m_Ship, m_Path, &out), 0u);
  EXPECT_EQ(out, 6.f);
  m_Ship->m_Points.Add(SMwVec3{1, 2, 3});
  ASSERT_EQ(Path("Points[0].z"), 0u);
  EXPECT_EQ(MwGetParam(*m_Ship, m_Path, &out), 0u);
  EXPECT_EQ(out, 3.f);
}

struct SPathCase {
  const char* m_Text;
  u32 m_Result;
  const char* m_Shown;  // text form of the built path, when built
};
void PrintTo(const SPathCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(std::string(c.m_Text)) << " builds with " << c.m_Result << ", shown "
       << ::testing::PrintToString(std::string(c.m_Shown));
}

class MwParamPathTest : public MwParamTest, public ::testing::WithParamInterface<SPathCase> {};

// One part is added first so that Parts tokens can reach a node. Building does not check indices
// against the count: Parts[2] builds with only one part.
TEST_P(MwParamPathTest, BuildPath) {
  const SPathCase& c = GetParam();
  m_Ship->m_Parts.Add(new CPartNod);
  m_Ship->m_Parts[0]->AddRef();
  EXPECT_EQ(Path(c.m_Text), c.m_Result);
  if (c.m_Result == 0) {
    EXPECT_EQ(m_Path.GetText(), c.m_Shown);
  }
}

// The result shows where building stops. It is 2 when the first token fails ("Nope", "real"
// because names are case-sensitive, or the empty text). It is 3 when the second token fails
// ("Real.x", "Pos.q", "Parts[#1]", an index beyond 32 bits). It is 4 when the third token fails
// ("Pos.x.y", "Parts[1].Nope", "Xs[1].x").
INSTANTIATE_TEST_SUITE_P(
    Tokens, MwParamPathTest,
    ::testing::Values(SPathCase{"Real", 0, "Real"}, SPathCase{"Parts[2].Name", 0, "Parts[2].Name"},
                      SPathCase{"Parts[0].Size", 0, "Parts[0].Size"}, SPathCase{"Parts.count", 0, "Parts.count"},
                      SPathCase{"Parts.add", 0, "Parts.add"}, SPathCase{"Parts[##Jib].Name", 0, "Parts[##Jib].Name"},
                      SPathCase{"Main.Size", 0, "Main.Size"}, SPathCase{"Pos.x", 0, "Pos.x"},
                      SPathCase{"Points[3].length", 0, "Points[3].length"}, SPathCase{"IdName", 0, "IdName"},
                      SPathCase{"Nope", 2, ""}, SPathCase{"real", 2, ""}, SPathCase{"Real.x", 3, ""},
                      SPathCase{"Pos.q", 3, ""}, SPathCase{"Pos.x.y", 4, ""}, SPathCase{"Parts[#1]", 3, ""},
                      SPathCase{"Parts.count.x", 4, ""}, SPathCase{"Parts[1].Nope", 4, ""},
                      SPathCase{"Parts[99999999999]", 3, ""}, SPathCase{"Xs[1].x", 4, ""}, SPathCase{"", 2, ""}));

TEST_F(MwParamTest, BuildPathRefusesANodeOfAnotherClass) {
  COtherNod other;
  const SStringParam token("Real");
  // A node whose class is not the given class gives 1 before any token is read.
  EXPECT_EQ(BuildPath(m_Path, CShipNod::s_ClassInfo.m_ClassId, &other, &token, 1), 1u);
}

TEST_F(MwParamTest, BuildPathContinuesWithTheActualObjectsClass) {
  CMwNodRef<CSubPartNod> sub = MwNew<CSubPartNod>();
  m_Ship->m_pMain = sub.Get();
  sub->AddRef();
  // Main is declared as CPartNod, but with the ship given, the walk uses the stored CSubPartNod
  // and finds Extra.
  EXPECT_EQ(Path("Main.Extra"), 0u);
  // Without the node only the declared class is known.
  const SStringParam tokens[] = {"Main", "Extra"};
  // With no node, Extra is not a CPartNod member, so the second token fails with 3.
  EXPECT_EQ(BuildPath(m_Path, CShipNod::s_ClassInfo.m_ClassId, nullptr, tokens, 2), 3u);
}

TEST_F(MwParamTest, ResolvePathWalksIntoSubObjects) {
  CMwNodRef<CPartNod> part = MwNew<CPartNod>();
  CMwNod* value = part.Get();
  CMwStack path;
  path.PushParam(&Param("Parts"));
  ASSERT_EQ(MwAddParam(*m_Ship, path, &value), 0u);
  ASSERT_EQ(Path("Parts[0].Size"), 0u);
  CMwNod* target = m_Ship.Get();
  // ResolvePath moves target along the node steps and leaves the path at the member of the last
  // node.
  ASSERT_EQ(ResolvePath(target, m_Path), 0u);
  EXPECT_EQ(target, part.Get());
  EXPECT_EQ(m_Path.GetCurrentParam(), FindParam(&CPartNod::s_ClassInfo, "Size"));
  const f32 size = 4;
  EXPECT_EQ(MwSetParam(*target, m_Path, &size), 0u);
  EXPECT_EQ(part->m_Size, 4.f);
  // A missing sub-object is a fault of the walk.
  ASSERT_EQ(Path("Main.Size"), 0u);
  target = m_Ship.Get();
  // m_pMain is null here, so the walk fails with 2.
  EXPECT_EQ(ResolvePath(target, m_Path), 2u);
}

TEST(MwStack, TextForms) {
  InitIdTable();
  CMwStack path;
  // An empty stack prints a fixed placeholder instead of an empty text.
  EXPECT_EQ(path.GetText(), "<EmptyStack>");
  SMwParamInfo sails{.m_pName = "Sails"}, name{.m_pName = "Name"};
  path.PushParam(&sails);
  path.PushIndex(2);
  path.PushParam(&name);
  EXPECT_EQ(path.GetText(), "Sails[2].Name");
  path.Advance();
  // With true, ">" marks the position reached: after one Advance it follows Sails.
  EXPECT_EQ(path.GetText(true), "Sails>[2].Name");
  path.Clear();
  path.PushParam(&sails);
  path.PushKey(CMwId::FromName("Jib"));
  path.PushParam(&name);
  EXPECT_EQ(path.GetText(), "Sails[##Jib].Name");
  // A key that is not a name ends the text.
  path.Clear();
  path.PushParam(&sails);
  path.PushKey(CMwId(5));
  path.PushParam(&name);
  EXPECT_EQ(path.GetText(), "Sails");
}

}  // namespace
