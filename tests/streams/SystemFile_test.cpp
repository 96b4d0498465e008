/*
 * Tests CSystemFile: opening for read (1) or write (2) in append, truncate or safe-save form,
 * positioning and short reads, strict reads that throw and close the file, long reads counted
 * inside a bracket, and read markers; and CSystemFileMemMapped, which is read-only. In a safe save
 * the bytes go to a temporary file that replaces the target only on Close; destroying the object
 * without Close leaves the target as it was. s_StrictReads and the transfer counters are static
 * and shared by every file, so the fixture resets them around each test.
 */
#include "streams/SystemFile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "streams/SystemDisk.h"
#include "object_model/TempDir.h"
#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwNodRef.h"

namespace {

class SystemFileTest : public ::testing::Test {
 protected:
  // Both are static, so without this reset a value left by one test would carry into the next.
  void SetUp() override {
    CSystemFile::s_StrictReads = false;
    CSystemFile::ResetTransferCounters();
  }
  // StrictShortReadThrowsCodeOneWithPath turns strict reads on; this turns them off again even
  // when that test fails part way.
  void TearDown() override { CSystemFile::s_StrictReads = false; }
  // The names in the temporary directory, used to see which files exist while a save is open and
  // after it.
  std::vector<std::string> Entries() const { return ListNames(m_Start.m_Dir); }
  CTempDir m_Start;
};

}  // namespace

TEST_F(SystemFileTest, WriteModesTruncateAndAppend) {
  m_Start.WriteFile("a.bin", "0123456789");
  CSystemFile file;
  // Mode 2 with both flags false keeps the content and starts at the end, so the position is the
  // old size, 10.
  ASSERT_TRUE(file.Open(m_Start.EnginePath("a.bin"), 2, false, false));
  EXPECT_EQ(file.GetPosition(), 10u);  // append
  EXPECT_EQ(file.Write("xy", 2), 2u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(m_Start.ReadFile("a.bin"), "0123456789xy");

  // The fourth argument, true, truncates the file, so only "new" remains.
  ASSERT_TRUE(file.Open(m_Start.EnginePath("a.bin"), 2, false, true));
  EXPECT_EQ(file.Write("new", 3), 3u);
  file.Close();
  EXPECT_EQ(m_Start.ReadFile("a.bin"), "new");
  // Once the file is closed, GetMode returns 0.
  EXPECT_EQ(file.GetMode(), 0u);
}

TEST_F(SystemFileTest, ReadSeekSizeAndCaseInsensitiveOpen) {
  m_Start.WriteFile("Solid.3DS", "abcdef");
  CSystemFile file;
  // The name is given in lower case, yet the file was written as Solid.3DS.
  ASSERT_TRUE(file.Open(m_Start.EnginePath("solid.3ds"), 1));
  EXPECT_EQ(file.GetSize(), 6u);
  EXPECT_TRUE(file.IsSeekable());
  file.SetPosition(2);
  char out[3] = {};
  EXPECT_EQ(file.Read(out, 3), 3u);
  EXPECT_EQ(std::string(out, 3), "cde");
  EXPECT_EQ(file.GetPosition(), 5u);
  // Only 1 of the 6 bytes is left after position 5, so asking for 3 returns 1.
  EXPECT_EQ(file.Read(out, 3), 1u);  // short read at the end
  EXPECT_EQ(file.GetPosition(), 6u);
  file.SetPosition(1);
  EXPECT_EQ(file.GetPosition(), 1u);
  // A position past the end stops at the size, 6.
  file.SetPosition(0xFFFFFFFFu);
  EXPECT_EQ(file.GetPosition(), 6u);
  EXPECT_EQ(file.Write("z", 1), 0u);  // opened for reading only
  EXPECT_FALSE(CSystemFile().Open(m_Start.EnginePath("missing.bin"), 1));
}

TEST_F(SystemFileTest, SafeSaveReplacesTargetAndLeavesNoTemporaryFile) {
  m_Start.WriteFile("out.ksx", "old content");
  CSystemFile file;
  // The third argument, true, starts a safe save: writes go to a temporary file that GetTempName
  // names.
  ASSERT_TRUE(file.Open(m_Start.EnginePath("out.ksx"), 2, true));
  ASSERT_FALSE(file.GetTempName().IsEmpty());
  file.Write("new", 3);
  EXPECT_EQ(m_Start.ReadFile("out.ksx"), "old content");  // untouched until Close
  // The target plus the temporary file.
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(m_Start.ReadFile("out.ksx"), "new");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.ksx"});
#ifdef _WIN32
  // Windows keeps no mode bits: the replacement is at least not read-only.
  namespace fs = std::filesystem;
  EXPECT_NE(fs::status(m_Start.m_Dir + "/out.ksx").permissions() & fs::perms::owner_write, fs::perms::none);
#else
  // The replacement has the mode of an ordinary new file, not the temporary's private one.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((m_Start.m_Dir + "/out.ksx").c_str(), &st), 0);
  // With a mask of 022, for example, the replacement must have mode 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
#endif

  // A new file: until it is whole, only the temporary file exists, named for what it is; nothing
  // stands under the file's own name, which a run killed then would leave empty.
  CSystemFile fresh;
  ASSERT_TRUE(fresh.Open(m_Start.EnginePath("created.ksx"), 2, true));
  fresh.Write("x", 1);
  EXPECT_FALSE(m_Start.Exists("created.ksx"));
  const std::vector<std::string> during = Entries();
  ASSERT_EQ(during.size(), 2u);
  // The listing order is not fixed, so the temporary file is whichever entry is not out.ksx.
  const std::string temporary = during[0] == "out.ksx" ? during[1] : during[0];
  EXPECT_EQ(temporary.rfind("lyx-saving-", 0), 0u) << temporary;
  // The name is "lyx-saving-", six characters and ".tmp": 21 characters in all.
  EXPECT_EQ(temporary.size(), std::string("lyx-saving-123456.tmp").size()) << temporary;
  EXPECT_TRUE(Platform::IsProgramTempFileName(Platform::Utf8ToUtf16(temporary)));
  EXPECT_TRUE(fresh.Close());
  EXPECT_EQ(m_Start.ReadFile("created.ksx"), "x");
  // out.ksx and created.ksx; the temporary file is gone.
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(SystemFileTest, AbandonedSafeSaveKeepsTheTarget) {
  m_Start.WriteFile("out.ksx", "good");
  {
    CSystemFile file;
    // Destroyed at the closing brace without Close: the temporary file is removed and out.ksx is
    // left as it was.
    ASSERT_TRUE(file.Open(m_Start.EnginePath("out.ksx"), 2, true));
    file.Write("partial", 7);
  }  // destroyed without Close, as when the writer throws
  EXPECT_EQ(m_Start.ReadFile("out.ksx"), "good");
  EXPECT_EQ(Entries(), std::vector<std::string>{"out.ksx"});
}

TEST_F(SystemFileTest, SafeSaveFailsInMissingFolder) {
  CSystemFile file;
  // The temporary file cannot be made in a folder that does not exist, so Open fails and the
  // object stays closed.
  EXPECT_FALSE(file.Open(m_Start.EnginePath("nowhere/out.ksx"), 2, true));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(SystemFileTest, StrictShortReadThrowsCodeOneWithPath) {
  m_Start.WriteFile("short.bin", "abc");
  CSystemFile file;
  ASSERT_TRUE(file.Open(m_Start.EnginePath("short.bin"), 1));
  char out[8];
  // Lenient reads return the count read, here 3 of the 8 asked for.
  EXPECT_EQ(file.Read(out, 8), 3u);  // lenient by default
  file.SetPosition(0);
  // Set only after the rewind, so the throwing read is again short by 5 bytes; it throws code 1
  // with the engine path as text and leaves the file closed.
  CSystemFile::s_StrictReads = true;
  try {
    file.Read(out, 8);
    FAIL() << "no exception";
  } catch (const CClassicBufferException& e) {
    EXPECT_EQ(e.m_Code, 1u);
    EXPECT_TRUE(e.m_Text.Equals(m_Start.EnginePath("short.bin")));
  }
  EXPECT_FALSE(file.IsOpen());
}

// One 300000-byte read is bracketed, but of two 150000-byte reads only the second is, so whether a
// read is bracketed depends on more than its own length.
TEST_F(SystemFileTest, LongTransfersRunInsideTheBracket) {
  m_Start.WriteFile("big.bin", std::string(300000, 'x'));
  std::vector<char> out(300000);
  struct Case {
    std::vector<u32> reads;
    std::vector<bool> bracketed;
  };
  const Case cases[] = {
      {{300000}, {true}},
      {{150000, 150000}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "reads " << ::testing::PrintToString(c.reads) << ", bracketed " << ::testing::PrintToString(c.bracketed));
    // The counter is static, so each case starts from zero and opens its own file.
    CSystemFile::ResetTransferCounters();
    CSystemFile file;
    ASSERT_TRUE(file.Open(m_Start.EnginePath("big.bin"), 1));
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // Measured as a difference around each read, so each read is checked separately.
      const u32 before = CSystemFile::GetBracketedTransferCount();
      EXPECT_EQ(file.Read(out.data(), c.reads[i]), c.reads[i]);
      EXPECT_EQ(CSystemFile::GetBracketedTransferCount() - before, c.bracketed[i] ? 1u : 0u) << i;
    }
  }
}

TEST_F(SystemFileTest, ReadMarkers) {
  m_Start.WriteFile("p.bin", std::string(1000, 'p'));
  // Takes any marker left from before, so the true below comes only from these reads.
  TakeFileReadMarker();
  CSystemFile file;
  ASSERT_TRUE(file.Open(m_Start.EnginePath("p.bin"), 1));
  char out[300];
  for (int i = 0; i < 3; ++i) file.Read(out, 300);
  // After 900 bytes have been read, taking the marker returns true once and clears it, so the
  // second take returns false.
  EXPECT_TRUE(TakeFileReadMarker());
  EXPECT_FALSE(TakeFileReadMarker());
}

TEST_F(SystemFileTest, ReadFromInsideTheBracketOfTheSameFileGetsNothing) {
  m_Start.WriteFile("big.bin", std::string(300000, 'r'));
  // The test asserts that the new core becomes the one returned by CMwCmdBufferCore::Get, which
  // the file reads consult; high-frequency mode makes the callback run during a long read.
  CMwNodRef<CMwCmdBufferCore> core = MwNew<CMwCmdBufferCore>();
  ASSERT_EQ(CMwCmdBufferCore::Get(), core.Get());
  core->SetHighFrequencyMode(true);
  // The callback is a lambda without captures, so it reaches the files through statics; 99 is a
  // starting value that shows whether the callback stored a result.
  static CSystemFile* s_pFile = nullptr;
  static CSystemFile* s_pOther = nullptr;
  static u32 s_Nested = 99;
  static u32 s_Other = 99;
  core->m_pRunHighFrequency = [](CMwCmdBufferCore&) {
    char out[10];
    s_Nested = s_pFile->Read(out, 10);  // the outer read of this file is still running
    s_Other = s_pOther->Read(out, 10);  // another file reads normally
  };
  CSystemFile file, other;
  ASSERT_TRUE(file.Open(m_Start.EnginePath("big.bin"), 1));
  ASSERT_TRUE(other.Open(m_Start.EnginePath("big.bin"), 1));
  s_pFile = &file;
  s_pOther = &other;
  std::vector<char> out(300000);
  EXPECT_EQ(file.Read(out.data(), 300000), 300000u);
  // The callback ran exactly once, during the bracketed 300000-byte read.
  EXPECT_EQ(core->m_HighFrequencyRuns, 1u);
  // A read of the same file from inside its own running read returns 0, while the other file reads
  // its 10 bytes.
  EXPECT_EQ(s_Nested, 0u);
  EXPECT_EQ(s_Other, 10u);
  // Cleared so that later use of the core does not call back into files that are about to go out
  // of scope.
  core->m_pRunHighFrequency = nullptr;
}

TEST_F(SystemFileTest, MappedFileReadsAndSeeks) {
  m_Start.WriteFile("Pack.PAK", "VelmoPak-body");
  CSystemFileMemMapped mapped;
  // Opened through a lower-case name, like CSystemFile.
  ASSERT_TRUE(mapped.Open(m_Start.EnginePath("pack.pak")));
  EXPECT_EQ(mapped.GetSize(), 13u);
  char out[8];
  EXPECT_EQ(mapped.Read(out, 8), 8u);
  EXPECT_EQ(std::string(out, 8), "VelmoPak");
  mapped.SetPosition(9);
  // From position 9, only 4 of the 13 bytes remain.
  EXPECT_EQ(mapped.Read(out, 8), 4u);
  EXPECT_EQ(std::string(out, 4), "body");
  EXPECT_EQ(mapped.Write("x", 1), 0u);
  EXPECT_TRUE(mapped.Close());
  EXPECT_FALSE(CSystemFileMemMapped().Open(m_Start.EnginePath("none.pak")));
  m_Start.WriteFile("empty.bin", "");
  CSystemFileMemMapped empty;
  // An empty file still opens, and reading from it returns 0.
  ASSERT_TRUE(empty.Open(m_Start.EnginePath("empty.bin")));
  EXPECT_EQ(empty.Read(out, 1), 0u);
}
