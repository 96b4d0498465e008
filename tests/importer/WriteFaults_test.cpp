// A failing disk loses nothing: every write, rename and close of an import is made to fail in
// turn, and each time either the import succeeds whole or it reports the file at fault, keeps
// the archive of the earlier run and leaves no temporary file.
// Special files where files are expected are reported at once instead of blocking the run.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "platform/PlatformFiles.h"

namespace {

using Platform::EFileFault;

const char16_t kSuccess[] = u"Successfully created : ";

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
#ifndef _WIN32
  // The import with a named pipe at pipe: one that waits on the pipe fails the test instead of
  // stalling the run.
  std::u16string RunImportBeside(const std::string& pipe) {
    std::u16string result;
    const bool inTime = testenv::FinishesWithin(testenv::kWaitLimit, [&] { result = RunImport(); }, [&] {
      // A writer that comes and goes releases a reader blocked on opening or reading the pipe.
      const int end = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (end != -1) close(end);
    });
    EXPECT_TRUE(inTime) << "the import waited on the named pipe " << pipe;
    return result;
  }
#endif
  void CopySample(const char* name) {
    std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name, std::ios::binary);
    m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name,
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_Start.m_Dir + "/" + folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  CTempStartDir m_Start;
};

TEST_F(WriteFaultsTest, EveryFailedStepKeepsThePreviousFilesWholeAndIsReported) {
  CopySample("Solid.3ds");
  // A clean run counts the steps and leaves the archive of an earlier run in place.
  Platform::ResetFileFaults();
  ASSERT_EQ(RunImport().rfind(kSuccess, 0), 0u);
  const std::string archive = "GameData/Boats/Sloop 36.zip";
  ASSERT_FALSE(m_Start.ReadFile(archive).empty());
  const struct {
    EFileFault m_Kind;
    const char* m_Name;
    u32 m_Count;
  } kinds[] = {{EFileFault::Write, "write", Platform::GetFileOperationCount(EFileFault::Write)},
               {EFileFault::Rename, "rename", Platform::GetFileOperationCount(EFileFault::Rename)},
               {EFileFault::Close, "close", Platform::GetFileOperationCount(EFileFault::Close)}};
  EXPECT_GT(kinds[0].m_Count + kinds[1].m_Count + kinds[2].m_Count, 0u);
  const std::set<std::string> staged = {"Solid.Ksx", "BoatParam.Ksx", "Boat.Ksx", "Vehicle.Ksx", "Info.cry"};
  for (const auto& kind : kinds)
    for (u32 n = 1; n <= kind.m_Count; ++n) {
      SCOPED_TRACE(std::string(kind.m_Name) + " " + std::to_string(n));
      const std::string previous = m_Start.ReadFile(archive);
      Platform::ResetFileFaults();
      Platform::InjectFileFault(kind.m_Kind, n);
      const std::u16string result = RunImport();
      Platform::ResetFileFaults();
      // The archive is whole: the one of this run on success, the earlier one otherwise.
      EXPECT_EQ(Entries("GameData/Boats"), std::vector<std::string>{"Sloop 36.zip"});
      if (result.rfind(kSuccess, 0) == 0) {
        EXPECT_TRUE(Entries("GameData/Temp").empty());
        continue;
      }
      // A staged file that cannot be deleted once the new archive is in place fails the run too.
      const bool afterArchive = result.rfind(u"Failed to delete ", 0) == 0;
      if (!afterArchive) {
        EXPECT_TRUE(m_Start.ReadFile(archive) == previous) << "the earlier archive was changed";
      }
      // The failure names the file at fault; what was staged stays, and no temporary file is left.
      const bool named =
          result.rfind(u"Failed to save ", 0) == 0 || result.rfind(u"Unable to create zip ", 0) == 0 || afterArchive;
      EXPECT_TRUE(named) << std::string(result.begin(), result.end());
      for (const std::string& name : Entries("GameData/Temp")) EXPECT_TRUE(staged.count(name)) << name;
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
    if (c.m_Pipe) {
#ifdef _WIN32
      continue;  // see below
#else
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      EXPECT_EQ(RunImportBeside(path), u"Solid.3ds file not found");
#endif
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(path));
      EXPECT_EQ(RunImport(), u"Solid.3ds file not found");
    }
    std::filesystem::remove(path);
  }
#ifdef _WIN32
  GTEST_SKIP() << "named pipes are not files of a Windows folder";
#else
  // An ini file that is a named pipe is a missing ini file: the engines start on defaults.
  const std::string ini = m_Start.m_Dir + "/Velmo.ini";
  ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
  CopySample("Solid.3ds");
  EXPECT_EQ(RunImportBeside(ini).rfind(kSuccess, 0), 0u);
#endif
}

}  // namespace
