#include <gtest/gtest.h>

#include <vector>

#include "object_model/FastArray.h"
#include "object_model/FastString.h"

namespace {

// Counts the elements alive, so that a test sees them made and destroyed.
struct SCounted {
  static inline int s_Live = 0;
  SCounted() { ++s_Live; }
  SCounted(const SCounted& other) : m_Value(other.m_Value) { ++s_Live; }
  SCounted& operator=(const SCounted&) = default;
  ~SCounted() { --s_Live; }
  int m_Value = 0;
};

// An array kept through a pointer to its base class.
class CNamedArray : public CFastArray<SCounted> {
 public:
  explicit CNamedArray(u32 count) : CFastArray<SCounted>(count) {}
  CFastString m_Name = "a name long enough to be allocated";
};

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

  // Deleting through a pointer to the base destroys every element (and, under the sanitizers,
  // the derived class's own members).
  ASSERT_EQ(SCounted::s_Live, 0);
  CFastArray<SCounted>* counted = new CNamedArray(3);
  EXPECT_EQ(SCounted::s_Live, 3);
  (*counted)[0].m_Value = 7;
  counted->SetCount(2);
  EXPECT_EQ(SCounted::s_Live, 2);
  EXPECT_EQ((*counted)[0].m_Value, 7);
  delete counted;
  EXPECT_EQ(SCounted::s_Live, 0);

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
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", " << c.wanted << " wanted: capacity " << c.expected);
    CFastBuffer<int> b;
    b.SetCapacity(c.capacity);
    ASSERT_EQ(c.capacity, b.GetCapacity());
    b.SetCount(c.wanted);
    EXPECT_EQ(c.expected, b.GetCapacity());
  }
  // Appending one at a time from empty: every element appended before stays in place, whenever
  // the block moves.
  CFastBuffer<int> b;
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) {
    b.Add(i);
    expected.push_back(i);
    ASSERT_EQ(expected, std::vector<int>(b.begin(), b.end())) << i;
  }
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
