// Packs made by the pack writer install as folders and read back; damaged packs do not load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwEngine.h"
#include "resources/PlugFilePack.h"
#include "resources/resources_helpers.h"
#include "streams/ClassicBuffer.h"

namespace {

class PlugFilePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourcesTestEnvironment();
    RegisterPlugFileFormats();
    m_EngineMain = MwNew<CMwEngineMain>();
    CreateAndRegisterEngines(*m_EngineMain);
    CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  }
  void TearDown() override { m_EngineMain->Shutdown(); }
  CSystemFids* Home() { return CSystemEngine::Get()->GetHomeFolder(); }

  static SPackSource Source() {
    SPackSource source;
    SFolderDesc media;
    media.m_Name = u"Media";
    source.m_Folders.push_back(media);
    SFolderDesc image;
    image.m_ParentIndex = 0;
    image.m_Name = u"Image";
    source.m_Folders.push_back(image);
    SPackSourceFile a;
    a.m_Folder = 1;
    a.m_Name = u"Hull.dds";
    for (u32 i = 0; i < 5000; ++i) a.m_Bytes.push_back(u8(i * 7 / 3));
    SPackSourceFile b;
    b.m_Name = u"Readme.txt";
    b.m_Bytes = {'h', 'e', 'l', 'l', 'o'};
    source.m_Files = {a, b};
    return source;
  }
  // Loads GameData/<name> with keyText and installs it in the home folder.
  CMwNodRef<CPlugFilePack> Load(const std::vector<u8>& bytes, const char16_t* keyText) {
    m_Start.WriteFile("GameData/Test.pak", std::string(bytes.begin(), bytes.end()));
    CSystemFid* fid = FindFid(Home(), u"Test.pak", true);
    if (!fid) return {};
    CMwNodRef<CPlugFilePack> pack = MwNew<CPlugFilePack>();
    CFastStringInt text(keyText);
    pack->SetKeyString(text);
    EXPECT_TRUE(text.IsEmpty());
    AttachNod(fid, pack.Get());
    if (!pack->LoadFromFid(*fid)) {
      DetachNod(pack.Get());
      return {};
    }
    return pack;
  }
  static std::string ReadFid(CSystemFid* fid) {
    if (!fid) return "<nofid>";
    CClassicBuffer* stream = fid->GetLoader()->OpenBuffer(*fid, CClassicBuffer::EMode_Read, false);
    if (!stream) return "<noopen>";
    std::string bytes;
    char block[700];
    while (const u32 got = stream->Read(block, sizeof(block))) bytes.append(block, got);
    const bool error = stream->m_Error;
    fid->GetLoader()->CloseBuffer(*fid, stream);
    return error ? "<fail>" : bytes;
  }

  CTempStartDir m_Start;
  CMwNodRef<CMwEngineMain> m_EngineMain;
};

TEST_F(PlugFilePackTest, PacksInstallAndReadBack) {
  const SPackSource source = Source();
  const std::string hull(source.m_Files[0].m_Bytes.begin(), source.m_Files[0].m_Bytes.end());
  struct SCase {
    const char16_t* m_pKey;
    bool m_Compress;
  };
  const SCase cases[] = {{u"", false}, {u"", true}, {u"secret", false}, {u"secret", true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "keyed " << (c.m_pKey[0] != 0) << " compressed " << c.m_Compress);
    u8 key[16];
    DerivePackKey(c.m_pKey, key);
    const std::vector<u8> bytes = BuildPack(source, key, c.m_Compress);
    // Magic and version stand in clear whatever the key.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(bytes.data(), "VelmoPak\x03\x00\x00\x00", 12), 0);
    CMwNodRef<CPlugFilePack> pack = Load(bytes, c.m_pKey);
    ASSERT_TRUE(pack);
    pack->UiInstallFids();
    CSystemFid* fid = FindFid(Home(), u"Media\\Image\\hull.DDS", false);
    ASSERT_NE(fid, nullptr);
    EXPECT_EQ(static_cast<CSystemFidFile*>(fid)->m_FileSize, 5000u);
    EXPECT_EQ(ReadFid(fid), hull);
    EXPECT_EQ(ReadFid(FindFid(Home(), u"Readme.txt", false)), "hello");
    EXPECT_EQ(fid->GetLoader()->OpenBuffer(*fid, CClassicBuffer::EMode_Write, false), nullptr);
    pack->UninstallFids();
    EXPECT_EQ(FindFid(Home(), u"Media\\Image\\Hull.dds", false), nullptr);
    DetachNod(pack.Get());
  }
}

TEST_F(PlugFilePackTest, DamagedPacksDoNotLoad) {
  u8 key[16];
  DerivePackKey(u"secret", key);
  const std::vector<u8> good = BuildPack(Source(), key, true);
  struct SCase {
    const char* m_pWhat;
    std::vector<u8> m_Bytes;
    const char16_t* m_pKey;
  };
  std::vector<SCase> cases = {
      {"magic in another case", good, u"secret"},
      {"version 2", good, u"secret"},
      {"truncated header", std::vector<u8>(good.begin(), good.begin() + 40), u"secret"},
      {"truncated data", std::vector<u8>(good.begin(), good.end() - 1), u"secret"},
      {"header byte changed", good, u"secret"},
      {"wrong key", good, u"other"},
      {"no key", good, u""},
  };
  cases[0].m_Bytes[0] = 'v';
  cases[1].m_Bytes[8] = 2;
  cases[4].m_Bytes[30] ^= 1;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    EXPECT_FALSE(Load(c.m_Bytes, c.m_pKey));
  }
}

}  // namespace
