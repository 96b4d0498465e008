#pragma once
// Per-corner normals of a triangle list from its smoothing groups.
#include <vector>

#include "resources/GmTypes.h"
#include "resources/MeshWeld.h"

// Different smoothing words (combinations of smoothing groups) on the triangles around one vertex:
// each costs a pass over those triangles. A real model has a few; triangles of one group each,
// every group of the 32 among them, stay inside.
constexpr u32 kMeshMaxSmoothingWords = 32;

// cornerNormals[3 t + k] receives the normal of corner k of triangle t: for a triangle without
// smoothing groups its own unit normal; otherwise the sum of the unit normals of the triangles
// around the corner's vertex that share a group with it (a direction met before at the corner,
// its dot product with a summed one within 0.00001 of 1, counted once), scaled to unit length when
// its squared length exceeds 1e-10. False when a vertex has triangles of more than
// kMeshMaxSmoothingWords different smoothing words, so that a hostile fan of faces, each of its
// own word, cannot make the work grow with its square.
bool ComputeSmoothingGroupNormals(const std::vector<SMeshTriangle>& tris, const std::vector<SVec3>& positions,
                                  std::vector<SVec3>& cornerNormals);
