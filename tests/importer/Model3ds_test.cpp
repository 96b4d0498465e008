#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <algorithm>

#include "Chunks3ds.h"
#include "Lib3ds_helpers.h"
#include "Model3ds_helpers.h"
#include "importer/Model3ds.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "resources/PlugModel.h"

namespace {

using CChunkWriter = C3dsChunkWriter;

class Model3dsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitIdTable(); }

  static CMwNodRef<CPlugModel> Read(const std::vector<u8>& bytes, std::string* error = nullptr) {
    return ReadModel3dsBytes(bytes, error);
  }

  static CMwNodRef<CPlugModel> ReadLib3ds(const std::vector<STestMesh3ds>& meshes,
                                          const std::vector<STestNode3ds>& nodes) {
    const std::vector<u8> bytes = WriteWithLib3ds(meshes, nodes);
    EXPECT_FALSE(bytes.empty());
    return Read(bytes);
  }

  static CPlugModelTree* Node(CPlugModel& model, const char* name) { return model.FindNode(CMwId::FromName(name)); }

  // Where a mesh vertex ends up: the Locations from the root down to the node, then the vertex.
  static SVec3 WorldOf(CPlugModelTree* node, const SVec3& p) {
    SVec3 world = p;
    for (; node; node = node->m_pParent) world = node->m_Location.TransformPoint(world);
    return world;
  }

  void SetUp() override {
    if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  }
};

void ExpectNear(const SVec3& a, const SVec3& b, f32 eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// A tiny hand-written file: main chunk, one object with one triangle, one node naming it.
std::vector<u8> HandFile(u16 mainId, bool meshFirst = true) {
  CChunkWriter w;
  w.Begin(mainId);
  w.Begin(0x3D3D);
  w.Begin(0x3D3E);
  w.U32(3);
  w.End();
  w.Begin(0x4000);
  w.String("Hull");
  if (!meshFirst) {
    w.Begin(0x4010);  // hidden-object flag before the mesh
    w.End();
  }
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.U16(3);
  const f32 points[9] = {1, 2, 3, 2, 2, 3, 1, 3, 3};
  for (f32 v : points) w.Real(v);
  w.End();
  w.Begin(0x4120);
  w.U16(1);
  w.U16(0), w.U16(1), w.U16(2), w.U16(7);
  w.End();
  w.End();
  w.End();
  w.End();
  w.Begin(0xB000);
  w.Begin(0xB002);
  w.Begin(0xB010);
  w.String("Hull");
  w.U16(0), w.U16(0), w.U16(65535);
  w.End();
  w.End();
  w.End();
  w.End();
  return w.m_Bytes;
}

// A file with only keyframer nodes (name, node id, parent number), in the given order.
struct SHandNode {
  const char* m_Name;
  u16 m_Id;
  u16 m_Parent;
};
std::vector<u8> HandNodes(const std::vector<SHandNode>& nodes) {
  CChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0xB000);
  for (const SHandNode& node : nodes) {
    w.Begin(0xB002);
    w.Begin(0xB030);
    w.U16(node.m_Id);
    w.End();
    w.Begin(0xB010);
    w.String(node.m_Name);
    w.U16(0), w.U16(0), w.U16(node.m_Parent);
    w.End();
    w.End();
  }
  w.End();
  w.End();
  return w.m_Bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// First chunk and hand-written layouts

// ---------------------------------------------------------------------------------------------
// Placement as lib3ds reads the same file

namespace {

struct SExtent {
  SVec3 m_Min{1e30f, 1e30f, 1e30f}, m_Max{-1e30f, -1e30f, -1e30f};
  void Add(const SVec3& p) {
    m_Min = {std::min(m_Min.x, p.x), std::min(m_Min.y, p.y), std::min(m_Min.z, p.z)};
    m_Max = {std::max(m_Max.x, p.x), std::max(m_Max.y, p.y), std::max(m_Max.z, p.z)};
  }
};

SIso4 CombinedOf(const CPlugModelTree* node) {
  SIso4 m;
  for (; node; node = node->m_pParent) m = Combine(node->m_Location, m);
  return m;
}

// World box per mesh name, and for each closed mesh the sign of its signed volume in world
// space times that of its placement's determinant: how it faces as a renderer of the node sees it.
struct SPlacedModel {
  std::map<std::string, SExtent> m_Boxes;
  std::map<std::string, bool> m_FacesOutward;
};

f64 SignedVolume(const std::vector<std::array<f32, 3>>& points, const std::vector<std::array<u16, 3>>& faces) {
  f64 volume = 0;
  for (const auto& f : faces) {
    if (f[0] >= points.size() || f[1] >= points.size() || f[2] >= points.size()) continue;
    const auto &a = points[f[0]], &b = points[f[1]], &c = points[f[2]];
    volume += f64(a[0]) * (f64(b[1]) * c[2] - f64(b[2]) * c[1]) - f64(a[1]) * (f64(b[0]) * c[2] - f64(b[2]) * c[0]) +
              f64(a[2]) * (f64(b[0]) * c[1] - f64(b[1]) * c[0]);
  }
  return volume;
}

bool IsClosed(const CPlugModelMesh& mesh) {
  std::map<std::pair<u32, u32>, int> edges;
  for (u32 p = 0; p < mesh.m_Polys.GetCount(); ++p) {
    const SPlugModelPoly& poly = mesh.m_Polys[p];
    for (u32 k = 0; k < poly.m_CornerCount; ++k) {
      const u32 a = mesh.m_CornerVertex[poly.m_FirstCorner + k];
      const u32 b = mesh.m_CornerVertex[poly.m_FirstCorner + (k + 1) % poly.m_CornerCount];
      ++edges[{a, b}];
      --edges[{b, a}];
    }
  }
  if (mesh.m_Polys.GetCount() == 0) return false;
  for (const auto& [edge, count] : edges)
    if (count != 0) return false;
  return true;
}

void Collect(const CPlugModelTree* node, SPlacedModel& out) {
  if (const CPlugModelMesh* mesh = node->GetSingleMesh()) {
    const SIso4 combined = CombinedOf(node);
    const std::string name = node->m_Id.GetNameText();
    SExtent& box = out.m_Boxes[name];
    for (const SVec3& p : mesh->m_Positions) box.Add(combined.TransformPoint(p));
    if (IsClosed(*mesh)) {
      f64 volume = 0;
      for (u32 p = 0; p < mesh->m_Polys.GetCount(); ++p) {
        const SPlugModelPoly& poly = mesh->m_Polys[p];
        const SVec3 a = combined.TransformPoint(mesh->m_Positions[mesh->m_CornerVertex[poly.m_FirstCorner]]);
        for (u32 k = 1; k + 1 < poly.m_CornerCount; ++k) {
          const SVec3 b = combined.TransformPoint(mesh->m_Positions[mesh->m_CornerVertex[poly.m_FirstCorner + k]]);
          const SVec3 c =
              combined.TransformPoint(mesh->m_Positions[mesh->m_CornerVertex[poly.m_FirstCorner + k + 1]]);
          volume += f64(a.Dot(b.Cross(c)));
        }
      }
      out.m_FacesOutward[name] = volume * combined.Determinant() > 0;
    }
  }
  for (const CPlugModelTree* child : node->m_Childs) Collect(child, out);
}

std::string WriteTemp(const std::vector<u8>& bytes) {
  std::random_device seed;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("lyx3dsplace" + std::to_string(seed()) + ".3ds")).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Compares our placement of the file with lib3ds's: per mesh name, the world box (engine
// axes; lib3ds's file axes converted), within tolerance relative to the model's size.
void ExpectPlacedAsLib3ds(const std::string& path, const std::vector<u8>& bytes, bool expectClosed) {
  SCOPED_TRACE(path);
  std::vector<SLib3dsPlaced> placed;
  ASSERT_TRUE(PlaceWithLib3ds(path, placed));
  std::map<std::string, SExtent> expected;
  f32 size = 1;
  for (const SLib3dsPlaced& mesh : placed) {
    if (mesh.m_Faces.empty()) continue;
    SExtent& box = expected[mesh.m_Name];
    std::vector<bool> used(mesh.m_World.size());
    for (const auto& face : mesh.m_Faces)
      for (u16 v : face)
        if (v < used.size()) used[v] = true;
    for (size_t i = 0; i < mesh.m_World.size(); ++i) {
      if (!used[i]) continue;  // the reader drops unused vertices
      const auto& p = mesh.m_World[i];
      box.Add({p[0], p[2], -p[1]});
      size = std::max({size, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
    }
  }
  std::string error;
  CMwNodRef<CPlugModel> model = ReadModel3dsBytes(bytes, &error);
  ASSERT_TRUE(model) << error;
  SPlacedModel ours;
  Collect(model->m_pModelTree, ours);
  const f32 eps = 1e-4f * size;
  for (const auto& [name, box] : expected) {
    SCOPED_TRACE(name);
    const auto found = ours.m_Boxes.find(name);
    if (found == ours.m_Boxes.end()) {
      ADD_FAILURE() << "mesh missing";  // a mesh whose faces all degenerate is not expected here
      continue;
    }
    ExpectNear(found->second.m_Min, box.m_Min, eps);
    ExpectNear(found->second.m_Max, box.m_Max, eps);
  }
  // Closed meshes face as the artist saw them: as lib3ds's world mesh under its node's matrix.
  // Fixtures made of outward cubes face outward.
  for (const SLib3dsPlaced& mesh : placed) {
    const auto found = ours.m_FacesOutward.find(mesh.m_Name);
    if (found == ours.m_FacesOutward.end()) continue;
    SCOPED_TRACE(mesh.m_Name);
    EXPECT_EQ(found->second, SignedVolume(mesh.m_World, mesh.m_Faces) * mesh.m_NodeDeterminant > 0);
    if (expectClosed) {
      EXPECT_TRUE(found->second);
    }
  }
  if (expectClosed) {
    EXPECT_FALSE(ours.m_FacesOutward.empty());
  }
}

}  // namespace

TEST_F(Model3dsTest, FirstChunkDecidesWhetherTheFileIsRead) {
  struct SCase {
    u16 m_Id;
    bool m_Accepted;
  } const cases[] = {{0x4D4D, true}, {0xC23D, true}, {0x3D3D, false}, {0xB000, false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "main chunk 0x" << std::hex << c.m_Id << (c.m_Accepted ? " accepted" : " refused"));
    CMwNodRef<CPlugModel> model = Read(HandFile(c.m_Id));
    EXPECT_EQ(bool(model), c.m_Accepted);
    if (!model) continue;
    ASSERT_NE(model->m_pModelTree, nullptr);
    EXPECT_STREQ(model->m_pModelTree->m_Id.GetString().GetData(), "KestrixDummy");
    EXPECT_TRUE(model->m_pModelTree->m_Location.IsIdentity());
    CPlugModelTree* hull = Node(*model, "Hull");
    ASSERT_NE(hull, nullptr);
    ASSERT_NE(hull->GetSingleMesh(), nullptr);
    // File (1, 2, 3) is the engine's (1, 3, -2).
    ExpectNear(hull->GetSingleMesh()->m_Positions[0], {1, 3, -2});
    EXPECT_EQ(hull->m_LodMeshes[0]->m_Levels[0].m_FarZ, 3.4028235e38f);
  }
  EXPECT_FALSE(Read({}));
  EXPECT_FALSE(Read({0x4D, 0x4D, 0x10}));
}

TEST_F(Model3dsTest, ObjectWhoseFirstSubChunkIsNotAMeshBuildsNothing) {
  CMwNodRef<CPlugModel> model = Read(HandFile(0x4D4D, false));
  ASSERT_TRUE(model);
  CPlugModelTree* hull = Node(*model, "Hull");
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(hull->m_LodMeshes.GetCount(), 0u);
  EXPECT_TRUE(hull->m_Location.IsIdentity());
}

// ---------------------------------------------------------------------------------------------
// Files written by lib3ds

TEST_F(Model3dsTest, VertexAxesAndTextureLayers) {
  STestMesh3ds withUv = MakeCube3ds("A", 0, true);
  STestMesh3ds withoutUv = MakeCube3ds("B", 0, false);
  withUv.m_Points[0] = {1, 2, 3};
  withoutUv.m_Points[0] = {1, 2, 3};
  CMwNodRef<CPlugModel> model = ReadLib3ds({withUv, withoutUv}, {MakeNode3ds("A", 0), MakeNode3ds("B", 1)});
  ASSERT_TRUE(model);
  CPlugModelMesh* a = Node(*model, "A")->GetSingleMesh();
  CPlugModelMesh* b = Node(*model, "B")->GetSingleMesh();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetUvLayerCount(), 1u);
  EXPECT_EQ(b->GetUvLayerCount(), 0u);
  EXPECT_EQ(a->GetVertexCount(), 8u);
  EXPECT_EQ(a->GetPolyCount(), 12u);
  EXPECT_STREQ(a->m_Id.GetString().GetData(), "A");
  // Vertex 0 is used first, so it stays vertex 0; its coordinates are those of texel 0.
  ExpectNear(a->m_Positions[0], {1, 3, -2});
  EXPECT_EQ(a->m_CornerVertex[0], 0u);
  EXPECT_FLOAT_EQ(a->CornerUv(0, 0).x, 0.f);
  EXPECT_FLOAT_EQ(a->CornerUv(0, 0).y, 1.f);
  // Corner 1 of face 0 is file vertex 2 with texel (2/8, 6/8), unflipped.
  EXPECT_FLOAT_EQ(a->CornerUv(1, 0).x, 0.25f);
  EXPECT_FLOAT_EQ(a->CornerUv(1, 0).y, 0.75f);
}

// Corner normals have unit length whatever the size of the faces: a cube of side 2 gets the
// same normals as the unit cube.
TEST_F(Model3dsTest, CubeNormalsFromSmoothingGroups) {
  for (const f32 side : {1.f, 2.f}) {
    SCOPED_TRACE(side);
    STestMesh3ds smoothCube = MakeCube3ds("Smooth", 1, false), flatCube = MakeCube3ds("Flat", 0, false);
    for (STestMesh3ds* cube : {&smoothCube, &flatCube})
      for (auto& p : cube->m_Points)
        for (f32& v : p) v *= side;
    CMwNodRef<CPlugModel> model = ReadLib3ds({smoothCube, flatCube}, {MakeNode3ds("Smooth", 0), MakeNode3ds("Flat", 1)});
    ASSERT_TRUE(model);
    CPlugModelMesh* smooth = Node(*model, "Smooth")->GetSingleMesh();
    CPlugModelMesh* flat = Node(*model, "Flat")->GetSingleMesh();
    ASSERT_TRUE(smooth && flat);
    for (CPlugModelMesh* mesh : {smooth, flat}) {
      EXPECT_TRUE(mesh->HasFlag(CPlugModelMesh::kPolyIsVertexNormal));
      EXPECT_FALSE(mesh->HasFlag(CPlugModelMesh::kPolyIsSmoothingGroup));
      ASSERT_EQ(mesh->m_CornerNormals.GetCount(), 36u);
    }
    const SVec3 centre = SVec3{0.5f, 0.5f, -0.5f} * side;  // the cube's centre in engine axes
    const f32 third = 1.f / std::sqrt(3.f);
    for (u32 c = 0; c < 36; ++c) {
      // Smoothed: the normalised sum of the three faces at the corner, pointing away from the centre.
      const SVec3 p = smooth->m_Positions[smooth->m_CornerVertex[c]];
      const SVec3 away = p - centre;
      const SVec3 n = smooth->m_CornerNormals[c];
      ExpectNear(n, {away.x > 0 ? third : -third, away.y > 0 ? third : -third, away.z > 0 ? third : -third});
      // Flat: the triangle's own normal, of length 1, pointing out of its face.
      const SVec3 f = flat->m_CornerNormals[c];
      EXPECT_NEAR(f.LengthSq(), 1.f, 1e-6f);
      const SVec3 q = flat->m_Positions[flat->m_CornerVertex[c]] - centre;
      EXPECT_NEAR(f.Dot(q), 0.5f * side, 1e-6f);
    }
  }
}

// Around a vertex of many faces (a flat fan of 200 triangles) the one direction counts once.
TEST_F(Model3dsTest, FanOfManyFacesCountsEachDirectionOnce) {
  STestMesh3ds fan;
  fan.m_Name = "Fan";
  fan.m_Points.push_back({0, 0, 0});
  const u16 blades = 200;
  for (u16 i = 0; i <= blades; ++i) {
    const f32 a = f32(i) * f32(std::numbers::pi) / blades;
    fan.m_Points.push_back({std::cos(a), std::sin(a), 0});
  }
  for (u16 i = 0; i < blades; ++i) fan.m_Faces.push_back({0, u16(i + 1), u16(i + 2)});
  fan.m_Smoothing.assign(fan.m_Faces.size(), 1);
  CMwNodRef<CPlugModel> model = ReadLib3ds({fan}, {MakeNode3ds("Fan", 0)});
  ASSERT_TRUE(model);
  CPlugModelMesh* mesh = Node(*model, "Fan")->GetSingleMesh();
  ASSERT_NE(mesh, nullptr);
  for (u32 c = 0; c < mesh->m_CornerNormals.GetCount(); ++c) ExpectNear(mesh->m_CornerNormals[c], {0, 1, 0}, 1e-5f);
}

TEST_F(Model3dsTest, TwoNodesNamingOneObjectGetIndependentCopies) {
  CMwNodRef<CPlugModel> model =
      ReadLib3ds({MakeCube3ds("Hull", 0, true)}, {MakeNode3ds("Hull", 0), MakeNode3ds("Hull", 1)});
  ASSERT_TRUE(model);
  ASSERT_EQ(model->m_pModelTree->m_Childs.GetCount(), 2u);
  CPlugModelMesh* first = model->m_pModelTree->m_Childs[0]->GetSingleMesh();
  CPlugModelMesh* second = model->m_pModelTree->m_Childs[1]->GetSingleMesh();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  first->m_Positions[0] = {9, 9, 9};
  EXPECT_FALSE(second->m_Positions[0] == first->m_Positions[0]);
}

TEST_F(Model3dsTest, DummyNodesAndParents) {
  STestNode3ds dummy = MakeNode3ds("$$$DUMMY", 0);
  dummy.m_Instance = "HullUv";
  dummy.m_Position = {1, 2, 3};
  std::vector<STestNode3ds> nodes = {MakeNode3ds("Child", 5, 7), dummy, MakeNode3ds("Orphan", 6, 65535),
                                     MakeNode3ds("Parent", 7)};
  CMwNodRef<CPlugModel> model = ReadLib3ds({}, nodes);
  ASSERT_TRUE(model);
  CPlugModelTree* root = model->m_pModelTree;
  CPlugModelTree* uv = Node(*model, "HullUv");
  ASSERT_NE(uv, nullptr);
  EXPECT_EQ(uv->m_pParent, root);
  EXPECT_EQ(uv->m_LodMeshes.GetCount(), 0u);
  ExpectNear(uv->m_Location.m_Trans, {1, 3, -2});
  EXPECT_EQ(Node(*model, "Orphan")->m_pParent, root);
  EXPECT_EQ(Node(*model, "Child")->m_pParent, Node(*model, "Parent"));
  EXPECT_TRUE(Node(*model, "Child")->m_Location.IsIdentity());
}

TEST_F(Model3dsTest, NodeTransformAndPivotOfATopLevelMesh) {
  STestMesh3ds mesh;
  mesh.m_Name = "Boom";
  mesh.m_Points = {{2, 0, 0}, {2, 1, 0}, {2, 0, 1}};
  mesh.m_Faces = {{0, 1, 2}};
  mesh.m_Matrix[3][0] = 1;  // origin (1, 0, 0)
  STestNode3ds node = MakeNode3ds("Boom", 0);
  node.m_Position = {1, 0, 0};
  node.m_Pivot = {0, 1, 0};
  node.m_Angle = f32(std::numbers::pi / 2);
  node.m_Axis = {0, 0, 1};
  CMwNodRef<CPlugModel> model = ReadLib3ds({mesh}, {node});
  ASSERT_TRUE(model);
  CPlugModelTree* boom = Node(*model, "Boom");
  ASSERT_NE(boom->GetSingleMesh(), nullptr);
  ExpectNear(boom->m_Location.m_Trans, {1, 0, 0});  // the node's track
  // (2, 0, 0): Mi⁻¹ gives (1, 0, 0); minus the pivot (1, -1, 0), in engine axes (1, 0, 1): the
  // copy. Then the node: the transposed quarter turn gives (-1, -1, 0), the position (0, -1, 0),
  // in engine axes (0, 0, 1): where lib3ds puts it too.
  ExpectNear(boom->GetSingleMesh()->m_Positions[0], {1, 0, 1});
  ExpectNear(WorldOf(boom, boom->GetSingleMesh()->m_Positions[0]), {0, 0, 1});
  const std::vector<u8> bytes = WriteWithLib3ds({mesh}, {node});
  const std::string path = WriteTemp(bytes);
  ExpectPlacedAsLib3ds(path, bytes, false);
  std::remove(path.c_str());
}

// The copy placed on a node is moved by V: positions by V, normals by its transposed inverse
// back to unit length, and a mirroring V reverses the corners with their data.
TEST_F(Model3dsTest, CopiesMoveNormalsAndMirror) {
  CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
  mesh->m_Positions.Add({0, 0, 0});
  mesh->m_Positions.Add({1, 0, 0});
  mesh->m_Positions.Add({0, 1, 0});
  mesh->SetUvLayerCount(1);
  mesh->SetHasVertexNormals(true);
  mesh->AddPoly(3);
  for (u32 k = 0; k < 3; ++k) {
    mesh->m_CornerVertex[k] = k;
    mesh->CornerUv(k, 0) = {f32(k), 0};
    mesh->m_CornerNormals[k] = SVec3{1, 1, 0} * (1.f / std::sqrt(2.f));
  }
  SIso4 stretch;  // x doubled, moved by (0, 0, 5)
  stretch.m_Rot[0] = 2;
  stretch.m_Trans = {0, 0, 5};
  CMwNodRef<CPlugModelMesh> a = CMwNodRef<CPlugModelMesh>::Adopt(mesh->Clone());
  a->Transform(stretch);
  ExpectNear(a->m_Positions[1], {2, 0, 5});
  ExpectNear(a->m_CornerNormals[0], SVec3{0.5f, 1, 0} * (1.f / std::sqrt(1.25f)));
  EXPECT_EQ(a->m_CornerVertex[1], 1u);
  ExpectNear(mesh->m_Positions[1], {1, 0, 0});  // the original is untouched

  SIso4 mirror;
  mirror.m_Rot[0] = -1;
  CMwNodRef<CPlugModelMesh> b = CMwNodRef<CPlugModelMesh>::Adopt(mesh->Clone());
  b->Transform(mirror);
  ExpectNear(b->m_Positions[1], {-1, 0, 0});
  const u32 expected[3] = {2, 1, 0};
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(b->m_CornerVertex[k], expected[k]);
    EXPECT_FLOAT_EQ(b->CornerUv(k, 0).x, f32(expected[k]));
  }
}

// Every mesh of a three-level chain lands where the file puts it, although the top mesh is
// turned and moved: mesh data and matrices are absolute, keyframer tracks relative to the
// parent node (a track rotation by a gives the node the turn by -a).
TEST_F(Model3dsTest, NestedMeshesLandWhereTheFilePutsThem) {
  struct SLevel {
    const char* m_Name;
    f32 m_Matrix[4][3];  // absolute
    std::array<f32, 3> m_Position;  // relative to the parent
    f32 m_Angle;
  } const levels[3] = {
      {"Top", {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}}, {10, 0, 0}, -f32(std::numbers::pi / 2)},
      {"Middle", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 5, 0}}, {5, 0, 0}, f32(std::numbers::pi / 2)},
      {"Bottom", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10, 5, 2}}, {0, 0, 2}, 0},
  };
  std::vector<STestMesh3ds> meshes;
  std::vector<STestNode3ds> nodes;
  for (u16 i = 0; i < 3; ++i) {
    const SLevel& level = levels[i];
    STestMesh3ds mesh;
    mesh.m_Name = level.m_Name;
    const f32* o = level.m_Matrix[3];
    mesh.m_Points = {{o[0], o[1], o[2]}, {o[0] + 1, o[1], o[2]}, {o[0], o[1] + 1, o[2] + 3}};
    mesh.m_Faces = {{0, 1, 2}};
    std::memcpy(mesh.m_Matrix, level.m_Matrix, sizeof(mesh.m_Matrix));
    meshes.push_back(mesh);
    STestNode3ds node = MakeNode3ds(level.m_Name, i, i ? u16(i - 1) : u16(65535));
    node.m_Position = level.m_Position;
    node.m_Angle = level.m_Angle;
    nodes.push_back(node);
  }
  CMwNodRef<CPlugModel> model = ReadLib3ds(meshes, nodes);
  ASSERT_TRUE(model);
  for (u32 i = 0; i < 3; ++i) {
    CPlugModelTree* node = Node(*model, levels[i].m_Name);
    ASSERT_NE(node, nullptr);
    CPlugModelMesh* mesh = node->GetSingleMesh();
    ASSERT_NE(mesh, nullptr);
    for (u32 k = 0; k < 3; ++k) {
      const std::array<f32, 3>& p = meshes[i].m_Points[k];
      // File (x, y, z) is engine (x, z, -y).
      ExpectNear(WorldOf(node, mesh->m_Positions[k]), {p[0], p[2], -p[1]}, 1e-4f);
    }
  }
  EXPECT_EQ(Node(*model, "Bottom")->m_pParent, Node(*model, "Middle"));
  EXPECT_EQ(Node(*model, "Middle")->m_pParent, Node(*model, "Top"));
}

// ---------------------------------------------------------------------------------------------
// Clean-up of the mesh

TEST_F(Model3dsTest, CloseVerticesMergeAndDegenerateTrianglesGo) {
  // Triangle 0 is kept; triangle 1 repeats it with vertex 3 displaced by (dx, dy) in file axes.
  struct SCase {
    f32 m_Dx, m_Dy;
    u32 m_Vertices;
  } const cases[] = {
      {0.000001f, 0.001f, 5},  // within the x window and the distance: merged
      {0.00002f, 0.f, 6},      // x differs by more than the tolerance
      {0.f, 0.003f, 5},        // squared distance 9e-6 is below 1e-5
      {0.f, 0.004f, 6},        // 1.6e-5 is not
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fourth point at (" << c.m_Dx << ", " << c.m_Dy << ", 0): " << c.m_Vertices << " vertices");
    STestMesh3ds mesh;
    mesh.m_Name = "M";
    mesh.m_Points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {c.m_Dx, c.m_Dy, 0}, {1, 0, 5}, {0, 1, 5}, {7, 7, 7}};
    mesh.m_Faces = {{0, 1, 2}, {3, 4, 5}};
    CMwNodRef<CPlugModel> model = ReadLib3ds({mesh}, {MakeNode3ds("M", 0)});
    ASSERT_TRUE(model);
    CPlugModelMesh* m = Node(*model, "M")->GetSingleMesh();
    ASSERT_NE(m, nullptr);
    // The unused vertex (7, 7, 7) is dropped in any case.
    EXPECT_EQ(m->GetVertexCount(), c.m_Vertices);
    EXPECT_EQ(m->GetPolyCount(), 2u);
    if (c.m_Vertices == 5) {
      // The absorbing vertex moves to the average of both.
      ExpectNear(m->m_Positions[0], {c.m_Dx / 2, 0, -c.m_Dy / 2});
      EXPECT_EQ(m->m_CornerVertex[3], 0u);
    }
  }

  // A sliver whose two corners merge is removed; so is a triangle with a repeated vertex.
  STestMesh3ds mesh;
  mesh.m_Name = "M";
  mesh.m_Points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.000001f, 0, 0}};
  mesh.m_Faces = {{0, 1, 2}, {0, 3, 2}, {1, 1, 2}};
  CMwNodRef<CPlugModel> model = ReadLib3ds({mesh}, {MakeNode3ds("M", 0)});
  ASSERT_TRUE(model);
  CPlugModelMesh* m = Node(*model, "M")->GetSingleMesh();
  EXPECT_EQ(m->GetPolyCount(), 1u);
  EXPECT_EQ(m->GetVertexCount(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Damaged files: never a crash, a hang or an access out of bounds (run under the sanitizers).

TEST_F(Model3dsTest, DamagedFilesFailCleanly) {
  const std::vector<u8> good = HandFile(0x4D4D);
  auto patched = [&](size_t offset, std::initializer_list<u8> bytes) {
    std::vector<u8> file = good;
    for (u8 byte : bytes) file.at(offset++) = byte;
    return file;
  };
  // Offsets in HandFile: main 0, editor 6, version 12, object 22 (name at 28), mesh 33,
  // vertices 39 (count at 45), faces 83 (count at 89, first index at 91).
  // Damage inside the mesh names the mesh as well as the chunk.
  struct SCase {
    const char* m_What;
    std::vector<u8> m_File;
    const char* m_Message;
  } const cases[] = {
      {"chunk shorter than its header", patched(8, {5, 0, 0, 0}), "chunk 0x3D3D at offset 6 has the length 5"},
      {"zero-length chunk", patched(8, {0, 0, 0, 0}), "chunk 0x3D3D at offset 6 has the length 0"},
      {"chunk beyond its parent", patched(8, {0xFF, 0xFF, 0, 0}), "chunk 0x3D3D at offset 6 reaches beyond its parent"},
      {"main chunk beyond the file", patched(2, {0xFF, 0xFF, 0, 0}),
       "chunk 0x4D4D at offset 0 reaches beyond its parent"},
      {"face index beyond the vertices", patched(91, {9, 0}), "object \"Hull\": face 0 uses vertex 9 of 3"},
      {"vertex count beyond the file", patched(45, {0xFF, 0xFF}),
       "object \"Hull\": chunk 0x4110 at offset 39 holds 44 bytes, but its content asks for 786420 more"},
      {"face count beyond the file", patched(89, {0xFF, 0xFF}),
       "object \"Hull\": chunk 0x4120 at offset 83 holds 16 bytes, but its content asks for 524280 more"},
      {"vertex chunk beyond the object", patched(41, {0xFF, 0xFF, 0, 0}),
       "object \"Hull\": chunk 0x4110 at offset 39 reaches beyond its parent"},
      {"vertex chunk shorter than its header", patched(41, {3, 0, 0, 0}),
       "object \"Hull\": chunk 0x4110 at offset 39 has the length 3"},
  };
  ASSERT_TRUE(Read(good));
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m_What << ": \"" << c.m_Message << "\"");
    std::string error;
    EXPECT_FALSE(Read(c.m_File, &error));
    EXPECT_EQ(error, c.m_Message);
  }
}

TEST_F(Model3dsTest, TruncatedAndScrambledFilesNeverCrash) {
  STestNode3ds dummy = MakeNode3ds("$$$DUMMY", 1, 0);
  dummy.m_Instance = "Group";
  const std::vector<u8> good = WriteWithLib3ds({MakeCube3ds("Hull", 1, true)}, {MakeNode3ds("Hull", 0), dummy});
  ASSERT_FALSE(good.empty());
  ASSERT_TRUE(Read(good));
  // The main chunk claims the whole file: every cut leaves it longer than the file.
  for (size_t n = 0; n < good.size(); ++n) {
    std::string error;
    EXPECT_FALSE(Read(std::vector<u8>(good.begin(), good.begin() + long(n)), &error)) << "cut at " << n;
    if (n >= 6) {
      EXPECT_EQ(error, "chunk 0x4D4D at offset 0 reaches beyond its parent") << "cut at " << n;
    } else {
      EXPECT_NE(error.find("chunk 0x"), std::string::npos) << "cut at " << n << ": " << error;
    }
  }
  // Scrambled bytes: either a model with its root, or a refusal that says why.
  std::mt19937 random(12345);
  u32 refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<u8> file = good;
    const int flips = 1 + int(random() % 4);
    for (int i = 0; i < flips; ++i) file[random() % file.size()] = u8(random());
    std::string error;
    CMwNodRef<CPlugModel> model = Read(file, &error);
    if (model) {
      EXPECT_NE(model->m_pModelTree, nullptr) << "round " << round;
    } else {
      ++refused;
      EXPECT_FALSE(error.empty()) << "round " << round;
    }
  }
  EXPECT_GT(refused, 0u);
}

TEST_F(Model3dsTest, ChildrenKeepFileOrderEvenBeforeTheirParent) {
  CMwNodRef<CPlugModel> model =
      Read(HandNodes({{"Child", 5, 7}, {"Other", 8, 65535}, {"Parent", 7, 65535}, {"Child2", 6, 7}, {"Lost", 9, 42}}));
  ASSERT_TRUE(model);
  auto names = [](const CPlugModelTree* tree) {
    std::string text;
    for (const CPlugModelTree* child : tree->m_Childs) text += std::string(child->m_Id.GetString().GetData()) + " ";
    return text;
  };
  EXPECT_EQ(names(model->m_pModelTree), "Other Parent Lost ");
  EXPECT_EQ(names(Node(*model, "Parent")), "Child Child2 ");
}

TEST_F(Model3dsTest, ParentLoopsEndUnderTheRoot) {
  // Each node names the other as its parent; node 2 is its own parent.
  CMwNodRef<CPlugModel> model = Read(HandNodes({{"A", 0, 1}, {"B", 1, 0}, {"C", 2, 2}}));
  ASSERT_TRUE(model);
  for (const char* name : {"A", "B", "C"}) EXPECT_NE(Node(*model, name), nullptr) << name;
  EXPECT_EQ(Node(*model, "C")->m_pParent, model->m_pModelTree);
}

TEST_F(Model3dsTest, AbsurdlyDeepHierarchyIsRefused) {
  // A chain of n nodes under the root makes n + 1 levels.
  const u16 most = u16(kModel3dsMaxLevels - 1);
  for (u16 n : {most, u16(most + 1), u16(1024)}) {
    std::vector<SHandNode> nodes;
    for (u16 i = 0; i < n; ++i) nodes.push_back({"N", i, i ? u16(i - 1) : u16(65535)});
    std::string error;
    EXPECT_EQ(bool(Read(HandNodes(nodes), &error)), n == most) << n;
    if (n > most) {
      EXPECT_NE(error.find("deep"), std::string::npos);
    }
  }
}

TEST_F(Model3dsTest, ManyNodesNamingOneLargeMeshAreRefused) {
  // 6 962 triangles: 24 486 corners and vertices a copy; 1371 copies pass 2^25.
  STestMesh3ds big;
  big.m_Name = "Big";
  for (u32 i = 0; i < 60 * 60; ++i) big.m_Points.push_back({f32(i % 60), f32(i / 60), f32(i % 7) * 0.1f});
  for (u32 y = 0; y + 1 < 60; ++y)
    for (u32 x = 0; x + 1 < 60; ++x) {
      const u16 a = u16(y * 60 + x);
      big.m_Faces.push_back({a, u16(a + 1), u16(a + 60)});
      big.m_Faces.push_back({u16(a + 1), u16(a + 61), u16(a + 60)});
    }
  for (u16 n : {u16(2), u16(1371)}) {
    std::vector<SHandNode> nodes(n, SHandNode{"Big", 0, 65535});
    for (u16 i = 0; i < n; ++i) nodes[i].m_Id = i;
    // Keyframer nodes by hand after the lib3ds mesh: patch them into the main chunk.
    std::vector<u8> file = WriteWithLib3ds({big}, {});
    const std::vector<u8> keyframer = HandNodes(nodes);
    file.insert(file.end(), keyframer.begin() + 6, keyframer.end());
    const u32 length = u32(file.size());
    std::memcpy(&file[2], &length, 4);
    std::string error;
    const bool read = bool(Read(file, &error));
    EXPECT_EQ(read, n == 2) << n;
    if (!read) {
      EXPECT_NE(error.find("copies"), std::string::npos);
    }
  }
}

// The sample boat, against what an independent reading of the file's chunks gives: the
// keyframer's hierarchy in file order, the mesh sizes, and where the hull lies.
TEST_F(Model3dsTest, SampleBoatReads) {
  const std::string path = std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "the bundled sample boat is missing: " << path;
  const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string error;
  CMwNodRef<CPlugModel> model = Read(bytes, &error);
  ASSERT_TRUE(model) << error;
  auto names = [](const CPlugModelTree* tree) {
    std::string text;
    for (const CPlugModelTree* child : tree->m_Childs) text += child->m_Id.GetNameText() + std::string(" ");
    return text;
  };
  EXPECT_EQ(names(model->m_pModelTree), "DeckUv Hull HullLow HullLowUv HullUv KeelUv MainSAccUv ");
  ASSERT_NE(Node(*model, "Hull"), nullptr);
  EXPECT_EQ(names(Node(*model, "Hull")), "Deck Genoa GenoaFlat GenoaUv Keel Mast StaySAcc ");
  ASSERT_NE(Node(*model, "Mast"), nullptr);
  EXPECT_EQ(names(Node(*model, "Mast")), "Boom BoomLow MainSAcc MainSail MainSailFlat MainSailUv ");

  // Every vertex of these meshes is used and none repeats another, so the counts are the file's.
  struct SMesh {
    const char* m_Name;
    u32 m_Vertices, m_Faces;
  } const meshes[] = {{"Hull", 1227, 2354}, {"HullLow", 119, 210}, {"Deck", 343, 576}, {"Mast", 254, 504},
                      {"Boom", 90, 176},    {"Genoa", 120, 196},   {"MainSail", 153, 256}};
  for (const SMesh& m : meshes) {
    SCOPED_TRACE(m.m_Name);
    CPlugModelTree* node = Node(*model, m.m_Name);
    ASSERT_NE(node, nullptr);
    const CPlugModelMesh* mesh = node->GetSingleMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetVertexCount(), m.m_Vertices);
    EXPECT_EQ(mesh->GetPolyCount(), m.m_Faces);
    EXPECT_EQ(mesh->GetUvLayerCount(), 1u);
  }

  // The hull's file box (-3, -1.1498581, -0.3999082) to (3, 1.1498581, 0.75), in engine axes.
  CPlugModelTree* hull = Node(*model, "Hull");
  SExtent box;
  for (const SVec3& p : hull->GetSingleMesh()->m_Positions) box.Add(WorldOf(hull, p));
  ExpectNear(box.m_Min, {-3.f, -0.3999082f, -1.1498581f}, 1e-4f);
  ExpectNear(box.m_Max, {3.f, 0.75f, 1.1498581f}, 1e-4f);
  // The mast's top, 8.5056248 above the file's origin.
  CPlugModelTree* mast = Node(*model, "Mast");
  f32 top = -1e30f;
  for (const SVec3& p : mast->GetSingleMesh()->m_Positions) top = std::max(top, WorldOf(mast, p).y);
  EXPECT_NEAR(top, 8.5056248f, 1e-4f);

  // And every mesh where lib3ds puts it.
  ExpectPlacedAsLib3ds(path, bytes, false);
}

// Mirrored, scaled and nested meshes, and a grouping node whose scale mirrors, as lib3ds writes
// them: every mesh lands where lib3ds puts it, and every closed mesh faces outward.
TEST_F(Model3dsTest, ScaledAndMirroredMeshesLandWhereLib3dsPutsThem) {
  auto cube = [](const char* name, f32 mirror, std::array<f32, 3> origin) {
    STestMesh3ds mesh = MakeCube3ds(name, 1, false);
    // A mirrored object stores its points mirrored about its own frame's x.
    mesh.m_Matrix[0][0] = mirror;
    for (int k = 0; k < 3; ++k) mesh.m_Matrix[3][k] = origin[k];
    for (auto& p : mesh.m_Points) {
      if (mirror < 0) p[0] = 2 * origin[0] - p[0];
      for (int k = 0; k < 3; ++k) p[k] += k ? origin[k] : 0;
    }
    return mesh;
  };
  auto node = [](const char* name, u16 id, u16 parent, std::array<f32, 3> position, std::array<f32, 3> scale) {
    STestNode3ds n = MakeNode3ds(name, id, parent);
    n.m_Position = position;
    n.m_Scale = scale;
    return n;
  };
  struct SCase {
    const char* m_What;
    std::vector<STestMesh3ds> m_Meshes;
    std::vector<STestNode3ds> m_Nodes;
  } const cases[] = {
      {"mirrored closed box", {cube("Mirrored", -1, {3, 0, 0})}, {node("Mirrored", 0, 65535, {3, 0, 0}, {-1, 1, 1})}},
      {"box scaled by 2", {cube("Scaled", 1, {0, 0, 0})}, {node("Scaled", 0, 65535, {0, 0, 0}, {2, 2, 2})}},
      {"child of the scaled box",
       {cube("Scaled", 1, {0, 0, 0}), cube("Child", 1, {0, 0, 4})},
       {node("Scaled", 0, 65535, {0, 0, 0}, {2, 2, 2}), node("Child", 1, 0, {0, 0, 2}, {1, 1, 1})}},
      {"mirrored and scaled", {cube("Both", -1, {1, 1, 0})}, {node("Both", 0, 65535, {1, 1, 0}, {-2, 2, 2})}},
      {"mirroring grouping node",
       {cube("Part", -1, {-2, 0, 0})},
       {[&] {
          STestNode3ds dummy = node("$$$DUMMY", 0, 65535, {0, 0, 0}, {-1, 1, 1});
          dummy.m_Instance = "Group";
          return dummy;
        }(),
        node("Part", 1, 0, {2, 0, 0}, {1, 1, 1})}},
      {"no keyframer", {cube("Plain", 1, {1, 2, 3}), cube("Flipped", -1, {-1, 0, 0})}, {}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_What);
    const std::vector<u8> bytes = WriteWithLib3ds(c.m_Meshes, c.m_Nodes);
    ASSERT_FALSE(bytes.empty());
    const std::string path = WriteTemp(bytes);
    ExpectPlacedAsLib3ds(path, bytes, true);
    std::remove(path.c_str());
  }
}

// Real game models with mirrored parts under mirroring grouping nodes (flak2, gl-14, transp1)
// and scale keys (cannon2, barrier), and every other model of the package.
TEST_F(Model3dsTest, RealModelsLandWhereLib3dsPutsThem) {
  const std::string folder = "/usr/share/games/gl-117/models/";
  const char* required[] = {"flak2", "gl-14", "transp1", "cannon2", "barrier"};
  if (!std::ifstream(folder + "flak2.3ds")) GTEST_SKIP() << "gl-117-data is not installed";
  std::vector<std::string> paths;
  for (const char* name : required) paths.push_back(folder + name + ".3ds");
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".3ds") paths.push_back(entry.path().string());
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ExpectPlacedAsLib3ds(path, bytes, false);
  }
}
