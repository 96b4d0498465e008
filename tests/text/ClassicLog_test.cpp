/*
 * Tests the classic log singleton. SetUp installs it, makes a temporary folder and keeps that
 * folder's path, with a trailing slash, as the wide folder string. Each test opens named files
 * there through OpenLogFile, writes lines through LogText and reads the files back as raw bytes.
 * The tests cover lines sent with no file, an empty name, switching to another file, reopening a
 * used name, closing, and the in-memory mirror. TearDown closes the file and also clears the
 * remembered folder, so the next test does not start from this one's state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"
#include "object_model/TempDir.h"
#include "text/ClassicLog.h"

namespace {

namespace fs = std::filesystem;

class ClassicLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallClassicLog();
    m_Dir = MakeTempFolder("lyxlog");
    m_Folder.Clear();
    // The folder string keeps a trailing slash; files opened with this folder and a bare name such
    // as "a.txt" are expected to appear directly inside m_Dir.
    FromString(m_Folder, SStringParam((m_Dir.string() + "/").c_str()));
  }
  void TearDown() override {
    CClassicLog::Get().CloseLogFile();
    // Empty folder and empty name: no file is opened and the folder is reset to empty, so no later
    // test points at the folder that is removed next.
    CClassicLog::Get().OpenLogFile(SStringParamInt(), SStringParamInt(), false);
    fs::remove_all(m_Dir);
  }
  static void Line(const char* text) { LogText(SStringParam(text)); }
  std::string Read(const char* name) const {
    std::ifstream f(m_Dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // Counts every entry in the folder; a count of 0 proves that no log file was created.
  size_t FileCount() const { return size_t(std::distance(fs::directory_iterator(m_Dir), fs::directory_iterator())); }

  fs::path m_Dir;
  CFastStringInt m_Folder;
};

TEST_F(ClassicLogTest, NoFileNoOutput) {
  CClassicLog& log = CClassicLog::Get();
  EXPECT_FALSE(IsLogEnabled());
  Line("[Sys] nowhere");
  EXPECT_EQ(0u, FileCount());

  // An empty name only sets the folder.
  EXPECT_TRUE(log.OpenLogFile(m_Folder, SStringParamInt(), true));
  EXPECT_EQ(m_Folder, log.GetFolder());
  EXPECT_FALSE(IsLogEnabled());
  Line("[Sys] still nowhere");
  EXPECT_EQ(0u, FileCount());
}

TEST_F(ClassicLogTest, OpenSwitchTruncateAndClose) {
  CClassicLog& log = CClassicLog::Get();
  ASSERT_TRUE(log.OpenLogFile(m_Folder, u"a.txt", true));
  EXPECT_TRUE(IsLogEnabled());
  EXPECT_TRUE(log.IsFileCurrent());
  Line("one");
  EXPECT_EQ("one\r\n", Read("a.txt"));  // binary: no line-end translation

  // An empty name keeps the open file.
  EXPECT_TRUE(log.OpenLogFile(m_Folder, SStringParamInt(), false));
  Line("two");
  EXPECT_EQ("one\r\ntwo\r\n", Read("a.txt"));

  // A second file closes the first and starts empty.
  ASSERT_TRUE(log.OpenLogFile(m_Folder, u"b.txt", false));
  EXPECT_FALSE(log.IsFileCurrent());
  EXPECT_EQ("", Read("b.txt"));
  Line("three");
  EXPECT_EQ("one\r\ntwo\r\n", Read("a.txt"));
  EXPECT_EQ("three\r\n", Read("b.txt"));

  // Opening a used name again truncates it.
  ASSERT_TRUE(log.OpenLogFile(m_Folder, u"a.txt", false));
  EXPECT_EQ("", Read("a.txt"));

  log.CloseLogFile();
  EXPECT_FALSE(IsLogEnabled());
  Line("after close");
  EXPECT_EQ("", Read("a.txt"));
  EXPECT_EQ("three\r\n", Read("b.txt"));
  EXPECT_EQ(2u, FileCount());
}

TEST_F(ClassicLogTest, MirrorKeepsLinesInMemory) {
  CClassicLog& log = CClassicLog::Get();
  // m_Mirror is a public switch: while it is set, each logged line is also appended to
  // m_MemoryText with its CR LF, even though no file is open.
  log.m_Mirror = true;
  log.m_MemoryText.Clear();
  Line("kept");
  log.m_Mirror = false;
  Line("not kept");
  EXPECT_EQ(CFastString("kept\r\n"), log.m_MemoryText);
  log.m_MemoryText.Clear();
}

}  // namespace
