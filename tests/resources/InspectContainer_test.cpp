// lyx-ksx-inspect reads an object file inside a zip archive or a pack, named as a path through
// the container, by installing the container in the tree: no unpacked copy is involved.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugSolid.h"
#include "resources/resources_helpers.h"
#include "streams/Zip.h"

namespace {

class InspectContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourcesTestEnvironment();
    m_Start.MakeDir("GameData/Boats");
    CSystemEngine* engine = m_Start.StartEngine();
    CSystemFids* home = engine->GetHomeFolder();
    CMwNodRef<CPlugSolid> solid = MwNew<CPlugSolid>();
    ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), home, 8 | 4, 7, true));
    DetachNod(solid.Get());
    const std::string ksx = m_Start.ReadFile("GameData/Solid.Ksx");
    ASSERT_FALSE(ksx.empty());

    // The zip as the archive rewrite writes it (from an empty archive), then the solid removed
    // from disk so that only the container can serve it.
    CClassicBufferMemory empty;
    empty.m_Mode = CClassicBuffer::EMode_Read;
    const CFastStringInt target = m_Start.EnginePath("GameData/Boats/Sloop 36.zip");
    std::unique_ptr<CClassicBufferZip> entry =
        CClassicBufferZip::OpenRewrite(empty, SStringParamInt(target.GetData(), target.GetLength()), "Solid.Ksx");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->WriteExactly(ksx.data(), u32(ksx.size())));
    ASSERT_TRUE(entry->Close());
    entry.reset();

    SPackSource source;
    SFolderDesc data;
    data.m_Name = u"Data";
    source.m_Folders = {data};
    SPackSourceFile file;
    file.m_Folder = 0;
    file.m_Name = u"Solid.Ksx";
    file.m_Bytes.assign(ksx.begin(), ksx.end());
    source.m_Files = {file};
    u8 key[16];
    DerivePackKey(u"Secret", key);
    const std::vector<u8> pack = BuildPack(source, key, true);
    m_Start.WriteFile("GameData/Boats/Sloop 36.pak", std::string(pack.begin(), pack.end()));
    m_Start.StopEngine();
    std::remove((m_Start.m_Dir + "/GameData/Solid.Ksx").c_str());
  }
  void TearDown() override { m_Start.StopEngine(); }

  // Runs the tool in the start directory; the exit status, stdout in out and stderr in err.
  int Inspect(const std::vector<std::string>& args, std::string& out, std::string& err) {
    const int status = testenv::RunProgram(LYX_INSPECT_TOOL, args, m_Start.m_Dir, "out.txt", "err.txt");
    out = m_Start.ReadFile("out.txt");
    err = m_Start.ReadFile("err.txt");
    return status;
  }

  CTempStartDir m_Start;
};

TEST_F(InspectContainer, ReadsObjectFilesThroughZipsAndPacks) {
  const struct {
    std::vector<std::string> m_Args;
    int m_Status;
    const char* m_pOut;  // expected in stdout
    const char* m_pErr;  // expected in stderr
  } cases[] = {
      {{"GameData/Boats/Sloop 36.zip/Solid.Ksx"}, 0, "CPlugSolid", ""},
      {{"--json", "GameData/Boats/Sloop 36.zip/Solid.Ksx"}, 0, "CPlugSolid", ""},
      {{"--key", "Secret", "GameData/Boats/Sloop 36.pak/Data/Solid.Ksx"}, 0, "CPlugSolid", ""},
      {{"--key", "Wrong", "GameData/Boats/Sloop 36.pak/Data/Solid.Ksx"}, 1, "", "not a readable pack"},
      {{"GameData/Boats/Sloop 36.zip/Other.Ksx"}, 1, "", "holds no file Other.Ksx"},
      {{"GameData/Boats/Sloop 36.zip/"}, 1, "", "cannot find"},
      {{"GameData/Boats/Missing.zip/Solid.Ksx"}, 1, "", "cannot find"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_Args.back());
    std::string out, err;
    EXPECT_EQ(Inspect(c.m_Args, out, err), c.m_Status) << err;
    EXPECT_NE(out.find(c.m_pOut), std::string::npos) << out;
    EXPECT_NE(err.find(c.m_pErr), std::string::npos) << err;
  }
  // Inspecting unpacked nothing beside the containers.
  EXPECT_FALSE(m_Start.Exists("GameData/Boats/Sloop 36"));
  EXPECT_FALSE(m_Start.Exists("GameData/Solid.Ksx"));
}

}  // namespace
