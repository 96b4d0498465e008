// Manoeuvres: chunks against bytes written out by hand, the legacy chunk, XML and counted curves.
#include <gtest/gtest.h>

#include "boat/Func.h"
#include "boat/Manoeuvre.h"
#include "boat_helpers.h"

namespace {

class Manoeuvre : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

// Writes a string as a u32 byte count followed by its bytes with no terminator, the way the
// expected chunks below hold names; "Winch", for example, gives 5 and then five bytes.
void PutStr(Bytes& b, const char* text) {
  PutU32(b, u32(std::strlen(text)));
  b.insert(b.end(), text, text + std::strlen(text));
}

// Chunk 0x0A108001 is in the chunk list but not among the written chunks: it can be read from
// older data but is never saved.
TEST_F(Manoeuvre, ChunksMatchTheirLayoutAndTheLegacyIndexIsNeverSaved) {
  CMwNodRef<CManoeuvre> m = MwNew<CManoeuvre>();
  EXPECT_EQ(ChunkList(*m), (std::vector<u32>{0x01001000u, 0x0A108000u, 0x0A108001u, 0x0A108002u, 0x0A108003u,
                                             0x0A108004u}));
  EXPECT_EQ(WrittenChunks(*m), (std::vector<u32>{0x0A108000u, 0x0A108002u, 0x0A108003u, 0x0A108004u}));

  // The members set here are what chunk 0x0A108000 holds: two floats, then the id written as the
  // words 3 and 0x40000000 followed by its name.
  m->m_Duration = 4.f;
  m->m_SlowDownCoef = 0.85f;
  m->m_ManoeuvreId.SetName("HaulUp");
  Bytes timing;
  PutF32s(timing, {4.f, 0.85f});
  PutU32(timing, 3);
  PutU32(timing, 0x40000000u);
  PutStr(timing, "HaulUp");
  EXPECT_EQ(WriteChunk(*m, 0x0A108000u), timing);

  m->m_Sound1Id.SetName("Winch");
  m->m_Sound1Time = 0.5f;
  // Only the first sound is set on m, so the expected bytes end with the second sound as it stands
  // by default: the word 0xFFFFFFFF and a time of 0.
  Bytes sounds;
  PutU32(sounds, 3);
  PutU32(sounds, 0x40000000u);
  PutStr(sounds, "Winch");
  PutF32(sounds, 0.5f);
  PutU32(sounds, 0xFFFFFFFFu);
  PutF32(sounds, 0.f);
  EXPECT_EQ(WriteChunk(*m, 0x0A108003u), sounds);

  // The bytes built by hand are read into a fresh object, so the values come from the chunks and
  // not from earlier assignments.
  CMwNodRef<CManoeuvre> read = MwNew<CManoeuvre>();
  ASSERT_TRUE(ReadChunk(*read, 0x0A108000u, timing));
  ASSERT_TRUE(ReadChunk(*read, 0x0A108003u, sounds));
  EXPECT_EQ(read->m_Duration, 4.f);
  EXPECT_EQ(read->m_ManoeuvreId, CMwId::FromName("HaulUp"));
  EXPECT_EQ(read->m_Sound1Id, CMwId::FromName("Winch"));
  // The legacy chunk is a single u32, read into m_OldTeamActionIndex.
  Bytes old;
  PutU32(old, 2);
  ASSERT_TRUE(ReadChunk(*read, 0x0A108001u, old));
  EXPECT_EQ(read->m_OldTeamActionIndex, 2u);
}

TEST_F(Manoeuvre, XmlSetsTheNamedMembersAndReplacesCurvesCounted) {
  CMwNodRef<CManoeuvre> m = MwNew<CManoeuvre>();
  // ReadXmlText returns an empty string on success; a DurationCurves element with one Xs entry
  // leaves a curves object with a count of 1.
  EXPECT_EQ(ReadXmlText(*m, "<M><Duration>3</Duration><SlowDownCoef>0.9</SlowDownCoef><TeamActionId>DropMain"
                            "</TeamActionId><Sound2Id>Flap</Sound2Id><Sound2Time>1.5</Sound2Time>"
                            "<DurationCurves><Xs>1</Xs></DurationCurves></M>"),
            "");
  EXPECT_EQ(m->m_Duration, 3.f);
  EXPECT_FLOAT_EQ(m->m_SlowDownCoef, 0.9f);
  EXPECT_EQ(m->m_TeamActionId, CMwId::FromName("DropMain"));
  EXPECT_EQ(m->m_Sound2Id, CMwId::FromName("Flap"));
  EXPECT_EQ(m->m_Sound2Time, 1.5f);
  ASSERT_NE(m->m_pDurationCurves, nullptr);
  EXPECT_EQ(m->m_pDurationCurves->GetCount(), 1u);
  // OldTeamActionIndex cannot be set from XML, so the read fails with a non-empty message.
  EXPECT_NE(ReadXmlText(*m, "<M><OldTeamActionIndex>3</OldTeamActionIndex></M>"), "");

  // SetDurationCurves holds its own reference: the count goes to 2 with the local one and back to
  // 1 once nullptr replaces it.
  CMwNodRef<CFuncCurvesReal> curves = MwNew<CFuncCurvesReal>();
  m->SetDurationCurves(curves.Get());
  EXPECT_EQ(curves->GetRefCount(), 2u);
  m->SetDurationCurves(nullptr);
  EXPECT_EQ(curves->GetRefCount(), 1u);
}

}  // namespace
