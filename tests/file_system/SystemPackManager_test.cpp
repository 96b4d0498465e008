// The pack manager the system engine holds, and the descriptors it finds or makes for pack and
// locator files and for names.
#include "file_system/SystemPackManager.h"

#include <gtest/gtest.h>

#include <string>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"

namespace {

class SystemPackManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildClassRegistry();
    m_pEngine = m_Start.StartEngine();
  }
  void TearDown() override { m_Start.StopEngine(); }
  CSystemFid* Put(const char* path, const std::string& bytes) {
    m_Start.WriteFile(std::string("GameData/") + path, bytes);
    CFastStringInt name;
    for (const char* c = path; *c; ++c) name.AppendChar(*c == '/' ? u'\\' : char16_t(*c));
    return FindFid(m_pEngine->GetHomeFolder(), name, true);
  }

  CTempStartDir m_Start;
  CSystemEngine* m_pEngine = nullptr;
};

TEST_F(SystemPackManagerTest, TheEngineHoldsOneManagerUntilShutdown) {
  CSystemPackManager* manager = m_pEngine->GetPackManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(CSystemPackManager::Get(), manager);
  EXPECT_TRUE(manager->IsKindOf(0x0B014000u));
  m_pEngine->Start();  // a second start keeps the manager and its descriptors
  EXPECT_EQ(m_pEngine->GetPackManager(), manager);
  m_pEngine->Shutdown();
  EXPECT_EQ(m_pEngine->GetPackManager(), nullptr);
  EXPECT_EQ(CSystemPackManager::Get(), nullptr);
}

TEST_F(SystemPackManagerTest, PackFilesGetOneDescriptorWithTheirFacts) {
  CSystemPackManager& manager = *m_pEngine->GetPackManager();
  CSystemFid* pack = Put("Skins/Boats.pak", std::string(1234, 'p'));
  ASSERT_NE(pack, nullptr);
  CSystemPackDesc* desc = manager.FindOrCreatePackDescOfFid(*pack);
  ASSERT_NE(desc, nullptr);
  EXPECT_TRUE(desc->IsKindOf(0x0B015000u));
  EXPECT_TRUE(desc->GetName().Equals(u"Skins\\Boats.pak"));
  EXPECT_EQ(desc->m_FileName.Get(), pack);
  EXPECT_EQ(desc->m_LocatorFileName.Get(), nullptr);
  EXPECT_EQ(desc->m_Size, 1234u);
  EXPECT_GT(desc->m_LastWriteTime, 0);
  EXPECT_EQ(manager.FindOrCreatePackDescOfFid(*pack), desc);
  EXPECT_EQ(manager.FindPackDesc(u"SKINS\\boats.PAK"), desc);
  EXPECT_EQ(manager.GetPackDescCount(), 1u);
}

// Outside the home folder a pack is named by its path below its drive.
TEST_F(SystemPackManagerTest, PacksOutsideTheHomeFolderAreNamedBelowTheirDrive) {
  m_Start.WriteFile("Resource/Packs/Base.pak", "base");
  CSystemFid* pack = FindFid(m_pEngine->GetDrive(ESystemDrive_Resource), u"Packs\\Base.pak", true);
  ASSERT_NE(pack, nullptr);
  CSystemPackDesc* desc = m_pEngine->GetPackManager()->FindOrCreatePackDescOfFid(*pack);
  ASSERT_NE(desc, nullptr);
  EXPECT_TRUE(desc->GetName().Equals(u"Packs\\Base.pak"));
  EXPECT_EQ(desc->m_Size, 4u);
}

// A locator names a pack to fetch: it gets a descriptor naming it, nothing is fetched.
TEST_F(SystemPackManagerTest, LocatorFilesGetTheirOwnDescriptor) {
  CSystemPackManager& manager = *m_pEngine->GetPackManager();
  CSystemFid* locator = Put("Skins/Boats.loc", "where");
  ASSERT_NE(locator, nullptr);
  CSystemPackDesc* desc = manager.FindOrCreatePackDescOfFid(*locator);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->m_LocatorFileName.Get(), locator);
  EXPECT_EQ(desc->m_FileName.Get(), nullptr);
  EXPECT_TRUE(desc->GetName().Equals(u"Skins\\Boats.loc"));
  EXPECT_EQ(manager.FindOrCreatePackDescOfFid(*locator), desc);
  CSystemFid* other = Put("Skins/Boats.txt", "no pack");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(manager.FindOrCreatePackDescOfFid(*other), nullptr);
  EXPECT_EQ(manager.GetPackDescCount(), 1u);
}

// A descriptor made for a name (by a reference in a file) is taken over by the pack file of
// that name once it is seen; a second file of the same name does not take it from the first.
TEST_F(SystemPackManagerTest, APackFileTakesOverTheDescriptorOfItsName) {
  CSystemPackManager& manager = *m_pEngine->GetPackManager();
  CSystemPackDesc* named = manager.FindOrCreatePackDesc(u"Skins/./Boats.pak", "http://x");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named->GetName().Equals(u"Skins\\Boats.pak"));
  CSystemFid* pack = Put("Skins/Boats.pak", "x");
  EXPECT_EQ(manager.FindOrCreatePackDescOfFid(*pack), named);
  EXPECT_EQ(named->m_FileName.Get(), pack);
  EXPECT_EQ(std::string(named->m_Url.c_str()), "http://x");
}

TEST_F(SystemPackManagerTest, NamesAndAddressesFindDescriptors) {
  CSystemPackManager& manager = *m_pEngine->GetPackManager();
  CSystemPackDesc* a1 = manager.FindOrCreatePackDesc(u"A.pak", "u1");
  CSystemPackDesc* a2 = manager.FindOrCreatePackDesc(u"a.pak", "u2");
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_NE(a1, a2);
  struct SCase {
    const char16_t* m_pName;
    const char* m_pUrl;
    CSystemPackDesc* m_pExpected;
  };
  const SCase cases[] = {
      {u"A.pak", "u1", a1}, {u"A.PAK", "u2", a2}, {u"A.pak", "", a1}, {u"A.pak", "u3", nullptr},
      {u"B.pak", "", nullptr}, {u"Sub\\..\\A.pak", "u2", a2},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m_pUrl);
    EXPECT_EQ(manager.FindPackDesc(c.m_pName, c.m_pUrl), c.m_pExpected);
  }
  // Names that leave nothing after normalisation make no descriptor.
  for (const char16_t* name : {u"", u"..", u"..\\..\\", u"\\"}) EXPECT_EQ(manager.FindOrCreatePackDesc(name), nullptr);
  EXPECT_EQ(manager.GetPackDescCount(), 2u);
}

TEST_F(SystemPackManagerTest, LoadedPacksAreHeldOnceUntilRemoved) {
  CSystemPackManager& manager = *m_pEngine->GetPackManager();
  CMwNodRef<CSystemPackDesc> nod = MwNew<CSystemPackDesc>();
  manager.AddLoadedPack(nod.Get());
  manager.AddLoadedPack(nod.Get());
  EXPECT_EQ(manager.GetLoadedPackCount(), 1u);
  EXPECT_TRUE(manager.IsPackLoaded(nod.Get()));
  EXPECT_EQ(nod->GetRefCount(), 2u);
  manager.RemoveLoadedPack(nod.Get());
  EXPECT_FALSE(manager.IsPackLoaded(nod.Get()));
  EXPECT_EQ(nod->GetRefCount(), 1u);
}

}  // namespace
