#pragma once
// Where a UV twin's corners land on its mesh. A 3DS file keeps a mesh and its twin in the same
// polygon order, so the twin's polygon i is the mesh's polygon i. Other exporters write a mesh of
// several materials one material after the other and its one-material twin in modelling order:
// there the twin's triangles are found by where their corners are.
#include <vector>

#include "platform/Types.h"

class CPlugModelMesh;

// For every corner of mesh (in its order), the twin's corner at the same position in the twin
// triangle whose three corners are where the mesh triangle's are; each twin triangle serves one
// mesh triangle. Positions are the same within a small fraction of the mesh's size, so that meshes
// welded or quantised apart still meet. Returns the count of the twin's triangles that found no
// mesh triangle (polygons of more than three corners count as such); the map is complete only
// when it is 0.
u32 MatchUvTwinByPosition(const CPlugModelMesh& mesh, const CPlugModelMesh& twin, std::vector<u32>& twinCornerOf);

// The count of polygons i of twin one of whose corners lies elsewhere than corner j of mesh's
// polygon i, as the pairing by polygon order matches them: the coordinates would land on other
// corners. mesh and twin have the same polygon and corner counts.
u32 CountUvTwinPolysOffMesh(const CPlugModelMesh& mesh, const CPlugModelMesh& twin);
