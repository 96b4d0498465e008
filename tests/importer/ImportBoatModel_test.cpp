// Phase 9 on the bundled sample: the staged "BoatParam.Ksx" and "Boat.Ksx" read back, and the
// failures an artist's parameter file or a full staging folder cause.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/HmsItem.h"
#include "boat/SceneToyBoat.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "importer/StagedImport.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugSolid.h"

namespace {

// The chunk ids of the file's root node, in file order, and how its references were written.
class CRootChunks : public IClassicArchiveTrace {
 public:
  void OnValue(const char*, SStringParam) override {}
  void OnNodeRef(u32, const char* what) override {
    if (m_Depth == 1) m_Refs.push_back(what);
  }
  void OnNodeBegin(u32, u32) override { ++m_Depth; }
  void OnNodeEnd(u32) override { --m_Depth; }
  void OnChunkBegin(u32 chunkId, u32) override {
    if (m_Depth == 1) m_Chunks.push_back(chunkId);
  }
  void OnChunkEnd(u32) override {}
  void OnChunkSkipped(u32, u32) override {}
  void OnChunkStreamEnd(u32, bool) override {}
  u32 m_Depth = 0;
  std::vector<u32> m_Chunks;
  std::vector<std::string> m_Refs;
};

class ImportBoatModelTest : public StagedImportTest {
 protected:
  void SetUp() override {
    StagedImportTest::SetUp();
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"}) CopySample(name, name);
  }

  CSystemFid* StagedFile(const char16_t* name) {
    CSystemFids* temp = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Temp\\", true, false);
    if (!temp) return nullptr;
    UpdateTree(temp, false);
    return FindFid(temp, name, true);
  }
};

}  // namespace

TEST_F(ImportBoatModelTest, SampleBoatAndParametersAreStaged) {
  CRootChunks boatChunks, paramChunks;
  CMwNodRef<CMwNod> boatNod, paramNod;
  EXPECT_EQ(RunImport([&] {
              CSystemFid* paramFid = StagedFile(u"BoatParam.Ksx");
              CSystemFid* boatFid = StagedFile(u"Boat.Ksx");
              ASSERT_NE(paramFid, nullptr);
              ASSERT_NE(boatFid, nullptr);
              paramNod = CSystemArchiveNod::LoadNodTraced(paramFid, kLoadAll, &paramChunks, nullptr);
              boatNod = CSystemArchiveNod::LoadNodTraced(boatFid, kLoadAll, &boatChunks, nullptr);
              ASSERT_TRUE(boatNod && boatNod->IsKindOf(CSceneToyBoat::kClassId));
              ASSERT_TRUE(paramNod && paramNod->IsKindOf(CBoatParam::kClassId));
              auto* boat = static_cast<CSceneToyBoat*>(boatNod.Get());
              auto* param = static_cast<CBoatParam*>(paramNod.Get());
              // The boat refers to the parameters' own file, not to a copy.
              EXPECT_EQ(boat->GetParams(), param);
              const CHmsItem* item = boat->GetItem();
              EXPECT_EQ(item->GetFlagField(11, 2), 3u);
              EXPECT_EQ(item->GetFlagField(13, 4), 3u);
              EXPECT_EQ(item->GetFlagField(17, 2), 2u);
              // The boat's solid is its own instance of the staged solid.
              ASSERT_NE(boat->GetSolid(), nullptr);
              ASSERT_NE(boat->GetSolid()->GetModel(), nullptr);
              EXPECT_EQ(boat->GetSolid()->GetModel()->GetFid(), StagedFile(u"Solid.Ksx"));
              EXPECT_NE(boat->GetMotion(), nullptr);
              // Values of the sample's XML and defaults.
              EXPECT_EQ(param->m_BoatWidth, 3.6f);
              EXPECT_NEAR(param->m_HeelMax, 55 * 3.1415927f / 180, 1e-6);
              EXPECT_NEAR(param->m_DecelerationConstant, 0.8f * 0.51444f, 1e-6);
              EXPECT_EQ(param->m_HeelInertia, 0.f);
              EXPECT_EQ(param->m_WindIndicatorSize, 1.2f);
              EXPECT_GT(param->GetSails().GetCount(), 0u);
              for (CBoatSail* sail : param->GetSails()) EXPECT_EQ(sail->m_pParam, param);
            }),
            kStopAfterStaging);
  // The item's two chunks come inside 0x0A011005: written inline, not as a node of its own.
  EXPECT_EQ(boatChunks.m_Chunks, (std::vector<u32>{0x0A005001, 0x0A005003, 0x0A011003, 0x0A011005, 0x06003001,
                                                    0x06003011, 0x0A011006, 0x0A10001B, 0x0A100022}));
  // Motion inline, the item's solid inline (no file of its own), no handler, Params by file, no
  // splash model.
  EXPECT_EQ(boatChunks.m_Refs, (std::vector<std::string>{"inline", "inline", "null", "external", "null"}));
  EXPECT_EQ(paramChunks.m_Chunks,
            (std::vector<u32>{0x0A10E006, 0x0A10E00A, 0x0A10E00B, 0x0A10E00C, 0x0A10E00D, 0x0A10E00E, 0x0A10E010,
                              0x0A10E011, 0x0A10E012, 0x0A10E013, 0x0A10E014, 0x0A10E015, 0x0A10E016, 0x0A10E017,
                              0x0A10E018, 0x0A10E019, 0x0A10E01A}));
}

TEST_F(ImportBoatModelTest, FailuresOfPhaseNine) {
  struct Case {
    const char* xml;      // replaces the sample's parameter file when set
    const char* blocker;  // a folder standing where a staged file goes
    std::u16string message;
  };
  const Case cases[] = {
      {"<B><Sails><Sail><SailId>Ghost</SailId></Sail></Sails></B>", nullptr, u"on sail Ghost, undefined sail type"},
      {"<B><Sails><Sail><SailType>Genoa</SailType><SailId>Ghost</SailId></Sail></Sails></B>", nullptr,
       u"Sail Ghost : Can't find tree Ghost on solid"},
      {"<B><Nothing/></B>", nullptr, u"Unknown parameter : Nothing"},
      {"<B><Gravity>1</Gravity></B>", nullptr, u"Param Gravity : not archivable"},
      {nullptr, "GameData/Temp/BoatParam.Ksx/", u"Failed to save BoatParam.Ksx (Is a directory)"},
      {nullptr, "GameData/Temp/Boat.Ksx/", u"Failed to save Boat.Ksx (Is a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.xml ? "parameters " + ::testing::PrintToString(std::string(c.xml)) : std::string("the sample's parameters"))
                                      << (c.blocker ? std::string(", a folder at ") + c.blocker : std::string()) << ": "
                                      << ::testing::PrintToString(c.message));
    m_Start.Remove("GameData/Temp");
    m_Start.MakeDir("GameData/Temp");
    SetUp();
    if (c.xml) m_Start.WriteFile("GameData/WorkVehicle/BoatParam.xml", c.xml);
    if (c.blocker) m_Start.MakeDir(c.blocker);
    EXPECT_EQ(RunImport([] {}), c.message);
  }
}
