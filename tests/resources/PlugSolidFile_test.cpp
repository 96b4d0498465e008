// Solids written to and read from object files: a small solid byte for byte, the solid made
// from another solid, and the converted model through a save and a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "object_model/SameBytes.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "resources/resources_helpers.h"

namespace {

using Bytes = std::vector<u8>;

struct SBytes {
  Bytes m_B;
  SBytes& U32(u32 v) {
    for (int i = 0; i < 4; ++i) m_B.push_back(u8(v >> (8 * i)));
    return *this;
  }
  SBytes& F32(f32 v) {
    u32 bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  SBytes& Text(const char* s) {
    m_B.insert(m_B.end(), s, s + std::strlen(s));
    return *this;
  }
  SBytes& Str(const char* s) { return U32(u32(std::strlen(s))).Text(s); }
  SBytes& Byte(u8 b) {
    m_B.push_back(b);
    return *this;
  }
};

// A plain body with chunk set "R", so that every changed byte reaches the chunks (save flags
// other than exactly 8 keep the fid from choosing compression).
constexpr u32 kChunkSetR = kSaveChunkSetR;
constexpr u32 kCompressed = kSaveCompressed;
constexpr u32 kSaveFlags = kChunkSetR | kSaveEmbedForeign;

class PlugSolidFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourcesTestEnvironment();
    m_Start.MakeDir("GameData");
    m_Start.MakeDir("Resource");
    m_Start.StartEngine();
  }
  void TearDown() override { m_Start.StopEngine(); }

  CSystemFids* Home() { return m_Start.m_pEngine->GetHomeFolder(); }
  Bytes FileBytes(const char* name) {
    const std::string text = m_Start.ReadFile(std::string("GameData/") + name);
    return Bytes(text.begin(), text.end());
  }

  CTempStartDir m_Start;
};

// Root tree "Root" at (0, 1, 0) holding the tree "Tri" with a triangle of three vertices, one
// texture-coordinate set and an index buffer.
CMwNodRef<CPlugSolid> SmallSolid() {
  CMwNodRef<CPlugVisualIndexedTriangles> visual(new CPlugVisualIndexedTriangles);
  visual->m_TexCoordSets.SetCount(1);
  visual->SetVertexCount(3);
  for (u32 v = 0; v < 3; ++v) {
    visual->m_Vertices[v].m_Pos = {f32(v), 0.f, 0.f};
    visual->m_Vertices[v].m_Normal = {0, 1, 0};
    visual->m_TexCoordSets[0].m_Values[v * 2] = f32(v);
  }
  visual->m_Flags = CPlugVisual::kIsGeometryStatic | CPlugVisual::kIsIndexationStatic | CPlugVisual::kToUpload;
  visual->m_SubVisuals.SetCount(1);
  visual->m_SubVisuals[0].m_IndexCount = 3;
  visual->ComputeBoundingBox();
  CMwNodRef<CPlugIndexBuffer> indices(new CPlugIndexBuffer);
  indices->m_Indices.SetCount(3);
  for (u16 i = 0; i < 3; ++i) indices->m_Indices[i] = i;
  visual->SetIndexBuffer(indices.Get());

  CMwNodRef<CPlugTree> tri(new CPlugTree);
  tri->m_Id.SetName("Tri");
  tri->SetVisual(visual.Get(), nullptr, nullptr);
  CMwNodRef<CPlugTree> root(new CPlugTree);
  root->m_Id.SetName("Root");
  SIso4 at;
  at.m_Trans = {0, 1, 0};
  root->SetLocation(at);
  root->SetUseLocation(true);
  root->AddChild(tri.Get());
  CMwNodRef<CPlugSolid> solid(new CPlugSolid);
  solid->SetTree(root.Get());
  return solid;
}

// The solid's own chunks up to and including the first two booleans of 0x09005011.
SBytes& SolidHead(SBytes& b, u32 hasModel) {
  const f32 k = f32(3.0 / (4.0 * 3.14159265358979323846));
  b.U32(0x09005000).U32(1);
  b.U32(0x0900500E).F32(1).F32(0).F32(0).F32(0);
  for (f32 v : {k, 0.f, 0.f, 0.f, k, 0.f, 0.f, 0.f, k}) b.F32(v);
  b.F32(0.1f).F32(0.3f).F32(0.3f);
  b.U32(0x09005010).U32(0xFFFFFFFF);
  b.U32(0x09005011).U32(1).U32(hasModel);
  return b;
}

TEST_F(PlugSolidFile, SmallSolidBytesAsWrittenByHand) {
  auto solid = SmallSolid();
  // Chunk set "R" with a plain body (save flags other than exactly 8 do not let the fid choose).
  ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), Home(), kSaveFlags, kLoadAll, true));

  SBytes b;
  b.Text("KSX").Byte(6).Byte(0).Text("BUUR").U32(0x09005000);
  b.U32(0);  // no header chunks
  b.U32(4);  // slots: solid, root tree, child tree, visual
  b.U32(0);  // no references
  SolidHead(b, 0);
  b.U32(1).U32(0x0904F000);  // Tree, inline in slot 1
  {
    b.U32(0x0904F006).U32(10).U32(1);
    b.U32(2).U32(0x0904F000);  // child "Tri", inline in slot 2
    {
      b.U32(0x0904F006).U32(10).U32(0);
      b.U32(0x0904F00D).U32(3).U32(0x40000000).Str("Tri").U32(0xFFFFFFFF);
      b.U32(0x0904F011).U32(0xFFFFFFFF);
      b.U32(0x0904F016);
      b.U32(3).U32(0x0901E000);  // the visual, inline in slot 3
      {
        b.U32(0x09006001).U32(0xFFFFFFFF);
        b.U32(0x09006004).U32(0xFFFFFFFF);
        b.U32(0x09006005).U32(1).U32(0).U32(0).U32(3);
        b.U32(0x09006009).F32(0);
        b.U32(0x0900600B).U32(0);
        b.U32(0x0900600D).U32(0x18).U32(1).U32(3).U32(0).U32(0);
        for (u32 v = 0; v < 3; ++v) b.F32(f32(v)).F32(0);
        b.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0);
        b.U32(0x0902C002).U32(0xFFFFFFFF);
        b.U32(0x0902C004);
        for (u32 v = 0; v < 3; ++v) b.F32(f32(v)).F32(0).F32(0).F32(0).F32(1).F32(0).F32(1).F32(1).F32(1).F32(1);
        b.U32(0).U32(0);
        b.U32(0x0906A001).U32(1);  // the index buffer's own chunk stream follows
        b.U32(0x09057000).U32(2).U32(3).Byte(0).Byte(0).Byte(1).Byte(0).Byte(2).Byte(0);
        b.U32(0xFACADE01);
        b.U32(0xFACADE01);
      }
      b.U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0xFFFFFFFF);  // shader, surface, generator
      b.U32(0x0904F01A).U32(0x1E80A);
      b.U32(0xFACADE01);
    }
    b.U32(0x0904F00D).U32(0x40000000).Str("Root").U32(0xFFFFFFFF);
    b.U32(0x0904F011).U32(0xFFFFFFFF);
    b.U32(0x0904F016).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    b.U32(0x0904F01A).U32(0x1E80E);
    for (f32 v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f, 0.f}) b.F32(v);
    b.U32(0xFACADE01);
  }
  b.U32(0x09005012).Byte(0);
  b.U32(0xFACADE01);
  EXPECT_EQ(FileBytes("Solid.Ksx"), b.m_B);
}

// A mesh with two texture-coordinate layers, as the mesh pairing leaves it (layer 0 its own,
// layer 1 its twin's), converted, and its visual saved on its own: every chunk of the visual
// chain in order, the two sets one after the other in the geometry chunk, the index buffer
// inline.
TEST_F(PlugSolidFile, VisualWithTwoTextureSetsAsWrittenByHand) {
  auto mesh = MakeMesh("Sail", {{0, 0, 0}, {2, 0, 0}, {0, 0, 4}}, {{0, 1, 2}}, 2);
  mesh->SetHasVertexNormals(true);
  for (u32 c = 0; c < 3; ++c) {
    mesh->m_CornerNormals[c] = {0, 1, 0};
    mesh->CornerUv(c, 0) = {0.25f * f32(c), 0.5f};
    mesh->CornerUv(c, 1) = {1.f, 0.125f * f32(c)};
  }
  auto model = MakeModel({mesh.Get()});
  auto solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, {}));
  ASSERT_TRUE(solid);
  ASSERT_EQ(solid->GetTree()->GetChildCount(), 1u);
  CMwNodRef<CPlugVisual> visual(solid->GetTree()->GetChild(0)->GetVisual());
  ASSERT_TRUE(visual);
  ASSERT_TRUE(SaveNodAs(u"Visual.Ksx", visual.Get(), Home(),
                        kSaveChunkSetR | kSaveEmbedForeign,
                        kLoadAll, true));

  SBytes b;
  b.Text("KSX").Byte(6).Byte(0).Text("BUUR").U32(0x0901E000);
  b.U32(0);  // no header chunks
  b.U32(1);  // one slot: the visual
  b.U32(0);  // no references
  b.U32(0x09006001).U32(3).U32(0xFFFFFFFF);  // identifier version, then no name
  b.U32(0x09006004).U32(0xFFFFFFFF);
  b.U32(0x09006005).U32(1).U32(0).U32(0).U32(3);
  b.U32(0x09006009).F32(0);
  b.U32(0x0900600B).U32(0);
  b.U32(0x0900600D).U32(0x18).U32(2).U32(3).U32(0);  // static geometry and indexation; 2 sets
  b.U32(0);                                            // set 0: two floats per vertex
  for (u32 v = 0; v < 3; ++v) b.F32(0.25f * f32(v)).F32(0.5f);
  b.U32(0);  // set 1: two floats per vertex
  for (u32 v = 0; v < 3; ++v) b.F32(1.f).F32(0.125f * f32(v));
  b.F32(1).F32(0).F32(2).F32(1).F32(0).F32(2);  // box: centre, half-diagonal
  b.U32(0x0902C002).U32(0xFFFFFFFF);
  b.U32(0x0902C004);
  const f32 positions[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 4}};
  for (const auto& p : positions) b.F32(p[0]).F32(p[1]).F32(p[2]).F32(0).F32(1).F32(0).F32(1).F32(1).F32(1).F32(1);
  b.U32(0).U32(0);  // no tangents
  b.U32(0x0906A001).U32(1);
  b.U32(0x09057000).U32(2).U32(3).Byte(0).Byte(0).Byte(1).Byte(0).Byte(2).Byte(0);
  b.U32(0xFACADE01);
  b.U32(0xFACADE01);
  EXPECT_EQ(FileBytes("Visual.Ksx"), b.m_B);
}

TEST_F(PlugSolidFile, SolidMadeFromASavedSolidRefersToItsFile) {
  auto solid = SmallSolid();
  ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), Home(), kChunkSetR, kLoadAll, true));
  CMwNodRef<CPlugSolid> boat(new CPlugSolid);
  boat->SetModel(solid.Get());
  ASSERT_TRUE(SaveNodAs(u"Boat.Ksx", boat.Get(), Home(), kSaveFlags, kLoadAll, true));

  // Body: no tree, the model as the file reference of slot 1.
  SBytes body;
  SolidHead(body, 1);
  body.U32(1).U32(1);  // own file, slot 1
  body.U32(0x09005012).Byte(0).U32(0xFACADE01);
  const Bytes file = FileBytes("Boat.Ksx");
  ASSERT_GT(file.size(), body.m_B.size());
  EXPECT_EQ(Bytes(file.end() - long(body.m_B.size()), file.end()), body.m_B);
  // Two slots and one reference, whose name is the solid's file.
  EXPECT_EQ(Bytes(file.begin() + 5, file.begin() + 25), (SBytes().Text("BUUR").U32(0x09005000).U32(0).U32(2).U32(1).m_B));
  const std::string text(file.begin(), file.end());
  EXPECT_NE(text.find("Solid.Ksx"), std::string::npos);

  // Read back in a fresh state: the model comes from its file and the tree is instanced.
  CSystemFid* boatFid = boat->GetFid();
  ASSERT_NE(boatFid, nullptr);
  boat = CMwNodRef<CPlugSolid>();
  solid = CMwNodRef<CPlugSolid>();
  CMwNodRef<CMwNod> loaded = LoadNod(boatFid);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->IsKindOf(CPlugSolid::kClassId));
  auto* again = static_cast<CPlugSolid*>(loaded.Get());
  ASSERT_NE(again->GetModel(), nullptr);
  EXPECT_TRUE(again->UseModel());
  ASSERT_NE(again->GetTree(), nullptr);
  ASSERT_EQ(again->GetTree()->GetChildCount(), 1u);
  CPlugTree* tri = again->GetTree()->GetChild(0);
  EXPECT_EQ(tri->m_Id.GetString(), CFastString("Tri"));
  EXPECT_NE(tri, again->GetModel()->GetTree()->GetChild(0));
  EXPECT_EQ(tri->GetVisual(), again->GetModel()->GetTree()->GetChild(0)->GetVisual());
}

// A solid whose model file is missing or damaged, and a chunk that is neither known nor
// skippable: the load fails instead of giving an empty or cut-short solid.
TEST_F(PlugSolidFile, LoadsThatCannotBeCompletedFail) {
  enum { kModelRemoved, kModelDamaged, kUnknownChunk };
  for (const int damage : {kModelRemoved, kModelDamaged, kUnknownChunk}) {
    SCOPED_TRACE(damage);
    auto solid = SmallSolid();
    ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), Home(), kChunkSetR, kLoadAll, true));
    CMwNodRef<CPlugSolid> boat(new CPlugSolid);
    boat->SetModel(solid.Get());
    ASSERT_TRUE(SaveNodAs(u"Boat.Ksx", boat.Get(), Home(), kSaveFlags, kLoadAll, true));
    CSystemFid* boatFid = boat->GetFid();
    boat = CMwNodRef<CPlugSolid>();
    solid = CMwNodRef<CPlugSolid>();
    if (damage == kModelRemoved) std::remove((m_Start.m_Dir + "/GameData/Solid.Ksx").c_str());
    if (damage == kModelDamaged) m_Start.WriteFile("GameData/Solid.Ksx", "KSX\x06 not a solid");
    if (damage == kUnknownChunk) {
      // The last chunk of the solid, 0x09005012, renamed into one nobody knows.
      Bytes file = FileBytes("Boat.Ksx");
      const Bytes id = SBytes().U32(0x09005012).m_B;
      auto at = std::search(file.begin(), file.end(), id.begin(), id.end());
      ASSERT_NE(at, file.end());
      at[0] = 0x1F;
      m_Start.WriteFile("GameData/Boat.Ksx", std::string(file.begin(), file.end()));
    }
    EXPECT_FALSE(LoadNod(boatFid));
  }
}

// Levels of detail and lights in a tree have no known file layout: nothing of a layout of
// our own is written for them, and a file holding one does not load.
TEST_F(PlugSolidFile, VisualMipAndLightTreesAreNotMadeUp) {
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light);
    auto solid = SmallSolid();
    CMwNodRef<CPlugTree> odd;
    if (light) {
      odd = CMwNodRef<CPlugTree>(new CPlugTreeLight);
    } else {
      auto mip = CMwNodRef<CPlugTreeVisualMip>(new CPlugTreeVisualMip);
      CMwNodRef<CPlugTree> level(new CPlugTree);
      mip->AddLevel(10.f, level.Get());
      odd = CMwNodRef<CPlugTree>(mip.Get());
    }
    solid->GetTree()->AddChild(odd.Get());
    ASSERT_TRUE(SaveNodAs(u"Odd.Ksx", solid.Get(), Home(), 0, kLoadAll, true));  // plain body
    const Bytes file = FileBytes("Odd.Ksx");
    const Bytes own = SBytes().U32(light ? 0x09062000 : 0x09015000).m_B;
    // The body is plain (the trees' location chunks are there), without the class's own chunk.
    const Bytes location = SBytes().U32(0x0904F01A).m_B;
    EXPECT_NE(std::search(file.begin(), file.end(), location.begin(), location.end()), file.end());
    // The class id names the node once; its own chunk 0x000 would repeat it.
    u32 seen = 0;
    for (auto at = file.begin(); (at = std::search(at, file.end(), own.begin(), own.end())) != file.end(); ++at) ++seen;
    EXPECT_EQ(seen, 1u);
    CSystemFid* fid = solid->GetFid();
    odd = CMwNodRef<CPlugTree>();
    solid = CMwNodRef<CPlugSolid>();
    EXPECT_FALSE(LoadNod(fid));
  }
}

TEST_F(PlugSolidFile, ConvertedModelSurvivesSaveAndLoad) {
  auto mesh = MakeMesh("Hull", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, 1);
  for (u32 c = 0; c < 4; ++c) mesh->CornerUv(c, 0) = {f32(c), 0.5f};
  auto model = MakeModel({mesh.Get()});
  auto solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, {}));
  ASSERT_TRUE(solid);
  ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), Home(), kChunkSetR | kCompressed, kLoadAll, true));
  CSystemFid* fid = solid->GetFid();
  ASSERT_NE(fid, nullptr);
  auto* original = static_cast<CPlugVisualIndexedTriangles*>(solid->GetTree()->GetChild(0)->GetVisual());
  std::vector<SPlugVertex> vertices(original->m_Vertices.begin(), original->m_Vertices.end());
  std::vector<u16> indices(original->m_pIndexBuffer->m_Indices.begin(), original->m_pIndexBuffer->m_Indices.end());
  std::vector<f32> uvs(original->m_TexCoordSets[0].m_Values.begin(), original->m_TexCoordSets[0].m_Values.end());
  solid = CMwNodRef<CPlugSolid>();

  CMwNodRef<CMwNod> loaded = LoadNod(fid);
  ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugSolid::kClassId));
  auto* again = static_cast<CPlugSolid*>(loaded.Get());
  CPlugTree* hull = again->GetTree()->GetChild(0);
  EXPECT_EQ(hull->m_Id.GetString(), CFastString("Hull"));
  EXPECT_EQ(hull->GetParent(), again->GetTree());
  EXPECT_TRUE(hull->IsRooted());
  ASSERT_NE(hull->GetVisual(), nullptr);
  auto* visual = static_cast<CPlugVisualIndexedTriangles*>(hull->GetVisual());
  ASSERT_EQ(visual->GetVertexCount(), vertices.size());
  EXPECT_TRUE(SameBytes(visual->m_Vertices.GetData(), vertices.size() * sizeof(SPlugVertex), vertices.data(),
                        vertices.size() * sizeof(SPlugVertex)));
  EXPECT_EQ(std::vector<u16>(visual->m_pIndexBuffer->m_Indices.begin(), visual->m_pIndexBuffer->m_Indices.end()),
            indices);
  EXPECT_EQ(std::vector<f32>(visual->m_TexCoordSets[0].m_Values.begin(), visual->m_TexCoordSets[0].m_Values.end()),
            uvs);
}

TEST_F(PlugSolidFile, IndexBeyondTheVerticesFailsTheLoad) {
  auto solid = SmallSolid();
  auto* visual = static_cast<CPlugVisualIndexed*>(solid->GetTree()->GetChild(0)->GetVisual());
  visual->m_pIndexBuffer->m_Indices[2] = 3;
  ASSERT_TRUE(SaveNodAs(u"Bad.Ksx", solid.Get(), Home(), kChunkSetR, kLoadAll, true));
  CSystemFid* fid = solid->GetFid();
  solid = CMwNodRef<CPlugSolid>();
  EXPECT_FALSE(LoadNod(fid));
}

}  // namespace

namespace {

// Every byte of a saved solid changed, and every truncation: the load fails, or it gives a node
// that saves again and reads back from what it saved; nothing reads or writes out of bounds
// (checked under the sanitizers).
TEST_F(PlugSolidFile, DamagedFilesNeverCrash) {
  auto solid = SmallSolid();
  ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), Home(), kSaveFlags, kLoadAll, true));
  const Bytes good = FileBytes("Solid.Ksx");
  solid = CMwNodRef<CPlugSolid>();
  CSystemFid* fid = FindFid(Home(), u"Solid.Ksx", true);
  ASSERT_NE(fid, nullptr);
  // Loads the bytes; a node that comes out is saved and read back. True when a node came out.
  auto attempt = [&](const Bytes& bytes, const std::string& what) {
    SCOPED_TRACE(what);
    m_Start.WriteFile("GameData/Solid.Ksx", std::string(bytes.begin(), bytes.end()));
    fid->DropHeaderChunks();
    CMwNodRef<CMwNod> nod = LoadNod(fid);
    if (!nod) return false;
    EXPECT_TRUE(SaveNodAs(u"Again.Ksx", nod.Get(), Home(), kSaveFlags, kLoadAll, false));
    CSystemFid* again = nod->GetFid();
    EXPECT_NE(again, nullptr);
    if (!again) return true;
    const u32 classId = nod->GetClassId();
    nod = CMwNodRef<CMwNod>();
    again->DropHeaderChunks();
    CMwNodRef<CMwNod> back = LoadNod(again);
    EXPECT_TRUE(back);
    if (back) {
      EXPECT_EQ(back->GetClassId(), classId);
    }
    return true;
  };
  ASSERT_TRUE(attempt(good, "the good file"));
  u32 loaded = 0, refused = 0;
  for (size_t i = 0; i < good.size(); ++i)
    for (u8 change : {u8(0xFF), u8(0x80), u8(0x01)}) {
      Bytes bytes = good;
      bytes[i] ^= change;
      (attempt(bytes, "byte " + std::to_string(i) + " ^ " + std::to_string(change)) ? loaded : refused)++;
    }
  // A cut file always lacks its end marker.
  for (size_t n = 0; n < good.size(); n += 3)
    EXPECT_FALSE(attempt(Bytes(good.begin(), good.begin() + long(n)), "cut at " + std::to_string(n)));
  // Values such as coordinates take any bits; counts and markers do not.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
