// Crew descriptions: cached indices, lists created on loading, chunk layouts, the conversion
// of an old crew model, and the old classes whose files cannot be read.
#include <gtest/gtest.h>

#include <cmath>

#include "boat/BoatTeam.h"
#include "boat_helpers.h"
#include "object_files/ClassicArchive.h"
#include "object_files/MwRefBuffer.h"

namespace {

// Each test in the suite runs after BoatTestEnvironment has been called once, before the suite's
// first test.
class BoatTeam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

CMwId Id(const char* name) { return CMwId::FromName(name); }

// Returns false only when the loaded hook throws CClassicArchiveDamaged; any other exception still
// reaches the test.
bool Loaded(CMwNod& nod) {
  try {
    nod.OnArchiveLoaded();
  } catch (const CClassicArchiveDamaged&) {
    return false;
  }
  return true;
}

// Builds a visual sequence whose id is the only field set, so it can stand as a named animation in
// a list.
CMwNodRef<CFuncTreeSubVisualSequence> Anim(const char* name) {
  CMwNodRef<CFuncTreeSubVisualSequence> anim = MwNew<CFuncTreeSubVisualSequence>();
  anim->m_Id = Id(name);
  return anim;
}

TEST_F(BoatTeam, LoadingCreatesMissingListsAndCachesIndices) {
  CMwNodRef<CBoatTeamDesc> team = MwNew<CBoatTeamDesc>();
  ASSERT_TRUE(Loaded(*team));
  CMwRefBuffer* lists[] = {team->m_pTeamMateVisualAnims, team->m_pTeamMateLocationDescs, team->m_pTeamActionDescs};
  // These are the element class ids each list is expected to get, in the same order as the three
  // lists above.
  const u32 classes[] = {0x05031000u, 0x0A109000u, 0x0A106000u};
  for (u32 i = 0; i < 3; ++i) {
    ASSERT_NE(lists[i], nullptr) << i;
    EXPECT_EQ(lists[i]->GetCount(), 0u);
    EXPECT_EQ(lists[i]->GetElementClassId(), classes[i]);
  }

  team->m_TeamMateIds.Add(Id("Skipper"));
  team->m_TeamMateIds.Add(Id("Bowman"));
  // Positions count elements of every class.
  CMwRefBuffer* anims = team->m_pTeamMateVisualAnims;
  // Widening the element class lets a location sit at position 0, so "Pull" is at 1 and "Walk" at
  // 2. The expected m_AnimAfterIndex of 1 and m_WalkAnimIndex of 2 come from these positions.
  anims->SetElementClassId(kMwNodClassId);
  anims->Add(MwNew<CBoatTeamMateLocationDesc>().Get());
  anims->Add(Anim("Pull").Get());
  anims->Add(Anim("Walk").Get());
  CMwNodRef<CBoatTeamMateLocationDesc> bow = MwNew<CBoatTeamMateLocationDesc>();
  bow->m_LocationId = Id("Bow");
  team->m_pTeamMateLocationDescs->Add(bow.Get());
  team->m_AnimWalkId = Id("Walk");

  CMwNodRef<CBoatTeamActionDesc> action = MwNew<CBoatTeamActionDesc>();
  CMwNodRef<CBoatTeamMateActionDesc> known = MwNew<CBoatTeamMateActionDesc>();
  known->m_TeamMateId = Id("Bowman");
  known->m_DestLocationId = Id("Bow");
  known->m_AnimAfterId = Id("Pull");
  // Every id on this mate names nothing in the team's lists, so each of its cached indices is
  // expected to be -1.
  CMwNodRef<CBoatTeamMateActionDesc> stranger = MwNew<CBoatTeamMateActionDesc>();
  stranger->m_TeamMateId = Id("Cook");
  stranger->m_DestLocationId = Id("Galley");
  stranger->m_AnimBeforeId = Id("Dance");
  action->AddTeamMateAction(known.Get());
  action->AddTeamMateAction(stranger.Get());
  team->m_pTeamActionDescs->Add(action.Get());
  // Ids are turned into positions only here, so this call must come after every list and id has
  // been filled.
  team->UpdateCacheData();

  // Bowman is the second name (1), Bow is the only location (0), and no before-animation was set
  // (-1).
  EXPECT_EQ(known->m_TeamMateIndex, 1);
  EXPECT_EQ(known->m_DestLocationIndex, 0);
  EXPECT_EQ(known->m_AnimBeforeIndex, -1);
  EXPECT_EQ(known->m_AnimAfterIndex, 1);
  EXPECT_EQ(stranger->m_TeamMateIndex, -1);
  EXPECT_EQ(stranger->m_DestLocationIndex, -1);
  EXPECT_EQ(stranger->m_AnimBeforeIndex, -1);
  EXPECT_EQ(team->m_WalkAnimIndex, 2);
}

TEST_F(BoatTeam, ChunksMatchTheirLayout) {
  CMwNodRef<CBoatTeamDesc> team = MwNew<CBoatTeamDesc>();
  team->m_TeamMateIds.Add(Id("A"));
  // An empty CMwId is expected to be written as 0xFFFFFFFF, which follows the 'A' entry in the
  // bytes below.
  team->m_TeamMateIds.Add(CMwId());
  // The member names have a bare count; the list references write nothing here.
  Bytes bytes;
  // The leading 2 is the name count. The 3 that follows comes before the first identifier, then
  // 0x40000000 and the length-prefixed name.
  PutU32(bytes, 2);
  PutU32(bytes, 3);
  PutU32(bytes, 0x40000000u);
  PutU32(bytes, 1);
  bytes.push_back('A');
  PutU32(bytes, 0xFFFFFFFFu);
  PutU32(bytes, 0xFFFFFFFFu);
  EXPECT_EQ(WriteChunk(*team, 0x0A105000u), bytes);
  CMwNodRef<CBoatTeamDesc> read = MwNew<CBoatTeamDesc>();
  ASSERT_TRUE(ReadChunk(*read, 0x0A105000u, bytes));
  ASSERT_EQ(read->m_TeamMateIds.GetCount(), 2u);
  EXPECT_EQ(read->m_TeamMateIds[0], Id("A"));

  // The count promises far more names than the four bytes that follow can hold, so the read must
  // fail.
  Bytes huge;
  PutU32(huge, 0x40000000u);
  PutU32(huge, 0xFFFFFFFFu);
  EXPECT_FALSE(ReadChunk(*MwNew<CBoatTeamDesc>(), 0x0A105000u, huge));

  CMwNodRef<CBoatTeamMateLocationDesc> location = MwNew<CBoatTeamMateLocationDesc>();
  location->m_Translation = {1, 2, 3};
  location->m_RotationYDeg = 90.f;
  Bytes loc;
  PutU32(loc, 3);
  PutU32(loc, 0xFFFFFFFFu);
  // Translation x, y, z come first, then the rotation about Y in degrees.
  PutF32s(loc, {1, 2, 3, 90});
  EXPECT_EQ(WriteChunk(*location, 0x0A109000u), loc);

  CMwNodRef<CBoatTeamMateActionDesc> mate = MwNew<CBoatTeamMateActionDesc>();
  mate->m_AnimAfterIsLooping = true;
  mate->m_AnimAfterIsTimeStop = true;
  Bytes act;
  PutU32(act, 3);
  // Four unset ids, each 0xFFFFFFFF, come before the looping flag written as 1.
  for (int i = 0; i < 4; ++i) PutU32(act, 0xFFFFFFFFu);
  PutU32(act, 1);
  PutF32(act, 2.f);
  EXPECT_EQ(WriteChunk(*mate, 0x0A107000u), act);
  Bytes stop;
  PutU32(stop, 1);
  // The second chunk carries only the time-stop flag, as a 32-bit 1.
  EXPECT_EQ(WriteChunk(*mate, 0x0A107001u), stop);
  // A mate action writes both of its chunks in this order, while a team action writes a single
  // chunk.
  EXPECT_EQ(WrittenChunks(*mate), (std::vector<u32>{0x0A107000u, 0x0A107001u}));
  EXPECT_EQ(WrittenChunks(*MwNew<CBoatTeamActionDesc>()), (std::vector<u32>{0x0A106000u}));
}

TEST_F(BoatTeam, OldCrewModelBecomesADescription) {
  CMwNodRef<CMotionTeamManager> old = MwNew<CMotionTeamManager>();
  old->m_TeamMateNames = {Id("Skipper"), Id("Bowman")};
  // In Tack, Bowman goes to Mast with Pull after and Skipper goes to Helm with no animation. Idle
  // has no mate actions at all.
  old->m_Actions.push_back({Id("Tack"), {{Id("Bowman"), Id("Mast"), Id("Pull")}, {Id("Skipper"), Id("Helm"), CMwId()}}});
  old->m_Actions.push_back({Id("Idle"), {}});
  CMwNodRef<CFuncPathMesh> path = MwNew<CFuncPathMesh>();
  CFuncPathMesh::SLocation mast;
  mast.m_Name = Id("Mast");
  mast.m_Location.m_Trans = {0, 1, 2};
  // Third axis along +x: a heading of 90 degrees.
  const f32 rot[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
  for (u32 i = 0; i < 9; ++i) mast.m_Location.m_Rot[i] = rot[i];
  path->m_Locations.push_back(mast);
  CMwNodRef<CMwRefBuffer> anims = MwNew<CMwRefBuffer>();
  anims->Add(Anim("Pull").Get());

  CMwNodRef<CBoatTeamDesc> team = ConvertOldTeamModel(*old, anims.Get(), path.Get());
  ASSERT_TRUE(team);
  EXPECT_EQ(team->m_pTeamMateVisualAnims, anims.Get());
  ASSERT_EQ(team->m_TeamMateIds.GetCount(), 2u);
  EXPECT_EQ(team->m_TeamMateIds[1], Id("Bowman"));
  ASSERT_EQ(team->m_pTeamActionDescs->GetCount(), 2u);
  auto* tack = static_cast<CBoatTeamActionDesc*>(team->m_pTeamActionDescs->Get(0));
  EXPECT_EQ(tack->m_TeamActionId, Id("Tack"));
  ASSERT_EQ(tack->m_TeamMateActionDescs.GetCount(), 2u);
  const CBoatTeamMateActionDesc* first = tack->m_TeamMateActionDescs[0];
  EXPECT_EQ(first->m_DestLocationId, Id("Mast"));
  EXPECT_EQ(first->m_TeamMateIndex, 1);  // loaded: indices cached
  EXPECT_EQ(first->m_DestLocationIndex, 0);
  // Pull is the only element of the animation buffer, so it sits at position 0.
  EXPECT_EQ(first->m_AnimAfterIndex, 0);
  // Only locations found in the path mesh become location descriptions, so Helm adds none and the
  // count is 1.
  ASSERT_EQ(team->m_pTeamMateLocationDescs->GetCount(), 1u);
  auto* location = static_cast<CBoatTeamMateLocationDesc*>(team->m_pTeamMateLocationDescs->Get(0));
  EXPECT_EQ(location->m_Translation.z, 2.f);
  // The heading comes from the rotation matrix, so it is checked within a small tolerance instead
  // of exactly.
  EXPECT_NEAR(location->m_RotationYDeg, 90.f, 1e-4);

  // Without a path mesh or animations the lists are created empty.
  CMwNodRef<CBoatTeamDesc> bare = ConvertOldTeamModel(*old, nullptr, nullptr);
  EXPECT_EQ(bare->m_pTeamMateLocationDescs->GetCount(), 0u);
  EXPECT_EQ(bare->m_pTeamMateVisualAnims->GetCount(), 0u);
}

// The loaded hook of each of these classes throws the damage exception, so Loaded returns false.
TEST_F(BoatTeam, OldClassesWithoutAKnownLayoutFailTheirLoad) {
  EXPECT_FALSE(Loaded(*MwNew<CMotionTeamManager>()));
  EXPECT_FALSE(Loaded(*MwNew<CFuncPathMesh>()));
  EXPECT_FALSE(Loaded(*MwNew<CFuncTreeSubVisualSequence>()));
}

}  // namespace
