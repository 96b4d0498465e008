// The byte comparison the tests use for large buffers: its failure gives the first differing
// offset and the bytes around it.
#include "object_model/SameBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The buffers differ at 70000 and 90000, but only the first difference is reported. The dump shows
// eight bytes on each side, so it starts at 70000 - 8 = 69992, with the bar before the changed
// byte.
TEST(SameBytes, AFailureNamesTheFirstDifferingOffset) {
  std::vector<u8> big(100000, 7);
  EXPECT_TRUE(SameBytes(big, big));
  std::vector<u8> changed = big;
  changed[70000] = 9;
  changed[90000] = 9;
  const ::testing::AssertionResult differ = SameBytes(changed, big);
  ASSERT_FALSE(differ);
  EXPECT_EQ(std::string(differ.message()),
            "the bytes differ first at offset 70000 (0x11170); 100000 bytes against 100000 expected\n"
            "  actual   from 69992: 07 07 07 07 07 07 07 07 |09 07 07 07 07 07 07 07 07\n"
            "  expected from 69992: 07 07 07 07 07 07 07 07 |07 07 07 07 07 07 07 07 07");
}

TEST(SameBytes, ALengthThatDiffersIsAFailureAtTheShorterEnd) {
  const std::string text = "abc";
  EXPECT_TRUE(SameBytes(text, std::string("abc")));
  // "ab" matches the start of "abc", so the first difference is offset 2, the end of the shorter
  // buffer; the actual dump stops there.
  const ::testing::AssertionResult shorter = SameBytes(std::string("ab"), text);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(std::string(shorter.message()),
            "the bytes differ first at offset 2 (0x2); 2 bytes against 3 expected\n"
            "  actual   from 0: 61 62\n"
            "  expected from 0: 61 62 |63");
  // A null start with size 0 counts as empty, so it matches another empty span and differs from a
  // non-empty one.
  EXPECT_FALSE(SameBytes(nullptr, 0, text.data(), 1));
  EXPECT_TRUE(SameBytes(nullptr, 0, nullptr, 0));
}

}  // namespace
