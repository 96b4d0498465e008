// The parameters of the scene objects and the boat, each under the id that its place in the
// tables gives, written out by hand; the bounds of the tiller; the scene classes they name.
#include <gtest/gtest.h>

#include "boat/Func.h"
#include "boat/Motion.h"
#include "boat/SceneToyBoat.h"
#include "boat/boat_helpers.h"
#include "object_model/MwParam.h"

namespace {

// One expected row: the parameter id, its name, its type and whether XML may set it.
struct SParam {
  u32 m_Id;
  const char* m_pName;
  EMwParamType m_Type;
  bool m_Xml;
};

// What differs between the members found by name on nod and the table, "" when nothing does.
std::string Differences(CMwNod& nod, std::initializer_list<SParam> params) {
  // Each parameter is found by name in the node's class info; a missing name adds a "not found"
  // line and the other checks are skipped for it.
  std::string differ;
  for (const SParam& p : params) {
    const SMwParamInfo* info = FindParam(nod.GetClassInfo(), SStringParam(p.m_pName));
    char line[160];
    if (!info) {
      std::snprintf(line, sizeof line, "%s: not found\n", p.m_pName);
      differ += line;
      continue;
    }
    // The lookup by id must return the same info as the lookup by name, so a wrong id fails even
    // if the stored m_ParamId matches.
    const SMwParamInfo* byId = GetParamInfo(p.m_Id);
    // Any mismatch of id, lookup, type or XML flag adds one line giving both the found and the
    // expected values; snprintf cuts a line to the 160-byte buffer.
    if (info->m_ParamId != p.m_Id || byId != info || info->GetType() != p.m_Type || info->IsXmlSettable() != p.m_Xml) {
      std::snprintf(line, sizeof line, "%s: 0x%08X type %u xml %d, expected 0x%08X type %u xml %d\n", p.m_pName,
                    info->m_ParamId, info->m_Type, int(info->IsXmlSettable()), p.m_Id, u32(p.m_Type), int(p.m_Xml));
      differ += line;
    }
  }
  return differ;
}

// Sets one parameter through a single-step path; 99 stands for a name that is not found, apart
// from what MwSetParam returns, which the tests expect to be 0 on success.
u32 Set(CMwNod& nod, const char* name, const void* value) {
  const SMwParamInfo* info = FindParam(nod.GetClassInfo(), SStringParam(name));
  if (!info) return 99;
  CMwStack path;
  path.PushParam(info);
  return MwSetParam(nod, path, value);
}
// Reads one parameter into a value-initialized T, so a failed get returns T{}, and the failure is
// reported with the parameter's name.
template <typename T>
T Get(CMwNod& nod, const char* name) {
  T value{};
  const SMwParamInfo* info = FindParam(nod.GetClassInfo(), SStringParam(name));
  CMwStack path;
  path.PushParam(info);
  EXPECT_EQ(MwGetParam(nod, path, &value), 0u) << name;
  return value;
}

class SceneParams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

using E = EMwParamType;

}  // namespace

// Ids are given by each row's place in its table: 0x0A005000 and 0x0A011000 for the tables the
// boat inherits, 0x0A100000 for its own, each row one more than the previous, so a row inserted in
// a table moves the ids of all rows after it.
TEST_F(SceneParams, IdsFollowTheOrderOfTheTables) {
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  // SolidModel is the only one of these 17 members that XML may set.
  EXPECT_EQ(Differences(*boat, {
                                   {0x0A005000u, "Scene", E::Class, false},
                                   {0x0A005001u, "SetLocation", E::Action, false},
                                   {0x0A005002u, "Motion", E::Class, false},
                                   {0x0A011000u, "Model", E::Class, false},
                                   {0x0A011001u, "Zombie", E::Bool, false},
                                   {0x0A011002u, "Item", E::Class, false},
                                   {0x0A011003u, "Solid", E::Class, false},
                                   {0x0A011004u, "SolidModel", E::Class, true},
                                   {0x0A011005u, "Show", E::Action, false},
                                   {0x0A011006u, "Hide", E::Action, false},
                                   {0x0A011007u, "LinkedObject", E::Class, false},
                                   {0x0A011008u, "Links", E::ClassBuffer, false},
                                   {0x0A011009u, "MotionSolid", E::Class, false},
                                   {0x0A01100Au, "MessageHandler", E::Class, false},
                                   {0x0A01100Bu, "CastedShadows", E::Natural, false},
                                   {0x0A01100Cu, "SelfShadow", E::Bool, false},
                                   {0x0A01100Du, "SolidObjectsRefresh", E::Action, false},
                               }),
            "");
  // The boat's own table has 40 rows, 0x0A100000 to 0x0A100027; only Params may be set from XML.
  EXPECT_EQ(Differences(*boat, {
                                   {0x0A100000u, "HdgDeg", E::Real, false},
                                   {0x0A100001u, "BSKnot", E::Real, false},
                                   {0x0A100002u, "BSAvgKnot", E::Real, false},
                                   {0x0A100003u, "BSTheoricalKnot", E::Real, false},
                                   {0x0A100004u, "TWDWorldDeg", E::Real, false},
                                   {0x0A100005u, "TWSWorldKnot", E::Real, false},
                                   {0x0A100006u, "TWDDeg", E::Real, false},
                                   {0x0A100007u, "TWSKnot", E::Real, false},
                                   {0x0A100008u, "TWADeg", E::Real, false},
                                   {0x0A100009u, "AWADeg", E::Real, false},
                                   {0x0A10000Au, "AWSKnot", E::Real, false},
                                   {0x0A10000Bu, "HeelDeg", E::Real, false},
                                   {0x0A10000Cu, "COGAvgDeg", E::Real, false},
                                   {0x0A10000Du, "SOGAvgKnot", E::Real, false},
                                   {0x0A10000Eu, "StreamSpeedKnot", E::Real, false},
                                   {0x0A10000Fu, "StreamDirectionDeg", E::Real, false},
                                   {0x0A100010u, "ResetLocation", E::Action, false},
                                   {0x0A100011u, "Params", E::Class, true},
                                   {0x0A100012u, "RealBoatWidth", E::Real, false},
                                   {0x0A100013u, "RealBoatLength", E::Real, false},
                                   {0x0A100014u, "WindShadow", E::Class, false},
                                   {0x0A100015u, "RetrieveSounds", E::Action, false},
                                   {0x0A100016u, "EdBoatCreate", E::Action, false},
                                   {0x0A100017u, "ChangeSail", E::Proc, false},
                                   {0x0A100018u, "TillerTargetAngle", E::Real, false},
                                   {0x0A100019u, "SplashEmitterModel", E::Class, false},
                                   {0x0A10001Au, "TeamMatesVisible", E::Bool, false},
                                   {0x0A10001Bu, "StemWavesVisible", E::Bool, false},
                                   {0x0A10001Cu, "WindIndicatorVisible", E::Bool, false},
                                   {0x0A10001Du, "SailStates", E::ClassBuffer, false},
                                   {0x0A10001Eu, "ContactForceFluidFrictionCoef", E::Real, false},
                                   {0x0A10001Fu, "ReplacementStepLength", E::Real, false},
                                   {0x0A100020u, "ContactRotationImpulseCoef", E::Real, false},
                                   {0x0A100021u, "ContactRelSpeedMultCoef", E::Real, false},
                                   {0x0A100022u, "GamePlayCoef_BSLevel", E::Real, false},
                                   {0x0A100023u, "GamePlayCoef_BSCatchBack", E::Real, false},
                                   {0x0A100024u, "GamePlayCoef_BSSpi", E::Real, false},
                                   {0x0A100025u, "GamePlayCoef_BSNoSpi", E::Real, false},
                                   {0x0A100026u, "GamePlayCoef_BSGeneral", E::Real, false},
                                   {0x0A100027u, "GamePlayCoef_BSManoeuvre", E::Real, false},
                               }),
            "");
  // The classes the members refer to.
  const struct {
    // A parameter id and the class id that the parameter refers to.
    u32 m_Param;
    u32 m_RefClass;
  } refs[] = {
      {0x0A005000u, 0x0A0F0000u /* CScene */},      {0x0A005002u, 0x08001000u /* CMotion */},
      {0x0A011000u, 0x0A011000u /* CSceneMobil */}, {0x0A011002u, 0x06003000u /* CHmsItem */},
      {0x0A011009u, 0x08001000u /* CMotion */},     {0x0A01100Au, 0x0A0F2000u /* CSceneMessageHandler */},
      {0x0A100011u, 0x0A10E000u /* CBoatParam */},
      {0x0A100019u, 0x080F0000u /* CMotionParticleEmitterModel */},
  };
  // Each parameter is found by id and must refer to the class named beside it.
  for (const auto& r : refs) {
    const SMwParamInfo* info = GetParamInfo(r.m_Param);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_RefClassId, r.m_RefClass) << std::hex << r.m_Param;
  }
}

// The tiller's target carries its bounds of plus and minus 50 degrees: a value beyond is refused.
TEST_F(SceneParams, TillerTargetAngleStaysWithinFiftyDegrees) {
  // The bounds are kept in the parameter info: 0.87266463 is 50 degrees in radians.
  const SMwParamInfo* info = GetParamInfo(0x0A100018u);
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->m_HasRange);
  EXPECT_FLOAT_EQ(info->m_RangeMin, -0.87266463f);
  EXPECT_FLOAT_EQ(info->m_RangeMax, 0.87266463f);
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  // Both bounds are accepted and read back exactly, so the range includes its ends.
  for (const f32 v : {0.87266463f, -0.87266463f, 0.f, 0.5f}) {
    EXPECT_EQ(Set(*boat, "TillerTargetAngle", &v), 0u) << v;
    EXPECT_EQ(Get<f32>(*boat, "TillerTargetAngle"), v);
  }
  // 0.8727 is only just past the upper bound and is still refused; a refused value leaves 0.5, the
  // last accepted one, in place.
  for (const f32 v : {0.8727f, -0.9f, 3.2f}) {
    EXPECT_NE(Set(*boat, "TillerTargetAngle", &v), 0u) << v;
    EXPECT_EQ(Get<f32>(*boat, "TillerTargetAngle"), 0.5f);
  }
}

TEST_F(SceneParams, ShowHideAndZombie) {
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  EXPECT_FALSE(boat->IsHidden());
  // Hide and Show are actions: they are set with no value.
  EXPECT_EQ(Set(*boat, "Hide", nullptr), 0u);
  EXPECT_TRUE(boat->IsHidden());
  EXPECT_EQ(Set(*boat, "Show", nullptr), 0u);
  EXPECT_FALSE(boat->IsHidden());
  EXPECT_FALSE(Get<bool>(*boat, "Zombie"));
  // A new boat has no scene, so the class parameter reads as nullptr.
  EXPECT_EQ(Get<CMwNod*>(*boat, "Scene"), nullptr);
  // A motion of the solid is held, and must be a motion.
  CMwNodRef<CMotionDayTime> motion = MwNew<CMotionDayTime>();
  // A class parameter is set through a pointer to a CMwNod* variable.
  CMwNod* value = motion.Get();
  EXPECT_EQ(Set(*boat, "MotionSolid", &value), 0u);
  EXPECT_EQ(Get<CMwNod*>(*boat, "MotionSolid"), motion.Get());
  // The boat now holds a reference too: 2 counting the local one.
  EXPECT_EQ(motion->GetRefCount(), 2u);
  CMwNodRef<CSceneToyBoat> other = MwNew<CSceneToyBoat>();
  value = other.Get();
  // Another boat is not a motion, so MotionSolid refuses it.
  EXPECT_NE(Set(*boat, "MotionSolid", &value), 0u);
  // The object's Model is a movable object.
  EXPECT_EQ(Set(*boat, "Model", &value), 0u);
  EXPECT_EQ(Get<CMwNod*>(*boat, "Model"), other.Get());
  // The scene object's members are not set from XML.
  EXPECT_EQ(ReadXmlText(*boat, "<Boat><Show/></Boat>"), "Param Show : not archivable");
}
