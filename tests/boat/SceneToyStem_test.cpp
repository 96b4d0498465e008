// Stem waves: chunk list and layouts, the set behaviour of their parameters, XML, and the render
// item and motion chunks they inherit.
#include <gtest/gtest.h>

#include "boat/HmsItem.h"
#include "boat/Motion.h"
#include "boat/SceneToyStem.h"
#include "boat/boat_helpers.h"
#include "object_model/MwParam.h"

namespace {

class StemWaves : public ::testing::Test {
 protected:
  // Runs the shared start-up once for the suite, before any test creates a node; the start-up
  // object inside is a function-local static, so later suites only re-check its stored failure.
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

// Sets a u32 parameter by name through the parameter system, so the class's setter and its side
// effects run as for any other caller; 99 stands for a path that could not be built, which makes
// the callers' ASSERT_EQ against 0 fail.
u32 SetNat(CMwNod& nod, const char* name, u32 value) {
  CMwStack path;
  if (BuildPath(path, nod.GetClassId(), &nod, SStringParam(name)) != 0) return 99;
  return MwSetParam(nod, path, &value);
}

}  // namespace

TEST_F(StemWaves, ChunkListAndSavedChunks) {
  CMwNodRef<CSceneToyStem> stem = MwNew<CSceneToyStem>();
  const std::vector<u32> list = ChunkList(*stem);
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list[0], 0x01001000u);
  EXPECT_EQ(list[1], 0x0A005000u);
  EXPECT_EQ(list[6], 0x0A011000u);
  EXPECT_EQ(list[13], 0x0A104000u);
  EXPECT_EQ(list[20], 0x0A104007u);
  // The render item is never written with a stem.
  EXPECT_EQ(WrittenChunks(*stem), (std::vector<u32>{0x0A005001, 0x0A005003, 0x0A011003, 0x0A011006, 0x0A104000,
                                                     0x0A104001, 0x0A104002, 0x0A104006, 0x0A104007}));
  // Neither id is in the written list above, yet both are in the chunk list and report chunk flag
  // 0x1.
  EXPECT_EQ(stem->GetChunkFlags(0x0A011005), 0x1u);
  EXPECT_EQ(stem->GetChunkFlags(0x0A104003), 0x1u);
}

TEST_F(StemWaves, ChunkBodiesHoldTheDefaults) {
  CMwNodRef<CSceneToyStem> stem = MwNew<CSceneToyStem>();
  // The expected body is built in write order, little-endian: one u32, sixteen floats, then two
  // u32 values; any change to a default or to the field order of chunk 0x0A104001 breaks the
  // equality.
  Bytes shape;
  PutU32(shape, 0);                                  // OnlyUnderSea
  PutF32s(shape, {0.6f, 0.6f, 0.f, 4.f, 2.5f, 100.f});  // InitialSpeedDir, BoatSpeedRef, EjectSpeedScale, TextureSize
  PutF32s(shape, {0.f, 0.f, 9.f, 16.f, 0.25f, 6.f, 1.5f, -0.1f, -10.f, 0.f});
  PutU32(shape, 80);
  PutU32(shape, 4000);
  EXPECT_EQ(WriteChunk(*stem, 0x0A104001), shape);

  Bytes second;
  PutU32(second, 0);
  PutF32s(second, {0, 0, 0});
  EXPECT_EQ(WriteChunk(*stem, 0x0A104002), second);

  // The item's setting is copied from the item when written and handed to it when read.
  stem->GetItem()->m_Setting = 0x1234;
  // Chunk 0x0A104006 holds two u32 values, one float, then the item's setting as a u16.
  Bytes sea;
  PutU32(sea, 1);
  PutU32(sea, 1);
  PutF32(sea, 0.f);
  // PutU16 writes the low byte first, so 0x1234 goes out as 0x34 then 0x12.
  PutU16(sea, 0x1234);
  EXPECT_EQ(WriteChunk(*stem, 0x0A104006), sea);
  // The setting's low byte sits second from the end; replacing 0x34 with 0x77 makes the value read
  // back 0x1277.
  sea[sea.size() - 2] = 0x77;
  ASSERT_TRUE(ReadChunk(*stem, 0x0A104006, sea));
  EXPECT_EQ(stem->GetItem()->m_Setting, 0x1277);
  // The read sets the stem's member copy as well as the item.
  EXPECT_EQ(stem->m_ItemSetting, 0x1277);
}

TEST_F(StemWaves, OlderChunksReadIntoTheMembers) {
  CMwNodRef<CSceneToyStem> stem = MwNew<CSceneToyStem>();
  Bytes projection;
  PutU32(projection, 0);
  // Chunk 0x0A104004 holds a single u32 that is read as the projection flag; 0 clears it.
  ASSERT_TRUE(ReadChunk(*stem, 0x0A104004, projection));
  EXPECT_FALSE(stem->m_UseWaveProjection);

  Bytes sea;
  PutU32(sea, 1);
  PutU32(sea, 0);
  PutF32(sea, -2.5f);
  // Unlike 0x0A104006, this older layout ends with one byte instead of a u16.
  sea.push_back(9);
  ASSERT_TRUE(ReadChunk(*stem, 0x0A104005, sea));
  EXPECT_TRUE(stem->m_UseWaveProjection);
  EXPECT_FALSE(stem->m_UseSeaElevation);
  EXPECT_EQ(stem->m_SeaLevel, -2.5f);
  // The old byte goes to the copy only, not to the item.
  EXPECT_EQ(stem->m_ItemSetting, 9);
  EXPECT_EQ(stem->GetItem()->m_Setting, 0);
}

TEST_F(StemWaves, TimeStepFollowsTheDuration) {
  CMwNodRef<CSceneToyStem> stem = MwNew<CSceneToyStem>();
  // A new stem starts with a step of 50; setting StemDuration to 7900 through the parameter system
  // recomputes it to 100.
  EXPECT_EQ(stem->GetTimeStep(), 50u);
  ASSERT_EQ(SetNat(*stem, "StemDuration", 7900), 0u);
  EXPECT_EQ(stem->GetTimeStep(), 100u);
  // Setting the point count alone leaves the step.
  ASSERT_EQ(SetNat(*stem, "NbPointZ", 11), 0u);
  EXPECT_EQ(stem->m_NbPointZ, 11u);
  EXPECT_EQ(stem->GetTimeStep(), 100u);
  // With 11 points, 1000 gives 100 again, consistent with the duration split over the 10 gaps
  // between the points: 1000 / 10 = 100.
  ASSERT_EQ(SetNat(*stem, "StemDuration", 1000), 0u);
  EXPECT_EQ(stem->GetTimeStep(), 100u);
  // Fewer than two points give nothing to divide by: the step stays.
  for (u32 points : {1u, 0u}) {
    // The point count is set before the duration because only setting the duration recomputes the
    // step.
    ASSERT_EQ(SetNat(*stem, "NbPointZ", points), 0u);
    ASSERT_EQ(SetNat(*stem, "StemDuration", 3000), 0u);
    EXPECT_EQ(stem->GetTimeStep(), 100u) << points;
  }
}

TEST_F(StemWaves, XmlRefusesTheMembersItDoesNotCarry) {
  CMwNodRef<CSceneToyStem> stem = MwNew<CSceneToyStem>();
  // One XML read sets all four members and returns "" on success; RelativePos takes three
  // space-separated values, and the KnotToMs conversion turns 1 knot into about 0.51444 m/s.
  EXPECT_EQ(ReadXmlText(*stem, "<S><StemDuration>7900</StemDuration><RelativePos>1 2 3</RelativePos>"
                               "<SeaLevel Conv=\"KnotToMs\">1</SeaLevel><UseWaveProjection>0</UseWaveProjection></S>"),
            "");
  EXPECT_EQ(stem->GetTimeStep(), 100u);
  EXPECT_EQ(stem->m_RelativePos.z, 3.f);
  EXPECT_NEAR(stem->m_SeaLevel, 0.51444f, 1e-6);
  EXPECT_FALSE(stem->m_UseWaveProjection);
  // Each of these names is refused, and the reader's error text is the same "not archivable"
  // message with the name in it.
  for (const char* name : {"Gravity", "StemColor", "IsActive", "ValTest1", "MaterialStem", "Sea"}) {
    const std::string xml = std::string("<S><") + name + ">1</" + name + "></S>";
    EXPECT_EQ(ReadXmlText(*stem, xml.c_str()), std::string("Param ") + name + " : not archivable");
  }
}

TEST_F(StemWaves, RenderItemAndMotionChunks) {
  CMwNodRef<CHmsItem> item = MwNew<CHmsItem>();
  // The item writes only two of its chunks, while its list holds the base id followed by every id
  // from 0x06003000 to 0x06003011 inclusive, 18 in all.
  EXPECT_EQ(WrittenChunks(*item), (std::vector<u32>{0x06003001, 0x06003011}));
  std::vector<u32> list = {0x01001000};
  for (u32 id : IdRange(0x06003000, 0x06003011)) list.push_back(id);
  EXPECT_EQ(ChunkList(*item), list);
  // Three packed flag fields are set; the two u32 values below are the words the chunk must carry
  // for them.
  item->SetFlagField(13, 4, 3);
  item->SetFlagField(11, 2, 3);
  item->SetFlagField(17, 2, 2);
  item->m_Flags |= 0xE0000000u;  // run-time bits, never written
  Bytes settings;
  // 0x19847800 has its top three bits clear, so the run-time bits set above are kept out of the
  // written word.
  PutU32(settings, 0x19847800);
  PutU32(settings, 0xFFF1C000);
  PutU16(settings, 0);
  EXPECT_EQ(WriteChunk(*item, 0x06003011), settings);

  CMwNodRef<CMotionDayTime> dayTime = MwNew<CMotionDayTime>();
  EXPECT_EQ(ChunkList(*dayTime), (std::vector<u32>{0x01001000, 0x08001000, 0x08055000}));
  EXPECT_EQ(WrittenChunks(*dayTime), (std::vector<u32>{0x08001000, 0x08055000}));
  // A day-time motion reports itself as saved and writes both of its own chunks but not the base
  // chunk 0x01001000.
  EXPECT_TRUE(dayTime->IsSaved());
  Bytes id;
  PutU32(id, 3);  // the identifier list's version, first in a fresh archive
  PutU32(id, 0xFFFFFFFF);
  EXPECT_EQ(WriteChunk(*dayTime, 0x08001000), id);
}
