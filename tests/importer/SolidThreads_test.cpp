// The meshes are cleaned and converted on worker threads: the saved solid is the same, byte for
// byte, whatever the number of threads, and a failing mesh is reported as with one thread (the
// first one at fault in mesh order).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Lib3ds_helpers.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/MeshPairs.h"
#include "importer/PackageBoat.h"
#include "importer/Model3ds.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "streams/ClassicBuffer.h"

namespace {

constexpr u32 kThreadCounts[] = {1, 2, 4};

// A wavy grid whose last column is repeated a hair's breadth away (the close-vertex merge joins
// the two), in two smoothing groups with a strip of faces in none.
STestMesh3ds WavyGrid(const std::string& name, u32 index, bool twin) {
  constexpr u32 kX = 24, kY = 18;
  STestMesh3ds mesh;
  mesh.m_Name = name;
  const f32 offset = 3.f * f32(index);
  for (u32 y = 0; y <= kY; ++y)
    for (u32 x = 0; x <= kX + 1; ++x) {
      const u32 column = x <= kX ? x : kX;
      const f32 jitter = x > kX ? 3e-6f : 0.f;
      mesh.m_Points.push_back({f32(column) * 0.05f + jitter + offset, f32(y) * 0.05f,
                               0.1f * std::sin(f32(column) * 0.4f) * std::cos(f32(y) * 0.3f)});
      mesh.m_Texels.push_back({f32(column) / kX * (twin ? 3.f : 1.f), f32(y) / kY});
    }
  const u32 row = kX + 2;
  for (u32 y = 0; y < kY; ++y)
    for (u32 x = 0; x < kX; ++x) {
      const u16 a = u16(y * row + x), b = u16(a + 1), c = u16(a + row), d = u16(c + 1);
      // The last quad of a row uses the repeated column.
      const u16 bb = x + 1 == kX ? u16(b + 1) : b, dd = x + 1 == kX ? u16(d + 1) : d;
      mesh.m_Faces.push_back({a, bb, dd});
      mesh.m_Faces.push_back({a, dd, c});
      const u32 group = y < kY / 3 ? 0 : y < kY * 2 / 3 ? 1 : 2;
      mesh.m_Smoothing.push_back(group);
      mesh.m_Smoothing.push_back(group);
    }
  return mesh;
}

// Meshes with UV twins and one without, each named by a keyframer node; the matrices of the
// objects of hugeObjects, a hair's breadth along x, place their meshes beyond the reals.
std::vector<u8> MultiMeshFile(const std::vector<std::string>& nanObjects = {},
                              const std::vector<std::string>& hugeObjects = {}) {
  std::vector<STestMesh3ds> meshes;
  std::vector<STestNode3ds> nodes;
  u32 index = 0;
  for (const char* name : {"Hull", "Deck", "Keel", "Boom", "Genoa"}) {
    const bool hasTwin = std::string(name) != "Genoa";
    for (const bool twin : {false, true}) {
      if (twin && !hasTwin) continue;
      const std::string full = std::string(name) + (twin ? "Uv" : "");
      meshes.push_back(WavyGrid(full, index, twin));
      for (const std::string& bad : nanObjects)
        if (bad == full) meshes.back().m_Points[7][1] = std::numeric_limits<f32>::quiet_NaN();
      for (const std::string& huge : hugeObjects)
        if (huge == full) {
          meshes.back().m_Matrix[0][0] = 1e-38f;
          meshes.back().m_Matrix[1][1] = meshes.back().m_Matrix[2][2] = 1e19f;
        }
      nodes.push_back(MakeNode3ds(full, u16(nodes.size())));
    }
    ++index;
  }
  return WriteWithLib3ds(meshes, nodes);
}

CMwNodRef<CPlugModel> Read(const std::vector<u8>& bytes, u32 threads, std::string& error) {
  CClassicBufferMemory stream;
  stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  SMwFailure failure;
  CMwNodRef<CPlugModel> model =
      CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions(), &failure, threads));
  error = failure.m_Detail.GetData() ? failure.m_Detail.GetData() : "";
  return model;
}

std::string Narrow(const CFastStringInt& text) {
  std::string out;
  for (u32 i = 0; i < text.GetLength(); ++i) out.push_back(char(text.GetData()[i]));
  return out;
}

class SolidThreads : public ::testing::Test {
 protected:
  void TearDown() override { m_Engines.reset(); }
  CTempStartDir m_Start;
  std::optional<CImporterEngines> m_Engines;
};

}  // namespace

TEST_F(SolidThreads, SavedSolidIsTheSameForEveryThreadCount) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  const std::vector<u8> bytes = MultiMeshFile();
  ASSERT_FALSE(bytes.empty());
  m_Start.MakeDir("GameData");
  m_Engines.emplace();
  CSystemEngine* engine = CSystemEngine::Get();
  std::vector<std::string> saved;
  for (const u32 threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    std::string error;
    CMwNodRef<CPlugModel> model = Read(bytes, threads, error);
    ASSERT_TRUE(model) << error;
    SMwFailure failure;
    ASSERT_EQ(PairAllMeshUvs(*model, failure), 1u) << Narrow(failure.m_Message);
    CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(
        CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &failure, /*consumeModel=*/true, threads));
    ASSERT_TRUE(solid) << Narrow(failure.m_Message);
    ASSERT_TRUE(SaveNodAs(u"Solid.Ksx", solid.Get(), engine->GetHomeFolder(),
                          kStagedSaveFlags,
                          kLoadAll, false));
    DetachNod(solid.Get());
    saved.push_back(m_Start.ReadFile("GameData/Solid.Ksx"));
    // Nine meshes of 864 triangles: far more than an empty solid, even compressed.
    ASSERT_GT(saved.back().size(), 4000u);
  }
  for (size_t i = 1; i < saved.size(); ++i) EXPECT_TRUE(saved[i] == saved[0]) << "threads " << kThreadCounts[i];
}

// Two damaged objects: the reader names the first in file order, whichever worker meets it.
TEST_F(SolidThreads, ReaderNamesTheFirstFailingObject) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  const std::vector<std::string> pairs[] = {{"KeelUv", "Genoa"}, {"Hull", "BoomUv"}, {"DeckUv", "Deck"}};
  for (const std::vector<std::string>& bad : pairs) {
    const std::vector<u8> bytes = MultiMeshFile(bad);
    ASSERT_FALSE(bytes.empty());
    // The objects come before the keyframer nodes that name them again.
    const std::string text(bytes.begin(), bytes.end());
    const std::string first =
        text.find(bad[0] + '\0') < text.find(bad[1] + '\0') ? bad[0] : bad[1];
    for (const u32 threads : kThreadCounts) {
      std::string error;
      EXPECT_FALSE(Read(bytes, threads, error));
      EXPECT_EQ(error, "object \"" + first + "\" has a vertex that is not a finite number") << "threads " << threads;
    }
  }
}

// Meshes placed beyond the reals: the meshes are placed on worker threads, and the reader names
// the first such mesh in node order, whichever worker meets it.
TEST_F(SolidThreads, ReaderNamesTheFirstNodePlacedBeyondTheReals) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  const std::vector<std::string> pairs[] = {{"KeelUv", "Genoa"}, {"Boom", "HullUv"}};
  for (const std::vector<std::string>& huge : pairs) {
    const std::vector<u8> bytes = MultiMeshFile({}, huge);
    ASSERT_FALSE(bytes.empty());
    const std::string text(bytes.begin(), bytes.end());
    // The nodes come in the order of the objects.
    const std::string first = text.find(huge[0] + '\0') < text.find(huge[1] + '\0') ? huge[0] : huge[1];
    for (const u32 threads : kThreadCounts) {
      std::string error;
      EXPECT_FALSE(Read(bytes, threads, error));
      EXPECT_EQ(error, "object \"" + first + "\" is placed beyond the range of real numbers") << "threads " << threads;
    }
  }
}

// Meshes that cannot be converted: the message names the first in mesh order.
TEST_F(SolidThreads, ConversionNamesTheFirstFailingMesh) {
  const struct {
    std::vector<u32> m_Bad;  // indices of meshes with a position beyond the reals
    const char* m_Named;
  } cases[] = {{{1, 4}, "Mesh1"}, {{4, 1}, "Mesh1"}, {{0, 7}, "Mesh0"}, {{7}, "Mesh7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "meshes beyond the reals " << ::testing::PrintToString(c.m_Bad) << ": " << c.m_Named << " named");
    std::string expected;
    for (const u32 threads : kThreadCounts) {
      CMwNodRef<CPlugModel> model = MwNew<CPlugModel>();
      CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
      model->SetModelTree(root.Get());
      for (u32 m = 0; m < 8; ++m) {
        CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
        mesh->m_Id.SetName(("Mesh" + std::to_string(m)).c_str());
        for (u32 k = 0; k < 4; ++k) mesh->m_Positions.Add({f32(k & 1), f32(k >> 1), f32(m)});
        for (const u32 bad : c.m_Bad)
          if (bad == m) mesh->m_Positions[2].y = std::numeric_limits<f32>::infinity();
        for (const u32 first : {0u, 1u}) {
          const u32 p = mesh->AddPoly(3);
          for (u32 k = 0; k < 3; ++k) mesh->m_CornerVertex[mesh->m_Polys[p].m_FirstCorner + k] = first + k;
        }
        CMwNodRef<CPlugModelTree> node = MwNew<CPlugModelTree>();
        node->m_Id = mesh->m_Id;
        CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
        lod->AddMesh(lod->AddLevel(3.4028235e38f), mesh.Get());
        node->AddLodMesh(lod.Get());
        root->AddChild(node.Get());
      }
      SMwFailure failure;
      EXPECT_FALSE(CMwNodRef<CPlugSolid>::Adopt(
          CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &failure, false, threads)));
      const std::string message = Narrow(failure.m_Message);
      EXPECT_NE(message.find(c.m_Named), std::string::npos) << message;
      if (expected.empty()) expected = message;
      EXPECT_EQ(message, expected) << "threads " << threads;
    }
  }
}
