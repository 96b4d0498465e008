// The 3DS reader reads every count within its own chunk, and its nesting limit is the one that
// lets the solid written from a model be read back.
#include <gtest/gtest.h>

#include <cmath>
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

// "Fan": faces around one vertex on a cone, each with a smoothing word of its own that shares
// group 1 with all the others; a keyframer node places it.
std::vector<u8> Fan(u32 faces) {
  CChunks w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  w.Begin(0x4000);
  w.String("Fan");
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.U16(u16(faces + 1));
  w.Real(0), w.Real(0), w.Real(1);
  for (u32 i = 0; i < faces; ++i) {
    const f32 angle = f32(i) * 6.2831853f / f32(faces);
    w.Real(std::cos(angle)), w.Real(std::sin(angle)), w.Real(0);
  }
  w.End();
  w.Begin(0x4120);
  w.U16(u16(faces));
  for (u32 i = 0; i < faces; ++i) w.U16(0), w.U16(u16(1 + i)), w.U16(u16(1 + (i + 1) % faces)), w.U16(7);
  w.Begin(0x4150);
  for (u32 i = 0; i < faces; ++i) w.U32(1u | (i + 1) << 1);
  w.End();
  w.End();
  w.End();
  w.End();
  w.End();
  w.Begin(0xB000);
  w.Begin(0xB002);
  w.Begin(0xB010);
  w.String("Fan");
  w.U16(0), w.U16(0), w.U16(65535);
  w.End();
  w.End();
  w.End();
  w.End();
  return w.m_Bytes;
}

// "Parts": separate triangles in a row, and keyframer nodes each naming the mesh.
std::vector<u8> Copies(u32 triangles, u32 nodes) {
  CChunks w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  w.Begin(0x4000);
  w.String("Parts");
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.U16(u16(3 * triangles));
  for (u32 t = 0; t < triangles; ++t)
    for (f32 v : {f32(t), 0.f, 0.f, f32(t) + 0.5f, 1.f, 0.f, f32(t), 0.f, 1.f}) w.Real(v);
  w.End();
  w.Begin(0x4120);
  w.U16(u16(triangles));
  for (u32 t = 0; t < triangles; ++t) w.U16(u16(3 * t)), w.U16(u16(3 * t + 1)), w.U16(u16(3 * t + 2)), w.U16(7);
  w.End();
  w.End();
  w.End();
  w.End();
  w.Begin(0xB000);
  for (u32 i = 0; i < nodes; ++i) {
    w.Begin(0xB002);
    w.Begin(0xB010);
    w.String("Parts");
    w.U16(0), w.U16(0), w.U16(65535);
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
  SMwFailure failure;
  CMwNodRef<CPlugModel> model = CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions(), &failure));
  error = failure.m_Detail.GetData();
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

// Each smoothing word met at a vertex sums the faces around it once: a vertex of more words than
// the limit is refused, naming the object and the limit. Up to it, the hub of the closed cone,
// whose faces all share group 1, gets the cone's axis.
TEST(Model3dsBoundsTest, SmoothingWordsAtOneVertexAreLimited) {
  for (u32 faces : {kModel3dsMaxSmoothingWords, kModel3dsMaxSmoothingWords + 1}) {
    SCOPED_TRACE(faces);
    std::string error;
    CMwNodRef<CPlugModel> model = Read(Fan(faces), error);
    if (faces > kModel3dsMaxSmoothingWords) {
      EXPECT_FALSE(model);
      EXPECT_NE(error.find("object \"Fan\""), std::string::npos) << error;
      EXPECT_NE(error.find(std::to_string(kModel3dsMaxSmoothingWords) + " different combinations of smoothing groups"),
                std::string::npos)
          << error;
      continue;
    }
    ASSERT_TRUE(model) << error;
    CPlugModelTree* node = model->FindNode(CMwId::FromName("Fan"));
    ASSERT_NE(node, nullptr);
    const CPlugModelMesh* mesh = node->GetSingleMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->m_CornerNormals.GetCount(), 3 * faces);
    // Engine axes: the file's z axis is the engine's y.
    for (u32 f = 0; f < faces; ++f) {
      const SVec3& hub = mesh->m_CornerNormals[3 * f];
      EXPECT_NEAR(hub.x, 0.f, 1e-5f) << f;
      EXPECT_NEAR(hub.y, 1.f, 1e-5f) << f;
      EXPECT_NEAR(hub.z, 0.f, 1e-5f) << f;
    }
  }
}

// Every node naming a mesh gets a copy: the copies together hold at most the floor's vertices
// and corners, or 16 times those of the meshes read when that is more, so that a small file of
// many nodes cannot ask for memory out of proportion to it.
TEST(Model3dsBoundsTest, CopiesOfMeshesGrowWithTheFile) {
  struct SCase {
    u32 m_Triangles;  // each 3 vertices and 3 corners
    u32 m_Nodes;
    u64 m_Limit;  // 0: read
  };
  const u32 floorNodes = u32(kModel3dsCopiedElementsFloor / 6);
  const SCase cases[] = {
      {1, floorNodes, 0},
      {1, floorNodes + 1, kModel3dsCopiedElementsFloor},
      {1000, 16, 0},
      {1000, 17, 16 * 6000},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.m_Triangles) + " triangles, " + std::to_string(c.m_Nodes) + " nodes");
    std::string error;
    CMwNodRef<CPlugModel> model = Read(Copies(c.m_Triangles, c.m_Nodes), error);
    if (!c.m_Limit) {
      ASSERT_TRUE(model) << error;
      ASSERT_NE(model->m_pModelTree, nullptr);
      EXPECT_EQ(model->m_pModelTree->m_Childs.GetCount(), c.m_Nodes);
      continue;
    }
    EXPECT_FALSE(model);
    EXPECT_NE(error.find("(at most " + std::to_string(c.m_Limit) + " vertices and corners)"), std::string::npos) << error;
  }
  EXPECT_EQ(Model3dsMaxCopiedElements(u64(1) << 30), kModel3dsMaxCopiedElements);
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
