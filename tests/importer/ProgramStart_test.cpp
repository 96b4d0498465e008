// The program's one start-up, as the importer, the tools and the benchmarks run it: the engines
// in their order, every format and hook installed, and a JPEG image read through LoadNod.
#include <gtest/gtest.h>


#include <string>
#include <typeinfo>
#include <vector>

#include "boat/BoatEngines.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/ImportBoat.h"
#include "importer/ProgramStart.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwLog.h"
#include "object_model/TempDir.h"
#include "platform/PlatformFiles.h"
#include "resources/Plug.h"
#include "resources/PlugFile.h"
#include "resources/PlugFileImg.h"
#include "resources/PlugModel.h"
#include "resources/TestJpeg.h"

namespace {

// Starts the program once and checks the main engine's registration order: exactly eight engines,
// in the table's order, each reachable by its byte through GetEngine.
TEST(ProgramStart, EnginesInTheStartUpOrder) {
  CProgramStart start;
  // A failed start-up stops the test here and prints the failure's detail, since every later check
  // reads engines the start-up registers.
  ASSERT_FALSE(start.GetFailure().IsSet()) << start.GetFailure().m_Detail.c_str();
  CMwEngineMain* main = CMwEngineMain::Get();
  ASSERT_NE(main, nullptr);
  struct SRow {
    u32 m_Byte;
    const std::type_info& m_Class;
  };
  const SRow rows[] = {{0x01, typeid(CMwFoundationsEngine)}, {0x09, typeid(CPlugEngine)},
                       {0x0B, typeid(CSystemEngine)},        {0x08, typeid(CMotionEngine)},
                       {0x05, typeid(CFunctionEngine)},      {0x06, typeid(CHmsEngine)},
                       {0x0A, typeid(CSceneEngine)},         {0x03, typeid(CGameEngine)}};
  ASSERT_EQ(main->m_RegistrationOrder.GetCount(), std::size(rows));
  for (u32 i = 0; i < std::size(rows); ++i) {
    // Each failure is tagged with the row's index and byte, so a wrong engine in the order shows
    // which place it took.
    SCOPED_TRACE(::testing::Message() << "engine " << i << ", byte 0x" << std::hex << rows[i].m_Byte);
    CMwEngine* engine = main->m_RegistrationOrder[i];
    EXPECT_EQ(engine, main->GetEngine(rows[i].m_Byte));
    // The engine id keeps the byte in its top eight bits: for byte 0x0B the id is 0x0B000000.
    EXPECT_EQ(engine->m_EngineId, rows[i].m_Byte << 24);
    // On a mismatch the message prints the class actually found at that place.
    EXPECT_TRUE(typeid(*engine) == rows[i].m_Class) << typeid(*engine).name();
  }
}

TEST(ProgramStart, EveryFormatAndHookIsInstalled) {
  CProgramStart start;
  struct SRow {
    const char16_t* m_pName;
    const char* m_pFormat;
  };
  // Each file name must resolve to a format by its name: "Shader.vsh.txt" must give the vertex
  // shader and not plain text, and "Solid.GLTF" in upper case must still give the glTF model.
  const SRow rows[] = {{u"Solid.Ksx", "object file"},  {u"BoatParam.xml", "xml"},    {u"Info.txt", "text"},
                       {u"Shader.vsh.txt", "vertex shader"}, {u"Skin.jpg", "jpeg image"}, {u"Boat.zip", "zip"},
                       {u"Media.pak", "pack"},          {u"Solid.3ds", "3ds model"},  {u"Solid.glb", "glTF model"},
                       {u"Solid.GLTF", "glTF model"}};
  for (const SRow& row : rows) {
    const SFileFormat* format = FindFileFormat(SStringParamInt(row.m_pName));
    ASSERT_NE(format, nullptr) << row.m_pFormat;
    EXPECT_STREQ(format->m_pName, row.m_pFormat);
  }
  // The model's class comes from its format; no class of the old table's ".3ds" row is asked for.
  EXPECT_EQ(GetClassIdByExtension(u"Model.3DS"), CPlugModel::kClassId);
  EXPECT_EQ(GetClassIdByExtension(u"Model.glb"), CPlugModel::kClassId);
  // Besides formats, the start-up must have installed a log writer and this header reader as the
  // JPEG hook.
  EXPECT_NE(GetLogSink().m_pWrite, nullptr);
  EXPECT_EQ(GetJpegHeaderReader(), &ReadJpegHeader);
}

// A JPEG image on disk becomes a CPlugFileJpg through the file tree; its bytes kept whole need
// the header reader the start-up installs.
TEST(ProgramStart, AJpegImageLoadsThroughLoadNod) {
  CTempDir dir;
  dir.MakeDir("GameData");
  // The encoded image is 24 by 10, the size both loads below must report.
  const std::vector<u8> jpeg = EncodeFlatJpeg(24, 10, 40, 90, 200);
  dir.WriteFile("GameData/Icon.jpg", std::string(jpeg.begin(), jpeg.end()));
  CImporterEngines engines;
  ASSERT_FALSE(engines.GetStartFailure().IsSet());
  CSystemFid* fid = FindFid(CSystemEngine::Get()->GetHomeFolder(), u"Icon.jpg", true);
  ASSERT_NE(fid, nullptr);
  SMwFailure failure;
  CMwNodRef<CMwNod> nod = LoadNod(fid, kLoadAll, &failure);
  // On failure the loader's UTF-16 message is converted to UTF-8 so the assertion can print it.
  ASSERT_TRUE(nod) << Platform::Utf16ToUtf8(std::u16string_view(failure.m_Message.GetData(), failure.m_Message.GetLength()));
  ASSERT_EQ(nod->GetClassId(), CPlugFileJpg::kClassId);
  auto& image = static_cast<CPlugFileJpg&>(*nod);
  EXPECT_EQ(image.m_Width, 24u);
  EXPECT_EQ(image.m_Height, 10u);
  EXPECT_EQ(image.GetNbComp(), 3u);

  // A second image is read from the bytes in memory rather than through the file tree; its size
  // can only come from the installed header reader, and its format must say JPEG.
  CMwNodRef<CPlugFileJpg> kept = MwNew<CPlugFileJpg>();
  std::vector<u8> bytes = jpeg;
  ASSERT_TRUE(kept->LoadFromMemory(bytes));
  EXPECT_EQ(kept->m_Width, 24u);
  EXPECT_EQ(kept->m_Height, 10u);
  EXPECT_EQ(kept->GetFormat(), u32(CPlugFileImg::EFormat_Jpeg));
}

}  // namespace
