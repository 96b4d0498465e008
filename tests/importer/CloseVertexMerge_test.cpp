// The close-vertex merge of the 3DS reader: taken in ascending x (equal x in vertex order), each
// vertex not yet absorbed absorbs every later one within the tolerance, and moves to their
// average. Chains, ties, cell boundaries and models spanning huge coordinates.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "Lib3ds_helpers.h"
#include "Model3ds_helpers.h"
#include "resources/PlugModel.h"

namespace {

struct SMergeCase {
  const char* m_Name;
  std::vector<std::array<f32, 3>> m_Points;  // file axes
  std::vector<u32> m_AbsorbedBy;              // per point: the point it ends in (itself when kept)
  bool m_FarOutliers = false;                 // two more triangles a million units away
  f32 m_HelperSpan = 4;  // far points need helpers as far, or their triangles are flat
};

// 2^47 and the float steps there (2^24): far beyond the coordinates whose merge cells are
// numbered exactly, where each value has a cell of its own.
constexpr f32 kFar = 140737488355328.f;
constexpr f32 kFarStep = 16777216.f;

const SMergeCase kCases[] = {
    // 8e-6 apart in x: the first absorbs the second; the third is 1.6e-5 from the first and
    // cannot join the absorbed second.
    {"chain along x", {{0, 0, 0}, {0.000008f, 0, 0}, {0.000016f, 0, 0}}, {0, 0, 2}},
    // Same x: vertex order decides; squared distances 4e-6 (merged) and 1.6e-5 (not).
    {"chain at equal x", {{0, 0, 0}, {0, 0, 0.002f}, {0, 0, 0.004f}}, {0, 0, 2}},
    {"chain at equal x, reversed", {{0, 0, 0.004f}, {0, 0, 0.002f}, {0, 0, 0}}, {0, 0, 2}},
    // The later vertex in x absorbs nothing earlier: the lower x absorbs even when listed last.
    {"lower x listed last", {{0.000005f, 0, 0}, {0, 0, 0}}, {1, 1}},
    // Across the boundaries of the search cells in both other axes.
    {"across cell boundaries", {{0, 0.0063f, 0.0063f}, {0, 0.0064f, 0.0064f}}, {0, 0}},
    {"across cell boundaries, negative", {{0, -0.0063f, -0.0063f}, {0.000001f, -0.0064f, -0.0064f}}, {0, 0}},
    // Three at one point and one just outside the reach of all.
    {"cluster", {{1, 1, 1}, {1, 1, 1}, {1, 1.001f, 1}, {1, 1.0045f, 1}}, {0, 0, 0, 3}},
    // The same, in a model whose coordinates span more cells than one word can number.
    {"cluster among far vertices", {{1, 1, 1}, {1, 1, 1}, {1, 1.001f, 1}, {1, 1.0045f, 1}}, {0, 0, 0, 3}, true},
    // Beyond the numbered cells: equal values still merge, neighbouring floats do not.
    {"far x",
     {{kFar, 0, 0}, {kFar + kFarStep, 0, 0}, {kFar, 0, 0}, {-kFar, 0, 0}, {-kFar - kFarStep, 0, 0}, {-kFar, 0, 0}},
     {0, 1, 0, 3, 4, 3}, false, kFar},
    {"far y and z", {{0, kFar, -kFar}, {0, kFar, -kFar}, {0, kFar + kFarStep, -kFar}, {0, kFar, -kFar - kFarStep}},
     {0, 0, 2, 3}, false, kFar},
};

// Many vertices crowding one cell: all within the tolerance of each other and listed in falling
// x, so that the last absorbs them all; or all far, one float step apart, merging nowhere.
std::vector<SMergeCase> CrowdedCases() {
  std::vector<SMergeCase> cases(2);
  cases[0].m_Name = "crowd in falling x";
  cases[1].m_Name = "crowd of far neighbours";
  constexpr u32 kCrowd = 200;
  for (u32 i = 0; i < kCrowd; ++i) {
    cases[0].m_Points.push_back({f32(kCrowd - i) * 1e-8f, 0, 0});
    cases[0].m_AbsorbedBy.push_back(kCrowd - 1);
    cases[1].m_Points.push_back({kFar + f32(i) * kFarStep, 0, 0});
    cases[1].m_AbsorbedBy.push_back(i);
  }
  cases[1].m_HelperSpan = kFar;
  return cases;
}

// Each point in its own triangle with two helpers far from everything else.
STestMesh3ds MeshOf(const SMergeCase& c) {
  STestMesh3ds mesh;
  mesh.m_Name = "M";
  auto triangle = [&mesh](std::array<f32, 3> p, f32 helperX, f32 helperSpan) {
    const u16 first = u16(mesh.m_Points.size());
    mesh.m_Points.push_back(p);
    mesh.m_Points.push_back({helperX, 50, 0});
    mesh.m_Points.push_back({helperX, 50 + helperSpan, 3});
    mesh.m_Faces.push_back({first, u16(first + 1), u16(first + 2)});
  };
  for (u32 i = 0; i < c.m_Points.size(); ++i) triangle(c.m_Points[i], 100 + 10 * f32(i), c.m_HelperSpan);
  if (c.m_FarOutliers) {
    triangle({-1e6f, -1e6f, -1e6f}, -2e6f, 1e6f);
    triangle({1e6f, 1e6f, 1e6f}, 2e6f, 1e6f);
  }
  return mesh;
}

}  // namespace

TEST(CloseVertexMerge, LaterVerticesJoinTheFirstInReach) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  InitIdTable();
  std::vector<SMergeCase> cases(std::begin(kCases), std::end(kCases));
  for (SMergeCase& c : CrowdedCases()) cases.push_back(std::move(c));
  for (const SMergeCase& c : cases) {
    SCOPED_TRACE(c.m_Name);
    const STestMesh3ds file = MeshOf(c);
    CMwNodRef<CPlugModel> model = ReadModel3dsBytes(WriteWithLib3ds({file}, {MakeNode3ds("M", 0)}));
    ASSERT_TRUE(model);
    CPlugModelTree* node = model->FindNode(CMwId::FromName("M"));
    ASSERT_NE(node, nullptr);
    const CPlugModelMesh* mesh = node->GetSingleMesh();
    ASSERT_NE(mesh, nullptr);
    const u32 points = u32(c.m_Points.size());
    ASSERT_EQ(mesh->GetPolyCount(), file.m_Faces.size());

    u32 kept = 0;
    for (u32 i = 0; i < points; ++i) kept += c.m_AbsorbedBy[i] == i;
    EXPECT_EQ(mesh->GetVertexCount(), file.m_Points.size() - points + kept);
    for (u32 i = 0; i < points; ++i) {
      const u32 vertex = mesh->m_CornerVertex[3 * i];
      EXPECT_EQ(vertex, mesh->m_CornerVertex[3 * c.m_AbsorbedBy[i]]) << "point " << i;
      for (u32 j = 0; j < points; ++j) {
        if (c.m_AbsorbedBy[j] != c.m_AbsorbedBy[i]) {
          EXPECT_NE(vertex, mesh->m_CornerVertex[3 * j]) << i << " " << j;
        }
      }
      if (c.m_AbsorbedBy[i] != i) continue;
      // A kept point stands at the average of what it absorbed, in the engine's axes (x, z, -y).
      f32 sum[3] = {0, 0, 0};
      u32 count = 0;
      for (u32 j = 0; j < points; ++j)
        if (c.m_AbsorbedBy[j] == i) {
          for (u32 k = 0; k < 3; ++k) sum[k] += c.m_Points[j][k];
          ++count;
        }
      const SVec3& at = mesh->m_Positions[vertex];
      EXPECT_NEAR(at.x, sum[0] / f32(count), 5e-7f) << "point " << i;
      EXPECT_NEAR(at.y, sum[2] / f32(count), 5e-7f) << "point " << i;
      EXPECT_NEAR(at.z, -sum[1] / f32(count), 5e-7f) << "point " << i;
    }
  }
}
