// Sails and crews through object files: what is saved comes back, and a reference to a node of
// another class than the member's fails the load.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <string>

#include "boat/BoatSail.h"
#include "boat/BoatTeam.h"
#include "boat/Func.h"
#include "boat/Manoeuvre.h"
#include "boat_helpers.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "object_files/MwRefBuffer.h"
#include "object_files/ObjectFile.h"

namespace {

class BoatSailFile : public ::testing::Test {
 protected:
  // Each test gets a fresh start directory with GameData and Resource before the engine starts;
  // TearDown stops the engine again.
  void SetUp() override {
    BoatTestEnvironment();
    m_Start.MakeDir("GameData");
    m_Start.MakeDir("Resource");
    m_Start.StartEngine();
  }
  void TearDown() override { m_Start.StopEngine(); }

  CSystemFids* Home() { return m_Start.m_pEngine->GetHomeFolder(); }
  // Saved files are read back under GameData, where files saved to the home folder are expected to
  // land.
  std::string Path(const char* name) const { return m_Start.m_Dir + "/GameData/" + name; }
  Bytes ReadBytes(const char* name) const {
    std::ifstream f(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  void WriteBytes(const char* name, const Bytes& bytes) const {
    std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Saves nod uncompressed, drops it, and loads the file again.
  template <typename T>
  CMwNodRef<CMwNod> SaveAndLoad(const char16_t* name, CMwNodRef<T> nod) {
    EXPECT_TRUE(SaveNodAs(name, nod.Get(), Home(), 0, kLoadAll, false));
    CSystemFid* fid = nod->GetFid();
    // Dropping the last reference must unload the node, so LoadNod has to parse the file again.
    nod.Reset();
    EXPECT_EQ(fid->m_pNod, nullptr);  // what comes back is read from the file
    return LoadNod(fid);
  }
  // Replaces the first little-endian occurrence of from by to.
  static bool Patch(Bytes& bytes, u32 from, u32 to) {
    // Every byte offset is tried, aligned or not, and only the first match is replaced; false
    // means the value never occurs.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      u32 v = 0;
      std::memcpy(&v, &bytes[i], 4);
      if (v != from) continue;
      std::memcpy(&bytes[i], &to, 4);
      return true;
    }
    return false;
  }

  CTempStartDir m_Start;
};

// A main sail whose polar has a curve rising from 0 to 3 over x 0 to 1 and a second entry with no
// curve, plus a changed haul-down duration and one optimal-angle family, so the round trip has
// each of these to check.
CMwNodRef<CBoatSail> PolarSail() {
  CMwNodRef<CBoatSail> sail = MwNew<CBoatSail>();
  sail->SetSailId(CMwId::FromName("Main"));
  sail->m_SailType = CBoatSail::kMainSail;
  CMwNodRef<CFuncKeysReal> curve = MwNew<CFuncKeysReal>();
  curve->AppendKey(0.f);
  curve->AppendKey(1.f);
  curve->m_Ys[1] = 3.f;
  CMwNodRef<CFuncCurvesReal> polar = MwNew<CFuncCurvesReal>();
  polar->AppendEntry(2.f, curve.Get());
  polar->AppendEntry(4.f);  // written as a null reference
  sail->SetVppCurves(polar.Get());
  sail->m_pManoeuvreHaulDown->m_Duration = 3.f;
  // Detach hands the new node's reference over to the array.
  sail->m_OptimalSailAngleCurvesArray.Add(MwNew<CFuncCurvesReal>().Detach());
  return sail;
}

TEST_F(BoatSailFile, SailComesBackWithItsCurvesAndManoeuvres) {
  CMwNodRef<CMwNod> back = SaveAndLoad(u"Sail.Ksx", PolarSail());
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->IsKindOf(CBoatSail::kClassId));
  auto* sail = static_cast<CBoatSail*>(back.Get());
  EXPECT_EQ(sail->m_SailId, CMwId::FromName("Main"));
  ASSERT_NE(sail->m_pVppCurves, nullptr);
  ASSERT_EQ(sail->m_pVppCurves->GetCount(), 2u);
  // The entry without a curve keeps its key 4 and comes back as a null curve.
  EXPECT_EQ(sail->m_pVppCurves->GetKey(1), 4.f);
  EXPECT_EQ(sail->m_pVppCurves->GetCurve(1), nullptr);
  ASSERT_NE(sail->m_pVppCurves->GetCurve(0), nullptr);
  // Halfway along the line from (0, 0) to (1, 3) gives 1.5.
  EXPECT_FLOAT_EQ(sail->m_pVppCurves->GetCurve(0)->Evaluate(0.5f), 1.5f);
  EXPECT_EQ(sail->m_VmgTable.GetCount(), 2u);  // rebuilt on reading
  EXPECT_EQ(sail->m_pManoeuvreHaulDown->m_Duration, 3.f);
  EXPECT_EQ(sail->m_OptimalSailAngleCurvesArray.GetCount(), 1u);
  EXPECT_EQ(sail->m_pExtraManoeuvres[0]->GetRefCount(), 1u);
}

TEST_F(BoatSailFile, ReferenceOfAnotherClassFailsTheLoad) {
  struct SCase {
    const char* name;
    u32 from;
    u32 to;
  };
  // The first occurrence of the family's class id is its inline node's class.
  const SCase cases[] = {
      {"polar family that is a keyed curve", CFuncCurvesReal::kClassId, CFuncKeysReal::kClassId},
      {"manoeuvre that is a keyed curve", CManoeuvre::kClassId, CFuncKeysReal::kClassId},
  };
  // Each case saves a fresh sail, swaps one class id in the saved bytes for a keyed-curve id, and
  // expects the load to fail.
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": class 0x" << std::hex << c.from << " patched to 0x" << c.to);
    CMwNodRef<CBoatSail> sail = PolarSail();
    ASSERT_TRUE(SaveNodAs(u"Bad.Ksx", sail.Get(), Home(), 0, kLoadAll, false));
    CSystemFid* fid = sail->GetFid();
    sail.Reset();
    Bytes bytes = ReadBytes("Bad.Ksx");
    // A false Patch means the id was not in the file, which would leave nothing to test.
    ASSERT_TRUE(Patch(bytes, c.from, c.to));
    WriteBytes("Bad.Ksx", bytes);
    EXPECT_FALSE(LoadNod(fid));
  }
}

TEST_F(BoatSailFile, CrewComesBackAndItsListsMustBeLists) {
  CMwNodRef<CBoatTeamDesc> team = MwNew<CBoatTeamDesc>();
  team->m_TeamMateIds.Add(CMwId::FromName("Bowman"));
  // CreateMissingLists fills the list members, including m_pTeamActionDescs, which is used next.
  team->CreateMissingLists();
  CMwNodRef<CBoatTeamActionDesc> action = MwNew<CBoatTeamActionDesc>();
  CMwNodRef<CBoatTeamMateActionDesc> mate = MwNew<CBoatTeamMateActionDesc>();
  mate->m_TeamMateId = CMwId::FromName("Bowman");
  action->AddTeamMateAction(mate.Get());
  team->m_pTeamActionDescs->Add(action.Get());
  // The team holds its own references, so the local ones can go before saving.
  action.Reset();
  mate.Reset();
  CMwNodRef<CMwNod> back = SaveAndLoad(u"Team.Ksx", std::move(team));
  ASSERT_TRUE(back);
  auto* read = static_cast<CBoatTeamDesc*>(back.Get());
  ASSERT_NE(read->m_pTeamActionDescs, nullptr);
  ASSERT_EQ(read->m_pTeamActionDescs->GetCount(), 1u);
  auto* readAction = static_cast<CBoatTeamActionDesc*>(read->m_pTeamActionDescs->Get(0));
  ASSERT_EQ(readAction->m_TeamMateActionDescs.GetCount(), 1u);
  // Index 0 is Bowman's position in m_TeamMateIds, looked up from the saved id after loading.
  EXPECT_EQ(readAction->m_TeamMateActionDescs[0]->m_TeamMateIndex, 0);  // cached after loading

  CMwNodRef<CBoatTeamDesc> other = MwNew<CBoatTeamDesc>();
  other->CreateMissingLists();
  ASSERT_TRUE(SaveNodAs(u"BadTeam.Ksx", other.Get(), Home(), 0, kLoadAll, false));
  CSystemFid* fid = other->GetFid();
  other.Reset();
  Bytes bytes = ReadBytes("BadTeam.Ksx");
  // The first ref-buffer class id in the file is replaced by an action description's, so a list
  // member refers to a node that is no list and the load fails.
  ASSERT_TRUE(Patch(bytes, CMwRefBuffer::kClassId, CBoatTeamActionDesc::kClassId));
  WriteBytes("BadTeam.Ksx", bytes);
  EXPECT_FALSE(LoadNod(fid));
}

}  // namespace
