// The file classes of the extension table and of the class table, each under its id and
// parent, and what loading and saving their files gives; ids and extensions written out by hand.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFileTypes.h"
#include "resources/resources_helpers.h"

namespace {

class PlugFileTypesTest : public ::testing::Test {
 protected:
  // Start() is left to each test, not SetUp, so the test can write its files into the start
  // directory before the engine starts.
  void Start() {
    m_Started.emplace(ResourcesStartSteps(true));
    CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  }
  void TearDown() override { m_Started.reset(); }
  CSystemFids* Home() { return CSystemEngine::Get()->GetHomeFolder(); }
  CTempStartDir m_Start;
  std::optional<CMwStartUp> m_Started;
};

u32 SetAction(CMwNod& nod, const char* name) {
  const SMwParamInfo* info = FindParam(nod.GetClassInfo(), name);
  // 99 marks a missing member, apart from the 0 the tests expect from MwSetParam when it succeeds.
  if (!info) return 99;
  CMwStack path;
  path.PushParam(info);
  // An action takes no value, so nullptr is passed as the value.
  return MwSetParam(nod, path, nullptr);
}

}  // namespace

TEST(PlugFileTypes, ClassesHaveTheirIdsAndParents) {
  ResourcesTestEnvironment();
  const struct {
    u32 m_Id;
    const char* m_pName;
    u32 m_Parent;
  } classes[] = {
      {0x09020000u, "CPlugFile", 0x0902B000u},        {0x09025000u, "CPlugFileImg", 0x09020000u},
      {0x09022000u, "CPlugFileJpg", 0x09025000u},     {0x09023000u, "CPlugFileTga", 0x09025000u},
      {0x09024000u, "CPlugFileDds", 0x09025000u},     {0x0902F000u, "CPlugFileGen", 0x09025000u},
      {0x09060000u, "CPlugFileVideo", 0x09025000u},   {0x0905F000u, "CPlugFileBink", 0x09060000u},
      {0x09041000u, "CPlugFileText", 0x09020000u},    {0x09040000u, "CPlugFileGPU", 0x09041000u},
      {0x09075000u, "CPlugFileGPUV", 0x09040000u},    {0x09076000u, "CPlugFileGPUP", 0x09040000u},
      {0x09042000u, "CPlugFileVsh", 0x09075000u},     {0x09074000u, "CPlugFileVHlsl", 0x09075000u},
      {0x09095000u, "CPlugFileVso", 0x09075000u},     {0x09045000u, "CPlugFilePsh", 0x09076000u},
      {0x09077000u, "CPlugFilePHlsl", 0x09076000u},   {0x09096000u, "CPlugFilePso", 0x09076000u},
      {0x09030000u, "CPlugFileSnd", 0x09020000u},     {0x09031000u, "CPlugFileWav", 0x09030000u},
      {0x0908B000u, "CPlugFileSndGen", 0x09030000u},  {0x09035000u, "CPlugFileFidContainer", 0x09020000u},
      {0x09084000u, "CPlugFileZip", 0x09035000u},     {0x09019000u, "CPlugFilePack", 0x09035000u},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.m_pName);
    const CMwClassInfo* info = FindRegisteredClass(c.m_Id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->m_pName, c.m_pName);
    ASSERT_NE(info->m_pParent, nullptr);
    EXPECT_EQ(info->m_pParent->m_ClassId, c.m_Parent);
  }
  // The action and the text: member 0 of their classes.
  const SMwParamInfo* regenerate = GetParamInfo(0x09020000u);
  ASSERT_NE(regenerate, nullptr);
  EXPECT_STREQ(regenerate->m_pName, "ReGenerate");
  EXPECT_EQ(regenerate->GetType(), EMwParamType::Action);
  const SMwParamInfo* text = GetParamInfo(0x09041000u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->m_pName, "Text");
  EXPECT_EQ(text->GetType(), EMwParamType::String);
}

// Every row of the table in its order; a name takes the first row it ends with.
TEST(PlugFileTypes, EveryExtensionOfTheTable) {
  ResourcesTestEnvironment();
  const struct {
    const char16_t* m_pName;
    u32 m_Id;
  } rows[] = {
      {u"a.jpg", 0x09022000u},       {u"a.jpeg", 0x09022000u},     {u"a.tga", 0x09023000u},
      {u"a.dds", 0x09024000u},       {u"a.avi", 0x09032000u},      {u"a.bik", 0x0905F000u},
      {u"a.wav", 0x09031000u},       {u"a.ogg", 0x0905A000u},      {u"a.mux", 0x0905A000u},
      {u"a.vsh.txt", 0x09042000u},   {u"a.vsh.cry", 0x09042000u},  {u"a.psh.txt", 0x09045000u},
      {u"a.psh.cry", 0x09045000u},   {u"a.text.txt", 0x09041000u}, {u"a.text.cry", 0x09041000u},
      {u"a.script.txt", 0x09041000u}, {u"a.script.cry", 0x09041000u}, {u"a.vpp.txt", 0x09041000u},
      {u"a.vpp.cry", 0x09041000u},   {u"a.vhlsl.txt", 0x09074000u}, {u"a.vhlsl.cry", 0x09074000u},
      {u"a.phlsl.txt", 0x09077000u}, {u"a.phlsl.cry", 0x09077000u}, {u"a.txt", 0x09041000u},
      {u"a.cry", 0x09041000u},       {u"a.mpj.txt", 0x09041000u},  {u"a.mpj.cry", 0x09041000u},
      {u"a.zip", 0x09084000u},       {u"a.ttf", 0x0902D000u},      {u"a.fnt", 0x0902D000u},
      {u"a.ttc", 0x0902D000u},       {u"a.mo", 0x09055000u},       {u"a.fx", 0x09094000u},
      {u"a.obj", 0x09099000u},       {u"a.3ds", 0x0909B000u},      {u"a.pak", 0x09019000u},
      {u"A.VHLSL.CRY", 0x09074000u},
  };
  for (const auto& r : rows) {
    // The importer's own 3DS format is not among this library's records.
    if (r.m_Id == 0x0909B000u) {
      EXPECT_EQ(GetClassIdByExtension(r.m_pName), kMwNoClass);
      continue;
    }
    EXPECT_EQ(GetClassIdByExtension(r.m_pName), r.m_Id) << Platform::Utf16ToUtf8(r.m_pName);
  }
}

// Shader texts read as texts under their own classes, plain and scrambled; a sound is kept whole
// and written back byte for byte; a video stands for its file; what is not a sound is refused
// naming the file.
TEST_F(PlugFileTypesTest, FilesOfEachKindLoadIntoTheirClass) {
  // Built from pieces with explicit lengths because the bytes hold zeros, which a plain C string
  // would end at.
  const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string("\x10\0\0\0\1\0\1\0", 8) +
                          std::string("\x44\xAC\0\0\x88\x58\1\0\2\0\x10\0data\0\0\0\0", 20);
  m_Start.WriteFile("GameData/Sea.vsh.txt", "vs_1_1\r\nmov oPos, v0\r\n");
  m_Start.WriteFile("GameData/Sea.phlsl.txt", "float4 main() : COLOR { return 1; }");
  m_Start.WriteFile("GameData/Splash.wav", wav);
  m_Start.WriteFile("GameData/Bad.wav", "RIFX");
  m_Start.WriteFile("GameData/Intro.bik", "BIKi");
  // The engine starts after the files are written, so the home folder holds them.
  Start();
  const struct {
    const char16_t* m_pName;
    u32 m_Id;
  } files[] = {
      {u"Sea.vsh.txt", 0x09042000u}, {u"Sea.phlsl.txt", 0x09077000u}, {u"Splash.wav", 0x09031000u},
      {u"Intro.bik", 0x0905F000u},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(f.m_pName));
    SMwFailure failure;
    // With kLoadAll and a failure record, a refused load prints its reason.
    CMwNodRef<CMwNod> nod = LoadNod(FindFid(Home(), f.m_pName, true), kLoadAll, &failure);
    ASSERT_TRUE(nod) << failure.m_Detail.c_str();
    EXPECT_EQ(nod->GetClassId(), f.m_Id);
  }
  CMwNodRef<CMwNod> shader = LoadNod(FindFid(Home(), u"Sea.vsh.txt", true));
  EXPECT_EQ(std::string(static_cast<CPlugFileText&>(*shader).m_Text.c_str()), "vs_1_1\r\nmov oPos, v0\r\n");

  // A shader text saves scrambled and loads back under its class.
  DetachNod(shader.Get());
  // Saved under a .txt name, the shader is found afterwards as Sea.vsh.cry, loads under its own
  // class and gives back the same text.
  ASSERT_TRUE(SaveNodAs(u"Sea.vsh.txt", shader.Get(), Home()));
  CMwNodRef<CMwNod> back = LoadNod(FindFid(Home(), u"Sea.vsh.cry", true));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetClassId(), 0x09042000u);
  EXPECT_EQ(std::string(static_cast<CPlugFileText&>(*back).m_Text.c_str()), "vs_1_1\r\nmov oPos, v0\r\n");

  CMwNodRef<CMwNod> sound = LoadNod(FindFid(Home(), u"Splash.wav", true));
  ASSERT_TRUE(sound);
  DetachNod(sound.Get());
  ASSERT_TRUE(SaveNodAs(u"Copy.wav", sound.Get(), Home()));
  // The sound writes back byte for byte the same as the file it was loaded from.
  EXPECT_EQ(m_Start.ReadFile("GameData/Copy.wav"), wav);

  SMwFailure failure;
  // A file that only starts with "RIFX" is refused, and the failure message begins with the file's
  // name.
  EXPECT_FALSE(LoadNod(FindFid(Home(), u"Bad.wav", true), kLoadAll, &failure));
  EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(failure.m_Message.GetData(), failure.m_Message.GetLength())),
            "Bad.wav: not a RIFF WAVE file");
}

// ReGenerate reads the file again in place; Text is the content.
TEST_F(PlugFileTypesTest, ReGenerateReloadsFromTheFile) {
  m_Start.WriteFile("GameData/Notes.txt", "first");
  Start();
  CMwNodRef<CMwNod> nod = LoadNod(FindFid(Home(), u"Notes.txt", true));
  ASSERT_TRUE(nod);
  // The file changes on disk after the load; only ReGenerate brings the new content into the node.
  m_Start.WriteFile("GameData/Notes.txt", "second");
  EXPECT_EQ(SetAction(*nod, "ReGenerate"), 0u);
  const SMwParamInfo* info = FindParam(nod->GetClassInfo(), "Text");
  ASSERT_NE(info, nullptr);
  CMwStack path;
  path.PushParam(info);
  CFastString text;
  // MwGetParam returns 0 when it has read the member into text.
  ASSERT_EQ(MwGetParam(*nod, path, &text), 0u);
  EXPECT_EQ(std::string(text.c_str()), "second");
}
