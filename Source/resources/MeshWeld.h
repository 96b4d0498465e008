#pragma once
// Passes over a triangle list being made into a model mesh: dropping unused vertices, removing
// degenerate triangles and welding vertices that lie within a tolerance of each other.
#include <vector>

#include "resources/GmTypes.h"

// A triangle of the list: its corners' vertices and texture coordinates, its smoothing groups.
struct SMeshTriangle {
  u32 m_Vertex[3];
  SVec2 m_Uv[3];
  u32 m_Smoothing;
};

// Vertices that WeldCloseVertices joins lie closer than this along x, and within the square root
// of (tolerance squared + tolerance) of each other.
constexpr f32 kMeshWeldTolerance = 0.00001f;

// Vertices renumbered in order of first use by the triangles' corners; unused ones dropped.
void DropUnusedVertices(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions);
// Removes the triangles that use one vertex twice, or whose edges from corner 0 are so nearly
// parallel that the squared length of their cross product is below 1e-10 times the product of
// their squared lengths (computed in double precision).
void RemoveDegenerateTriangles(std::vector<SMeshTriangle>& tris, const std::vector<SVec3>& positions);
// Taken in ascending x (equal x in vertex order), each vertex not yet absorbed absorbs every later
// one within the tolerance and moves to the average of its own and the absorbed positions;
// absorbed vertices are removed, the others keep their order, and every corner refers to the
// vertex that absorbed its own. The work stays proportional to the vertex count however the
// vertices crowd.
void WeldCloseVertices(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions);
// The cleaning every model format's mesh gets, in this order: unused vertices dropped, degenerate
// triangles removed, close vertices welded, and the triangles the weld made degenerate removed.
void CleanTriangleMesh(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions);
