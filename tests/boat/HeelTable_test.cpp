// Heel tables read into curves, and each of their failures.
#include <gtest/gtest.h>

#include "boat/Func.h"
#include "boat/HeelTable.h"
#include "boat/boat_helpers.h"

namespace {

class HeelTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BoatTestEnvironment(); }
};

std::vector<f32> Values(const CFastArray<f32>& a) { return std::vector<f32>(a.begin(), a.end()); }

}  // namespace

TEST_F(HeelTable, ReadsKeysInFileOrder) {
  struct Case {
    const char* text;
    std::vector<f32> xs, ys;
  };
  const Case cases[] = {
      {"HEEL_FILE3\r\n2\r\n90\r\n0.5\r\n180\r\n1\r\n", {f32(90 * 3.1415927 / 180), f32(180 * 3.1415927 / 180)}, {0.5f, 1}},
      {"GITE_CURVE2\n2\n90\n0.5\n180\n1", {90, 180}, {0.5f, 1}},
      // Blank lines and mixed line ends change nothing; values after the last point are ignored.
      {"HEEL_FILE3\n\n\r\n2\r\n\r\n90\n0.5\n\n180\r1\n7\n8\n", {f32(90 * 3.1415927 / 180), f32(180 * 3.1415927 / 180)},
       {0.5f, 1}},
      {"GITE_CURVE2\n3\n2\n1\n1\n2\n0\n3\n", {2, 1, 0}, {1, 2, 3}},
      {"GITE_CURVE2\n0\n", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(c.text)) << ": xs " << ::testing::PrintToString(c.xs) << ", ys " << ::testing::PrintToString(c.ys));
    SMwFailure error;
    CMwNodRef<CFuncKeysReal> curve = ReadHeelTable(c.text, error);
    ASSERT_TRUE(curve);
    EXPECT_EQ(Values(curve->m_Xs), c.xs);
    EXPECT_EQ(Values(curve->m_Ys), c.ys);
    EXPECT_EQ(curve->m_RealInterp, u32(CFuncKeysReal::kLinear));
    EXPECT_FALSE(error.IsSet());
  }
  // An empty table evaluates to 0 everywhere.
  SMwFailure error;
  EXPECT_EQ(ReadHeelTable("GITE_CURVE2\n0", error)->Evaluate(1.f), 0.f);
}

TEST_F(HeelTable, FailuresNameThePoint) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "unable to determine heel file version!"},
      {"HEEL_FILE3 \n1\n1\n1", "unable to determine heel file version!"},
      {"heel_file3\n1\n1\n1", "unable to determine heel file version!"},
      // The count is needed to know the table's length: missing or not a number, no table.
      {"HEEL_FILE3", "unable to determine heel file version!"},
      {"HEEL_FILE3\nmany\n1\n1", "unable to determine heel file version!"},
      {"HEEL_FILE3\n-1\n1\n1", "unable to determine heel file version!"},
      {"HEEL_FILE3\n3\n1\n1\n2\n2\n", "failed to read BoatAngle for point 2"},
      {"HEEL_FILE3\n3\n1\n1\n2\n2\n3\n", "failed to read HeelCoef for point 2"},
      {"HEEL_FILE3\n2\n1\nx\n2\n2\n", "failed to read HeelCoef for point 0"},
      {"GITE_CURVE2\n1\nangle\n1\n", "failed to read BoatAngle for point 0"},
      // A count far beyond the lines present fails at the first missing line, without sizing
      // anything by it.
      {"GITE_CURVE2\n4294967295\n1\n1\n", "failed to read BoatAngle for point 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::string(c.text)) << ": \"" << c.message << "\"");
    SMwFailure error;
    EXPECT_FALSE(ReadHeelTable(c.text, error));
    EXPECT_EQ(Utf8(error.m_Message), c.message);
  }
}
