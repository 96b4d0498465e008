// The wind shadow: defaults, its one saved chunk and the four older layouts, and XML.
#include <gtest/gtest.h>

#include "boat/MotionWindBlocker.h"
#include "boat/boat_helpers.h"

namespace {

class WindBlocker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

// Several angle members default to this value, and it is the expected result of the DegToRad
// conversion below.
constexpr f32 kPi = 3.1415927f;

}  // namespace

// Of the seven chunks in the list only 0x08001000 and the newest layout 0x08051004 are written;
// 0x08051000 to 0x08051003 are only read.
TEST_F(WindBlocker, SavesTheIdentifierAndOneChunkOfDefaults) {
  CMwNodRef<CMotionWindBlocker> shadow = MwNew<CMotionWindBlocker>();
  EXPECT_EQ(ChunkList(*shadow), (std::vector<u32>{0x01001000, 0x08001000, 0x08051000, 0x08051001, 0x08051002,
                                                   0x08051003, 0x08051004}));
  EXPECT_EQ(WrittenChunks(*shadow), (std::vector<u32>{0x08001000, 0x08051004}));

  Bytes expected;
  // The flag is written as a whole u32 word.
  PutU32(expected, 0);  // UseNewWindShadowing
  // Height .. SillageRotAwa, in parameter order.
  PutF32s(expected, {1, 1, 1, 1, 1, 0, 0, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0.5f, 1, 1.5f, 1, 1, 0.75f, 0.5f, 1, kPi, kPi,
                     0.5f, 0.5f, kPi, kPi, 1, kPi});
  PutF32s(expected, {0, 0.5f, 0, 0, 0});    // SillageAngleDeviationDiv .. WindDirDevMax
  PutF32s(expected, {0, -5, 0, 5});         // Pos0, Pos1
  // 4 bytes for the flag, 35 floats (30 and then 5) of 4 bytes, and 16 bytes for the two points:
  // 160 bytes in all.
  EXPECT_EQ(expected.size(), 4u + 35 * 4 + 16);
  EXPECT_EQ(WriteChunk(*shadow, 0x08051004), expected);

  // m_Height is set to 7 first so the check shows the chunk overwrote it with 1; writing the
  // object again then gives back the same bytes.
  CMwNodRef<CMotionWindBlocker> back = MwNew<CMotionWindBlocker>();
  back->m_Height = 7;
  ASSERT_TRUE(ReadChunk(*back, 0x08051004, expected));
  EXPECT_EQ(back->m_Height, 1.f);
  EXPECT_EQ(WriteChunk(*back, 0x08051004), expected);
}

TEST_F(WindBlocker, OlderLayoutsFillTheirMembersAndLeaveTheRest) {
  // Each older layout is described by how many floats precede Pos0 and by pointers to members, so
  // one loop can check a different member for each layout.
  struct Case {
    u32 chunk;
    u32 reals;                          // values before Pos0
    f32 CMotionWindBlocker::*last;      // the member the last of them fills
    f32 CMotionWindBlocker::*untouched; // a member the layout does not hold
  };
  // Unlike 0x08051004, none of these layouts starts with the flag word: the first float goes
  // straight into m_Height.
  const Case cases[] = {
      {0x08051000, 23, &CMotionWindBlocker::m_SecondSegmentLength, &CMotionWindBlocker::m_WindDirDevCoef},
      {0x08051001, 20, &CMotionWindBlocker::m_SecondSegmentLength, &CMotionWindBlocker::m_BlockerCoeffYMax},
      {0x08051002, 21, &CMotionWindBlocker::m_SecondSegmentLength, &CMotionWindBlocker::m_BlockerOffsetX},
      {0x08051003, 25, &CMotionWindBlocker::m_WindDirDevMax, &CMotionWindBlocker::m_SillageRotAwa},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chunk 0x" << std::hex << c.chunk << std::dec << " of " << c.reals << " reals before Pos0");
    CMwNodRef<CMotionWindBlocker> shadow = MwNew<CMotionWindBlocker>();
    // The default of the member the layout lacks, read from a fresh object.
    const f32 before = (*shadow).*c.untouched;
    Bytes bytes;
    // Value i is 100 + i, so each member shows its position: m_Height gets 100, and the last float
    // goes to the member named in the case, e.g. 124 in m_WindDirDevMax for 0x08051003 with its 25
    // floats.
    for (u32 i = 0; i < c.reals; ++i) PutF32(bytes, 100.f + f32(i));
    // Pos0 and Pos1 follow the floats, so Pos1.y must be 4.
    PutF32s(bytes, {1, 2, 3, 4});
    ASSERT_TRUE(ReadChunk(*shadow, c.chunk, bytes));
    EXPECT_EQ(shadow->m_Height, 100.f);
    EXPECT_EQ((*shadow).*c.last, 100.f + f32(c.reals - 1));
    EXPECT_EQ((*shadow).*c.untouched, before);
    EXPECT_EQ(shadow->m_Pos1.y, 4.f);
    // Reading an older layout does not change what is written: still only the newest chunk.
    EXPECT_TRUE(WrittenChunks(*shadow) == (std::vector<u32>{0x08001000, 0x08051004}));
  }
  // 0x08051001 has no BlockerCoeffYMax: its fourth value is BlockerValXCoeff.
  CMwNodRef<CMotionWindBlocker> shadow = MwNew<CMotionWindBlocker>();
  // Here value i is simply i, so a member holding k took the value at index k.
  Bytes bytes;
  for (u32 i = 0; i < 20; ++i) PutF32(bytes, f32(i));
  PutF32s(bytes, {0, 0, 0, 0});
  ASSERT_TRUE(ReadChunk(*shadow, 0x08051001, bytes));
  // Height, BlockerCoeffX and BlockerCoeffY take indexes 0 to 2, so BlockerValXCoeff at 3 comes
  // straight after BlockerCoeffY, and BlockerBase at 4 straight after it.
  EXPECT_EQ(shadow->m_BlockerValXCoeff, 3.f);
  EXPECT_EQ(shadow->m_BlockerBase, 4.f);
  EXPECT_EQ(shadow->m_TurbulenceBaseXMult, 13.f);
  EXPECT_EQ(shadow->m_SillageCoeffX, 14.f);
}

TEST_F(WindBlocker, XmlSetsEveryParameter) {
  CMwNodRef<CMotionWindBlocker> shadow = MwNew<CMotionWindBlocker>();
  // Pos0 takes two numbers separated by a space; Conv="DegToRad" turns the 90 into radians before
  // storing it.
  EXPECT_EQ(ReadXmlText(*shadow, "<WindShadow><UseNewWindShadowing>1</UseNewWindShadowing><Pos0>1 2</Pos0>"
                                 "<SillageMaxAwa Conv=\"DegToRad\">90</SillageMaxAwa><WindDirDevMax>3</WindDirDevMax>"
                                 "</WindShadow>"),
            "");
  EXPECT_TRUE(shadow->m_UseNewWindShadowing);
  EXPECT_EQ(shadow->m_Pos0.x, 1.f);
  EXPECT_EQ(shadow->m_Pos0.y, 2.f);
  // A tolerance is used because the converted value need not equal kPi / 2 bit for bit.
  EXPECT_NEAR(shadow->m_SillageMaxAwa, kPi / 2, 1e-6);
  EXPECT_EQ(shadow->m_WindDirDevMax, 3.f);
  // Every one of them is found by its name with its id, and XML may set it.
  std::vector<SParamName> params;
  // Every name, from UseNewWindShadowing to WindDirDevMax, is paired with true: each must be
  // settable from XML.
  for (const char* name :
       {"UseNewWindShadowing", "Pos0", "Pos1", "Height", "BlockerCoeffX", "BlockerCoeffY", "BlockerCoeffYMax",
        "BlockerValXCoeff", "BlockerOffsetX", "BlockerBase", "BlockerBaseXCenter", "BlockerBaseXCenterVal",
        "BlockerBaseXMult", "TurbulenceCoeffX", "TurbulenceCoeffY", "TurbulenceBase", "TurbulenceBaseXCenter",
        "TurbulenceBaseXCenterVal", "TurbulenceBaseXMult", "TurbulenceAngleDeviationMult", "SillageCoeffX",
        "SillageCoeffY", "SillageBase", "SillageOffsetMult", "SizeF7F3Ratio", "TurbulenceMaxAwa", "TurbulenceFadderAwa",
        "TurbulencePosRatio", "BlockerPosRatio", "SillageMaxAwa", "SillageFadderAwa", "SillageCoeffYRot",
        "SillageRotAwa", "SillageAngleDeviationDiv", "SecondSegmentCenterRatio", "SecondSegmentLength",
        "WindDirDevCoef", "WindDirDevMax"})
    params.push_back({name, true});
  // ParamsByNameDiffer returns an empty string when every name is found under the class id with
  // the expected XML flag.
  EXPECT_EQ(ParamsByNameDiffer(*shadow, CMotionWindBlocker::kClassId, params), "");
}
