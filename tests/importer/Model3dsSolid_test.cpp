// A 3DS file written by lib3ds goes through the reader, the UV twins, the renaming and the
// conversion into a solid: the solid holds what the file describes, in the engine's axes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib3ds_helpers.h"
#include "Model3ds_helpers.h"
#include "importer/MeshPairs.h"
#include "importer/ProgramStart.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

namespace {

// Depth-first search in child order: the tree itself, then each subtree in turn. The first match
// wins, so with duplicate names the one met first in that order is returned; nullptr when none
// matches.
CPlugTree* FindTree(CPlugTree* tree, CMwId name) {
  if (tree->m_Id == name) return tree;
  for (u32 i = 0; i < tree->GetSubTreeCount(); ++i)
    if (CPlugTree* found = FindTree(tree->GetSubTree(i), name)) return found;
  return nullptr;
}

SVec3 WorldOf(const CPlugTree* tree, SVec3 p) {
  // Each location is applied from the node up to the root, innermost first. The result is the
  // point in the root's frame, which the root's own location also moves.
  for (; tree; tree = tree->GetParent()) p = tree->GetUsedLocation().TransformPoint(p);
  return p;
}

// What a solid holds that is written out: per tree its name, flags, location and visual
// (vertices and indices), in tree order, as bytes.
void Flatten(const CPlugTree& tree, std::vector<u8>& out) {
  // Appends the raw object bytes, so two flattenings are equal only if every field and float bit
  // matches.
  auto put = [&out](const void* p, size_t n) {
    const u8* b = static_cast<const u8*>(p);
    out.insert(out.end(), b, b + n);
  };
  // The id is copied into a local so that exactly 4 bytes of its value are taken.
  const u32 id = tree.m_Id.m_Value;
  put(&id, 4);
  put(&tree.m_Flags, 4);
  put(&tree.GetLocation(), sizeof(SIso4));
  // Only indexed-triangle visuals add vertices, texcoords and indices; any other visual adds
  // nothing beyond the name, flags and location.
  if (const auto* visual = dynamic_cast<const CPlugVisualIndexedTriangles*>(tree.GetVisual())) {
    put(visual->m_Vertices.GetData(), visual->m_Vertices.GetCount() * sizeof(SPlugVertex));
    // Each texcoord value is 4 bytes and each index 2, matching the element sizes the counts are
    // multiplied by.
    for (const auto& set : visual->m_TexCoordSets) put(set.m_Values.GetData(), set.m_Values.GetCount() * 4);
    if (visual->m_pIndexBuffer)
      put(visual->m_pIndexBuffer->m_Indices.GetData(), visual->m_pIndexBuffer->m_Indices.GetCount() * 2);
  }
  // Subtrees are visited in order and null ones are skipped, so the byte stream also encodes tree
  // order.
  for (u32 i = 0; i < tree.GetSubTreeCount(); ++i)
    if (const CPlugTree* sub = tree.GetSubTree(i)) Flatten(*sub, out);
}

std::vector<u8> SaveToMemory(CPlugSolid& solid) {
  std::vector<u8> out;
  // A solid without a tree gives an empty vector, which the consuming test rejects.
  if (solid.GetTree()) Flatten(*solid.GetTree(), out);
  return out;
}

}  // namespace

TEST(Model3dsSolid, FileToSolid) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  CProgramStart started;

  STestMesh3ds hull = MakeCube3ds("Hull", 1, true);
  // Points and matrix origin are both moved by (1, 2, 3), because 3DS mesh data and matrices are
  // both absolute; the cube then spans file (1..2, 2..3, 3..4).
  for (auto& p : hull.m_Points) p = {p[0] + 1, p[1] + 2, p[2] + 3};
  hull.m_Matrix[3][0] = 1, hull.m_Matrix[3][1] = 2, hull.m_Matrix[3][2] = 3;
  // The twin keeps the same points and faces, but its texels become (3v, u + 5): a texel (0.25,
  // 0.75) becomes (2.25, 5.25). This keeps the second set distinct from the first.
  STestMesh3ds twin = hull;
  twin.m_Name = "HullUv";
  for (auto& t : twin.m_Texels) t = {t[1] * 3, t[0] + 5};
  STestMesh3ds acc;
  acc.m_Name = "MainSAcc";
  acc.m_Points = {{1, 2, 5}, {2, 2, 5}, {1, 3, 5}};
  acc.m_Texels = {{0, 0}, {1, 0}, {0, 1}};
  acc.m_Faces = {{0, 1, 2}};
  acc.m_Matrix[3][0] = 1, acc.m_Matrix[3][1] = 2, acc.m_Matrix[3][2] = 5;

  STestNode3ds hullNode = MakeNode3ds("Hull", 0);
  hullNode.m_Position = {1, 2, 3};
  STestNode3ds twinNode = MakeNode3ds("HullUv", 1);
  twinNode.m_Position = {1, 2, 3};
  // Parent 0 is the hull's node; position (0, 0, 2) relative to the hull's 3 gives z 5, matching
  // the accessory's origin.
  STestNode3ds accNode = MakeNode3ds("MainSAcc", 2, 0);
  accNode.m_Position = {0, 0, 2};
  const std::vector<u8> bytes = WriteWithLib3ds({hull, twin, acc}, {hullNode, twinNode, accNode});
  ASSERT_FALSE(bytes.empty());

  CMwNodRef<CPlugModel> model = ReadModel3dsBytes(bytes);
  ASSERT_TRUE(model);
  SMwFailure result;
  // One pair is expected, Hull with HullUv. The assertions below see no HullUv tree, and Hull has
  // two texcoord sets.
  ASSERT_EQ(PairAllMeshUvs(*model, result), 1u);
  // Renaming runs before the solid is built; the tree is then found as MainSailAcc, not MainSAcc.
  RenameSailAccessoryNodes(*model);
  CMwNodRef<CPlugSolid> solid =
      CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &result));
  ASSERT_TRUE(solid);
  CPlugTree* root = solid->GetTree();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->m_Id, CMwId::FromName("KestrixDummy"));
  EXPECT_EQ(FindTree(root, CMwId::FromName("HullUv")), nullptr);
  EXPECT_EQ(FindTree(root, CMwId::FromName("MainSAcc")), nullptr);
  CPlugTree* accTree = FindTree(root, CMwId::FromName("MainSailAcc"));
  ASSERT_NE(accTree, nullptr);

  CPlugTree* hullTree = FindTree(root, CMwId::FromName("Hull"));
  ASSERT_NE(hullTree, nullptr);
  EXPECT_EQ(accTree->GetParent(), hullTree);
  auto* visual = static_cast<CPlugVisualIndexedTriangles*>(hullTree->GetVisual());
  ASSERT_NE(visual, nullptr);
  // The static_cast above is only trusted after this kind check passes.
  ASSERT_TRUE(visual->IsKindOf(CPlugVisualIndexedTriangles::s_ClassInfo.m_ClassId));
  ASSERT_EQ(visual->m_TexCoordSets.GetCount(), 2u);
  ASSERT_GT(visual->GetVertexCount(), 0u);
  // File centre (1.5, 2.5, 3.5) becomes engine (x, z, -y) = (1.5, 3.5, -2.5).
  const SVec3 centre{1.5f, 3.5f, -2.5f};  // the cube's centre, file (1.5, 2.5, 3.5), in engine axes
  for (u32 v = 0; v < visual->GetVertexCount(); ++v) {
    const SPlugVertex& vertex = visual->m_Vertices[v];
    const SVec3 world = WorldOf(hullTree, vertex.m_Pos);
    // Which file corner: engine (x, y, z) is file (x, -z, y).
    const f32 fx = world.x - 1, fy = -world.z - 2, fz = world.y - 3;
    // Example: engine (2, 3, -3) is file (2, 3, 3); minus (1, 2, 3) gives (1, 1, 0), so corner 1 |
    // 2 = 3. Indexing the texels by this value works only if the cube's points are listed in this
    // bit order.
    const int corner = int(std::lround(fx)) | int(std::lround(fy)) << 1 | int(std::lround(fz)) << 2;
    ASSERT_GE(corner, 0);
    ASSERT_LT(corner, 8);
    EXPECT_NEAR(fx, f32(corner & 1), 1e-4f);
    EXPECT_NEAR(fy, f32((corner >> 1) & 1), 1e-4f);
    EXPECT_NEAR(fz, f32((corner >> 2) & 1), 1e-4f);
    // Texcoords are interleaved, two floats per vertex.
    const f32* set0 = &visual->m_TexCoordSets[0].m_Values[v * 2];
    const f32* set1 = &visual->m_TexCoordSets[1].m_Values[v * 2];
    EXPECT_FLOAT_EQ(set0[0], hull.m_Texels[size_t(corner)][0]);
    EXPECT_FLOAT_EQ(set0[1], hull.m_Texels[size_t(corner)][1]);
    EXPECT_FLOAT_EQ(set1[0], twin.m_Texels[size_t(corner)][0]);
    EXPECT_FLOAT_EQ(set1[1], twin.m_Texels[size_t(corner)][1]);
    // Smoothed normals of the cube point out of its corners.
    EXPECT_NEAR(vertex.m_Normal.LengthSq(), 1.f, 1e-4f);
    // A corner lies sqrt(3)/2 ≈ 0.866 from the centre, so a unit normal along that direction gives
    // about 0.866; 0.8 leaves room for error.
    EXPECT_GT(vertex.m_Normal.Dot(world - centre), 0.8f);
  }

  auto* accVisual = static_cast<CPlugVisualIndexedTriangles*>(accTree->GetVisual());
  ASSERT_NE(accVisual, nullptr);
  ASSERT_EQ(accVisual->m_TexCoordSets.GetCount(), 2u);
  for (u32 v = 0; v < accVisual->GetVertexCount(); ++v) {
    const SVec3 world = WorldOf(accTree, accVisual->m_Vertices[v].m_Pos);
    EXPECT_NEAR(world.y, 5.f, 1e-4f);  // file z = 5
    // The accessory has no UV twin, and its second set is expected to be all zeros.
    EXPECT_EQ(accVisual->m_TexCoordSets[1].m_Values[v * 2], 0.f);
    EXPECT_EQ(accVisual->m_TexCoordSets[1].m_Values[v * 2 + 1], 0.f);
  }
}

// A file without a keyframer section still gives every mesh a visual; triangles at the edge of
// the range of reals give finite positions, unit normals and a finite box.
TEST(Model3dsSolid, HugeCoordinatesWithoutKeyframerStayFinite) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  CProgramStart started;
  // Both flat (0) and smoothed (1) faces are run, so each normal path meets the huge coordinates.
  for (const u32 smoothing : {0u, 1u}) {
    SCOPED_TRACE(smoothing);
    STestMesh3ds far;
    far.m_Name = "Far";
    // Differences between these coordinates, such as 3e38 - (-3e38), exceed the largest float,
    // about 3.4e38.
    far.m_Points = {{-3e38f, -3e38f, 0}, {3e38f, -3e38f, 0}, {-3e38f, 3e38f, 0}, {3e38f, 3e38f, 1e38f}};
    far.m_Faces = {{0, 1, 2}, {1, 3, 2}};
    far.m_Smoothing = {smoothing, smoothing};
    // No nodes are given, so the file has no keyframer section.
    const std::vector<u8> bytes = WriteWithLib3ds({far}, {});
    ASSERT_FALSE(bytes.empty());
    CMwNodRef<CPlugModel> model = ReadModel3dsBytes(bytes);
    ASSERT_TRUE(model);
    SMwFailure result;
    CMwNodRef<CPlugSolid> solid =
        CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &result));
    ASSERT_TRUE(solid);
    CPlugTree* tree = FindTree(solid->GetTree(), CMwId::FromName("Far"));
    ASSERT_NE(tree, nullptr);
    auto* visual = static_cast<CPlugVisualIndexedTriangles*>(tree->GetVisual());
    ASSERT_NE(visual, nullptr);
    // Two triangles give 6 indices.
    ASSERT_EQ(visual->m_pIndexBuffer->m_Indices.GetCount(), 6u);
    for (u32 v = 0; v < visual->GetVertexCount(); ++v) {
      const SPlugVertex& vertex = visual->m_Vertices[v];
      EXPECT_TRUE(std::isfinite(vertex.m_Pos.x) && std::isfinite(vertex.m_Pos.y) && std::isfinite(vertex.m_Pos.z));
      EXPECT_NEAR(vertex.m_Normal.LengthSq(), 1.f, 1e-5f);
    }
    for (const CPlugTree* t : {solid->GetTree(), tree}) {
      const SVec3 c = t->m_BoundingBoxCenter, h = t->m_BoundingBoxHalfDiag;
      EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z));
      EXPECT_TRUE(std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z));
      // The x span is 6e38, so its half is 3e38, which must stay above 1e38.
      EXPECT_GT(h.x, 1e38f);
    }
  }
}

// A placement that takes finite positions beyond the largest real is refused, naming the mesh.
TEST(Model3dsSolid, PlacementBeyondTheRangeOfRealsIsRefused) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  CProgramStart started;
  STestMesh3ds far = MakeCube3ds("Far", 0, false);
  far.m_Points[7] = {3e38f, 3e38f, 3e38f};
  STestNode3ds node = MakeNode3ds("Far", 0);
  // Point 7 at 3e38 scaled by 4 gives 1.2e39, beyond the float range.
  node.m_Scale = {4, 4, 4};
  CMwNodRef<CPlugModel> model = ReadModel3dsBytes(WriteWithLib3ds({far}, {node}));
  ASSERT_TRUE(model);
  SMwFailure result;
  CMwNodRef<CPlugSolid> solid =
      CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &result));
  EXPECT_FALSE(solid);
  std::string message;
  // Each char16_t is narrowed to a char, which is enough to find the ASCII name; a null data
  // pointer ends the loop at once.
  for (const char16_t* c = result.m_Message.GetData(); c && *c; ++c) message.push_back(char(*c));
  EXPECT_NE(message.find("Far"), std::string::npos) << message;
}

// Taking the model's meshes instead of copying them gives the same solid, byte for byte, on
// real game models with many meshes and on a model naming one mesh twice.
TEST(Model3dsSolid, ConsumingTheModelGivesTheSameSolid) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  CProgramStart started;
  std::vector<std::vector<u8>> files = {
      WriteWithLib3ds({MakeCube3ds("Hull", 1, true)}, {MakeNode3ds("Hull", 0), MakeNode3ds("Hull", 1, 0)})};
  for (const char* name : {"gl-14", "transp1", "cannon2"}) {
    // Models that are not installed are skipped silently; then only the hand-made cube file is
    // compared.
    std::ifstream in(std::string("/usr/share/games/gl-117/models/") + name + ".3ds", std::ios::binary);
    if (in) files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const std::vector<u8>& bytes : files) {
    // Index 0 holds the copying build and index 1 the consuming one.
    std::vector<u8> saved[2];
    for (const bool consume : {false, true}) {
      // The model is read afresh on each pass, so the consuming build never sees a model an
      // earlier pass has taken meshes from.
      CMwNodRef<CPlugModel> model = ReadModel3dsBytes(bytes);
      ASSERT_TRUE(model);
      SMwFailure result;
      CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(
          CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &result, consume));
      ASSERT_TRUE(solid);
      saved[consume] = SaveToMemory(*solid);
      ASSERT_FALSE(saved[consume].empty());
    }
    EXPECT_EQ(saved[0], saved[1]);
  }
}
