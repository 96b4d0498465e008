// A failing disk loses nothing: every write, rename and close of an import is made to fail in
// turn, and each time the staged file is either the previous one, whole, with the failure
// reported, or the new one, whole, with the import going on; no temporary file is left.
// Special files where files are expected are reported at once instead of blocking the run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "platform/PlatformFiles.h"

namespace {

using Platform::EFileFault;

const char16_t kStopAfterSolid[] = u"Import stopped: building the boat object is not available in this build";
const char16_t kSaveFailed[] = u"Failed to save Solid.Ksx";

class WriteFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    CopySample("BoatParam.xml");
    CopySample("Info.txt");
  }
  void TearDown() override { Platform::ResetFileFaults(); }

  std::u16string RunImport() {
    CImporterEngines engines;
    CFastStringInt result;
    ImportBoat(result);
    return std::u16string(result.GetData(), result.GetLength());
  }
  void CopySample(const char* name) {
    std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name, std::ios::binary);
    m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name,
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_Start.m_Dir + "/GameData/Temp"))
      names.push_back(e.path().filename().string());
    return names;
  }

  CTempStartDir m_Start;
};

TEST_F(WriteFaultsTest, EveryFailedStepKeepsThePreviousFileWholeAndIsReported) {
  // The solid as a clean run stages it becomes the prepared solid of the runs below, which load
  // it and stage it again: the save path without the conversion's time.
  CopySample("Solid.3ds");
  ASSERT_EQ(RunImport(), kStopAfterSolid);
  const std::string good = m_Start.ReadFile("GameData/Temp/Solid.Ksx");
  ASSERT_FALSE(good.empty());
  std::filesystem::remove(m_Start.m_Dir + "/GameData/WorkVehicle/Solid.3ds");
  m_Start.WriteFile("GameData/WorkVehicle/Solid.ksx", good);

  // With a file of an earlier run in Temp (replaced through a temporary file), and without.
  for (const bool hadPrevious : {true, false}) {
    SCOPED_TRACE(hadPrevious ? "previous file" : "no previous file");
    const std::string previous = "KSX previous run's solid";
    const std::string stagedPath = m_Start.m_Dir + "/GameData/Temp/Solid.Ksx";
    auto prepare = [&] {
      std::filesystem::remove(stagedPath);
      if (hadPrevious) m_Start.WriteFile("GameData/Temp/Solid.Ksx", previous);
    };
    prepare();
    Platform::ResetFileFaults();
    ASSERT_EQ(RunImport(), kStopAfterSolid);
    ASSERT_EQ(m_Start.ReadFile("GameData/Temp/Solid.Ksx"), good);
    const struct {
      EFileFault m_Kind;
      const char* m_Name;
      u32 m_Count;
    } kinds[] = {{EFileFault::Write, "write", Platform::GetFileOperationCount(EFileFault::Write)},
                 {EFileFault::Rename, "rename", Platform::GetFileOperationCount(EFileFault::Rename)},
                 {EFileFault::Close, "close", Platform::GetFileOperationCount(EFileFault::Close)}};
    EXPECT_GT(kinds[0].m_Count + kinds[1].m_Count + kinds[2].m_Count, 0u);
    for (const auto& kind : kinds)
      for (u32 n = 1; n <= kind.m_Count; ++n) {
        SCOPED_TRACE(std::string(kind.m_Name) + " " + std::to_string(n));
        prepare();
        Platform::ResetFileFaults();
        Platform::InjectFileFault(kind.m_Kind, n);
        const std::u16string result = RunImport();
        Platform::ResetFileFaults();
        const bool failed = result == kSaveFailed;
        EXPECT_TRUE(failed || result == kStopAfterSolid);
        const std::vector<std::string> expected =
            failed && !hadPrevious ? std::vector<std::string>{} : std::vector<std::string>{"Solid.Ksx"};
        EXPECT_EQ(TempEntries(), expected);
        if (!expected.empty()) {
          EXPECT_EQ(m_Start.ReadFile("GameData/Temp/Solid.Ksx"), failed ? previous : good);
        }
      }
  }
}

TEST_F(WriteFaultsTest, SpecialFilesAreNoFiles) {
  struct SCase {
    const char* m_What;
    const char* m_Name;  // in the work folder
    bool m_Pipe;         // else a directory
  } const cases[] = {
      {"named pipe as the model", "Solid.3ds", true},
      {"directory as the model", "Solid.3ds", false},
      {"named pipe as the prepared solid", "Solid.ksx", true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_What);
    const std::string path = m_Start.m_Dir + "/GameData/WorkVehicle/" + c.m_Name;
    ASSERT_EQ(c.m_Pipe ? mkfifo(path.c_str(), 0666) : mkdir(path.c_str(), 0777), 0);
    EXPECT_EQ(RunImport(), u"Solid.3ds file not found");
    std::filesystem::remove(path);
  }
  // An ini file that is a named pipe is a missing ini file: the engines start on defaults.
  ASSERT_EQ(mkfifo((m_Start.m_Dir + "/Velmo.ini").c_str(), 0666), 0);
  CopySample("Solid.3ds");
  EXPECT_EQ(RunImport(), kStopAfterSolid);
}

}  // namespace
