// The first phases of an import, run like the entry runs them: the engines started as the entry
// starts them, then ImportBoat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lib3ds_helpers.h"
#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "object_files/FileFormat.h"
#include "resources/PlugModel.h"

namespace {

class ImportPhasesTest : public ::testing::Test {
 protected:
  // Starts the engines in the start directory, runs one import, shuts everything down.
  std::u16string RunImport(u32* ok = nullptr) {
    CImporterEngines engines;
    EXPECT_NE(CSystemEngine::Get(), nullptr);
    CFastStringInt result;
    const u32 status = ImportBoat(result);
    if (ok) *ok = status;
    return Wide(result);
  }
  CTempStartDir m_Start;
};

// The files found are read: a model of one byte cannot be imported, and the message names the
// file as it is on disk and why.
const char16_t kModelUnreadable[] = u"failed to import 3ds file (SOLID.3DS: chunk 0x0000 at offset 0 holds 1 bytes, but its content asks for 2 more)";

}  // namespace

TEST_F(ImportPhasesTest, MessagesInPhaseOrder) {
  struct Case {
    std::vector<std::string> files;  // "dir/" makes a folder
    const char16_t* message;
  };
  const Case cases[] = {
      {{}, u"WorkVehicle\\ directory not found"},
      {{"GameData/WorkVehicle/"}, u"Temp\\ directory not found"},
      {{"GameData/WorkVehicle/", "GameData/Temp/"}, u"Boats\\ directory not found"},
      {{"GameData/workvehicle/", "GameData/TEMP/", "GameData/boats/"}, u"Solid.3ds file not found"},
      // Without either solid the message names the 3DS file, never "Solid.ksx".
      {{"GameData/WorkVehicle/BoatParam.xml", "GameData/WorkVehicle/Info.txt", "GameData/Temp/", "GameData/Boats/"},
       u"Solid.3ds file not found"},
      // A missing parameter file is reported before any file is read, even a broken model.
      {{"GameData/WorkVehicle/Solid.3ds", "GameData/WorkVehicle/Info.txt", "GameData/Temp/", "GameData/Boats/"},
       u"BoatParam.xml file not found"},
      {{"GameData/WorkVehicle/Solid.ksx", "GameData/Temp/", "GameData/Boats/"}, u"BoatParam.xml file not found"},
      {{"GameData/WorkVehicle/Solid.3ds", "GameData/WorkVehicle/BoatParam.xml", "GameData/Temp/", "GameData/Boats/"},
       u"Info.txt file not found"},
      {{"GameData/WorkVehicle/SOLID.3DS", "GameData/WorkVehicle/boatparam.XML", "GameData/WorkVehicle/info.txt",
        "GameData/temp/", "GameData/Boats/"},
       kModelUnreadable},
      {{"GameData/WorkVehicle/Solid.ksx", "GameData/WorkVehicle/BoatParam.xml", "GameData/WorkVehicle/Info.txt",
        "GameData/Temp/", "GameData/Boats/"},
       u"failed to load solid.ksx (Solid.ksx: the file ends before its content)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "files " << ::testing::PrintToString(c.files) << ": " << ::testing::PrintToString(std::u16string(c.message)));
    m_Start.Remove("GameData");
    for (const std::string& f : c.files) {
      if (f.back() == '/')
        m_Start.MakeDir(f);
      else
        m_Start.WriteFile(f, "x");
    }
    u32 ok = 1;
    EXPECT_EQ(RunImport(&ok), std::u16string(c.message));
    EXPECT_EQ(ok, 0u);
  }
}

// The model is a file of the tree like the others: LoadNod of its fid gives the model, or names
// the file and what is at fault, which the import shows in parentheses.
TEST_F(ImportPhasesTest, TheModelLoadsThroughTheTreeOrNamesItsFault) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  const std::vector<u8> good = WriteWithLib3ds({MakeCube3ds("Hull", 1, true)}, {MakeNode3ds("Hull", 0)});
  struct SCase {
    const char* m_What;
    std::vector<u8> m_Bytes;
    bool m_Gone;               // the file leaves the disk after the tree found it
    const char16_t* m_Reason;  // empty: the model is read
  } const cases[] = {
      {"good file", good, false, u""},
      {"truncated file", std::vector<u8>(good.begin(), good.begin() + long(good.size() / 2)), false,
       u"Solid.3ds: chunk 0x4D4D at offset 0 reaches beyond its parent"},
      {"file gone", good, true, u"Solid.3ds: the file cannot be opened: "},  // and the system's reason
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_What);
    m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", std::string(c.m_Bytes.begin(), c.m_Bytes.end()));
    CImporterEngines engines;
    CSystemFid* fid = FindFid(CSystemEngine::Get()->GetHomeFolder(), u"WorkVehicle\\Solid.3ds", true);
    ASSERT_NE(fid, nullptr);
    if (c.m_Gone) m_Start.Remove("GameData/WorkVehicle/Solid.3ds");
    SMwFailure failure;
    CMwNodRef<CMwNod> model = LoadNod(fid, kLoadAll, &failure);
    if (c.m_Gone) {
      const std::u16string reason = c.m_Reason;
      EXPECT_EQ(Wide(failure.m_Message).substr(0, reason.size()), reason);
      EXPECT_GT(failure.m_Message.GetLength(), reason.size());
    } else {
      EXPECT_EQ(Wide(failure.m_Message), std::u16string(c.m_Reason));
    }
    if (!*c.m_Reason) {
      ASSERT_TRUE(model && model->IsKindOf(CPlugModel::kClassId));
      EXPECT_NE(static_cast<CPlugModel&>(*model).FindNode(CMwId::FromName("Hull")), nullptr);
    } else {
      EXPECT_FALSE(model);
    }
  }
}

TEST_F(ImportPhasesTest, UserSubDirectoryIsTheHomeFolder) {
  m_Start.WriteFile("Velmo.ini", "[Tool]\n");
  for (const char* folder : {"GameData/WorkVehicle/", "GameData/Temp/", "GameData/Boats/"}) m_Start.MakeDir(folder);
  EXPECT_EQ(RunImport(), u"WorkVehicle\\ directory not found");  // not looked for in GameData
  for (const char* file : {"Solid.3ds", "BoatParam.xml", "Info.txt"})
    m_Start.WriteFile(std::string("home/Documents/Tool/WorkVehicle/") + file, "x");
  m_Start.MakeDir("home/Documents/Tool/Temp");
  m_Start.MakeDir("home/Documents/Tool/Boats");
  EXPECT_EQ(RunImport(), u"failed to import 3ds file (Solid.3ds: chunk 0x0000 at offset 0 holds 1 bytes, but its content asks for 2 more)");
}
