// One import at a time in a home folder: its staging folder is shared, and a second import
// started while the first runs must neither add its files to the first one's nor pack them. The
// second one is refused at once with one line; the lock goes with the first process, however
// that process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "importer/ChildProcess.h"
#include "object_model/TempDir.h"
#include "platform/PlatformFiles.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRunSeconds = 120;  // an import of the sample takes well under a second

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A folder's files, each with its size and a digest of its bytes (short enough to be shown).
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListNames(folder)) {
    const std::string bytes = ReadAll(folder + "/" + name);
    files[name] = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>()(bytes));
  }
  return files;
}

struct SRun {
  int m_Status = -1;
  std::string m_Out, m_Err;
};

class ImportLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"})
      m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name, ReadAll(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name));
  }

  std::string Temp() const { return m_Start.m_Dir + "/GameData/Temp"; }
  std::string Boats() const { return m_Start.m_Dir + "/GameData/Boats"; }
  std::u16string TempEnginePath() const { return Platform::ToEnginePath(Temp()); }
  // The line of an import that meets the lock, as the system spells the folder.
  std::string LockedLine() const {
    return "Another import is running in " + fs::path(Temp()).make_preferred().string() + "\n";
  }

  // The program run to its end in the start directory.
  SRun Run(const std::vector<std::string>& args = {}) {
    const std::string out = m_Start.m_Dir + "/run.out", err = m_Start.m_Dir + "/run.err";
    SRun run;
    run.m_Status = testenv::RunProgram(LYX_IMPORTER_EXE, args, m_Start.m_Dir, out, err);
    run.m_Out = ReadAll(out);
    run.m_Err = ReadAll(err);
    fs::remove(out);
    fs::remove(err);
    return run;
  }

  CTempDir m_Start;
};

TEST(FolderLockTest, OneHolderAtATime) {
  CTempDir scratch;
  scratch.MakeDir("Folder");
  const std::u16string folder = Platform::ToEnginePath(scratch.m_Dir + "/Folder");
  Platform::CFolderLock first, second;
  EXPECT_EQ(first.TryLock(folder), Platform::CFolderLock::EResult::Locked);
  EXPECT_TRUE(first.IsLocked());
  // A second holder in the same process is refused too: the lock is not the process's, it is the holder's.
  EXPECT_EQ(second.TryLock(folder), Platform::CFolderLock::EResult::Busy);
  EXPECT_FALSE(second.IsLocked());
  EXPECT_EQ(second.TryLock(folder + u"\\"), Platform::CFolderLock::EResult::Busy);
  first.Unlock();
  EXPECT_FALSE(first.IsLocked());
  EXPECT_EQ(second.TryLock(folder), Platform::CFolderLock::EResult::Locked);
  second.Unlock();
  // Nothing stays behind in the folder or beside it.
  EXPECT_EQ(ListNames(scratch.m_Dir), std::vector<std::string>{"Folder"});
  EXPECT_TRUE(ListNames(scratch.m_Dir + "/Folder").empty());
  EXPECT_EQ(first.TryLock(Platform::ToEnginePath(scratch.m_Dir + "/Missing")), Platform::CFolderLock::EResult::Failed);
}

// This process holds the lock as a running import would: the program is refused at once and
// touches neither the staging folder nor the archive; a check, which writes nothing, still runs.
TEST_F(ImportLockTest, AnImportMeetingTheLockIsRefusedAndChangesNothing) {
  m_Start.WriteFile("GameData/Temp/Left.txt", "left by an earlier run");
  m_Start.WriteFile("GameData/Boats/Sloop 36.zip", "older archive");
  Platform::CFolderLock held;
  ASSERT_EQ(held.TryLock(TempEnginePath()), Platform::CFolderLock::EResult::Locked);
  const auto temp = Snapshot(Temp()), boats = Snapshot(Boats());

  const SRun refused = Run();
  EXPECT_EQ(refused.m_Status, 1);
  EXPECT_EQ(refused.m_Out, "");
  EXPECT_EQ(refused.m_Err, LockedLine());
  EXPECT_EQ(Snapshot(Temp()), temp);
  EXPECT_EQ(Snapshot(Boats()), boats);

  // The sample has no skin textures here, so the check warns of them; it must not meet the lock.
  const SRun check = Run({"--check"});
  EXPECT_EQ(check.m_Status, 0) << check.m_Out << check.m_Err;
  EXPECT_EQ(check.m_Err, "");
  EXPECT_NE(check.m_Out.find("\n0 errors, 7 warnings\n"), std::string::npos) << check.m_Out;
  EXPECT_EQ(check.m_Out.find("Another import"), std::string::npos) << check.m_Out;

  held.Unlock();
  const SRun after = Run();
  EXPECT_EQ(after.m_Status, 0) << after.m_Err;
  EXPECT_EQ(after.m_Out.rfind("Successfully created : ", 0), 0u) << after.m_Out;
  EXPECT_TRUE(ListNames(Temp()).empty());
}

#ifdef _WIN32
TEST_F(ImportLockTest, TwoRunningImports) {
  GTEST_SKIP() << "stopping, killing and watching a running import at a chosen moment needs POSIX signals and "
                  "/proc/locks";
}
#else

// A model that keeps an import busy for a while (about 230 000 triangles more than the sample),
// so that a run can be caught holding its lock.
void UseLargerModel(const CTempDir& start) {
  const std::string model = start.m_Dir + "/GameData/WorkVehicle/Solid.3ds";
  const std::string command = "python3 " + testenv::Quote(std::string(LYX_SAMPLES_DIR) + "/../bench/gen_model.py") + " " +
                              testenv::Quote(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds") + " 2 " +
                              testenv::Quote(model) + " >/dev/null";
  ASSERT_EQ(testenv::RunCommand(command), 0) << command;
}

class RunningImportTest : public ImportLockTest {
 protected:
  // Starts the program; returns once it holds the lock on the staging folder, stopped there
  // when stop is set.
  void StartHolder(CChildProcess& child, bool stop) {
    ASSERT_TRUE(child.Start(LYX_IMPORTER_EXE, {}, m_Start.m_Dir, m_Start.m_Dir + "/holder.out",
                            m_Start.m_Dir + "/holder.err"));
    const bool held = CChildProcess::PollUntil(kRunSeconds, [&] {
      return HoldsFolderLock(child.Pid(), Temp()) || child.HasEnded();
    });
    if (held && stop) child.Signal(SIGSTOP);
    ASSERT_TRUE(held) << "the first import did not take its lock in time";
    ASSERT_FALSE(child.HasEnded()) << "the first import ended before it was seen holding its lock: "
                                   << ReadAll(m_Start.m_Dir + "/holder.err");
  }
  std::string HolderOut() const { return ReadAll(m_Start.m_Dir + "/holder.out"); }
};

// Started one after the other but overlapping: the second is refused at once while the first
// goes on to its archive, alone.
TEST_F(RunningImportTest, TheSecondImportIsRefusedWhileTheFirstRuns) {
  UseLargerModel(m_Start);
  m_Start.WriteFile("GameData/Boats/Sloop 36.zip", "older archive");
  CChildProcess first;
  StartHolder(first, true);
  if (HasFatalFailure()) return;
  // Stopped while it holds the lock, whatever it has staged so far.
  const auto temp = Snapshot(Temp()), boats = Snapshot(Boats());
  const SRun second = Run();
  EXPECT_EQ(second.m_Status, 1);
  EXPECT_EQ(second.m_Err, LockedLine());
  EXPECT_EQ(Snapshot(Temp()), temp);
  EXPECT_EQ(Snapshot(Boats()), boats);

  first.Signal(SIGCONT);
  ASSERT_TRUE(first.Wait(kRunSeconds));
  EXPECT_EQ(first.ExitCode(), 0) << ReadAll(m_Start.m_Dir + "/holder.err");
  EXPECT_EQ(HolderOut().rfind("Successfully created : ", 0), 0u) << HolderOut();
  EXPECT_NE(ReadAll(Boats() + "/Sloop 36.zip"), "older archive");
  EXPECT_TRUE(ListNames(Temp()).empty());
}

// Two imports started at the same moment: however they interleave, one archive is made by one
// of them, the other is made by it too or refused, and nothing is left staged.
TEST_F(RunningImportTest, TwoImportsStartedTogether) {
  UseLargerModel(m_Start);
  CChildProcess runs[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = m_Start.m_Dir + "/run" + std::to_string(i);
    ASSERT_TRUE(runs[i].Start(LYX_IMPORTER_EXE, {}, m_Start.m_Dir, name + ".out", name + ".err"));
  }
  int succeeded = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(runs[i].Wait(kRunSeconds));
    const std::string name = m_Start.m_Dir + "/run" + std::to_string(i);
    if (runs[i].ExitCode() == 0) {
      ++succeeded;
      EXPECT_EQ(ReadAll(name + ".out").rfind("Successfully created : ", 0), 0u);
    } else {
      EXPECT_EQ(runs[i].ExitCode(), 1);
      EXPECT_EQ(ReadAll(name + ".err"), LockedLine());
    }
  }
  EXPECT_GE(succeeded, 1);
  EXPECT_TRUE(ListNames(Temp()).empty());
  EXPECT_EQ(ListNames(Boats()), std::vector<std::string>{"Sloop 36.zip"});
}

// A holder that is killed or crashes takes its lock with it: the next import runs (and packs
// what the holder had staged, as after any failed run).
TEST_F(RunningImportTest, TheLockGoesWithTheProcess) {
  UseLargerModel(m_Start);
  const struct {
    const char* m_What;
    int m_Signal;
    int m_ExitCode;    // -1: ended by the signal
  } cases[] = {
      {"killed", SIGKILL, -1},
      {"crashed (a memory fault, with its crash report)", SIGSEGV, 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_What);
    CChildProcess holder;
    StartHolder(holder, false);
    if (HasFatalFailure()) return;
    holder.Signal(c.m_Signal);
    ASSERT_TRUE(holder.Wait(kRunSeconds));
    if (c.m_ExitCode < 0) {
      EXPECT_EQ(holder.ExitCode(), c.m_ExitCode);
      EXPECT_EQ(holder.TermSignal(), c.m_Signal);
    } else if (holder.ExitCode() != c.m_ExitCode) {
      // A signal sent from outside can land while a thread holds the allocator's lock; the crash
      // report then cannot allocate, and the process ends through the abort path or the crash
      // watchdog instead. Either way it ends, and its lock with it, which is what this test is about.
      EXPECT_TRUE(holder.ExitCode() == 128 + SIGABRT || (holder.ExitCode() < 0 && holder.TermSignal() == SIGALRM))
          << "exit " << holder.ExitCode() << ", signal " << holder.TermSignal();
    }
    const SRun next = Run();
    EXPECT_EQ(next.m_Status, 0) << next.m_Err;
    EXPECT_EQ(next.m_Out.rfind("Successfully created : ", 0), 0u) << next.m_Out;
    EXPECT_TRUE(ListNames(Temp()).empty());
  }
}
#endif

}  // namespace
