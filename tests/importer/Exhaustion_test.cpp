// Out of disk and out of memory: the import ends with one line that says so, and loses nothing.
// A full or refusing disk is the platform's fault injector failing one write, rename or close with
// that error; memory runs out in the real program, started under a limit on its address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "importer/ChildProcess.h"
#include "importer/ImportBoat.h"
#include "platform/PlatformFiles.h"

#include "object_model/AsanBuild.h"

namespace {

using Platform::EFileError;
using Platform::EFileFault;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A folder's files with their bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListNames(folder)) files[name] = ReadAll(folder + "/" + name);
  return files;
}

// The same with each file's size and a digest of its bytes instead (short enough to be shown).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files = Contents(folder);
  for (auto& [name, bytes] : files)
    bytes = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>()(bytes));
  return files;
}

const std::vector<std::string> kStaged = {"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Solid.Ksx", "Vehicle.Ksx"};

class ExhaustionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"}) CopySample(name);
  }
  void TearDown() override { Platform::ResetFileFaults(); }

  void CopySample(const char* name) {
    m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name,
                      ReadAll(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name));
  }
  std::string Temp() const { return m_Start.m_Dir + "/GameData/Temp"; }
  std::string Boats() const { return m_Start.m_Dir + "/GameData/Boats"; }

  std::u16string RunImport() {
    CImporterEngines engines;
    CFastStringInt result;
    ImportBoat(result);
    return std::u16string(result.GetData(), result.GetLength());
  }

  CTempStartDir m_Start;
};

// What is left after a run that failed: the earlier archive and what was in the staging folder
// before, byte for byte; at most the files this run staged whole; no temporary file anywhere.
void ExpectNothingLost(const std::map<std::string, std::string>& tempBefore,
                       const std::map<std::string, std::string>& boatsBefore, const std::string& temp,
                       const std::string& boats) {
  EXPECT_EQ(Snapshot(boats), boatsBefore);
  const auto after = Snapshot(temp);
  for (const auto& [name, bytes] : tempBefore) {
    const auto kept = after.find(name);
    EXPECT_TRUE(kept != after.end() && kept->second == bytes) << name << " was lost or changed";
  }
  for (const auto& [name, bytes] : after)
    EXPECT_TRUE(tempBefore.count(name) || std::count(kStaged.begin(), kStaged.end(), name)) << name << " was left";
}

TEST_F(ExhaustionTest, AFullOrRefusingDiskIsNamedWithTheFileAndLosesNothing) {
  // A clean run counts the operations of each kind and leaves an archive for the next ones.
  Platform::ResetFileFaults();
  ASSERT_EQ(Platform::Utf16ToUtf8(RunImport()).rfind("Successfully created : ", 0), 0u);
  const u32 writes = Platform::GetFileOperationCount(EFileFault::Write);
  const u32 renames = Platform::GetFileOperationCount(EFileFault::Rename);
  const u32 closes = Platform::GetFileOperationCount(EFileFault::Close);
  // And a file an earlier failed run left staged.
  m_Start.WriteFile("GameData/Temp/Left.txt", "left by an earlier run");
  const auto boats = Snapshot(Boats()), boatsBytes = Contents(Boats());
  const auto temp = Snapshot(Temp()), tempBytes = Contents(Temp());
  // The archive named as the system names it (never with backslashes on Linux).
  const std::string zip = "Unable to create zip " + Platform::ResolvePath(Platform::ToEnginePath(Boats() + "/Sloop 36.zip"));
#ifndef _WIN32
  EXPECT_EQ(zip, "Unable to create zip " + Boats() + "/Sloop 36.zip");
#endif
  const std::string full = " (No space left on device)", refused = " (Permission denied)";

  // Each run starts from the same folders; its answer is checked, then what it left.
  auto run = [&](EFileFault kind, u32 nth, EFileError error) {
    for (const std::string& name : ListNames(Temp()))
      if (!temp.count(name)) std::filesystem::remove(Temp() + "/" + name);
    for (const auto& [name, bytes] : tempBytes) m_Start.WriteFile("GameData/Temp/" + name, bytes);
    for (const auto& [name, bytes] : boatsBytes) m_Start.WriteFile("GameData/Boats/" + name, bytes);
    Platform::ResetFileFaults();
    Platform::InjectFileFault(kind, nth, error);
    const std::string shown = Platform::Utf16ToUtf8(RunImport());
    Platform::ResetFileFaults();
    if (shown.rfind("Successfully created : ", 0) != 0) ExpectNothingLost(temp, boats, Temp(), Boats());
    return shown;
  };

  // The file at fault and the system's reason, for the first and the last write, rename and
  // close that matter: the first staged file and the archive.
  const struct {
    EFileFault m_Kind;
    u32 m_Nth;
    EFileError m_Error;
    std::string m_Message;
  } cases[] = {
      {EFileFault::Write, 1, EFileError::NoSpace, "Failed to save Solid.Ksx" + full},
      {EFileFault::Write, writes, EFileError::NoSpace, zip + full},
      {EFileFault::Write, 1, EFileError::AccessDenied, "Failed to save Solid.Ksx" + refused},
      {EFileFault::Rename, 1, EFileError::AccessDenied, "Failed to save Solid.Ksx" + refused},
      {EFileFault::Rename, renames, EFileError::AccessDenied, zip + refused},
      {EFileFault::Close, closes, EFileError::NoSpace, zip + full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_Message);
    EXPECT_EQ(run(c.m_Kind, c.m_Nth, c.m_Error), c.m_Message);
  }

  // Every operation in turn: the run succeeds, or names what it could not write and why.
  const struct {
    EFileFault m_Kind;
    const char* m_Name;
    u32 m_Count;
  } kinds[] = {{EFileFault::Write, "write", writes}, {EFileFault::Rename, "rename", renames},
               {EFileFault::Close, "close", closes}};
  for (const auto& kind : kinds)
    for (u32 n = 1; n <= kind.m_Count; ++n) {
      SCOPED_TRACE(std::string(kind.m_Name) + " " + std::to_string(n));
      const std::string shown = run(kind.m_Kind, n, EFileError::NoSpace);
      if (shown.rfind("Successfully created : ", 0) == 0) continue;
      EXPECT_TRUE(shown.rfind("Failed to save ", 0) == 0 || shown.rfind(zip, 0) == 0) << shown;
      EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), full.size())), full) << shown;
    }
}

#if defined(_WIN32) || defined(LYX_ASAN)
TEST_F(ExhaustionTest, RunningOutOfMemoryEndsWithOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "the limit on a child's address space is set with setrlimit, which Windows does not have";
#else
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit that would test this";
#endif
}
TEST_F(ExhaustionTest, ACheckRunningOutOfMemoryEndsWithItsOwnLine) {
#ifdef _WIN32
  GTEST_SKIP() << "the limit on a child's address space is set with setrlimit, which Windows does not have";
#else
  GTEST_SKIP() << "the address sanitizer reserves far more address space than any limit that would test this";
#endif
}
#else

// The real program under a limit on its address space, as "ulimit -v" sets it, with inputs big
// enough to run out of it at different phases.
TEST_F(ExhaustionTest, RunningOutOfMemoryEndsWithOneLine) {
  constexpr u64 kMiB = 1u << 20;
  const struct {
    const char* m_What;
    u32 m_FillerPairs;   // meshes of the benchmark model added to the sample (9: about a million triangles)
    u32 m_LeftBytes;     // random bytes an earlier run left staged
    u64 m_Limit;
    bool m_Packing;      // memory runs out once every file is staged
  } cases[] = {
      {"the benchmark model of a million triangles, while converting it", 9, 0, 150 * kMiB, false},
      {"the sample with 16 MiB left staged, while packing", 0, 16u << 20, 48 * kMiB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_What);
    m_Start.Remove("GameData/Temp");
    m_Start.MakeDir("GameData/Temp");
    CopySample("Solid.3ds");
    if (c.m_FillerPairs) {
      const std::string command =
          "python3 " + testenv::Quote(std::string(LYX_SAMPLES_DIR) + "/../bench/gen_model.py") + " " +
          testenv::Quote(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds") + " " + std::to_string(c.m_FillerPairs) +
          " " + testenv::Quote(m_Start.m_Dir + "/GameData/WorkVehicle/Solid.3ds") + " >/dev/null";
      ASSERT_EQ(testenv::RunCommand(command), 0) << command;
    }
    std::string left = "left by an earlier run";
    std::mt19937 random(7);
    while (left.size() < c.m_LeftBytes) left += char(random());
    m_Start.WriteFile("GameData/Temp/Left.bin", left);
    m_Start.WriteFile("GameData/Boats/Sloop 36.zip", "older archive");
    const auto temp = Snapshot(Temp()), boats = Snapshot(Boats());

    CChildProcess run;
    const std::string out = m_Start.m_Dir + "/run.out", err = m_Start.m_Dir + "/run.err";
    ASSERT_TRUE(run.Start(LYX_IMPORTER_EXE, {}, m_Start.m_Dir, out, err, c.m_Limit));
    ASSERT_TRUE(run.Wait(300));
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_EQ(ReadAll(out), "");
    EXPECT_EQ(ReadAll(err), "Not enough memory to import the boat\n");
    // One line, and no crash report.
    for (const std::string& name : ListNames(m_Start.m_Dir))
      EXPECT_TRUE(name.rfind("Crash_", 0) != 0 && name.rfind("LogCrash_", 0) != 0) << name;
    ExpectNothingLost(temp, boats, Temp(), Boats());
    std::vector<std::string> staged = kStaged;
    staged.push_back("Left.bin");
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(ListNames(Temp()), c.m_Packing ? staged : std::vector<std::string>{"Left.bin"});
    std::filesystem::remove(out);
    std::filesystem::remove(err);
  }
}

// The check under a limit (it needs less than the import: it stages and packs nothing) ends with
// its own line, after what it found until then, and writes nothing.
TEST_F(ExhaustionTest, ACheckRunningOutOfMemoryEndsWithItsOwnLine) {
  const std::string command = "python3 " + testenv::Quote(std::string(LYX_SAMPLES_DIR) + "/../bench/gen_model.py") + " " +
                              testenv::Quote(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds") + " 9 " +
                              testenv::Quote(m_Start.m_Dir + "/GameData/WorkVehicle/Solid.3ds") + " >/dev/null";
  ASSERT_EQ(testenv::RunCommand(command), 0) << command;
  m_Start.WriteFile("GameData/WorkVehicle/Solid.ksx", "not used");
  const auto temp = Snapshot(Temp()), boats = Snapshot(Boats());
  CChildProcess run;
  const std::string out = m_Start.m_Dir + "/run.out", err = m_Start.m_Dir + "/run.err";
  ASSERT_TRUE(run.Start(LYX_IMPORTER_EXE, {"--check"}, m_Start.m_Dir, out, err, 80u << 20));
  ASSERT_TRUE(run.Wait(300));
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_EQ(ReadAll(out),
            "L103 warning: Solid.ksx is not used: Solid.3ds is imported\n"
            "L601 error: Not enough memory to check the boat\n"
            "1 error, 1 warning\n");
  EXPECT_EQ(ReadAll(err), "");
  for (const std::string& name : ListNames(m_Start.m_Dir))
    EXPECT_TRUE(name.rfind("Crash_", 0) != 0 && name.rfind("LogCrash_", 0) != 0) << name;
  EXPECT_EQ(Snapshot(Temp()), temp);
  EXPECT_EQ(Snapshot(Boats()), boats);
}
#endif

}  // namespace
