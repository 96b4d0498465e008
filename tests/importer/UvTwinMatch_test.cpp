// A twin paired by where its triangles are: a grid of triangles against the same grid written in
// another order, each triangle starting at another corner, some wound the other way, positions
// moved by rounding; the pairing by order beside it, and the count a check warns with.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "importer/MeshPairs.h"
#include "importer/UvTwinMatch.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "resources/PlugModel.h"

namespace {

// A grid of n x n squares, two triangles each, in the x-z plane: every vertex's position gives
// its coordinates ((x, z) / n for the mesh).
struct STri {
  u32 m_Vertex[3];
};
std::vector<STri> GridTriangles(u32 n) {
  std::vector<STri> tris;
  for (u32 r = 0; r < n; ++r)
    for (u32 c = 0; c < n; ++c) {
      const u32 a = r * (n + 1) + c;
      tris.push_back({{a, a + n + 1, a + 1}});
      tris.push_back({{a + 1, a + n + 1, a + n + 2}});
    }
  return tris;
}

CMwNodRef<CPlugModelMesh> MakeMesh(const char* name, u32 n, const std::vector<STri>& tris, f32 jitter, f32 uvScale) {
  CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
  mesh->m_Id = CMwId::FromName(name);
  mesh->SetUvLayerCount(1);
  for (u32 r = 0; r <= n; ++r)
    for (u32 c = 0; c <= n; ++c) mesh->m_Positions.Add({f32(c) + jitter, 0.5f, f32(r) - jitter});
  for (const STri& tri : tris) {
    const u32 poly = mesh->AddPoly(3);
    for (u32 k = 0; k < 3; ++k) {
      const u32 corner = mesh->m_Polys[poly].m_FirstCorner + k;
      mesh->m_CornerVertex[corner] = tri.m_Vertex[k];
      const SVec3 p = mesh->m_Positions[tri.m_Vertex[k]];
      mesh->CornerUv(corner, 0) = {p.x * uvScale, p.z * uvScale};
    }
  }
  return mesh;
}

class UvTwinMatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitIdTable(); }

  void SetUp() override {
    m_Model = MwNew<CPlugModel>();
    CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
    root->m_Id = CMwId::FromName("KestrixDummy");
    m_Model->SetModelTree(root.Get());
  }
  void AddNode(const char* name, CPlugModelMesh* mesh) {
    CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
    lod->AddMesh(lod->AddLevel(3.4028235e38f), mesh);
    CMwNodRef<CPlugModelTree> node = MwNew<CPlugModelTree>();
    node->m_Id = CMwId::FromName(name);
    node->AddLodMesh(lod.Get());
    m_Model->m_pModelTree->AddChild(node.Get());
  }
  std::string Message() const {
    CFastString utf8;
    ToUtf8(utf8, m_Failure.m_Message, false);
    return utf8.GetData();
  }

  CMwNodRef<CPlugModel> m_Model;
  SMwFailure m_Failure;
};

// The twin's triangles shuffled, rotated to start at another corner, every third one wound the
// other way.
std::vector<STri> Shuffled(std::vector<STri> tris) {
  std::mt19937 random(35);
  std::shuffle(tris.begin(), tris.end(), random);
  for (size_t i = 0; i < tris.size(); ++i) {
    STri& t = tris[i];
    std::rotate(t.m_Vertex, t.m_Vertex + i % 3, t.m_Vertex + 3);
    if (i % 3 == 2) std::swap(t.m_Vertex[1], t.m_Vertex[2]);
  }
  return tris;
}

}  // namespace

TEST_F(UvTwinMatchTest, TwinInAnotherOrderLandsOnTheCornersAtItsPlaces) {
  const u32 n = 12;
  const std::vector<STri> grid = GridTriangles(n);
  CMwNodRef<CPlugModelMesh> mesh = MakeMesh("Hull", n, grid, 0, 1.f / n);
  CMwNodRef<CPlugModelMesh> twin = MakeMesh("HullUv", n, Shuffled(grid), 2e-6f, 0.5f / n);
  // By order, most polygons of the twin have corners elsewhere: a check says how many.
  const u32 off = CountUvTwinPolysOffMesh(*mesh, *twin);
  EXPECT_GT(off, grid.size() / 2);
  EXPECT_LE(off, grid.size());
  EXPECT_EQ(CountUvTwinPolysOffMesh(*mesh, *MakeMesh("HullUv", n, grid, 2e-6f, 0.5f / n)), 0u);

  AddNode("Hull", mesh.Get());
  AddNode("HullUv", twin.Get());
  ASSERT_EQ(PairAllMeshUvs(*m_Model, m_Failure, EUvTwinMatch::ByPosition), 1u) << Message();
  EXPECT_EQ(m_Model->FindNode(CMwId::FromName("HullUv")), nullptr);
  ASSERT_EQ(mesh->GetUvLayerCount(), 2u);
  // Each corner's second set is the twin's at that place: half the first set.
  for (u32 c = 0; c < mesh->GetCornerCount(); ++c) {
    const SVec3 p = mesh->m_Positions[mesh->m_CornerVertex[c]];
    EXPECT_NEAR(mesh->CornerUv(c, 1).x, (p.x + 2e-6f) * 0.5f / n, 1e-6f) << c;
    EXPECT_NEAR(mesh->CornerUv(c, 1).y, (p.z - 2e-6f) * 0.5f / n, 1e-6f) << c;
    EXPECT_NEAR(mesh->CornerUv(c, 0).x, p.x / n, 1e-6f) << c;
  }
}

// Triangles of the twin where the mesh has none fail the pair with their count; a twin triangle
// serves one mesh triangle only.
TEST_F(UvTwinMatchTest, TrianglesElsewhereFailWithTheirCount) {
  const u32 n = 4;
  std::vector<STri> grid = GridTriangles(n), moved = grid;
  // Two triangles turned into their square's other diagonal, a third one doubled.
  moved[0] = {{0, n + 1, n + 2}};
  moved[1] = {{0, n + 2, 1}};
  moved[5] = moved[4];
  AddNode("Hull", MakeMesh("Hull", n, grid, 0, 1.f).Get());
  AddNode("HullUv", MakeMesh("HullUv", n, moved, 0, 1.f).Get());
  EXPECT_EQ(PairAllMeshUvs(*m_Model, m_Failure, EUvTwinMatch::ByPosition), 0u);
  EXPECT_EQ(Message(), "Mesh Hull doest not match Mesh HullUv (3 triangles of HullUv lie where Hull has none)");
}
