// The Plug engine and the resource class records.
#include <gtest/gtest.h>

#include "object_model/MwEngine.h"
#include "resources/Plug.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "resources/resources_helpers.h"

namespace {

// The Plug engine is looked up by byte 0x09, and its engine id carries that byte in the top eight
// bits, 0x09 << 24 = 0x09000000.
TEST(PlugEngine, StartsForByteNine) {
  CMwStartUp started(ResourcesStartSteps(true));
  CMwEngine* engine = CMwEngineMain::Get()->GetEngine(0x09);
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(dynamic_cast<CPlugEngine*>(engine), nullptr);
  EXPECT_EQ(engine->m_EngineId, 0x09000000u);
}

// Each row gives a class, its direct parent and whether it has a factory, which is read as
// creatable; abstract ones have none. The rows form one tree under 0x0902B000, for example
// 0x0901E000 → 0x0906A000 → 0x0902C000 → 0x09006000 → 0x0902B000 → 0x01001000.
TEST(PlugClasses, RecordsAndParents) {
  ResourcesTestEnvironment();
  struct SRow {
    u32 m_Id;
    u32 m_Parent;
    bool m_Creatable;
  };
  const SRow rows[] = {
      {0x0902B000, 0x01001000, false}, {0x09005000, 0x0902B000, true}, {0x0904F000, 0x0902B000, true},
      {0x09015000, 0x0904F000, true},  {0x09062000, 0x0904F000, true}, {0x09006000, 0x0902B000, false},
      {0x0902C000, 0x09006000, false}, {0x0906A000, 0x0902C000, false}, {0x0901E000, 0x0906A000, true},
      {0x09057000, 0x0902B000, true},  {0x09079000, 0x0902B000, true}, {0x09002000, 0x0902B000, true},
      {0x0900C000, 0x0902B000, true},  {0x09051000, 0x0902B000, false},
  };
  for (const SRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << "class 0x" << row.m_Id << ", parent 0x" << row.m_Parent
                                      << (row.m_Creatable ? ", creatable" : ", abstract"));
    // A failed ASSERT returns from the whole test, so a missing class skips the rows after it; the
    // trace names the row.
    CMwClassInfo* info = FindClass(row.m_Id);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->m_pParent, nullptr);
    EXPECT_EQ(info->m_pParent->m_ClassId, row.m_Parent);
    EXPECT_EQ(info->m_pFactory != nullptr, row.m_Creatable);
  }
}

}  // namespace
