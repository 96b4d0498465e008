/*
 * Tests path normalisation, path splitting and folder iteration. Each NormalizePath row goes
 * through a helper that normalises a CFastStringInt in place and compares the result as UTF-16
 * text.
 */
#include "file_system/SystemPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Builds the result from data and length, so the comparison does not depend on a terminator.
std::u16string Normalized(const char16_t* text, u32 options) {
  CFastStringInt path(text);
  NormalizePath(path, options);
  return std::u16string(path.GetData(), path.GetLength());
}
}  // namespace

// Rows that differ by one bit show what that bit does. For example, "..\\Boats\\" loses its
// leading ".." under 0x03 but keeps it under 0x0B, and the two differ only by 0x08.
TEST(NormalizePath, OptionTable) {
  struct Case {
    const char16_t* in;
    u32 options;
    const char16_t* out;
  };
  const Case cases[] = {
      {u"Boats/Sub//File.txt", 0x03, u"Boats\\Sub\\File.txt\\"},
      {u"WorkVehicle", 0x03, u"WorkVehicle\\"},
      {u"a\\.\\b\\..\\c\\", 0x03, u"a\\c\\"},
      {u"..\\Boats\\", 0x03, u"Boats\\"},            // nothing to climb out of: dropped
      {u"..\\Boats\\", 0x0B, u"..\\Boats\\"},        // kept under 0x08
      {u"a\\..\\..\\b", 0x0A, u"..\\b"},
      {u"\\\\leading\\x", 0x03, u"leading\\x\\"},    // not rooted: leading backslashes go
      {u"\\home\\u\\x", 0x16, u"\\home\\u\\x"},      // rooted: the root stays
      {u"\\\\server\\share", 0x36, u"\\\\server\\share"},
      {u"\\\\server\\share", 0x16, u"\\server\\share"},
      {u"C:\\dir\\f.txt", 0x16, u"C:\\dir\\f.txt"},
      {u"ab:c", 0x16, u"ab_c"},                      // only within the first two characters
      {u"C:\\x", 0x02, u"C_\\x"},                    // and only with 0x04
      {u"a\"b*c<d>e|f", 0x02, u"a_b_c_d_e_f"},
      {u"q?", 0x02, u"q_"},
      {u"q?", 0x12, u"q?"},
      {u"a\x01" u"b\x7F" u"c", 0x02, u"abc"},
      {u"a\\b", 0x00, u"a_b"},                       // a single name
      {u"a\\b\\", 0x01, u"a_b\\"},
      {u"x\u0141y", 0x42, u"x_y"},
      {u"Dir", 0x17, u"Dir\\"},
  };
  for (const Case& c : cases) {
    // The trace names the input, the options and the expected output, so a failing row can be
    // found in the table.
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::u16string(c.in)) << " with options 0x" << std::hex << c.options << " gives "
                                      << ::testing::PrintToString(std::u16string(c.out)));
    const std::u16string got = Normalized(c.in, c.options);
    EXPECT_EQ(got, std::u16string(c.out)) << "options 0x" << std::hex << c.options << " case "
                                          << std::string(got.begin(), got.end());
  }
}

// A 400-unit name is cut to 258 units under 0x16. The second call, under 0x17, starts from those
// 258 units and gives 259.
TEST(NormalizePath, CutTo258Units) {
  std::u16string longName(400, u'a');
  CFastStringInt path(longName.c_str());
  NormalizePath(path, 0x16);
  EXPECT_EQ(path.GetLength(), 258u);
  NormalizePath(path, 0x17);
  EXPECT_EQ(path.GetLength(), 259u);  // the cut comes before the trailing backslash
}

// One SSplitPath is reused for both calls, so the second call must overwrite every field,
// including clearing m_ClassWord.
TEST(SplitPath, PartsAndClassWord) {
  SSplitPath split;
  SplitPath(u":resource:\\Media\\Solid\\Cube.Solid.Ksx", split);
  EXPECT_TRUE(split.m_Drive.Equals(u":"));
  EXPECT_TRUE(split.m_Folder.Equals(u"resource:\\Media\\Solid\\"));
  EXPECT_TRUE(split.m_BaseName.Equals(u"Cube"));
  // The extension starts at the first dot of the file name, and the class word is the part between
  // the first two dots, here "Solid".
  EXPECT_TRUE(split.m_Extension.Equals(u".Solid.Ksx"));
  EXPECT_TRUE(split.m_ClassWord.Equals(u"Solid"));

  SplitPath(u"C:\\dir\\Hull.dds", split);
  EXPECT_TRUE(split.m_Drive.Equals(u"C:"));
  EXPECT_TRUE(split.m_Folder.Equals(u"\\dir\\"));
  EXPECT_TRUE(split.m_BaseName.Equals(u"Hull"));
  EXPECT_TRUE(split.m_Extension.Equals(u".dds"));
  EXPECT_TRUE(split.m_ClassWord.IsEmpty());
}

TEST(SystemPathIterator, FoldersThenFileName) {
  // Doubled backslashes yield no empty folder. Each folder comes back with its trailing backslash,
  // and the file name is left in GetRest.
  CSystemPathIterator it(u"\\\\a\\\\b\\file.txt");
  SStringParamInt component;
  ASSERT_TRUE(it.NextFolder(component));
  EXPECT_EQ(std::u16string(component.m_pText, component.m_Length), u"a\\");
  ASSERT_TRUE(it.NextFolder(component));
  EXPECT_EQ(std::u16string(component.m_pText, component.m_Length), u"b\\");
  EXPECT_FALSE(it.NextFolder(component));
  EXPECT_EQ(std::u16string(it.GetRest().m_pText, it.GetRest().m_Length), u"file.txt");
}
