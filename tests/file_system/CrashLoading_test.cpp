// A crash while a file loads marks that file, and the next start moves it aside.
#include <gtest/gtest.h>

#include <cstdio>

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "object_model/MwNodRef.h"
#include "platform/PlatformCrash.h"
#include "text/ClassicLog.h"
#include "text/CrashReport.h"
#include "text/SystemCrashDump.h"

namespace {

// The crash report's listener lines go through the log, which the start-up makes their sink.
constexpr SMwStartStep kLogStep = MwInstallStep("log", &InstallClassicLog);

// Returns the last listed name in the start directory that begins with "LogCrash_" (rfind at
// position 0 is a prefix test), or "" when there is none.
std::string FindReport(const CTempStartDir& start) {
  std::string found;
  for (const std::string& name : ListNames(start.m_Dir))
    if (name.rfind("LogCrash_", 0) == 0) found = name;
  return found;
}

// Expected paths are compared with the engine's full names, which use backslashes, so every
// forward slash is turned into one.
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace

TEST(CrashWhileLoading, TheInnermostUserFileIsMarkedAndMovedAsideAtTheNextStart) {
  // The fast style forks without re-running the test binary, so the child keeps the started engine
  // and the fids found before the crash.
  GTEST_FLAG_SET(death_test_style, "fast");
  CTempStartDir start;
  const std::string user = "home/Documents/Tool/";
  start.WriteFile("Velmo.ini", "[Tool]\n");
  start.WriteFile(user + "Profiles/Outer.Ksx", "outer");
  start.WriteFile(user + "Profiles/Bad.Ksx", "bad");
  start.StartEngine({kLogStep});
  CSystemFid* outer = FindFid(nullptr, u":user:\\Profiles\\Outer.Ksx", true);
  CSystemFid* bad = FindFid(nullptr, u":user:\\Profiles\\Bad.Ksx", true);
  ASSERT_TRUE(outer && bad);

  // In the child: the handlers are installed, the outer file and then the bad one are pushed as
  // being loaded, and the write to address zero crashes; the empty pattern accepts any output.
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        PushLoadingFid(outer);
        PushLoadingFid(bad);
        Platform::WriteToAddressZero();
      },
      ::testing::ExitedWithCode(128 + 11), "");
  // The child wrote its files before exiting, so the parent finds them on disk after stopping its
  // own engine.
  start.StopEngine();

  const std::string badName = Backslashed(start.m_Dir + "/" + user + "Profiles/Bad.Ksx");
  const std::string outerName = Backslashed(start.m_Dir + "/" + user + "Profiles/Outer.Ksx");
  const std::string listName = Backslashed(start.m_Dir + "/" + user + "CorruptedFiles.txt");
  // Only the innermost file of the loading stack goes into the list.
  EXPECT_EQ(start.ReadFile(user + "CorruptedFiles.txt"), badName);
  const std::string report = FindReport(start);
  ASSERT_FALSE(report.empty());
  const std::string text = start.ReadFile(report);
  // The report names the innermost file, then the list file it created, then the loading stack
  // from outer to inner, one tab-indented line each, every line ending in CRLF.
  const std::string expected = "Crash while loading \"" + badName + "\"\r\nStartupClean file created : \"" + listName +
                               "\"\r\nLoading callstack:\r\n\t" + outerName + "\r\n\t" + badName + "\r\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text.substr(0, 2000);

  // The next start reads the list, moves the file under CorruptedFiles with the same relative
  // path, and deletes the list.
  start.StartEngine();
  EXPECT_FALSE(start.Exists(user + "Profiles/Bad.Ksx"));
  EXPECT_EQ(start.ReadFile(user + "CorruptedFiles/Profiles/Bad.Ksx"), "bad");
  EXPECT_FALSE(start.Exists(user + "CorruptedFiles.txt"));
  start.StopEngine();
}

TEST(CrashWhileLoading, AFileOnTheDataDriveIsNotMarked) {
  GTEST_FLAG_SET(death_test_style, "fast");
  CTempStartDir start;
  start.WriteFile("Velmo.ini", "[Tool]\n");
  start.WriteFile("GameData/Keep.Ksx", "keep");
  start.StartEngine({kLogStep});
  CSystemFid* keep = FindFid(nullptr, u":data:\\GameData\\Keep.Ksx", true);
  ASSERT_TRUE(keep);
  EXPECT_EXIT(
      {
        InstallCrashHandlers();
        PushLoadingFid(keep);
        Platform::WriteToAddressZero();
      },
      ::testing::ExitedWithCode(128 + 11), "");
  start.StopEngine();
  // A fid on the data drive writes no list; the report says instead that its folder is read-only.
  EXPECT_FALSE(start.Exists("home/Documents/Tool/CorruptedFiles.txt"));
  const std::string text = start.ReadFile(FindReport(start));
  EXPECT_NE(text.find("This file is located in a read-only folder => file can't be corrupted !!\r\nLoading callstack:\r\n"),
            std::string::npos);
}

TEST(CrashDumpDescribeValue, ANodeFromAFileNamesItsFileOneLevelDeeper) {
  CTempStartDir start;
  start.WriteFile("Velmo.ini", "[Tool]\n");
  start.WriteFile("GameData/Node.Ksx", "n");
  start.StartEngine();
  CSystemFid* fid = FindFid(nullptr, u":data:\\GameData\\Node.Ksx", true);
  ASSERT_TRUE(fid);
  {
    CMwNodRef<CMwNod> nod(new CMwNod);
    AttachNod(fid, nod.Get());
    CSystemCrashDump* dump = GetCrashListener();
    ASSERT_TRUE(dump);
    CFastString line;
    // Indent and Unindent bracket the call; at that depth the linked file's line is indented three
    // spaces further than the node's own line.
    dump->Indent();
    EXPECT_TRUE(dump->DescribeValue(reinterpret_cast<u64>(nod.Get()), line));
    dump->Unindent();
    char address[32];
    // %08llX pads the address to at least eight hex digits, the form the expected line uses.
    std::snprintf(address, sizeof(address), "(0x%08llX)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(nod.Get())));
    EXPECT_EQ(std::string(line.GetData()), "\r\n      Linked to file=\"" + Backslashed(start.m_Dir + "/GameData/Node.Ksx") +
                                               "\"\r\n   CMwNod" + address);
    // The node is detached from the fid before its last reference goes at the end of the block.
    DetachNod(nod.Get());
  }
  start.StopEngine();
}

// A file entry describes itself with its full disk name.
TEST(CrashDumpDescribeValue, AFileEntryAddsItsFullName) {
  CTempStartDir start;
  start.WriteFile("Velmo.ini", "[Tool]\n");
  start.WriteFile("GameData/Node.Ksx", "n");
  start.StartEngine();
  CSystemFid* fid = FindFid(nullptr, u":data:\\GameData\\Node.Ksx", true);
  ASSERT_TRUE(fid);
  CFastString line;
  // A fid passed directly describes itself on one line by class name, address and full disk name.
  ASSERT_TRUE(GetCrashListener()->DescribeValue(reinterpret_cast<u64>(fid), line));
  char address[32];
  std::snprintf(address, sizeof(address), "(0x%08llX)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(fid)));
  EXPECT_EQ(std::string(line.GetData()),
            std::string("\r\nCSystemFidFile") + address + " FullName=\"" + Backslashed(start.m_Dir + "/GameData/Node.Ksx") + "\"");
  start.StopEngine();
}

// A crash in the video codec marks the video that was playing, as a crash while loading marks
// the file loaded; with no video playing it marks nothing.
TEST(CrashInTheVideoCodec, ThePlayingVideoIsMarked) {
  CTempStartDir start;
  const std::string user = "home/Documents/Tool/";
  start.WriteFile("Velmo.ini", "[Tool]\n");
  start.WriteFile(user + "Media/Intro.bik", "video");
  start.StartEngine({kLogStep});
  CSystemCrashDump* dump = GetCrashListener();
  ASSERT_TRUE(dump);
  // With no video playing, a codec crash marks nothing.
  dump->OnVideoCrash();
  EXPECT_FALSE(start.Exists(user + "CorruptedFiles.txt"));
  CSystemFid* video = FindFid(nullptr, u":user:\\Media\\Intro.bik", true);
  ASSERT_TRUE(video);
  SetPlayingVideoFid(video);
  dump->OnVideoCrash();
  // The playing video is cleared again so nothing later sees this fid as playing.
  SetPlayingVideoFid(nullptr);
  EXPECT_EQ(start.ReadFile(user + "CorruptedFiles.txt"), Backslashed(start.m_Dir + "/" + user + "Media/Intro.bik"));
  start.StopEngine();
}
