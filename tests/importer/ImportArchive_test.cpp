// What a whole import leaves on disk, run like the entry runs it: the archive of the sample boat
// with exactly its five entries, each read back by minizip and then by the tool's own reader;
// nothing lost when an import fails, and what it staged packed by the next one; and which folder
// is used when two differ only in case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/ConstructionCollector.h"
#include "boat/GameSkin.h"
#include "boat/SceneToyBoat.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "importer/Chunks3ds.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "importer/ZipEntries.h"
#include "object_files/ObjectFile.h"
#include "object_model/SameBytes.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFile.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"

namespace {

const std::vector<std::string> kArchiveEntries = {"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Solid.Ksx", "Vehicle.Ksx"};

std::string Sample(const char* name) {
  std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Utf8(const CFastStringInt& text) { return Platform::Utf16ToUtf8(Wide(text)); }

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class ImportArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"})
      m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name, Sample(name));
    // The skin's textures, as scripts/run-sample.sh sets them up.
    std::filesystem::copy(std::string(LYX_SAMPLES_DIR) + "/textures/Vehicles", m_Start.m_Dir + "/GameData/Vehicles",
                          std::filesystem::copy_options::recursive);
  }
  // One import with the engines up as the entry brings them: its one message, and whether it
  // succeeded.
  std::string Import(bool& ok, const SImportOptions& options = {}) {
    CImporterEngines engines;
    EXPECT_FALSE(engines.GetStartFailure().IsSet());
    CFastStringInt result;
    ok = ImportBoat(result, options) == 1;
    return Utf8(result);
  }
  std::vector<std::string> Listing(const std::string& folder) const { return ListNames(m_Start.m_Dir + "/" + folder); }
  std::string Zip() const { return m_Start.m_Dir + "/GameData/Boats/Sloop 36.zip"; }

  CTempStartDir m_Start;
};

}  // namespace

// The archive of the sample holds the five files and nothing else, and each is what the import
// made of the boat: the solid, the parameters with their two sails, the boat referring to both
// inside the archive, the catalogue entry of the boat with its full skin, and the info text.
TEST_F(ImportArchiveTest, TheSampleArchiveHoldsTheFiveFilesEachReadable) {
  bool ok = false;
  const std::string message = Import(ok);
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(Listing("GameData/Temp"), std::vector<std::string>{});
  EXPECT_EQ(Listing("GameData/Boats"), std::vector<std::string>{"Sloop 36.zip"});

  std::vector<SZipEntry> entries;
  ASSERT_TRUE(ReadZipEntries(Zip(), entries)) << "minizip cannot read every entry of the archive";
  ASSERT_EQ(Sorted(ZipEntryNames(entries)), kArchiveEntries);

  // Unpacked into a folder of the home folder, as an installed archive is, and read there.
  std::map<std::string, std::string> bytes;
  for (const SZipEntry& entry : entries) {
    bytes[entry.m_Name] = entry.m_Bytes;
    m_Start.WriteFile("GameData/Unpacked/" + entry.m_Name, entry.m_Bytes);
  }
  CImporterEngines engines;
  CSystemFids* unpacked = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Unpacked\\", true, false);
  ASSERT_NE(unpacked, nullptr);
  UpdateTree(unpacked, false);
  CLogCapture log;
  auto load = [&](const char16_t* name, u32 classId) {
    CSystemFid* fid = FindFid(unpacked, name, true);
    CMwNodRef<CMwNod> nod = fid ? LoadNod(fid, kLoadAll) : CMwNodRef<CMwNod>();
    EXPECT_TRUE(nod && nod->IsKindOf(classId)) << Platform::Utf16ToUtf8(name) << " is not read back\n" << log.m_Text;
    return nod && nod->IsKindOf(classId) ? nod : CMwNodRef<CMwNod>();
  };

  CMwNodRef<CMwNod> solidNod = load(u"Solid.Ksx", CPlugSolid::kClassId);
  CMwNodRef<CMwNod> paramNod = load(u"BoatParam.Ksx", CBoatParam::kClassId);
  CMwNodRef<CMwNod> boatNod = load(u"Boat.Ksx", CSceneToyBoat::kClassId);
  CMwNodRef<CMwNod> entryNod = load(u"Vehicle.Ksx", CConstructionCollectorVehicle::kClassId);
  CMwNodRef<CMwNod> infoNod = load(u"Info.cry", CPlugFileText::kClassId);
  ASSERT_TRUE(solidNod && paramNod && boatNod && entryNod && infoNod);

  const auto& solid = static_cast<const CPlugSolid&>(*solidNod);
  ASSERT_NE(solid.GetTree(), nullptr);
  std::vector<std::string> trees;
  for (u32 i = 0; i < solid.GetTree()->GetChildCount(); ++i) trees.push_back(solid.GetTree()->GetChild(i)->m_Id.GetNameText());
  EXPECT_NE(std::find(trees.begin(), trees.end(), "Hull"), trees.end()) << ::testing::PrintToString(trees);

  const auto& param = static_cast<const CBoatParam&>(*paramNod);
  std::vector<std::string> sails;
  for (const CBoatSail* sail : param.GetSails()) sails.push_back(sail ? Utf8(sail->GetSailName()) : "(none)");
  EXPECT_EQ(sails, (std::vector<std::string>{"MainSail", "Genoa"}));

  // The boat's references resolve to the archive's own files.
  const auto& boat = static_cast<const CSceneToyBoat&>(*boatNod);
  EXPECT_EQ(boat.GetParams(), paramNod.Get());
  ASSERT_NE(boat.GetSolid(), nullptr);
  EXPECT_EQ(boat.GetSolid()->GetModel(), solidNod.Get());

  const auto& entry = static_cast<const CConstructionCollectorVehicle&>(*entryNod);
  EXPECT_STREQ(entry.m_CollectorName.GetNameText(), "Sloop 36");
  EXPECT_EQ(entry.GetVehicle(), boatNod.Get());
  ASSERT_NE(entry.GetSkin(), nullptr);
  EXPECT_EQ(entry.GetSkin()->GetCustomizableCount(), 8u);  // every texture of the sample's set
  EXPECT_NE(entry.m_pIconFid, nullptr);

  // The info text is packed scrambled and reads back as the artist wrote it.
  const std::string info = Sample("Info.txt");
  const CFastString& text = static_cast<const CPlugFileText&>(*infoNod).m_Text;
  EXPECT_TRUE(SameBytes(std::string(text.GetData(), text.GetLength()), info));
  EXPECT_EQ(bytes["Info.cry"].find("Sloop 36"), std::string::npos);
}

namespace {

// An import made to fail after it staged some files, then run again as it should be.
struct SFailedImport {
  const char* m_What;
  std::function<void(CTempStartDir&)> m_Break;  // before the failing run
  std::function<void(CTempStartDir&)> m_Mend;   // before the next run
  std::string m_MessageStart;                   // of the failing run
  std::vector<std::string> m_Staged;            // what the failing run staged, sorted
};
std::ostream& operator<<(std::ostream& out, const SFailedImport& c) {
  return out << c.m_What << ": fails with \"" << c.m_MessageStart << "...\" having staged "
             << ::testing::PrintToString(c.m_Staged);
}

const SFailedImport kFailedImports[] = {
    {"a sail that does not find its flat twin in the solid",
     [](CTempStartDir& start) {
       std::string xml = Sample("BoatParam.xml");
       const std::string flat = "<SailFlatId>GenoaFlat</SailFlatId>";
       xml.replace(xml.find(flat), flat.size(), "<SailFlatId>GenoaFlattened</SailFlatId>");
       start.WriteFile("GameData/WorkVehicle/BoatParam.xml", xml);
     },
     [](CTempStartDir& start) { start.WriteFile("GameData/WorkVehicle/BoatParam.xml", Sample("BoatParam.xml")); },
     "Sail Genoa : ",
     {"Solid.Ksx"}},
    {"an archive that cannot be put in place (a folder stands where it goes)",
     [](CTempStartDir& start) { start.MakeDir("GameData/Boats/Sloop 36.zip"); },
     [](CTempStartDir& start) { start.Remove("GameData/Boats/Sloop 36.zip"); }, "Unable to create zip ",
     kArchiveEntries},
};

}  // namespace

// A failed import keeps every file it staged, and a file an earlier run left; the next import
// packs them all and empties the staging folder.
TEST_F(ImportArchiveTest, AFailedImportKeepsWhatItStagedAndTheNextArchiveTakesIt) {
  const std::string leftover = "a file an earlier failed run left";
  for (const SFailedImport& c : kFailedImports) {
    SCOPED_TRACE(::testing::Message() << c);
    m_Start.Remove("GameData/Temp");
    m_Start.Remove("GameData/Boats");
    m_Start.MakeDir("GameData/Boats");
    m_Start.WriteFile("GameData/Temp/Leftover.Ksx", leftover);
    c.m_Break(m_Start);
    bool ok = true;
    const std::string failed = Import(ok);
    c.m_Mend(m_Start);
    EXPECT_FALSE(ok);
    EXPECT_EQ(failed.rfind(c.m_MessageStart, 0), 0u) << failed;
    std::vector<std::string> staged = c.m_Staged;
    staged.push_back("Leftover.Ksx");
    EXPECT_EQ(Listing("GameData/Temp"), Sorted(staged));
    EXPECT_EQ(Listing("GameData/Boats"), std::vector<std::string>{});
    std::map<std::string, std::string> kept;
    for (const std::string& name : Listing("GameData/Temp")) kept[name] = m_Start.ReadFile("GameData/Temp/" + name);

    const std::string next = Import(ok);
    ASSERT_TRUE(ok) << next;
    EXPECT_EQ(Listing("GameData/Temp"), std::vector<std::string>{});
    std::vector<SZipEntry> entries;
    ASSERT_TRUE(ReadZipEntries(Zip(), entries));
    std::vector<std::string> expected = kArchiveEntries;
    expected.push_back("Leftover.Ksx");
    EXPECT_EQ(Sorted(ZipEntryNames(entries)), Sorted(expected));
    // What was kept is what is packed: the leftover as it was, and the staged files as the
    // failed run wrote them, since the same input gives the same files.
    for (const SZipEntry& entry : entries) {
      SCOPED_TRACE(entry.m_Name);
      if (kept.count(entry.m_Name)) {
        EXPECT_TRUE(SameBytes(entry.m_Bytes, kept[entry.m_Name]));
      }
    }
    EXPECT_EQ(kept["Leftover.Ksx"], leftover);
  }
}

// The pairs are checked before anything is written: a mismatched pair leaves the staging and
// boats folders as they were, and writes no preview either.
TEST_F(ImportArchiveTest, AFailedMeshPairWritesNothing) {
  const std::vector<u8> model = Meshes3ds({{"Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, true},
                                           {"HullUv", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, true}});
  m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", std::string(model.begin(), model.end()));
  SImportOptions options;
  options.m_PreviewPath = Wide(m_Start.EnginePath("preview.glb"));
  bool ok = true;
  EXPECT_EQ(Import(ok, options), "Mesh Hull (3 vertexs) doest not match Mesh HullUv (4 vertexs)");
  EXPECT_FALSE(ok);
  EXPECT_EQ(Listing("GameData/Temp"), std::vector<std::string>{});
  EXPECT_EQ(Listing("GameData/Boats"), std::vector<std::string>{});
  EXPECT_EQ(Listing("GameData/WorkVehicle"), (std::vector<std::string>{"BoatParam.xml", "Info.txt", "Solid.3ds"}));
  EXPECT_FALSE(m_Start.Exists("preview.glb"));
}

namespace {

// Two folders of the home folder whose names differ only in case: the one spelled as the tool
// names it is used, else the one whose name sorts first byte-wise; the other is left alone.
struct SCaseTwins {
  const char* m_Role;  // the folder as the import names it
  const char* m_Used;
  const char* m_Other;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const SCaseTwins& c) {  // not on Windows
  return out << "\"" << c.m_Used << "\" used beside \"" << c.m_Other << "\"";
}

}  // namespace

TEST_F(ImportArchiveTest, OfTwoFoldersDifferingOnlyInCaseOneIsUsedAndTheOtherLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold two names that differ only in case";
#else
  const SCaseTwins cases[] = {
      {"Boats", "Boats", "boats"},          {"Boats", "BOATS", "boats"},
      {"Temp", "Temp", "TEMP"},             {"Temp", "TEMP", "temp"},
      {"WorkVehicle", "WorkVehicle", "workvehicle"}, {"WorkVehicle", "WORKVEHICLE", "workVehicle"},
  };
  for (const SCaseTwins& c : cases) {
    SCOPED_TRACE(::testing::Message() << c);
    m_Start.Remove("GameData");
    SetUp();
    const std::string role = c.m_Role, used = std::string("GameData/") + c.m_Used,
                      other = std::string("GameData/") + c.m_Other;
    if (role != c.m_Used) std::filesystem::rename(m_Start.m_Dir + "/GameData/" + role, m_Start.m_Dir + "/" + used);
    m_Start.MakeDir(other);
    const bool work = role == "WorkVehicle", temp = role == "Temp";
    if (work) m_Start.WriteFile(other + "/Solid.3ds", "not the model");
    if (temp) {
      m_Start.WriteFile(used + "/Leftover.Ksx", "packed");
      m_Start.WriteFile(other + "/Stray.Ksx", "not packed");
    }
    bool ok = false;
    const std::string message = Import(ok);
    ASSERT_TRUE(ok) << message;
    const std::string boats = role == "Boats" ? used : "GameData/Boats";
    EXPECT_TRUE(m_Start.Exists(boats + "/Sloop 36.zip"));
    std::vector<SZipEntry> entries;
    ASSERT_TRUE(ReadZipEntries(m_Start.m_Dir + "/" + boats + "/Sloop 36.zip", entries));
    std::vector<std::string> expected = kArchiveEntries;
    if (temp) expected.push_back("Leftover.Ksx");
    EXPECT_EQ(Sorted(ZipEntryNames(entries)), Sorted(expected));
    // The other one is as it was.
    const std::vector<std::string> untouched =
        work ? std::vector<std::string>{"Solid.3ds"} : temp ? std::vector<std::string>{"Stray.Ksx"} : std::vector<std::string>{};
    EXPECT_EQ(Listing(other), untouched);
  }
#endif
}
