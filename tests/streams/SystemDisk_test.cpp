/*
 * Tests the disk helpers inside a fresh CTempDir: CreateDirectories reports Created, Existed or
 * Failed for the folders of a path up to its last '/', and MoveFileReplace moves a file over an
 * existing target, or into folders that do not exist yet when passed true.
 */
#include "streams/SystemDisk.h"

#include <gtest/gtest.h>

#include "object_model/TempDir.h"

TEST(SystemDisk, CreateDirectoriesResults) {
  CTempDir start;
  start.MakeDir("Existing");
  start.WriteFile("AFile", "x");
  struct Case {
    const char* path;  // below the start directory; the part after the last '/' is a file name
    ECreateDirectories result;
  };
  // Run in order: the second case finds Existed only because the first one made New/Deeper.
  const Case cases[] = {
      {"New/Deeper/file.txt", ECreateDirectories_Created},
      {"New/Deeper/other.txt", ECreateDirectories_Existed},
      {"Existing/file.txt", ECreateDirectories_Existed},
      {"AFile/Below/file.txt", ECreateDirectories_Failed},  // a file stands where a folder must go
  };
  for (const Case& c : cases) EXPECT_EQ(CreateDirectories(start.EnginePath(c.path)), c.result) << c.path;
  EXPECT_TRUE(start.Exists("New/Deeper"));
  // Lower-case names and a trailing backslash still find the folder and the file, so these lookups
  // ignore case.
  EXPECT_TRUE(DiskDirectoryExists(start.EnginePath("new/deeper/")));
  EXPECT_FALSE(DiskFileExists(start.EnginePath("New")));
  EXPECT_TRUE(DiskFileExists(start.EnginePath("afile")));
}

TEST(SystemDisk, MoveFileReplaceMakesTheTargetFolderAndReplaces) {
  CTempDir start;
  start.WriteFile("a.txt", "new");
  start.WriteFile("Out/b.txt", "old");
  EXPECT_TRUE(MoveFileReplace(start.EnginePath("a.txt"), start.EnginePath("Out/b.txt"), false));
  EXPECT_EQ(start.ReadFile("Out/b.txt"), "new");
  EXPECT_FALSE(start.Exists("a.txt"));
  start.WriteFile("c.txt", "c");
  // With true, the move succeeds even though Made/Here does not exist before the call.
  EXPECT_TRUE(MoveFileReplace(start.EnginePath("c.txt"), start.EnginePath("Made/Here/c.txt"), true));
  EXPECT_EQ(start.ReadFile("Made/Here/c.txt"), "c");
  // A missing source gives false.
  EXPECT_FALSE(MoveFileReplace(start.EnginePath("missing.txt"), start.EnginePath("x.txt"), false));
}
