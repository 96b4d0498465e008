// Boat parameters: chunk list and layouts against bytes written by hand, older layouts, XML
// behaviour and the legacy heel computations.
#include <gtest/gtest.h>

#include <cmath>

#include "boat/BoatParam.h"
#include "resources/PlugFile.h"
#include "boat/Func.h"
#include "boat/HeelTable.h"
#include "boat/boat_helpers.h"

namespace {

class BoatParam : public ::testing::Test {
 protected:
  // Builds the shared boat environment once for the whole suite, before any test creates a
  // parameter node.
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

// Single-precision pi, used to compare radians produced by degree conversions in XML text and heel
// files.
constexpr f32 kPi = 3.1415927f;

}  // namespace

TEST_F(BoatParam, SavesItsChunksInListOrder) {
  CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
  // The expected list opens with 0x01001000 and then runs through the boat parameter ids up to
  // 0x0A10E01A.
  std::vector<u32> list = {0x01001000};
  for (u32 id : IdRange(0x0A10E000, 0x0A10E01A)) list.push_back(id);
  EXPECT_EQ(ChunkList(*param), list);
  // Only some listed ids are written: 0x0A10E000 to 0x0A10E005, 0x0A10E007 to 0x0A10E009 and
  // 0x0A10E00F stay in the list without being written, such as the older layout 0x0A10E007 read
  // further down.
  EXPECT_EQ(WrittenChunks(*param),
            (std::vector<u32>{0x0A10E006, 0x0A10E00A, 0x0A10E00B, 0x0A10E00C, 0x0A10E00D, 0x0A10E00E, 0x0A10E010,
                              0x0A10E011, 0x0A10E012, 0x0A10E013, 0x0A10E014, 0x0A10E015, 0x0A10E016, 0x0A10E017,
                              0x0A10E018, 0x0A10E019, 0x0A10E01A}));
  // The flags differ between a written chunk and one that is never written: 0x13 for 0x0A10E01A
  // against 0x1 for 0x0A10E009.
  EXPECT_EQ(param->GetChunkFlags(0x0A10E01A), 0x13u);
  EXPECT_EQ(param->GetChunkFlags(0x0A10E009), 0x1u);
}

// Every parameter is found by its name with its id and says whether XML may set it.
TEST_F(BoatParam, ParametersByName) {
  CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
  // Each entry pairs a parameter name with whether XML may set it; the helper returns an empty
  // string when every entry agrees with the class.
  const std::vector<SParamName> params = {
      {"BoatType", true},
      {"BoatWidth", true},
      {"ExtraHullHeightDelta", true},
      {"DecelerationConstant", true},
      {"DecelerationDynamic", true},
      {"DecelerationFromTillerCurves", true},
      {"DecelerationFromTillerCurvesBearAway", true},
      {"RotationRadius", true},
      {"TillerAngleMax", true},
      {"TillerInertia", true},
      {"BSCoefFromHeelCurve", true},
      {"IsNewSailPhysics", true},
      {"Sails", true},
      {"WindShadow", true},
      {"Surf", true},
      {"Floating", true},
      {"WaterLineHeightDelta", true},
      {"RollCoef", true},
      {"PitchSpeed", true},
      {"PitchInertia", true},
      {"PitchOscillation", true},
      {"PitchOscillationSpeed", true},
      {"HeelSpeed", true},
      {"HeelInertia", true},
      {"HeelOscillation", true},
      {"HeelOscillationSpeed", true},
      {"HeelMax", true},
      {"IsNewSeaPhysics", false},
      {"LateralForceFromLateralSpeedSq", false},
      {"FloatingForceFromImmersionNormed", false},
      {"FloatingForceFromImmersionNormedSq", false},
      {"FloatingForceFullImmersionDist", false},
      {"Gravity", false},
      {"FluidFrictionY", false},
      {"FloatingDeltaY", false},
      {"DynamicAcceleration", false},
      {"FluidFrictionFront", false},
      {"CameraInsideE", true},
      {"CameraInsideB", true},
      {"CameraInsideE_Amplifior", true},
      {"WindIndicatorDistance", true},
      {"WindIndicatorSize", true},
      {"TeamMateModelFid", false},
      {"TeamMateTreeToFollowId", false},
      {"m_CollisionSoundBoatSpeedDeltaThreshold", false},
      {"StemWaves", true},
      {"TeamDesc", false},
      {"OldAccelerationConstant", false},
      {"OldWreckAngle", false},
      {"OldHeelLuff", false},
      {"OldHeelCoefCurve", false},
      {"OldAnimList", false},
      {"OldFuncPathMesh", false},
      {"OldTeamManagerModel", false},
  };
  EXPECT_EQ(ParamsByNameDiffer(*param, CBoatParam::kClassId, params), "");
}

TEST_F(BoatParam, HullChunkIsBoatTypeAnd22Reals) {
  CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
  Bytes hull;
  // BoatType comes first as a u32, then 22 reals: 4 + 22 * 4 = 92 bytes, checked before the bytes
  // are compared.
  PutU32(hull, 0);
  PutF32s(hull, {10.f, 0.f, 1.f, 0.f, 0.51444f, 0.f, 30.f, 10.f, 500.01f, 0.f, 0.1f, 1.f, 1.f, 0.0174533f, 2.f, 1.f,
                 0.f, 0.0174533f, 2.f, 1.f, 0.3f, 0.2f});
  ASSERT_EQ(hull.size(), 92u);
  EXPECT_EQ(WriteChunk(*param, 0x0A10E013), hull);

  Bytes camera;
  // The camera chunk is 19 reals with no leading type word.
  PutF32s(camera, {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, -8, 1.4f, 1, 1, 0, 0});
  EXPECT_EQ(WriteChunk(*param, 0x0A10E019), camera);

  Bytes sea;
  // The sea chunk also leads with a u32 before its six reals.
  PutU32(sea, 0);
  PutF32s(sea, {1, 5, 0, 2, 5, 0});
  EXPECT_EQ(WriteChunk(*param, 0x0A10E00A), sea);

  // The ignored real is dropped; an unknown boat type is a damaged file.
  Bytes read = hull;
  // Byte 16 is the first byte of the fourth real (offset 4 + 3 * 4), the one the reader drops, so
  // changing it must not affect the read.
  read[4 + 12] = 0x11;
  // Boat type 2 is accepted; the same buffer is reused below with only byte 0 changed.
  read[0] = 2;
  CMwNodRef<CBoatParam> back = MwNew<CBoatParam>();
  ASSERT_TRUE(ReadChunk(*back, 0x0A10E013, read));
  EXPECT_EQ(back->m_BoatType, 2u);
  // Type 3 is past the accepted range, so ReadChunk rejects the chunk.
  read[0] = 3;
  EXPECT_FALSE(ReadChunk(*back, 0x0A10E013, read));
}

TEST_F(BoatParam, OlderLayoutsLoadIntoTheCurrentMembers) {
  // 0x0A10E007: dropped bool, BoatType, HeelOscillation, PitchOscillation, d×2, half width, ...
  CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
  Bytes bytes;
  // The first u32 is the dropped bool and the second BoatType; the reals then start with
  // HeelOscillation 0.11 and PitchOscillation 0.12.
  PutU32(bytes, 1);
  PutU32(bytes, 1);
  // The pair of 9s after the two oscillations is the dropped d×2; the half width 2.5 is doubled
  // into BoatWidth 5; 9 also fills other slots the test does not assert.
  PutF32s(bytes, {0.11f, 0.12f, 9, 9, 2.5f, 0.4f, 0.25f, 0.6f, 0.15f, 11, 1.5f, 520, 0.3f, 1.2f, 0.7f, 1.1f, 9, 0.8f,
                  0.9f, 0.05f, 25, 9, 9, 9, 9, 0.5f, 9, 9, 3, 4, 1, 2, 3});
  ASSERT_TRUE(ReadChunk(*param, 0x0A10E007, bytes));
  EXPECT_EQ(param->m_BoatType, 1u);
  EXPECT_EQ(param->m_HeelOscillation, 0.11f);
  EXPECT_EQ(param->m_BoatWidth, 5.f);
  EXPECT_EQ(param->m_LegacyCoef, 0.4f);
  EXPECT_EQ(param->m_HeelSpeed, 1.2f);
  EXPECT_EQ(param->m_HeelInertia, 0.7f);
  EXPECT_EQ(param->m_OldHeelLuff, 1.1f);
  EXPECT_EQ(param->m_RotationRadius, 25.f);
  EXPECT_EQ(param->m_OldWreckAngle, 0.5f);
  EXPECT_EQ(param->m_PitchOscillationSpeed, 4.f);
  EXPECT_EQ(param->m_WindIndicatorDistance.z, 3.f);
  // HeelMax keeps its constructor default of 80 degrees in radians, since the old layout carries
  // no value for it.
  EXPECT_EQ(param->m_HeelMax, 1.3962634f);  // in no older layout

  Bytes camera;
  // Older camera layout 0x0A10E004 of 16 reals: values nine to eleven fill CameraInsideE and
  // twelve to fourteen CameraInsideB, so E.x is 1 and B.z is 6.
  PutF32s(camera, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0});
  ASSERT_TRUE(ReadChunk(*param, 0x0A10E004, camera));
  EXPECT_EQ(param->m_CameraInsideE.x, 1.f);
  EXPECT_EQ(param->m_CameraInsideB.z, 6.f);
}

TEST_F(BoatParam, XmlFollowsTheParameterRules) {
  CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
  // An empty result means every element was accepted, including WindShadow without content and an
  // unknown X child inside StemWaves.
  EXPECT_EQ(ReadXmlText(*param, "<B><TillerAngleMax>1.2</TillerAngleMax><HeelMax Conv=\"DegToRad\">60</HeelMax>"
                                "<BoatType>trimaran</BoatType><WindShadow/><StemWaves><StemWave/><X/></StemWaves></B>"),
            "");
  CMwStack path;
  // BuildPath must return 0 for the path to be usable; MwGetParam then reads the named parameter
  // through it.
  ASSERT_EQ(BuildPath(path, CBoatParam::kClassId, param.Get(), SStringParam("TillerAngleMax")), 0u);
  f32 tiller = 0;
  ASSERT_EQ(MwGetParam(*param, path, &tiller), 0u);
  // The parameter path yields 0.785398 for the 1.2 in the text, so the value read back is not the
  // one written.
  EXPECT_EQ(tiller, 0.785398f);
  // Conv="DegToRad" turns 60 into 60 * pi / 180, about 1.0472, compared with a tolerance because
  // the conversion is in single precision.
  EXPECT_NEAR(param->m_HeelMax, 60 * kPi / 180, 1e-6);
  EXPECT_EQ(param->m_BoatType, u32(CBoatParam::kTrimaran));
  EXPECT_NE(param->m_pWindShadow, nullptr);
  // Both children of StemWaves count, the unknown X included, giving two stem waves.
  EXPECT_EQ(param->GetStemWaves().GetCount(), 2u);
  // An unknown type name such as Raft is no error: ReadXmlText still returns empty and the type
  // becomes kMonoCoque.
  EXPECT_EQ(ReadXmlText(*param, "<B><BoatType>Raft</BoatType></B>"), "");
  EXPECT_EQ(param->m_BoatType, u32(CBoatParam::kMonoCoque));
  // Each of these names is a parameter XML may not set, and the message names it as not
  // archivable.
  for (const char* name : {"FluidFrictionY", "OldWreckAngle", "TeamDesc", "IsNewSeaPhysics"}) {
    const std::string xml = std::string("<B><") + name + ">1</" + name + "></B>";
    EXPECT_EQ(ReadXmlText(*param, xml.c_str()), std::string("Param ") + name + " : not archivable");
  }
}

TEST_F(BoatParam, DefaultHeelCurveAndPenalty) {
  // Type 7 is neither multihull; its curve differs at the fourth key (0.698 against 0.646), while
  // catamaran and trimaran share one ten-key curve.
  CMwNodRef<CFuncKeysReal> cat = CBoatParam::MakeDefaultHeelCurve(CBoatParam::kCatamaran);
  CMwNodRef<CFuncKeysReal> tri = CBoatParam::MakeDefaultHeelCurve(CBoatParam::kTrimaran);
  CMwNodRef<CFuncKeysReal> mono = CBoatParam::MakeDefaultHeelCurve(7);
  ASSERT_EQ(cat->GetKeyCount(), 10u);
  for (u32 i = 0; i < 10; ++i) {
    EXPECT_EQ(cat->m_Xs[i], tri->m_Xs[i]);
    EXPECT_EQ(cat->m_Ys[i], tri->m_Ys[i]);
  }
  EXPECT_EQ(mono->m_Xs[3], 0.69813174f);
  EXPECT_EQ(mono->m_Ys[3], 0.33859355f);
  EXPECT_EQ(cat->m_Xs[3], 0.64577186f);

  CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
  struct Case {
    f32 heel, factor;
  };
  // Expected factors: 1 at heel 0 and 0.16, 0.3 * (1.4 - 1.1) + 1 = 1.09 at 0.2, 0.3 * (1.55 - 1)
  // + 1 = 1.165 at 0.5, and 0 at 0.9.
  const Case cases[] = {{0.f, 1.f}, {0.16f, 1.f}, {0.2f, 0.3f * (1.4f - 1.1f) + 1.f}, {0.5f, 0.3f * (1.55f - 1.f) + 1.f},
                        {0.9f, 0.f}};
  for (const Case& c : cases) EXPECT_NEAR(param->HeelPenalty(c.heel), c.factor, 1e-6) << "heel " << c.heel;
  // With the new sail physics the penalty comes from another curve, so heel 0.5 now gives exactly
  // 1.
  param->m_IsNewSailPhysics = true;
  EXPECT_EQ(param->HeelPenalty(0.5f), 1.f);  // the default curve: one key, 1.0
}

namespace {
}  // namespace

TEST_F(BoatParam, HeelFileBecomesTheHeelCoefficientCurve) {
  struct Case {
    const char* text;
    u32 keys;  // 0xFFFFFFFF: no curve
  };
  // The first text gives two keys at 90 and 180 degrees; the second announces three keys but holds
  // only one pair, so its table fails.
  const Case cases[] = {{"HEEL_FILE3\r\n2\r\n90\r\n0.5\r\n180\r\n1\r\n", 2}, {"HEEL_FILE3\n3\n1\n1\n", 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "heel file " << ::testing::PrintToString(std::string(c.text)) << ": " << (c.keys == 0xFFFFFFFFu ? std::string("no curve") : std::to_string(c.keys) + " keys"));
    CMwNodRef<CBoatParam> param = MwNew<CBoatParam>();
    CMwNodRef<CPlugFileText> file = MwNew<CPlugFileText>();
    file->m_Text = c.text;
    // A curve set beforehand shows that a failed table clears the member instead of keeping the
    // old curve.
    param->SetOldHeelCoefCurve(MwNew<CFuncKeysReal>().Get());
    param->SetHeelFile(file.Get());
    // Loading turns the heel file into the coefficient curve and releases the file, so the test's
    // own reference is the only one left.
    param->OnArchiveLoaded();
    EXPECT_EQ(file->GetRefCount(), 1u);  // released by the parameters
    const CFuncKeysReal* curve = param->GetOldHeelCoefKeys();
    if (c.keys == 0xFFFFFFFFu) {
      EXPECT_EQ(param->m_pOldHeelCoefCurve, nullptr);  // a failed table leaves none
    } else {
      ASSERT_NE(curve, nullptr);
      EXPECT_EQ(curve->GetKeyCount(), c.keys);
      // The second key, 180 degrees, becomes pi, so the file's angles are read in degrees.
      EXPECT_NEAR(curve->m_Xs[1], kPi, 1e-6);
    }
  }
}
