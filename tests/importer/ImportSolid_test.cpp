// The sample boat through the model, pair, rename, conversion and solid-file phases, run like
// the entry runs them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "importer/StagedImport.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwId.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"

namespace {

void CollectNames(const CPlugTree* tree, std::set<std::string>& names) {
  CFastString name;
  CMwId(tree->m_Id).ToString(name);
  names.insert(name.GetData());
  for (u32 i = 0; i < tree->GetChildCount(); ++i) CollectNames(tree->GetChild(i), names);
}

class ImportSolidTest : public StagedImportTest {
 protected:
  // The solid staged in Temp, loaded back through the object-file reader.
  std::set<std::string> StagedTreeNames() {
    std::set<std::string> names;
    CSystemFids* temp = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Temp\\", true, false);
    EXPECT_NE(temp, nullptr);
    if (!temp) return names;
    UpdateTree(temp, false);
    CSystemFid* fid = FindFid(temp, u"Solid.Ksx", true);
    EXPECT_NE(fid, nullptr);
    if (!fid) return names;
    CMwNodRef<CMwNod> nod = LoadNod(fid, 7);
    EXPECT_TRUE(nod && nod->IsKindOf(CPlugSolid::s_ClassInfo.m_ClassId));
    if (!nod || !nod->IsKindOf(CPlugSolid::s_ClassInfo.m_ClassId)) return names;
    const CPlugTree* tree = static_cast<CPlugSolid*>(nod.Get())->GetTree();
    EXPECT_NE(tree, nullptr);
    if (tree) CollectNames(tree, names);
    return names;
  }
};

TEST_F(ImportSolidTest, SampleModelBecomesStagedSolid) {
  CopySample("Solid.3ds", "Solid.3ds");
  CopySample("BoatParam.xml", "BoatParam.xml");
  CopySample("Info.txt", "Info.txt");
  std::set<std::string> names;
  EXPECT_EQ(RunImport([&] { names = StagedTreeNames(); }), kStopAfterStaging);
  // Accessories carry their final names; UV twins are merged away.
  EXPECT_TRUE(names.count("MainSailAcc"));
  EXPECT_FALSE(names.count("MainSAcc"));
  for (const char* kept : {"Hull", "HullLow", "Deck", "Keel", "Mast", "Boom", "MainSail", "Genoa"})
    EXPECT_TRUE(names.count(kept)) << kept;
  for (const char* twin : {"HullUv", "HullLowUv", "DeckUv", "KeelUv", "MainSailUv", "GenoaUv", "MainSAccUv"})
    EXPECT_FALSE(names.count(twin)) << twin;
  // Nothing is written into the work folder.
  EXPECT_FALSE(m_Start.Exists("GameData/WorkVehicle/Solid.Ksx"));
}

TEST_F(ImportSolidTest, PreparedSolidIsLoadedAndStagedAgain) {
  CopySample("Solid.3ds", "Solid.3ds");
  CopySample("BoatParam.xml", "BoatParam.xml");
  CopySample("Info.txt", "Info.txt");
  RunImport([] {});
  const std::string staged = m_Start.ReadFile("GameData/Temp/Solid.Ksx");
  ASSERT_FALSE(staged.empty());

  // Only the converted solid in the work folder: loaded and written to Temp again.
  m_Start.Remove("GameData/WorkVehicle/Solid.3ds");
  m_Start.Remove("GameData/Temp/Solid.Ksx");
  m_Start.WriteFile("GameData/WorkVehicle/solid.ksx", staged);
  std::set<std::string> names;
  EXPECT_EQ(RunImport([&] { names = StagedTreeNames(); }), kStopAfterStaging);
  EXPECT_TRUE(names.count("MainSailAcc"));
  EXPECT_EQ(m_Start.ReadFile("GameData/Temp/Solid.Ksx"), staged);
}

TEST_F(ImportSolidTest, TruncatedModelStopsBeforeAnythingIsStaged) {
  CopySample("BoatParam.xml", "BoatParam.xml");
  CopySample("Info.txt", "Info.txt");
  std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", bytes.substr(0, bytes.size() / 2));
  const std::u16string shown = RunImport([] {});
  // The general message, then the file at fault and what is wrong with it.
  EXPECT_EQ(shown.rfind(u"failed to import 3ds file (Solid.3ds: ", 0), 0u);
  EXPECT_EQ(shown.back(), u')');
  EXPECT_FALSE(m_Start.Exists("GameData/Temp/Solid.Ksx"));
}

}  // namespace

// A staged file that cannot be written ends the import naming it, instead of packing without it.
TEST_F(ImportSolidTest, UnwritableStagedSolidIsReported) {
  CopySample("Solid.3ds", "Solid.3ds");
  CopySample("BoatParam.xml", "BoatParam.xml");
  CopySample("Info.txt", "Info.txt");
  m_Start.MakeDir("GameData/Temp/Solid.Ksx");  // a folder where the file must go
  EXPECT_EQ(RunImport([] {}), u"Failed to save Solid.Ksx (Is a directory)");
}

// The whole import: the archive named after the boat, its full name in the one message, and
// nothing left in the staging folder.
TEST_F(ImportSolidTest, SampleBoatBecomesItsArchive) {
  CopySample("Solid.3ds", "Solid.3ds");
  CopySample("BoatParam.xml", "BoatParam.xml");
  CopySample("Info.txt", "Info.txt");
  CImporterEngines engines;
  CFastStringInt result;
  ASSERT_EQ(ImportBoat(result), 1u);
  // The archive as the system names it.
  const std::string native = m_Start.Native("GameData/Boats/Sloop 36.zip");
  EXPECT_EQ(std::u16string(result.GetData(), result.GetLength()),
            u"Successfully created : " + std::u16string(native.begin(), native.end()));
  EXPECT_TRUE(m_Start.Exists("GameData/Boats/Sloop 36.zip"));
  for (const char* staged : {"Solid.Ksx", "BoatParam.Ksx", "Boat.Ksx", "Vehicle.Ksx", "Info.cry"})
    EXPECT_FALSE(m_Start.Exists(std::string("GameData/Temp/") + staged)) << staged;
}

// A prepared solid that is a valid object file of another class names the file and what it holds.
TEST_F(ImportSolidTest, PreparedFileOfAnotherClassIsNoSolid) {
  CopySample("BoatParam.xml", "BoatParam.xml");
  CopySample("Info.txt", "Info.txt");
  {
    CImporterEngines engines;
    CMwNodRef<CPlugTree> tree = MwNew<CPlugTree>();
    CSystemFids* work = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"WorkVehicle\\", true, false);
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(SaveNodAs(u"Solid.ksx", tree.Get(), work, kSaveCompressed,
                          kLoadAll, false));
  }
  EXPECT_EQ(RunImport([] {}), u"failed to load solid.ksx (Solid.ksx holds no solid)");
}
