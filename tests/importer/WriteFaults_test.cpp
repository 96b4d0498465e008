// A failing disk loses nothing: every write, rename, close and deletion of an import is made to
// fail in turn, and each time either the import succeeds whole (naming any staged file it could
// not remove) or it reports the file at fault, keeps the archive of the earlier run and leaves no
// temporary file.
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
#include <string>
#include <vector>

#include "object_model/SameBytes.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/ZipEntries.h"
#include "object_model/TestEnv.h"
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
               {EFileFault::Close, "close", Platform::GetFileOperationCount(EFileFault::Close)},
               {EFileFault::Delete, "deletion", Platform::GetFileOperationCount(EFileFault::Delete)}};
  for (const auto& kind : kinds) EXPECT_GT(kind.m_Count, 0u) << kind.m_Name;
  // The staged files in the order the import writes them; "Info.txt" is staged as "Info.cry".
  const std::vector<std::string> order = {"Solid.Ksx", "BoatParam.Ksx", "Boat.Ksx", "Info.cry", "Vehicle.Ksx"};
  auto staged = [](const std::string& name) { return name == "Info.txt" ? std::string("Info.cry") : name; };
  for (const auto& kind : kinds)
    for (u32 n = 1; n <= kind.m_Count; ++n) {
      // Every step starts from an empty staging folder, so that step n is the same each time.
      m_Start.Remove("GameData/Temp");
      m_Start.MakeDir("GameData/Temp");
      const std::string previous = m_Start.ReadFile(archive);
      Platform::ResetFileFaults();
      Platform::InjectFileFault(kind.m_Kind, n);
      const std::string result = Platform::Utf16ToUtf8(RunImport());
      Platform::ResetFileFaults();
      // The step, and the file at fault as the run named it.
      SCOPED_TRACE(::testing::Message() << kind.m_Name << " " << n << " of " << kind.m_Count << " failed; the run answered \""
                                        << result << "\"");
      // The archive is whole: the one of this run on success, the earlier one otherwise.
      EXPECT_EQ(Entries("GameData/Boats"), std::vector<std::string>{"Sloop 36.zip"});
      const std::vector<std::string> left = Entries("GameData/Temp");
      if (result.rfind("Successfully created : ", 0) == 0) {
        // The archive of this run, whole; the staging folder empty, but for each staged file
        // that a second line names as not removed.
        std::vector<SZipEntry> entries;
        EXPECT_TRUE(ReadZipEntries(m_Start.m_Dir + "/" + archive, entries));
        std::vector<std::string> packed = ZipEntryNames(entries), all = order, named;
        std::sort(packed.begin(), packed.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(packed, all);
        const size_t second = result.find('\n');
        const std::string note = second == std::string::npos ? std::string() : result.substr(second + 1);
        for (const std::string& name : all)
          if (note.find(testenv::NativePath("Temp/" + name)) != std::string::npos) named.push_back(name);
        EXPECT_EQ(left, named) << "a staged file stayed without being named";
        if (!note.empty()) {
          EXPECT_EQ(note.rfind("Could not remove ", 0), 0u);
        }
        continue;
      }
      std::vector<std::string> expected;
      if (result.rfind("Failed to save ", 0) == 0) {
        // What was staged before the file at fault stays; that file is not left half written.
        const std::string name = staged(result.substr(15, result.find(' ', 15) - 15));
        const auto at = std::find(order.begin(), order.end(), name);
        EXPECT_NE(at, order.end()) << "the failure names no staged file";
        expected.assign(order.begin(), at);
        EXPECT_TRUE(SameBytes(m_Start.ReadFile(archive), previous)) << "the earlier archive was changed";
      } else if (result.rfind("Unable to create zip ", 0) == 0) {
        expected = order;  // everything staged stays for the next run
        EXPECT_TRUE(SameBytes(m_Start.ReadFile(archive), previous)) << "the earlier archive was changed";
      } else if (result.rfind("Failed to delete ", 0) == 0) {
        // Found out before the archive was written: the run changed nothing.
        expected = order;
        EXPECT_TRUE(SameBytes(m_Start.ReadFile(archive), previous)) << "the earlier archive was changed";
      } else {
        ADD_FAILURE() << "the failure names no file";
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left, expected);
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
