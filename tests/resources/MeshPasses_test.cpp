// The mesh passes of the models, on triangle lists made by hand: welding close vertices, removing
// degenerate triangles, the one triangle normal and the normals of smoothing groups.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "resources/GmTypes.h"
#include "resources/MeshSmoothingNormals.h"
#include "resources/MeshWeld.h"

namespace {

SMeshTriangle Tri(u32 a, u32 b, u32 c, u32 smoothing = 0) {
  SMeshTriangle t{};
  t.m_Vertex[0] = a, t.m_Vertex[1] = b, t.m_Vertex[2] = c;
  t.m_Smoothing = smoothing;
  return t;
}

void ExpectNear(const SVec3& got, const SVec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.y, want.y, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-6f);
}

TEST(MeshPasses, TheTriangleNormalIsUnitAndFiniteOrZero) {
  ExpectNear(UnitTriangleNormal({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), {0, 0, 1});
  ExpectNear(UnitTriangleNormal({0, 0, 0}, {0, 3, 0}, {2, 0, 0}), {0, 0, -1});
  // Coordinates whose products overflow single precision still give the direction.
  ExpectNear(UnitTriangleNormal({-3e38f, 0, 0}, {3e38f, 0, 0}, {0, 3e38f, 0}), {0, 0, 1});
  EXPECT_EQ(UnitTriangleNormal({1, 1, 1}, {2, 2, 2}, {3, 3, 3}), (SVec3{}));
}

// Two triangles of a square whose shared edge is stored twice, once nudged within the tolerance;
// a third triangle's corner lies just beyond it.
TEST(MeshPasses, CloseVerticesAreWeldedAndDegenerateTrianglesGo) {
  std::vector<SVec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},                 // first triangle
                                  {1, 0, 0.000002f}, {1, 1, 0}, {0, 1, 0},           // second, edge again
                                  {5, 5, 5}, {5.001f, 5, 5}, {5, 6, 5},              // apart, not welded
                                  {9, 9, 9}};                                        // used by no triangle
  std::vector<SMeshTriangle> tris = {Tri(0, 1, 2), Tri(3, 4, 5), Tri(6, 7, 8), Tri(0, 0, 1), Tri(0, 1, 1)};
  DropUnusedVertices(tris, positions);
  EXPECT_EQ(positions.size(), 9u);
  RemoveDegenerateTriangles(tris, positions);
  ASSERT_EQ(tris.size(), 3u);
  WeldCloseVertices(tris, positions);
  ASSERT_EQ(positions.size(), 7u);
  // The absorbing vertex moves to the average of the two.
  ExpectNear(positions[1], {1, 0, 0.000001f});
  EXPECT_EQ(tris[1].m_Vertex[0], 1u);
  EXPECT_EQ(tris[1].m_Vertex[2], 2u);
  EXPECT_EQ(tris[2].m_Vertex[1], 5u);
}

// A fold of two triangles at a right angle: sharing a group, the corners on the fold take the
// normalised sum; in group 0 each corner keeps its triangle's normal.
TEST(MeshPasses, SmoothingGroupsShareNormalsAcrossTheirTriangles) {
  const std::vector<SVec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  const f32 half = std::sqrt(0.5f);
  struct SCase {
    u32 m_First, m_Second;
    SVec3 m_OnFold;  // corner 0 of the first triangle
  } const cases[] = {{1, 1, {half, 0, half}}, {1, 2, {0, 0, 1}}, {0, 0, {0, 0, 1}}, {3, 2, {half, 0, half}}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "groups " << c.m_First << " and " << c.m_Second);
    const std::vector<SMeshTriangle> tris = {Tri(0, 1, 2, c.m_First), Tri(0, 3, 2, c.m_Second)};
    std::vector<SVec3> normals;
    ASSERT_TRUE(ComputeSmoothingGroupNormals(tris, positions, normals));
    ASSERT_EQ(normals.size(), 6u);
    ExpectNear(normals[0], c.m_OnFold);
    ExpectNear(normals[1], {0, 0, 1});  // vertex 1 lies on the first triangle alone
  }
}

// A fan of triangles around one vertex, each of its own smoothing word: one more word than the
// limit is refused.
TEST(MeshPasses, AVertexOfTooManySmoothingWordsIsRefused) {
  for (const u32 words : {kMeshMaxSmoothingWords, kMeshMaxSmoothingWords + 1}) {
    SCOPED_TRACE(words);
    std::vector<SVec3> positions = {{0, 0, 0}};
    std::vector<SMeshTriangle> tris;
    for (u32 i = 0; i < words; ++i) {
      const f32 a = 6.2831853f * f32(i) / f32(words + 1), b = 6.2831853f * f32(i + 1) / f32(words + 1);
      positions.push_back({std::cos(a), std::sin(a), 0});
      positions.push_back({std::cos(b), std::sin(b), 0});
      tris.push_back(Tri(0, u32(positions.size() - 2), u32(positions.size() - 1), i < 32 ? 1u << i : 3u));
    }
    std::vector<SVec3> normals;
    EXPECT_EQ(ComputeSmoothingGroupNormals(tris, positions, normals), words <= kMeshMaxSmoothingWords);
  }
}

}  // namespace
