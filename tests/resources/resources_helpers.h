#pragma once
// Shared set-up and small model builders for the resource tests.
#include <initializer_list>
#include <span>
#include <string>

#include "object_model/MwNodRef.h"
#include "object_model/MwStartUp.h"
#include "resources/PlugModel.h"

class CSystemFid;

// The start-up of this library and those below it: their formats and hooks and, with engines,
// the engines they have (0x01, 0x09, 0x0B; the system engine still to be configured).
std::span<const SMwStartStep> ResourcesStartSteps(bool engines);
// That start-up without engines, once per process.
void ResourcesTestEnvironment();

// The whole content of a fid through its loader, as a container serves it: "<nofid>" without a
// fid, "<noopen>" when it cannot be opened, "<fail>" when it cannot be read whole or closed.
std::string ReadFidContent(CSystemFid* fid);

// A mesh with positions and polygons given as position indices.
CMwNodRef<CPlugModelMesh> MakeMesh(const char* name, std::initializer_list<SVec3> positions,
                         std::initializer_list<std::initializer_list<u32>> polys, u32 uvLayers = 0);

// A model whose root holds one child node per mesh, each with a single-level LOD mesh. The
// meshes' references stay with the caller.
CMwNodRef<CPlugModel> MakeModel(std::initializer_list<CPlugModelMesh*> meshes);
