// The shader and surface classes of the class table: registered under their ids with their
// parents, the retired ids read as two of them, and a file that holds one refused by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_files/TestBytes.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugMaterial.h"
#include "resources/resources_helpers.h"

namespace {

using namespace kit;

TEST(ShaderClasses, AreRegisteredWithTheirParentsAndTheRetiredIdsMapOntoThem) {
  ResourcesTestEnvironment();
  const struct {
    u32 m_Id;
    const char* m_pName;
    u32 m_Parent;
  } classes[] = {
      {0x09004000u, "CPlugShaderGeneric", 0x09002000u},
      {0x09026000u, "CPlugShaderApply", 0x09004000u},
      {0x0900F000u, "CPlugSurfaceGeom", 0x0902B000u},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.m_pName);
    const CMwClassInfo* info = FindClass(c.m_Id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->m_pName, c.m_pName);
    ASSERT_NE(info->m_pParent, nullptr);
    EXPECT_EQ(info->m_pParent->m_ClassId, c.m_Parent);
    CMwNodRef<CMwNod> nod(CreateNode(c.m_Id));
    ASSERT_TRUE(nod);
    EXPECT_EQ(nod->GetClassId(), c.m_Id);
  }
  EXPECT_TRUE(IsKindOf(0x09026000u, 0x09002000u));  // CPlugShaderApply is a CPlugShader
  EXPECT_FALSE(IsKindOf(0x0900F000u, 0x0900C000u));  // CPlugSurfaceGeom is not a CPlugSurface
  // Retired ids: the surface's and the applied shader's.
  EXPECT_EQ(FindClass(0x0900D000u), &CPlugSurfaceGeom::s_ClassInfo);
  EXPECT_EQ(FindClass(0x09063000u), &CPlugShaderApply::s_ClassInfo);
  CMwNodRef<CMwNod> retired(CreateNode(0x09063000u));
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->GetClassId(), 0x09026000u);
}

TEST(ShaderClasses, AFileHoldingOneFailsNamingTheClass) {
  ResourcesTestEnvironment();
  CTempStartDir start;
  start.MakeDir("GameData");
  CSystemEngine* engine = start.StartEngine();
  const struct {
    u32 m_Id;  // in the file
    const char* m_pReason;
  } cases[] = {
      {0x09004000u, "a CPlugShaderGeneric node, whose file layout is not known"},
      {0x09026000u, "a CPlugShaderApply node, whose file layout is not known"},
      {0x09063000u, "a CPlugShaderApply node, whose file layout is not known"},
      {0x0900F000u, "a CPlugSurfaceGeom node, whose file layout is not known"},
      {0x0900D000u, "a CPlugSurfaceGeom node, whose file layout is not known"},
  };
  for (const auto& c : cases) {
    char name[32];
    std::snprintf(name, sizeof name, "N%08X.Ksx", c.m_Id);
    SCOPED_TRACE(name);
    // "KSX" 6 "BUUR", the class id, no header chunks, one slot, no references, then a body of
    // only the end of the chunk stream.
    const Bytes file = Cat({Text("KSX"), {6, 0}, Text("BUUR"), Le32(c.m_Id), Le32(0), Le32(1), Le32(0), Le32(0xFACADE01u)});
    start.WriteFile(std::string("GameData/") + name, ToString(file));
    CFastStringInt wide;
    for (const char* p = name; *p; ++p) wide.AppendChar(char16_t(*p));
    CSystemFid* fid = FindFid(engine->GetHomeFolder(), wide, true);
    ASSERT_NE(fid, nullptr);
    SMwFailure failure;
    EXPECT_FALSE(LoadNod(fid, kLoadAll, &failure));
    EXPECT_EQ(std::string(failure.m_Detail.GetData()), c.m_pReason);
    EXPECT_EQ(Wide(failure.m_Message), Wide(CFastStringInt(wide)) + u": " +
                                           std::u16string(c.m_pReason, c.m_pReason + std::strlen(c.m_pReason)));
  }
  start.StopEngine();
}

}  // namespace

namespace {
// Records the notifications it gets.
class CShaderWatcher : public CMwNod {
 public:
  std::vector<std::pair<u32, CMwNod*>> m_Told;
  void OnNotify(const SMwNotify& notify, CMwNod* sender, u32) override { m_Told.emplace_back(notify.m_Code, sender); }
};
}  // namespace

// A shader tells its listeners that it goes, with its class's id as the code.
TEST(ShaderClasses, AGoingShaderTellsItsListeners) {
  ResourcesTestEnvironment();
  CShaderWatcher watcher;
  CMwNod* sender = nullptr;
  {
    CMwNodRef<CPlugShaderApply> shader = MwNew<CPlugShaderApply>();
    sender = shader.Get();
    shader->AddListener(&watcher);
    EXPECT_TRUE(watcher.m_Told.empty());
  }
  ASSERT_EQ(watcher.m_Told.size(), 1u);
  EXPECT_EQ(watcher.m_Told[0].first, 0x09002000u);
  EXPECT_EQ(watcher.m_Told[0].second, sender);
}
