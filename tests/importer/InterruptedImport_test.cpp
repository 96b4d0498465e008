// A run that does not finish leaves nothing that a later run would pack or keep: the program is
// killed, interrupted (Ctrl-C, SIGTERM) or stopped by the file-size limit at chosen moments of an
// import, and the next run makes the archive an uninterrupted run makes, with no temporary file
// left in the staging or boats folder. A leftover that cannot be deleted fails the run before
// anything changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "importer/ZipEntries.h"
#include "object_model/SameBytes.h"
#include "object_model/TempDir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "importer/ChildProcess.h"
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(InterruptedImportTest, KillsInterruptsAndLimits) {
  GTEST_SKIP() << "killing and interrupting a running import at a chosen moment needs POSIX signals and limits";
}
#else

constexpr double kRunSeconds = 120;  // far more than the import of the model below takes

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The model of the killed runs: the sample with one pair of generated meshes more (36 000
// triangles), made once: large enough that the staging and the archive take a while to write,
// small enough for many runs.
const std::string& LargerModel(const std::string& scratch) {
  static const std::string model = [&] {
    const std::string path = scratch + "/Generated.3ds";
    const std::string samples = LYX_SAMPLES_DIR;
    const std::string command = "python3 " + testenv::Quote(samples + "/../bench/gen_model.py") + " " +
                                testenv::Quote(samples + "/sloop/Solid.3ds") + " 1 " + testenv::Quote(path) +
                                " 60 >/dev/null";
    EXPECT_EQ(testenv::RunCommand(command), 0) << command;
    std::string bytes = ReadAll(path);
    fs::remove(path);
    return bytes;
  }();
  return model;
}

// The temporary files of the program: "lyx-" + a word + "-" + six characters + ".tmp".
bool IsTemporary(const std::string& name) {
  return name.rfind("lyx-", 0) == 0 && EndsWith(name, ".tmp") && name.size() > 4 + 1 + 7 + 4 &&
         name[name.size() - 11] == '-';
}

struct SRun {
  int m_Status = -1;  // exit status, -1 when ended by a signal
  int m_Signal = 0;
  std::string m_Out, m_Err;
};

class InterruptedImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    for (const char* name : {"BoatParam.xml", "Info.txt"})
      m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name,
                        ReadAll(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name));
  }
  void UseLargerModel() {
    ASSERT_FALSE(LargerModel(m_Start.m_Dir).empty());
    m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", LargerModel(m_Start.m_Dir));
  }
  void UseSampleModel() {
    m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", ReadAll(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds"));
  }

  std::string Temp() const { return m_Start.m_Dir + "/GameData/Temp"; }
  std::string Boats() const { return m_Start.m_Dir + "/GameData/Boats"; }
  std::string Archive() const { return Boats() + "/Sloop 36.zip"; }

  // The temporary files in the staging and boats folders.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const std::string& folder : {Temp(), Boats()})
      for (const std::string& name : ListNames(folder))
        if (IsTemporary(name)) names.push_back(name);
    return names;
  }

  void Start(CChildProcess& child, u64 fileSizeBytes = 0) {
    ASSERT_TRUE(child.Start(LYX_IMPORTER_EXE, {}, m_Start.m_Dir, m_Start.m_Dir + "/run.out", m_Start.m_Dir + "/run.err",
                            0, fileSizeBytes));
  }
  SRun Finish(CChildProcess& child) {
    SRun run;
    EXPECT_TRUE(child.Wait(kRunSeconds)) << "the import did not end in time";
    run.m_Status = child.ExitCode();
    run.m_Signal = child.TermSignal();
    run.m_Out = ReadAll(m_Start.m_Dir + "/run.out");
    run.m_Err = ReadAll(m_Start.m_Dir + "/run.err");
    return run;
  }
  SRun Run(u64 fileSizeBytes = 0) {
    CChildProcess child;
    Start(child, fileSizeBytes);
    return Finish(child);
  }

  // A run to its end that must succeed; its archive's entries.
  std::vector<SZipEntry> RunToSuccess() {
    const SRun run = Run();
    EXPECT_EQ(run.m_Status, 0) << run.m_Err;
    EXPECT_EQ(run.m_Out.rfind("Successfully created : ", 0), 0u) << run.m_Out;
    EXPECT_EQ(run.m_Err, "");
    std::vector<SZipEntry> entries;
    EXPECT_TRUE(ReadZipEntries(Archive(), entries));
    return entries;
  }

  CTempDir m_Start;
};

// The five entries of the uninterrupted run, byte for byte: each one loads as that one does.
void ExpectSameArchive(const std::vector<SZipEntry>& entries, const std::vector<SZipEntry>& reference) {
  EXPECT_EQ(ZipEntryNames(entries),
            (std::vector<std::string>{"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Solid.Ksx", "Vehicle.Ksx"}));
  ASSERT_EQ(entries.size(), reference.size());
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_TRUE(SameBytes(entries[i].m_Bytes, reference[i].m_Bytes)) << entries[i].m_Name;
}

// A moment of the import, seen from outside through the folders it writes.
struct SMoment {
  const char* m_What;
  std::function<bool(const std::string& temp, const std::string& boats)> m_Seen;
};
bool HoldsTemporary(const std::string& folder) {
  for (const std::string& name : ListNames(folder))
    if (IsTemporary(name)) return true;
  return false;
}
const SMoment kMoments[] = {
    {"while the solid is saved", [](const std::string& temp, const std::string&) {
       return HoldsTemporary(temp) && !fs::exists(temp + "/Solid.Ksx");
     }},
    {"once the boat is staged", [](const std::string& temp, const std::string&) {
       return fs::exists(temp + "/Boat.Ksx");
     }},
    {"while the archive is written",
     [](const std::string&, const std::string& boats) { return HoldsTemporary(boats); }},
};

// Waits for the moment, checking as often as the system lets it; false when the run ended first.
bool WaitFor(CChildProcess& child, const SMoment& moment, const std::string& temp, const std::string& boats) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRunSeconds);
  while (!moment.m_Seen(temp, boats)) {
    if (child.HasEnded() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Killed (SIGKILL: no handler runs) at each moment and at points spread over the run: the
// older archive stays whole until the new one replaces it, and the next run packs exactly what
// an uninterrupted run packs, removing what the killed one left half written.
TEST_F(InterruptedImportTest, AKilledRunLeavesNothingTheNextRunPacks) {
  UseLargerModel();
  if (HasFatalFailure()) return;
  const auto started = std::chrono::steady_clock::now();
  const std::vector<SZipEntry> reference = RunToSuccess();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(reference.size(), 5u);
  const std::string older = ReadAll(Archive());
  u32 leftBehind = 0;
  auto afterKill = [&](const char* what) {
    SCOPED_TRACE(what);
    // The older archive, or a whole new one: never a part.
    const std::string now = ReadAll(Archive());
    if (now != older) {
      std::vector<SZipEntry> entries;
      EXPECT_TRUE(ReadZipEntries(Archive(), entries));
      ExpectSameArchive(entries, reference);
    }
    if (!Temporaries().empty()) ++leftBehind;
    // Every other file in the staging folder is whole: no save left an empty or partial file
    // under its own name.
    for (const std::string& name : ListNames(Temp())) {
      if (IsTemporary(name)) continue;
      const auto entry =
          std::find_if(reference.begin(), reference.end(), [&](const SZipEntry& e) { return e.m_Name == name; });
      ASSERT_NE(entry, reference.end()) << name;
      EXPECT_TRUE(SameBytes(ReadAll(Temp() + "/" + name), entry->m_Bytes)) << name << " is not whole";
    }
    ExpectSameArchive(RunToSuccess(), reference);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(ListNames(Temp()), std::vector<std::string>{});
    EXPECT_EQ(ListNames(Boats()), std::vector<std::string>{"Sloop 36.zip"});
  };
  u32 seen = 0;
  for (const SMoment& moment : kMoments) {
    CChildProcess child;
    Start(child);
    if (!WaitFor(child, moment, Temp(), Boats())) {
      Finish(child);
      continue;  // too short to be caught this time; the points below still land somewhere
    }
    ++seen;
    child.Signal(SIGKILL);
    Finish(child);
    afterKill(moment.m_What);
  }
  for (double at : {0.3, 0.7}) {
    CChildProcess child;
    Start(child);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds * at));
    child.Signal(SIGKILL);
    Finish(child);
    afterKill(("killed at " + std::to_string(int(at * 100)) + "% of a run").c_str());
  }
  EXPECT_GT(seen, 0u) << "no moment of the import was caught";
  EXPECT_GT(leftBehind, 0u) << "no kill left a temporary file behind: the test did not test its removal";
}

// Ctrl-C and SIGTERM end the run at once and cleanly: its temporary files are gone, the lock
// with it, one line says so, and the status tells which; the next run packs the five entries.
TEST_F(InterruptedImportTest, AnInterruptedRunEndsCleanly) {
  UseLargerModel();
  if (HasFatalFailure()) return;
  const std::vector<SZipEntry> reference = RunToSuccess();
  ASSERT_EQ(reference.size(), 5u);
  const struct {
    int m_Signal;
    const char* m_Line;
    const SMoment& m_Moment;
  } cases[] = {{SIGINT, "Interrupted by SIGINT\n", kMoments[0]},
               {SIGTERM, "Interrupted by SIGTERM\n", kMoments[1]},
               {SIGINT, "Interrupted by SIGINT\n", kMoments[2]}};
  u32 caught = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m_Line << c.m_Moment.m_What);
    CChildProcess child;
    Start(child);
    if (!WaitFor(child, c.m_Moment, Temp(), Boats())) {
      Finish(child);
      continue;
    }
    child.Signal(c.m_Signal);
    const SRun run = Finish(child);
    if (run.m_Status == 0) continue;  // it had finished its work when the signal came
    ++caught;
    EXPECT_EQ(run.m_Status, 128 + c.m_Signal);
    EXPECT_EQ(run.m_Err, c.m_Line);
    EXPECT_EQ(run.m_Out, "");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    // The lock went with it: the next run is not refused.
    ExpectSameArchive(RunToSuccess(), reference);
    EXPECT_EQ(ListNames(Temp()), std::vector<std::string>{});
  }
  EXPECT_GT(caught, 0u) << "no interrupt reached a running import";
}

// Past the file-size limit a write fails as on a full disk, with its reason: the run ends with
// one line and status 1, not killed by the limit's signal, and changes nothing.
TEST_F(InterruptedImportTest, TheFileSizeLimitIsAWriteFailure) {
  UseSampleModel();
  const std::vector<SZipEntry> reference = RunToSuccess();
  ASSERT_EQ(reference.size(), 5u);
  size_t largest = 0;
  for (const SZipEntry& entry : reference) largest = std::max(largest, entry.m_Bytes.size());
  const std::string older = ReadAll(Archive());
  const u64 limit = largest + 4096;
  {
    SCOPED_TRACE("a staged file past the limit");
    const SRun run = Run(largest / 2);
    EXPECT_EQ(run.m_Signal, 0);
    EXPECT_EQ(run.m_Status, 1);
    EXPECT_EQ(run.m_Err, "Failed to save Solid.Ksx (File too large)\n");
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(ListNames(Temp()), std::vector<std::string>{}) << "an empty file stands where the save did not finish";
    EXPECT_EQ(ReadAll(Archive()), older);
  }
  {
    SCOPED_TRACE("the archive past the limit");
    // An artist's file that does not compress makes the archive larger than any staged file.
    std::mt19937 random(7);
    std::string noise(limit, '\0');
    for (char& c : noise) c = char(random());
    m_Start.WriteFile("GameData/Temp/Noise.bin", noise);
    const SRun run = Run(limit);
    EXPECT_EQ(run.m_Signal, 0);
    EXPECT_EQ(run.m_Status, 1);
    EXPECT_EQ(run.m_Err.rfind("Unable to create zip ", 0), 0u) << run.m_Err;
    EXPECT_TRUE(EndsWith(run.m_Err, "Sloop 36.zip (File too large)\n")) << run.m_Err;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_EQ(ListNames(Temp()), (std::vector<std::string>{"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Noise.bin",
                                                             "Solid.Ksx", "Vehicle.Ksx"}));
    EXPECT_EQ(ReadAll(Archive()), older);
  }
}

// Marks a file so that it cannot be deleted, even by the superuser (the immutable flag, what
// "chattr +i" sets), and takes the mark off again at the end.
class CUndeletable {
 public:
  explicit CUndeletable(std::string path) : m_Path(std::move(path)) { m_Set = SetFlag(true); }
  ~CUndeletable() { Clear(); }
  bool IsSet() const { return m_Set; }
  void Clear() {
    if (m_Set) SetFlag(false);
    m_Set = false;
  }

 private:
  bool SetFlag(bool on) {
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::string m_Path;
  bool m_Set = false;
};

// A leftover in the staging folder that cannot be deleted: the run fails naming it and why,
// before the older archive is replaced and with every staged file still there; once it can be
// deleted, the next run packs it with the rest.
TEST_F(InterruptedImportTest, ALeftoverThatCannotBeDeletedFailsTheRunBeforeAnythingChanges) {
  UseSampleModel();
  m_Start.WriteFile("GameData/Boats/Sloop 36.zip", "older archive");
  m_Start.WriteFile("GameData/Temp/Notes.txt", "the artist's notes");
  CUndeletable mark(Temp() + "/Notes.txt");
  if (!mark.IsSet())
    GTEST_SKIP() << "this file system or process cannot mark a file immutable (chattr +i needs CAP_LINUX_IMMUTABLE "
                    "and ext4, XFS, Btrfs or tmpfs); the fault injection of PackageBoat_test covers the failure";
  const SRun failed = Run();
  EXPECT_EQ(failed.m_Status, 1);
  EXPECT_EQ(failed.m_Out, "");
  EXPECT_EQ(failed.m_Err, "Failed to delete " + m_Start.Native("GameData/Temp/Notes.txt") + " (Permission denied)\n");
  EXPECT_EQ(ReadAll(Archive()), "older archive");
  EXPECT_EQ(ListNames(Temp()), (std::vector<std::string>{"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Notes.txt",
                                                           "Solid.Ksx", "Vehicle.Ksx"}));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  mark.Clear();
  const std::vector<SZipEntry> entries = RunToSuccess();
  EXPECT_EQ(ZipEntryNames(entries), (std::vector<std::string>{"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Notes.txt",
                                                              "Solid.Ksx", "Vehicle.Ksx"}));
  EXPECT_EQ(ListNames(Temp()), std::vector<std::string>{});
}

#endif

}  // namespace
