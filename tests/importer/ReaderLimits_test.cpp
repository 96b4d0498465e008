// The 3DS reader reads every count within its own chunk, and its nesting limit is the one that
// lets the solid written from a model be read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Chunks3ds.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/Model3ds.h"
#include "streams/ClassicBuffer.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"

namespace {

using CChunks = C3dsChunkWriter;

// One triangle "Hull"; vertexCount is what the vertex chunk claims (it always holds 3), and a
// texture-vertex chunk with 3 entries follows it, so that reading on would find plausible reals.
// Keyframer: a chain of levels - 1 nodes, the deepest naming "Hull".
std::vector<u8> Model(u16 vertexCount, u32 levels) {
  CChunks w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  w.Begin(0x4000);
  w.String("Hull");
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.U16(vertexCount);
  for (f32 v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) w.Real(v);
  w.End();
  w.Begin(0x4140);
  w.U16(3);
  for (f32 v : {0.f, 0.f, 1.f, 0.f, 0.f, 1.f}) w.Real(v);
  w.End();
  w.Begin(0x4120);
  w.U16(1);
  w.U16(0), w.U16(1), w.U16(2), w.U16(7);
  w.End();
  w.End();
  w.End();
  w.End();
  w.Begin(0xB000);
  for (u32 i = 0; i + 1 < levels; ++i) {
    w.Begin(0xB002);
    w.Begin(0xB030);
    w.U16(u16(i));
    w.End();
    w.Begin(0xB010);
    w.String(i + 2 == levels ? "Hull" : "Dummy");
    w.U16(0), w.U16(0), w.U16(i ? u16(i - 1) : u16(65535));
    w.End();
    w.End();
  }
  w.End();
  w.End();
  return w.m_Bytes;
}

CMwNodRef<CPlugModel> Read(const std::vector<u8>& bytes, std::string& error) {
  CClassicBufferMemory stream;
  stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  CFastString text;
  CMwNodRef<CPlugModel> model = CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions(), &text));
  error = text.GetData();
  return model;
}

TEST(Model3dsBoundsTest, CountsAreReadWithinTheirChunk) {
  std::string error;
  EXPECT_TRUE(Read(Model(3, 2), error)) << error;
  // Five vertices claimed, three held: the texture vertices behind them are not taken for
  // vertices.
  EXPECT_FALSE(Read(Model(5, 2), error));
  EXPECT_NE(error.find("chunk 0x4110"), std::string::npos) << error;
}

TEST(Model3dsBoundsTest, DeepestModelReadIsWrittenAndReadBack) {
  CTempStartDir start;
  start.MakeDir("GameData/Temp");
  CImporterEngines engines;
  CSystemFids* temp = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Temp\\", true, false);
  ASSERT_TRUE(temp);
  for (u32 levels : {kModel3dsMaxLevels, kModel3dsMaxLevels + 1}) {
    std::string error;
    CMwNodRef<CPlugModel> model = Read(Model(3, levels), error);
    if (levels > kModel3dsMaxLevels) {
      EXPECT_FALSE(model);
      EXPECT_NE(error.find(std::to_string(kModel3dsMaxLevels)), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(model) << error;
    SMwFailure failure;
    CMwNodRef<CPlugSolid> solid =
        CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &failure));
    ASSERT_TRUE(solid);
    ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), temp, 10, 7, false));
    DetachNod(solid.Get());
    CMwNodRef<CMwNod> loaded = LoadNod(FindFid(temp, u"Solid.Ksx", true));
    EXPECT_TRUE(loaded) << levels;
  }
}

}  // namespace
