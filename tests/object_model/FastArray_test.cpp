#include <gtest/gtest.h>

#include <vector>

#include "object_model/FastArray.h"
#include "object_model/FastString.h"

namespace {

TEST(FastArray, SetCountMakesANewExactBlock) {
  CFastArray<int> a(5);
  for (u32 i = 0; i < 5; ++i) a[i] = int(i + 1);
  const int* before = a.GetData();
  a.SetCount(3);
  ASSERT_EQ(3u, a.GetCount());
  EXPECT_NE(before, a.GetData());
  EXPECT_EQ((std::vector<int>{1, 2, 3}), std::vector<int>(a.begin(), a.end()));
  a.SetCount(4);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 0}), std::vector<int>(a.begin(), a.end()));
  a.SetCount(0);
  EXPECT_EQ(nullptr, a.GetData());

  // Deleting through a pointer to the base runs the destructor (the class has a virtual one).
  CFastArray<CFastString>* strings = new CFastArray<CFastString>(2);
  (*strings)[0] = "kept";
  strings->SetCount(1);
  EXPECT_EQ(CFastString("kept"), (*strings)[0]);
  delete strings;
}

TEST(FastBuffer, GrowthRule) {
  struct {
    u32 capacity, wanted, expected;
  } cases[] = {{10, 11, 15}, {10, 20, 20}, {10, 15, 15}, {10, 16, 16}, {0, 1, 1}, {1, 2, 2}, {2, 3, 3},
               {3, 4, 4},    {4, 6, 6},    {10, 10, 10}};
  for (const auto& c : cases) {
    CFastBuffer<int> b;
    b.SetCapacity(c.capacity);
    ASSERT_EQ(c.capacity, b.GetCapacity());
    b.SetCount(c.wanted);
    EXPECT_EQ(c.expected, b.GetCapacity()) << c.capacity << " -> " << c.wanted;
  }
  // Appending one at a time from empty.
  CFastBuffer<int> b;
  std::vector<u32> capacities;
  for (int i = 0; i < 10; ++i) {
    b.Add(i);
    if (capacities.empty() || capacities.back() != b.GetCapacity()) capacities.push_back(b.GetCapacity());
  }
  EXPECT_EQ((std::vector<u32>{1, 2, 3, 4, 6, 9, 13}), capacities);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, b[u32(i)]);
}

TEST(FastBuffer, RemoveValueFillsWithTheLast) {
  CFastBuffer<int> b;
  for (int v : {1, 2, 3, 2, 5}) b.Add(v);
  EXPECT_TRUE(b.RemoveValue(2));
  EXPECT_EQ((std::vector<int>{1, 5, 3, 2}), std::vector<int>(b.begin(), b.end()));
  EXPECT_TRUE(b.RemoveValue(2));
  EXPECT_EQ((std::vector<int>{1, 5, 3}), std::vector<int>(b.begin(), b.end()));
  EXPECT_TRUE(b.RemoveValue(3));
  EXPECT_EQ((std::vector<int>{1, 5}), std::vector<int>(b.begin(), b.end()));
}

TEST(FastBuffer, StringsMoveWhenTheBlockGrows) {
  CFastBuffer<CFastString> b;
  b.Add(CFastString("first"));
  const char* text = b[0].GetData();
  b.Add(b[0]);  // an element of the buffer itself, while the block moves
  EXPECT_EQ(text, b[0].GetData());
  EXPECT_EQ(CFastString("first"), b[1]);
}

}  // namespace
