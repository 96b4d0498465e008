// The boat object: its chunk list, what it writes, and the members older files kept in it.
#include <gtest/gtest.h>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/HmsItem.h"
#include "boat/Manoeuvre.h"
#include "boat/Motion.h"
#include "boat/MotionWindBlocker.h"
#include "boat/SceneToyBoat.h"
#include "boat/SceneToyStem.h"
#include "boat/boat_helpers.h"

namespace {

class SceneToyBoat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

}  // namespace

// The 49 chunks include the inherited ones; the boat's own start at index 13 with 0x0A100000 and
// end at 0x0A100023, 36 of them.
TEST_F(SceneToyBoat, WritesSevenChunks) {
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  const std::vector<u32> list = ChunkList(*boat);
  ASSERT_EQ(list.size(), 49u);
  EXPECT_EQ(list[13], 0x0A100000u);
  EXPECT_EQ(list[48], 0x0A100023u);
  // Seven chunks are written, from all three ranges.
  EXPECT_EQ(WrittenChunks(*boat), (std::vector<u32>{0x0A005001, 0x0A005003, 0x0A011003, 0x0A011005, 0x0A011006,
                                                     0x0A10001B, 0x0A100022}));
  // A new boat has an item with the flag word of a new item.
  ASSERT_NE(boat->GetItem(), nullptr);
  // The item is made with the boat, so GetItem is not null on a new boat.
  EXPECT_EQ(boat->GetItem()->m_Flags, CHmsItem::kNewFlags);
}

TEST_F(SceneToyBoat, LegacyMembersMoveIntoTheParameters) {
  CMwNodRef<CSceneToyBoat> boat = MwNew<CSceneToyBoat>();
  CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
  boat->SetParams(params.Get());
  CMwNodRef<CMotionWindBlocker> shadow = MwNew<CMotionWindBlocker>();
  boat->SetWindShadow(shadow.Get());
  boat->m_OldTeamMateTreeId.SetName("Crew");
  CMwNodRef<CSceneToyStem> stem1 = MwNew<CSceneToyStem>();
  CMwNodRef<CSceneToyStem> stem2 = MwNew<CSceneToyStem>();
  CMwNodRef<CMotionDayTime> other = MwNew<CMotionDayTime>();
  // Two stems with a motion of another kind between them, to show that only stems move and that
  // they keep their order.
  boat->AddLink(stem1.Get());
  boat->AddLink(other.Get());
  boat->AddLink(stem2.Get());
  // OnArchiveLoaded moves the legacy members into the parameters: the wind shadow, the tree id as
  // TeamMateTreeToFollowId, and the stems out of the links into the stem waves.
  boat->OnArchiveLoaded();
  EXPECT_EQ(params->m_pWindShadow, shadow.Get());
  // The boat lets go of the wind shadow once the parameters hold it.
  EXPECT_EQ(boat->GetWindShadow(), nullptr);
  EXPECT_EQ(params->m_TeamMateTreeToFollowId.GetString(), CFastString("Crew"));
  ASSERT_EQ(params->GetStemWaves().GetCount(), 2u);
  EXPECT_EQ(params->GetStemWaves()[0], stem1.Get());
  EXPECT_EQ(params->GetStemWaves()[1], stem2.Get());
  ASSERT_EQ(boat->GetLinks().GetCount(), 1u);
  EXPECT_EQ(boat->GetLinks()[0], other.Get());
  // 2 is the local reference and the one in the stem waves: no other reference is left to stem1.
  EXPECT_EQ(stem1->GetRefCount(), 2u);

  // Without parameters the legacy members are dropped.
  CMwNodRef<CSceneToyBoat> orphan = MwNew<CSceneToyBoat>();
  // The orphan has no parameters, so OnArchiveLoaded only drops the wind shadow.
  orphan->SetWindShadow(shadow.Get());
  orphan->OnArchiveLoaded();
  EXPECT_EQ(orphan->GetWindShadow(), nullptr);
  // 2 is the local reference and the one held by the first boat's parameters: the orphan's
  // reference is gone.
  EXPECT_EQ(shadow->GetRefCount(), 2u);
}
