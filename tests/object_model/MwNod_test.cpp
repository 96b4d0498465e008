#include <gtest/gtest.h>

#include "object_model/MwNodRef.h"

namespace {
int g_Deleted = 0;
class CTestNod : public CMwNod {
  MW_DECLARE_CLASS(CTestNod)
 public:
  ~CTestNod() override { ++g_Deleted; }
};
MW_IMPLEMENT_CLASS(CTestNod, CMwNod, 0x01FF0000);
}  // namespace

TEST(MwNodRef, ReleasesOnceAtScopeEnd) {
  g_Deleted = 0;
  {
    CMwNodRef<CTestNod> a = MwNew<CTestNod>();
    CMwNodRef<CTestNod> b = a;
    EXPECT_EQ(a->GetRefCount(), 2u);
  }
  EXPECT_EQ(g_Deleted, 1);
}
