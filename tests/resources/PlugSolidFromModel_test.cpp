// Conversion of models into solids: trees, visuals, index buffers and the options.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <string>

#include "file_system/TempStartDir.h"
#include "object_model/StringConvert.h"
#include "resources/PlugMaterial.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "resources/resources_helpers.h"

#include "object_model/FailingAllocations.h"


namespace {

// Fixture for the conversion tests. SetUpTestSuite runs once before the suite's first test, so the
// resources environment is prepared a single time and not again for each test.
class SolidFromModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ResourcesTestEnvironment(); }
};

// Options with vertex cache optimisation turned off. Tests that read exact indices or vertex
// positions use these, because the optimiser may permute triangles and vertices.
SPlugSolidFromModelOptions NoOptimize() {
  SPlugSolidFromModelOptions options;
  options.m_OptimizeVertexCache = 0;
  return options;
}

// Copies the id's text into a std::string, so EXPECT_EQ compares characters rather than pointers.
std::string Name(const CMwId& id) { return id.GetString().c_str(); }

// Takes the result of CreateSolidFromModel into a CMwNodRef through Adopt. Tests check the
// reference with ASSERT_TRUE before using the solid.
CMwNodRef<CPlugSolid> Convert(CPlugModel& model, const SPlugSolidFromModelOptions& options = {}) {
  return CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(model, options));
}

// Gives the tree's visual as indexed triangles only when it is of that class. A null tree, a tree
// without a visual, or a sprite or line visual gives null, so tests can compare with nullptr
// instead of casting blindly.
CPlugVisualIndexedTriangles* Triangles(CPlugTree* tree) {
  return tree && tree->GetVisual() && tree->GetVisual()->IsKindOf(CPlugVisualIndexedTriangles::kClassId)
             ? static_cast<CPlugVisualIndexedTriangles*>(tree->GetVisual())
             : nullptr;
}

// Triangles as sets of positions, independent of vertex and triangle order.
std::multiset<std::array<float, 9>> TriangleSet(const CPlugVisualIndexedTriangles& visual) {
  std::multiset<std::array<float, 9>> out;
  const auto& idx = visual.m_pIndexBuffer->m_Indices;
  // Steps three indices at a time and ignores a trailing partial triangle. For example, seven
  // indices give two keys.
  for (u32 t = 0; t + 2 < idx.GetCount(); t += 3) {
    std::array<SVec3, 3> p = {visual.m_Vertices[idx[t]].m_Pos, visual.m_Vertices[idx[t + 1]].m_Pos,
                              visual.m_Vertices[idx[t + 2]].m_Pos};
    // Rotate so that the smallest corner comes first: keeps the winding.
    u32 first = 0;
    // Finds the corner that is smallest by x, then y, then z. For corners (1,0,0), (0,0,0),
    // (0,1,0) it picks k = 1, and the key becomes (0,0,0), (0,1,0), (1,0,0). Rotating keeps the
    // cyclic order, so a reversed triangle still gives a different key.
    for (u32 k = 1; k < 3; ++k)
      if (std::tie(p[k].x, p[k].y, p[k].z) < std::tie(p[first].x, p[first].y, p[first].z)) first = k;
    // Flattens the three rotated corners into nine floats, so that std::array's ordering can sort
    // them.
    std::array<float, 9> key{};
    for (u32 k = 0; k < 3; ++k) {
      const SVec3& q = p[(first + k) % 3];
      key[k * 3] = q.x, key[k * 3 + 1] = q.y, key[k * 3 + 2] = q.z;
    }
    // A multiset keeps duplicates, so two identical triangles count twice when two visuals are
    // compared.
    out.insert(key);
  }
  return out;
}

// A model's tree goes without needing memory, as it must while an exception for want of memory
// unwinds through its owner: every allocation fails while it is taken apart. A node held
// elsewhere too stays, cut from its parent.
#if !defined(LYX_FAILING_ALLOCATIONS)
TEST_F(SolidFromModel, AModelTreeGoesWithoutMemory) {
  // Skipped here because the test depends on g_AllocationsFail taking effect in the program's own
  // allocator.
  GTEST_SKIP() << "needs this program's own operator new, which the address sanitizer replaces";
}
#else
TEST_F(SolidFromModel, AModelTreeGoesWithoutMemory) {
  // One child under the root holding many, each with a few of its own: taking them apart one
  // level at a time would need a list longer than any the tree holds.
  CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
  // The hub is the single child under the root that holds all the many children.
  CMwNodRef<CPlugModelTree> hub = MwNew<CPlugModelTree>();
  root->AddChild(hub.Get());
  CMwNodRef<CPlugModelTree> kept;
  // 100 children under the hub, each with three leaves: 401 trees below the root.
  for (int i = 0; i < 100; ++i) {
    CMwNodRef<CPlugModelTree> child = MwNew<CPlugModelTree>();
    hub->AddChild(child.Get());
    for (int j = 0; j < 3; ++j) {
      CMwNodRef<CPlugModelTree> leaf = MwNew<CPlugModelTree>();
      child->AddChild(leaf.Get());
    }
    // A second reference to child 50, so that it outlives the tree's teardown.
    if (i == 50) kept = child;
  }
  // After this reset, the tree is the hub's only owner, so releasing the root takes the whole tree
  // down.
  hub.Reset();
  ASSERT_TRUE(kept);
  // The two references are the hub's, as its parent, and the one in kept.
  ASSERT_EQ(kept->GetRefCount(), 2u);
  // Every allocation fails only while the root is released. The flag is cleared right after, so
  // the checks below can allocate again.
  g_AllocationsFail = true;
  root.Reset();
  g_AllocationsFail = false;
  // The teardown released the hub's reference and cleared the parent pointer, but left child 50's
  // own three leaves in place.
  EXPECT_EQ(kept->GetRefCount(), 1u);
  EXPECT_EQ(kept->m_pParent, nullptr);
  EXPECT_EQ(kept->m_Childs.GetCount(), 3u);
}
#endif

// Even with no model tree, the solid gets a root tree, with no children and no visual.
TEST_F(SolidFromModel, ModelWithoutTreeGivesOneEmptyTree) {
  CMwNodRef<CPlugModel> model(new CPlugModel);
  auto solid = Convert(*model);
  ASSERT_TRUE(solid);
  ASSERT_TRUE(solid->GetTree());
  EXPECT_EQ(solid->GetTree()->GetChildCount(), 0u);
  EXPECT_EQ(solid->GetTree()->GetVisual(), nullptr);
}

TEST_F(SolidFromModel, SingleMeshWithoutMaterialPutsItsVisualOnTheNode) {
  auto mesh = MakeMesh("Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto model = MakeModel({mesh.Get()});
  auto solid = Convert(*model);
  ASSERT_TRUE(solid);
  CPlugTree* root = solid->GetTree();
  // The root of a converted model carries this fixed name rather than a name taken from the model.
  EXPECT_EQ(Name(root->m_Id), "KestrixDummy");
  ASSERT_EQ(root->GetChildCount(), 1u);
  CPlugTree* hull = root->GetChild(0);
  EXPECT_EQ(Name(hull->m_Id), "Hull");
  EXPECT_EQ(hull->GetChildCount(), 0u);
  CPlugVisualIndexedTriangles* visual = Triangles(hull);
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(visual->GetVertexCount(), 3u);
  EXPECT_EQ(visual->m_pIndexBuffer->GetIndexCount(), 3u);
  // The mesh becomes a child of the root named after the mesh. With no material it holds the
  // visual itself instead of a per-material child.
  EXPECT_EQ(hull->GetParent(), root);
  // Every created tree: new flags with UseLocation, rooted; a visual-less root stays visible
  // through its child.
  EXPECT_TRUE(hull->UseLocation());
  EXPECT_TRUE(hull->IsRooted());
  EXPECT_TRUE(hull->IsVisible());
  EXPECT_TRUE(root->IsVisible());
  // Converted triangle visuals get static geometry and indexation and are marked to upload. These
  // are the same flags SmallSolid sets by hand.
  EXPECT_EQ(visual->m_Flags, CPlugVisual::kIsGeometryStatic | CPlugVisual::kIsIndexationStatic |
                                 CPlugVisual::kToUpload);
  // Face normal (0, 0, 1) accumulated at each position; opaque white colours.
  for (const SPlugVertex& v : visual->m_Vertices) {
    // The triangle (0,0,0), (1,0,0), (0,1,0) runs counter-clockwise in the xy plane, so its face
    // normal is (0, 0, 1).
    EXPECT_FLOAT_EQ(v.m_Normal.z, 1.f);
    EXPECT_FLOAT_EQ(v.m_Color.a, 1.f);
  }
  // Box of the visual and of the trees.
  EXPECT_FLOAT_EQ(hull->m_BoundingBoxCenter.x, 0.5f);
  EXPECT_FLOAT_EQ(hull->m_BoundingBoxHalfDiag.y, 0.5f);
  EXPECT_FALSE(hull->HasFlag(CPlugTree::kBBoxToCompute));
}

TEST_F(SolidFromModel, TwoMaterialsGiveOneChildTreePerMaterial) {
  auto mesh =
      MakeMesh("Mesh", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  // The material-index flag makes m_MaterialIndex count. Polygon 0 keeps index 0, and polygon 1 is
  // moved to material 1.
  mesh->m_PolyFlags |= CPlugModelMesh::kPolyIsMaterialIndex;
  mesh->m_Polys[1].m_MaterialIndex = 1;
  CMwNodRef<CPlugMaterial> a(new CPlugMaterial), b(new CPlugMaterial);
  mesh->AddMaterial(a.Get());
  mesh->AddMaterial(b.Get());
  auto model = MakeModel({mesh.Get()});
  auto solid = Convert(*model);
  ASSERT_TRUE(solid);
  CPlugTree* node = solid->GetTree()->GetChild(0);
  // With two materials the mesh's node holds no visual. Each part goes to a child named with the
  // mesh name and the material index.
  EXPECT_EQ(node->GetVisual(), nullptr);
  ASSERT_EQ(node->GetChildCount(), 2u);
  EXPECT_EQ(Name(node->GetChild(0)->m_Id), "Mesh_0");
  EXPECT_EQ(Name(node->GetChild(1)->m_Id), "Mesh_1");
  EXPECT_EQ(node->GetChild(0)->GetMaterial(), a.Get());
  EXPECT_EQ(node->GetChild(1)->GetMaterial(), b.Get());
  // Unused positions are dropped from each part.
  EXPECT_EQ(Triangles(node->GetChild(1))->GetVertexCount(), 3u);
  EXPECT_FLOAT_EQ(Triangles(node->GetChild(1))->m_Vertices[0].m_Pos.x, 5.f);
}

TEST_F(SolidFromModel, DoubleSidedMeshDoublesVerticesAndReversesTheCopies) {
  // The quad is given as two triangles over four positions. Double-siding gives 4 + 4 = 8 vertices
  // and 6 + 6 = 12 indices.
  auto mesh = MakeMesh("Sail", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  mesh->m_PolyFlags |= CPlugModelMesh::kPolyIsDoubleSide;
  auto model = MakeModel({mesh.Get()});
  // NoOptimize keeps the copies after the originals, which the index arithmetic below depends on.
  auto solid = Convert(*model, NoOptimize());
  CPlugVisualIndexedTriangles* visual = Triangles(solid->GetTree()->GetChild(0));
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(visual->GetVertexCount(), 8u);
  const auto& idx = visual->m_pIndexBuffer->m_Indices;
  ASSERT_EQ(idx.GetCount(), 12u);
  // If front triangle t is (a, b, c), its back copy is (a+4, c+4, b+4). Swapping the last two
  // reverses the winding.
  for (u32 t = 0; t < 6; t += 3) {
    EXPECT_EQ(idx[6 + t], idx[t] + 4);
    EXPECT_EQ(idx[6 + t + 1], idx[t + 2] + 4);
    EXPECT_EQ(idx[6 + t + 2], idx[t + 1] + 4);
  }
  // Each copy sits at the same position as its original, with the normal negated.
  for (u32 v = 0; v < 4; ++v) {
    EXPECT_EQ(visual->m_Vertices[v + 4].m_Pos, visual->m_Vertices[v].m_Pos);
    EXPECT_EQ(visual->m_Vertices[v + 4].m_Normal, -visual->m_Vertices[v].m_Normal);
  }
  // Front and back share one sub-visual covering all 12 indices.
  ASSERT_EQ(visual->m_SubVisuals.GetCount(), 1u);
  EXPECT_EQ(visual->m_SubVisuals[0].m_IndexCount, 12u);
}

// One vertex-merging case: a name, the expected vertex count, and an edit applied to the quad
// before the triangle is added.
struct SUniqueCase {
  const char* m_Name;
  u32 m_ExpectedVertices;
  void (*m_Edit)(CPlugModelMesh& mesh);
};
// Lets gtest print a case as its name and expected count instead of raw bytes.
void PrintTo(const SUniqueCase& c, std::ostream* out) { *out << c.m_Name << ": " << c.m_ExpectedVertices << " vertices"; }

// A quad (0,1,2,3) and a triangle (0,2,4) sharing positions 0 and 2: five vertices when their
// corners match; the edits decide whether corners on one position stay one vertex.
const SUniqueCase kUniqueCases[] = {
    {"QuadSharesTwoVertices", 5, [](CPlugModelMesh&) {}},
    {"DifferentUvSplits", 6,
     [](CPlugModelMesh& m) {
       // With one UV layer, only quad corner 0 moves to (0.5, 0.5). Position 0 then needs two
       // vertices: 5 + 1 = 6.
       m.SetUvLayerCount(1);
       m.CornerUv(0, 0) = {0.5f, 0.5f};  // corner 0 of the quad; the second triangle's stays 0
     }},
    {"UvWithinToleranceMerges", 5,
     [](CPlugModelMesh& m) {
       // A difference of 0.005 in u is expected to stay within the matching tolerance, so the
       // corners stay one vertex.
       m.SetUvLayerCount(1);
       m.CornerUv(0, 0) = {0.005f, 0.f};
     }},
    {"NormalsAtAngleSplit", 6,
     [](CPlugModelMesh& m) {
       m.SetHasVertexNormals(true);
       for (SVec3& n : m.m_CornerNormals) n = {0, 0, 1};
       // The angle between (0,1,1) and (0,0,1) has cosine 1/√2, which is 45 degrees.
       m.m_CornerNormals[0] = {0, 1, 1};  // 45 degrees away
     }},
    {"NormalsCloseMerge", 5,
     [](CPlugModelMesh& m) {
       m.SetHasVertexNormals(true);
       for (SVec3& n : m.m_CornerNormals) n = {0, 0, 1};
       // atan(0.1) is about 5.7 degrees, which stays under the nine-degree limit these cases
       // probe.
       m.m_CornerNormals[0] = {0, 0.1f, 1};  // under 9 degrees
     }},
    {"NormalsJustInsideNineDegreesMerge", 5,
     [](CPlugModelMesh& m) {
       m.SetHasVertexNormals(true);
       for (SVec3& n : m.m_CornerNormals) n = {0, 0, 1};
       // A unit normal 8.9 degrees from +z, just inside the limit. Its 9.1-degree twin below falls
       // just outside.
       m.m_CornerNormals[0] = {0, std::sin(8.9f * 3.14159265f / 180), std::cos(8.9f * 3.14159265f / 180)};
     }},
    {"NormalsJustBeyondNineDegreesSplit", 6,
     [](CPlugModelMesh& m) {
       m.SetHasVertexNormals(true);
       for (SVec3& n : m.m_CornerNormals) n = {0, 0, 1};
       m.m_CornerNormals[0] = {0, std::sin(9.1f * 3.14159265f / 180), std::cos(9.1f * 3.14159265f / 180)};
     }},
    {"ZeroNormalsNeverMerge", 7,
     [](CPlugModelMesh& m) { m.SetHasVertexNormals(true); }},
};

// Runs the conversion fixture once per entry of kUniqueCases.
class UniqueVertices : public SolidFromModel, public ::testing::WithParamInterface<SUniqueCase> {};

TEST_P(UniqueVertices, CornersOfOnePositionMatchByTheirAttributes) {
  // Quad 0-1-2-3 and triangle 0-2-4 (a second use of positions 0 and 2).
  auto mesh = MakeMesh("M", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0}}, {{0, 1, 2, 3}});
  GetParam().m_Edit(*mesh);
  // The triangle is added after the edit so that it keeps default attributes.
  const u32 poly = mesh->AddPoly(3);
  const u32 first = mesh->m_Polys[poly].m_FirstCorner;
  mesh->m_CornerVertex[first] = 0, mesh->m_CornerVertex[first + 1] = 2, mesh->m_CornerVertex[first + 2] = 4;
  // Only when the edit set real normals does the triangle get (0,0,1) at each corner, to match the
  // quad. After a bare SetHasVertexNormals they stay zero. No corners then merge: 4 quad corners +
  // 3 triangle corners = 7.
  if (mesh->HasFlag(CPlugModelMesh::kPolyIsVertexNormal) && mesh->m_CornerNormals[0].LengthSq() > 0)
    for (u32 c = first; c < first + 3; ++c) mesh->m_CornerNormals[c] = {0, 0, 1};
  // Builds the visual straight from the mesh, with no material, through the build state that
  // carries the options.
  SPlugSolidBuild build;
  build.m_Options = NoOptimize();
  auto visual = BuildVisual(*mesh, nullptr, build);
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->GetVertexCount(), GetParam().m_ExpectedVertices);
  // Nine indices: the quad's two triangles plus the added triangle.
  EXPECT_EQ(visual->m_pIndexBuffer->GetIndexCount(), 9u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UniqueVertices, ::testing::ValuesIn(kUniqueCases),
                         [](const auto& info) { return std::string(info.param.m_Name); });

TEST_F(SolidFromModel, QuadBecomesTwoTrianglesSharingTwoVertices) {
  auto mesh = MakeMesh("Q", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  SPlugSolidBuild build;
  build.m_Options = NoOptimize();
  auto visual = BuildVisual(*mesh, nullptr, build);
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->GetVertexCount(), 4u);
  const auto& idx = visual->m_pIndexBuffer->m_Indices;
  ASSERT_EQ(idx.GetCount(), 6u);
  // The quad's two triangles must meet on one diagonal. That means exactly two vertex indices
  // appear in both.
  std::set<u16> a = {idx[0], idx[1], idx[2]}, b = {idx[3], idx[4], idx[5]}, shared;
  for (u16 v : a)
    if (b.count(v)) shared.insert(v);
  EXPECT_EQ(shared.size(), 2u);
}

TEST_F(SolidFromModel, CacheOptimisationOnlyPermutesTrianglesAndVertices) {
  // A grid of quads with texture coordinates.
  constexpr u32 n = 12;
  // A 12 × 12 grid of quads over 13 × 13 = 169 positions, with one UV layer. Heights vary with
  // (x·y) mod 3.
  auto mesh = MakeMesh("Grid", {}, {}, 1);
  for (u32 y = 0; y <= n; ++y)
    for (u32 x = 0; x <= n; ++x) mesh->m_Positions.Add({f32(x), f32(y), f32((x * y) % 3)});
  for (u32 y = 0; y < n; ++y)
    for (u32 x = 0; x < n; ++x) {
      const u32 p = mesh->AddPoly(4);
      const u32 c = mesh->m_Polys[p].m_FirstCorner;
      // Corners run counter-clockwise from the cell's lower left. For x = 0, y = 0 they are
      // positions 0, 1, 14 and 13.
      const u32 corners[4] = {y * (n + 1) + x, y * (n + 1) + x + 1, (y + 1) * (n + 1) + x + 1, (y + 1) * (n + 1) + x};
      for (u32 k = 0; k < 4; ++k) {
        mesh->m_CornerVertex[c + k] = corners[k];
        // The UV is (column/n, row/n) of the position. Position 14 gives (1/12, 1/12), which
        // equals its x/n and y/n, as the check below expects.
        mesh->CornerUv(c + k, 0) = {f32(corners[k] % (n + 1)) / n, f32(corners[k] / (n + 1)) / n};
      }
    }
  // The optimised build keeps default options, which differ from plain only in vertex cache
  // optimisation.
  SPlugSolidBuild plain, optimised;
  plain.m_Options = NoOptimize();
  auto a = BuildVisual(*mesh, nullptr, plain);
  auto b = BuildVisual(*mesh, nullptr, optimised);
  ASSERT_TRUE(a && b);
  // The same vertices and the same set of triangles, with winding kept, but a different index
  // order.
  EXPECT_EQ(a->GetVertexCount(), b->GetVertexCount());
  EXPECT_EQ(TriangleSet(*a), TriangleSet(*b));
  EXPECT_NE(std::vector<u16>(a->m_pIndexBuffer->m_Indices.begin(), a->m_pIndexBuffer->m_Indices.end()),
            std::vector<u16>(b->m_pIndexBuffer->m_Indices.begin(), b->m_pIndexBuffer->m_Indices.end()));
  // Texture coordinates travel with their vertices.
  for (u32 v = 0; v < b->GetVertexCount(); ++v) {
    EXPECT_FLOAT_EQ(b->m_TexCoordSets[0].m_Values[v * 2], b->m_Vertices[v].m_Pos.x / n);
    EXPECT_FLOAT_EQ(b->m_TexCoordSets[0].m_Values[v * 2 + 1], b->m_Vertices[v].m_Pos.y / n);
  }
}

// A flat strip over `points` positions in the plane z = 0, every triangle facing +z: one visual
// vertex a position.
CMwNodRef<CPlugModelMesh> Strip(const char* name, u32 points) {
  // Position i lies at (i/2, i%2, 0). For i = 0 to 3 that is (0,0), (0,1), (1,0), (1,1). Every
  // position is used by some triangle.
  auto mesh = MakeMesh(name, {}, {});
  for (u32 i = 0; i < points; ++i) mesh->m_Positions.Add({f32(i / 2), f32(i % 2), 0});
  for (u32 i = 0; i + 2 < points; ++i) {
    const u32 p = mesh->AddPoly(3);
    const u32 c = mesh->m_Polys[p].m_FirstCorner;
    // Every other triangle of the strip is turned round to face the same way.
    const u32 corners[3] = {i, i % 2 ? i + 2 : i + 1, i % 2 ? i + 1 : i + 2};
    for (u32 k = 0; k < 3; ++k) mesh->m_CornerVertex[c + k] = corners[k];
  }
  return mesh;
}

// 65536 vertices fit a visual's 16-bit indices; one more fails, naming the mesh and the count.
TEST_F(SolidFromModel, VisualBeyondSixteenBitIndicesFailsNamingMeshAndCount) {
  // One count at the 16-bit limit and two beyond it.
  for (const u32 points : {65536u, 65537u, 65538u}) {
    SCOPED_TRACE(::testing::Message() << points << " vertices");
    auto mesh = Strip("BigHull", points);
    auto model = MakeModel({mesh.Get()});
    SMwFailure failure;
    // The failure record is filled when the conversion gives no solid. Its message is checked
    // below.
    auto solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, NoOptimize(), &failure));
    CFastString text;
    ToUtf8(text, failure.m_Message, false);
    // At or under 65536 the conversion succeeds, and every position becomes exactly one vertex.
    if (points <= 65536) {
      ASSERT_TRUE(solid) << text.c_str();
      const CPlugVisualIndexedTriangles* visual = Triangles(solid->GetTree()->GetChild(0));
      ASSERT_NE(visual, nullptr);
      EXPECT_EQ(visual->GetVertexCount(), points);
      continue;
    }
    EXPECT_FALSE(solid);
    // The message names the mesh and the exact count needed.
    EXPECT_EQ(std::string(text.c_str()),
              "mesh BigHull needs " + std::to_string(points) + " vertices, more than the 65536 of a visual");
  }
}

TEST_F(SolidFromModel, ExactlySixteenBitRangeStillConverts) {
  auto mesh = MakeMesh("Edge", {}, {});
  // 32768 vertices, double-sided: exactly 65536.
  const u32 triangles = 32768 / 2;
  for (u32 t = 0; t < triangles; ++t) {
    mesh->m_Positions.Add({f32(t), 0, 0});
    mesh->m_Positions.Add({f32(t), 1, 0});
  }
  // Triangles t = 0 to 16382 use positions up to 32766. Position 32767 would go unused, and unused
  // positions are dropped.
  for (u32 t = 0; t + 1 < triangles; ++t) {
    const u32 p = mesh->AddPoly(3);
    const u32 c = mesh->m_Polys[p].m_FirstCorner;
    mesh->m_CornerVertex[c] = 2 * t, mesh->m_CornerVertex[c + 1] = 2 * t + 2, mesh->m_CornerVertex[c + 2] = 2 * t + 1;
  }
  {
    // The closing triangle uses position 32767, so all 32768 positions count.
    const u32 p = mesh->AddPoly(3);
    const u32 c = mesh->m_Polys[p].m_FirstCorner;
    mesh->m_CornerVertex[c] = 32767, mesh->m_CornerVertex[c + 1] = 32766, mesh->m_CornerVertex[c + 2] = 0;
  }
  mesh->m_PolyFlags |= CPlugModelMesh::kPolyIsDoubleSide;
  SPlugSolidBuild build;
  // Default options, so the cache optimiser also runs at the limit.
  auto visual = BuildVisual(*mesh, nullptr, build);
  ASSERT_TRUE(visual);
  EXPECT_EQ(visual->GetVertexCount(), 65536u);
  u16 largest = 0;
  for (u16 i : visual->m_pIndexBuffer->m_Indices) largest = std::max(largest, i);
  // 65536 vertices need indices up to 65535, the largest u16.
  EXPECT_EQ(largest, 65535);
}

TEST_F(SolidFromModel, ThreeLevelsGiveAVisualMipWithThreeLevelTrees) {
  CMwNodRef<CPlugModel> model(new CPlugModel);
  CMwNodRef<CPlugModelTree> root(new CPlugModelTree);
  model->SetModelTree(root.Get());
  CMwNodRef<CPlugModelLodMesh> lod(new CPlugModelLodMesh);
  for (u32 l = 0; l < 3; ++l) {
    auto mesh = MakeMesh("L", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    SIso4 at;
    at.m_Trans = {0, 0, f32(l)};
    // Levels end at far distances 10, 20 and 30, and each mesh is moved l along z.
    lod->AddMesh(lod->AddLevel(10.f * (l + 1)), mesh.Get(), at);
  }
  root->AddLodMesh(lod.Get());
  auto solid = Convert(*model);
  ASSERT_TRUE(solid);
  ASSERT_EQ(solid->GetTree()->GetChildCount(), 1u);
  CPlugTree* child = solid->GetTree()->GetChild(0);
  ASSERT_TRUE(child->IsKindOf(CPlugTreeVisualMip::kClassId));
  auto* mip = static_cast<CPlugTreeVisualMip*>(child);
  ASSERT_EQ(mip->GetLevelCount(), 3u);
  for (u32 l = 0; l < 3; ++l) {
    EXPECT_FLOAT_EQ(mip->m_LevelsFarZ[l], 10.f * (l + 1));
    EXPECT_NE(Triangles(mip->m_LevelsTree[l]), nullptr);
    // Placed by its mesh location, baked or not.
    CPlugTree* level = mip->m_LevelsTree[l];
    // Whether the offset is baked into the vertices or kept on the level tree, applying the used
    // location to the box centre gives z = l.
    EXPECT_FLOAT_EQ(level->GetUsedLocation().TransformPoint(level->m_BoundingBoxCenter).z, f32(l));
  }
}

TEST_F(SolidFromModel, MeshLocationIsBakedOrKeptOnTheChild) {
  for (u32 bake : {0u, 1u}) {
    CMwNodRef<CPlugModel> model(new CPlugModel);
    CMwNodRef<CPlugModelTree> root(new CPlugModelTree);
    model->SetModelTree(root.Get());
    CMwNodRef<CPlugModelLodMesh> lod(new CPlugModelLodMesh);
    // 1e30 serves as the far distance of the only level.
    const u32 level = lod->AddLevel(1e30f);
    SIso4 at;
    at.m_Trans = {10, 0, 0};
    auto a = MakeMesh("A", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    auto b = MakeMesh("B", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    lod->AddMesh(level, a.Get(), at);
    lod->AddMesh(level, b.Get(), at);
    root->AddLodMesh(lod.Get());
    SPlugSolidFromModelOptions options;
    options.m_BakeMeshLocations = bake;
    options.m_MergeLodMeshes = 0;  // merging would bake the locations itself
    auto solid = Convert(*model, options);
    ASSERT_TRUE(solid);
    // Without merging, two meshes give two child trees.
    ASSERT_EQ(solid->GetTree()->GetChildCount(), 2u) << bake;
    CPlugTree* child = solid->GetTree()->GetChild(0);
    // The three x coordinates sum to 0 + 1 + 0 = 1. Baked, each moves by 10, giving 31.
    const f32 x = Triangles(child)->m_Vertices[0].m_Pos.x + Triangles(child)->m_Vertices[1].m_Pos.x +
                  Triangles(child)->m_Vertices[2].m_Pos.x;
    if (bake) {
      EXPECT_FALSE(child->UseLocation());
      EXPECT_FLOAT_EQ(x, 31.f);
    } else {
      EXPECT_TRUE(child->UseLocation());
      EXPECT_FLOAT_EQ(child->GetLocation().m_Trans.x, 10.f);
      EXPECT_FLOAT_EQ(x, 1.f);
    }
  }
}

TEST_F(SolidFromModel, OptionsRootedAndNoVisuals) {
  auto mesh = MakeMesh("Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto model = MakeModel({mesh.Get()});
  SPlugSolidFromModelOptions options;
  // Turns off rooting and visual creation.
  options.m_IsRooted = 0;
  options.m_NoVisuals = 1;
  auto solid = Convert(*model, options);
  ASSERT_TRUE(solid);
  CPlugTree* hull = solid->GetTree()->GetChild(0);
  EXPECT_FALSE(hull->IsRooted());
  EXPECT_EQ(hull->GetVisual(), nullptr);
  // Nothing to show anywhere.
  EXPECT_FALSE(hull->IsVisible());
  EXPECT_FALSE(solid->GetTree()->IsVisible());
}

TEST_F(SolidFromModel, MergeTreesMovesContentIntoTheKeptParent) {
  auto mesh = MakeMesh("Part", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto model = MakeModel({mesh.Get()});
  CPlugModelTree* part = model->m_pModelTree->m_Childs[0];
  // The part sits 5 up, so its triangle, spanning y from 0 to 1, ends up centred at y = 5.5 once
  // merged.
  part->m_Location.m_Trans = {0, 5, 0};
  SPlugSolidFromModelOptions options;
  options.m_MergeTrees = 1;
  auto solid = Convert(*model, options);
  ASSERT_TRUE(solid);
  CPlugTree* root = solid->GetTree();
  // Merging moves the child's content into the root, leaving the root with no children and a
  // visual with the location baked in.
  EXPECT_EQ(root->GetChildCount(), 0u);
  CPlugVisualIndexedTriangles* visual = Triangles(root);
  ASSERT_NE(visual, nullptr);
  EXPECT_FLOAT_EQ(visual->m_BoundingBox.m_Center.y, 5.5f);
  // The model itself is untouched.
  EXPECT_EQ(model->m_pModelTree->m_Childs.GetCount(), 1u);
  // The model's tree and mesh positions are left as they were.
  EXPECT_FLOAT_EQ(mesh->m_Positions[1].x, 1.f);
}

TEST_F(SolidFromModel, ModelGeneratorIsExpandedOtherGeneratorsLogged) {
  auto mesh = MakeMesh("Inner", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto inner = MakeModel({mesh.Get()});
  CMwNodRef<CPlugModel> outer(new CPlugModel);
  CMwNodRef<CPlugModelTree> root(new CPlugModelTree);
  outer->SetModelTree(root.Get());
  root->m_Id.SetName("Outer");
  SIso4 at;
  at.m_Trans = {0, 0, 7};
  // Four generators: a model, a light, a material and the outer model itself, all at z = 7.
  root->AddChildGen(inner.Get(), at, CMwId::FromName("Gen"));
  CMwNodRef<CPlugLight> light(new CPlugLight);
  root->AddChildGen(light.Get(), at, CMwId::FromName("Lamp"));
  CMwNodRef<CPlugMaterial> odd(new CPlugMaterial);
  root->AddChildGen(odd.Get(), at, CMwId::FromName("Odd"));
  // A model generating itself is not followed.
  root->AddChildGen(outer.Get(), at, CMwId::FromName("Self"));

  std::string log;
  CMwNodRef<CPlugSolid> solid;
  {
    CLogCapture capture;
    solid = Convert(*outer);
    log = capture.m_Text;
  }
  ASSERT_TRUE(solid);
  CPlugTree* tree = solid->GetTree();
  // Three children result: the expanded model, a light tree, and a child keeping the
  // self-reference as its generator. The unsupported generator appears only in the log.
  ASSERT_EQ(tree->GetChildCount(), 3u);
  CPlugTree* expanded = tree->GetChild(0);
  // An expanded model's subtree gets the same fixed root name as a converted model.
  EXPECT_EQ(Name(expanded->m_Id), "KestrixDummy");
  EXPECT_FLOAT_EQ(expanded->GetLocation().m_Trans.z, 7.f);
  ASSERT_EQ(expanded->GetChildCount(), 1u);
  EXPECT_NE(Triangles(expanded->GetChild(0)), nullptr);
  EXPECT_TRUE(tree->GetChild(1)->IsKindOf(CPlugTreeLight::kClassId));
  EXPECT_EQ(Name(tree->GetChild(1)->m_Id), "Lamp");
  EXPECT_EQ(tree->GetChild(2)->GetGenerator(), outer.Get());
  EXPECT_NE(log.find(" while exporting tree(Outer), gen of unsupported classid ( 09079000)\r\n"), std::string::npos)
      << log;
  // The model refers to itself through its generator: break the cycle before releasing.
  outer->SetModelTree(nullptr);
}

TEST_F(SolidFromModel, SplitGridMakesOnePiecePerCellInTheWorldFrame) {
  // Two triangles, one per unit cell along x once the node's location moves them by 0.5.
  auto mesh = MakeMesh("Field", {{0, 0, 0}, {0.2f, 0, 0}, {0, 1, 0}, {0.6f, 0, 0}, {0.9f, 0, 0}, {0.6f, 1, 0}},
                       {{0, 1, 2}, {3, 4, 5}});
  auto model = MakeModel({mesh.Get()});
  CPlugModelTree* node = model->m_pModelTree->m_Childs[0];
  node->m_Location.m_Trans = {0.5f, 0, 0};
  // A cell size of 1 along x only.
  node->m_LodMeshes[0]->m_OptimSplitGridCellSize = {1, 0, 0};
  auto solid = Convert(*model);
  ASSERT_TRUE(solid);
  CPlugTree* field = solid->GetTree()->GetChild(0);
  ASSERT_EQ(field->GetChildCount(), 2u);
  EXPECT_EQ(Triangles(field->GetChild(0))->GetVertexCount(), 3u);
  EXPECT_EQ(Triangles(field->GetChild(1))->GetVertexCount(), 3u);
  // The piece's box stays in mesh coordinates: (0.6 + 0.9) / 2 = 0.75. The cell, however, is
  // chosen after the move.
  EXPECT_FLOAT_EQ(Triangles(field->GetChild(1))->m_BoundingBox.m_Center.x, 0.75f);
  // Without the grid the mesh stays whole, on the node itself.
  node->m_LodMeshes[0]->m_OptimSplitGridCellSize = {};
  auto whole = Convert(*model);
  EXPECT_EQ(whole->GetTree()->GetChild(0)->GetChildCount(), 0u);
  EXPECT_EQ(Triangles(whole->GetTree()->GetChild(0))->GetVertexCount(), 6u);
}

TEST_F(SolidFromModel, MeshesWithoutPolygonsGiveSpriteOrLineVisuals) {
  auto sprites = MakeMesh("Lights", {}, {});
  sprites->m_Sprites.SetCount(2);
  sprites->m_Sprites[1].m_Position = {0, 4, 0};
  sprites->m_Sprites[1].m_Diameter = 0.5f;
  auto lines = MakeMesh("Rig", {{0, 0, 0}, {0, 9, 0}}, {});
  lines->m_Lines.SetCount(1);
  // The line runs from position 0 to position 1, so its second vertex is at y = 9.
  lines->m_Lines[0].m_Positions[1] = 1;
  auto empty = MakeMesh("Nothing", {{1, 1, 1}}, {});
  auto model = MakeModel({sprites.Get(), lines.Get(), empty.Get()});
  auto solid = Convert(*model);
  ASSERT_TRUE(solid);
  CPlugTree* root = solid->GetTree();
  ASSERT_EQ(root->GetChildCount(), 3u);
  CPlugVisual* sprite = root->GetChild(0)->GetVisual();
  ASSERT_TRUE(sprite && sprite->IsKindOf(CPlugVisualSprite::kClassId));
  EXPECT_EQ(sprite->GetVertexCount(), 2u);
  EXPECT_FLOAT_EQ(sprite->m_TexCoordSets[0].m_Values[4], 0.5f);
  CPlugVisual* line = root->GetChild(1)->GetVisual();
  ASSERT_TRUE(line && line->IsKindOf(CPlugVisualLines::kClassId));
  EXPECT_FLOAT_EQ(static_cast<CPlugVisual3D*>(line)->m_Vertices[1].m_Pos.y, 9.f);
  // A mesh with a position but no polygons, sprites or lines gets no visual, and its tree is
  // invisible.
  EXPECT_EQ(root->GetChild(2)->GetVisual(), nullptr);
  EXPECT_FALSE(root->GetChild(2)->IsVisible());
}

TEST_F(SolidFromModel, SetModelInstancesTheTreeSharingVisuals) {
  auto mesh = MakeMesh("Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto model = MakeModel({mesh.Get()});
  auto source = Convert(*model);
  // The value and mass are set on the source so the checks below can see SetModel copy them.
  source->m_Value = 5;
  source->m_Mass = 3.f;
  CMwNodRef<CPlugSolid> boat(new CPlugSolid);
  boat->SetModel(source.Get());
  EXPECT_EQ(boat->GetModel(), source.Get());
  EXPECT_EQ(boat->m_Value, 5u);
  EXPECT_FLOAT_EQ(boat->m_Mass, 3.f);
  ASSERT_TRUE(boat->GetTree());
  // SetModel builds new trees that share the source's visuals and ids, with the copy's child
  // parented to the boat's own root.
  EXPECT_NE(boat->GetTree(), source->GetTree());
  CPlugTree* copy = boat->GetTree()->GetChild(0);
  CPlugTree* original = source->GetTree()->GetChild(0);
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->GetVisual(), original->GetVisual());
  EXPECT_EQ(copy->m_Id, original->m_Id);
  EXPECT_EQ(copy->GetParent(), boat->GetTree());
  // Without UseModel the solid keeps the copy and drops the model.
  boat->SetUseModel(false);
  // Turning UseModel off drops the model but keeps the copied tree.
  EXPECT_EQ(boat->GetModel(), nullptr);
  EXPECT_TRUE(boat->GetTree());
}

TEST_F(SolidFromModel, ModelGeneratesItsTreeWithDefaultOptions) {
  auto mesh = MakeMesh("Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  auto model = MakeModel({mesh.Get()});
  // GenerateTree converts with default options, as the test name says.
  auto tree = CMwNodRef<CPlugTree>::Adopt(model->GenerateTree());
  ASSERT_TRUE(tree);
  EXPECT_NE(Triangles(tree->GetChild(0)), nullptr);
}

// A named damage applied to a valid mesh, one per case.
struct SDamagedMesh {
  const char* m_Name;
  void (*m_Damage)(CPlugModelMesh& mesh);
};
void PrintTo(const SDamagedMesh& c, std::ostream* out) { *out << c.m_Name; }

// Meshes whose counts disagree with their arrays fail with a message instead of reading past them.
const SDamagedMesh kDamagedMeshes[] = {
    {"CornerBeyondPositions", [](CPlugModelMesh& m) { m.m_CornerVertex[2] = 7; }},
    {"PolygonBeyondCorners", [](CPlugModelMesh& m) { m.m_Polys[1].m_CornerCount = 40; }},
    {"ShortUvArray", [](CPlugModelMesh& m) { m.m_PolyVertexUvLayerCount = 3; }},
    {"NormalsMissing", [](CPlugModelMesh& m) { m.m_PolyFlags |= CPlugModelMesh::kPolyIsVertexNormal; }},
    {"TooManyInfluences", [](CPlugModelMesh& m) { m.m_InfluenceCount = 5; }},
};

class DamagedMeshes : public SolidFromModel, public ::testing::WithParamInterface<SDamagedMesh> {};

TEST_P(DamagedMeshes, FailCleanly) {
  // Four positions, two triangles and one UV layer. The damage is applied after the materials are
  // set.
  auto mesh = MakeMesh("Bad", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}, 1);
  // Two materials, so that the mesh is split before its visuals are built.
  mesh->m_PolyFlags |= CPlugModelMesh::kPolyIsMaterialIndex;
  mesh->m_Polys[1].m_MaterialIndex = 1;
  CMwNodRef<CPlugMaterial> a(new CPlugMaterial), b(new CPlugMaterial);
  mesh->AddMaterial(a.Get());
  mesh->AddMaterial(b.Get());
  GetParam().m_Damage(*mesh);
  auto model = MakeModel({mesh.Get()});
  SMwFailure failure;
  EXPECT_FALSE(CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, {}, &failure)));
  CFastString text;
  ToUtf8(text, failure.m_Message, false);
  // Every damage gives the same message naming the mesh.
  EXPECT_EQ(std::string(text.c_str()), "mesh Bad is damaged");
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMeshes, ::testing::ValuesIn(kDamagedMeshes),
                         [](const auto& info) { return std::string(info.param.m_Name); });

TEST_F(SolidFromModel, TooDeepHierarchyFailsInsteadOfRecursing) {
  CMwNodRef<CPlugModel> model(new CPlugModel);
  CMwNodRef<CPlugModelTree> root(new CPlugModelTree);
  model->SetModelTree(root.Get());
  CPlugModelTree* at = root.Get();
  // A chain five levels deeper than kPlugModelMaxDepth.
  for (u32 i = 0; i < kPlugModelMaxDepth + 5; ++i) {
    CMwNodRef<CPlugModelTree> child(new CPlugModelTree);
    at->AddChild(child.Get());
    at = child.Get();
  }
  SMwFailure failure;
  EXPECT_FALSE(CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, {}, &failure)));
  CFastString text;
  ToUtf8(text, failure.m_Message, false);
  // The message names the depth limit.
  EXPECT_EQ(std::string(text.c_str()), "model hierarchy deeper than " + std::to_string(kPlugModelMaxDepth) + " levels");
}

}  // namespace
