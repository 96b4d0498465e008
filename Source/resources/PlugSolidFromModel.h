#pragma once
// Conversion of a model (CPlugModel) into a solid: trees, visuals and their index buffers.
#include "object_files/ClassicArchive.h"
#include "object_model/MwFailure.h"
#include "object_model/FastString.h"
#include "object_model/MwNodRef.h"
#include "resources/GmTypes.h"

class CPlugModel;
class CPlugModelTree;
class CPlugModelLodMesh;
class CPlugModelMesh;
class CPlugMaterial;
class CPlugSolid;
class CPlugTree;
class CPlugVisual3D;
class CPlugVisualIndexedTriangles;

// The nine option values, in record order; the defaults are what the import uses.
struct SPlugSolidFromModelOptions {
  u32 m_IsRooted = 1;            // IsRooted of every tree created
  u32 m_Unused = 0;
  u32 m_SingleVisualOnNode = 1;  // a lone mesh or sub-mesh puts its visual on the given tree
  u32 m_OptimizeVertexCache = 1;
  u32 m_MergeTrees = 0;          // merge nodes not marked OptimIsKeepTree into their parent
  u32 m_BakeMeshLocations = 1;   // single-level meshes: locations baked into the vertices
  u32 m_MergeLodMeshes = 1;
  u32 m_MergeSurfaces = 1;
  u32 m_NoVisuals = 0;
};
static_assert(sizeof(SPlugSolidFromModelOptions) == 36);

// One conversion: its options and where a failure is described.
struct SPlugSolidBuild {
  SPlugSolidFromModelOptions m_Options;
  // Receives the first failure when set (left untouched on success).
  SMwFailure* m_pFailure = nullptr;
  bool m_Failed = false;
  // The model is the conversion's to take apart: meshes are moved instead of copied, and each
  // is released once its visuals are built, so that the whole model is never held twice.
  bool m_ConsumeModel = false;
  // Threads that work out the meshes' visuals (0: the default count); the solid is the same
  // whatever the count.
  u32 m_ThreadCount = 0;
  // The visuals being worked out ahead, while BuildTree runs.
  struct SPlugVisualSchedule* m_pSchedule = nullptr;

  void Fail(const char16_t* key, SStringParamInt p1, SStringParamInt p2 = {});
};

// Deepest model hierarchy converted; deeper ones fail with a message instead of exhausting the
// stack. A solid file nests its tree levels inside the solid, with the deepest visual and what it
// holds below them: the hierarchy leaves room for those under the object-file nesting limit, so
// that every solid written can be read back.
constexpr u32 kPlugSolidNodesAroundTrees = 8;
constexpr u32 kPlugModelMaxDepth = CClassicArchive::kMaxNodeDepth - kPlugSolidNodesAroundTrees;
// Largest vertex count a visual may index with 16-bit indices.
constexpr u32 kPlugVisualMaxVertices = 65536;

// A new solid whose tree is BuildTree (model, options); null on failure, with what went wrong
// (the mesh or limit at fault) in failure when given. The caller adopts the returned reference.
// With consumeModel the model's meshes are taken (the model is left without them); the solid
// is the same either way, and whatever threadCount (see SPlugSolidBuild::m_ThreadCount).
CPlugSolid* CreateSolidFromModel(CPlugModel& model, const SPlugSolidFromModelOptions& options,
                                 SMwFailure* failure = nullptr, bool consumeModel = false, u32 threadCount = 0);

// The tree of a model (an empty tree without ModelTree); empty on failure.
CMwNodRef<CPlugTree> BuildTree(CPlugModel& model, SPlugSolidBuild& build);
// The tree of one model node and its children; empty on failure.
CMwNodRef<CPlugTree> BuildTreeNode(CPlugModelTree& node, SPlugSolidBuild& build);
// Adds the trees of a level-of-detail mesh under parent.
bool AttachLodMesh(CPlugModelLodMesh& lodMesh, const SIso4& location, CPlugTree& parent, SPlugSolidBuild& build);
// Puts the visuals of a mesh (one per material) on tree or on new children of it.
bool BuildVisuals(CPlugModelMesh& mesh, const SIso4& location, CPlugTree& tree, SPlugSolidBuild& build);
// The triangle visual of a mesh with polygons; empty when the mesh has no triangles or on failure
// (then build.m_Failed is set).
CMwNodRef<CPlugVisualIndexedTriangles> BuildVisual(const CPlugModelMesh& mesh, CPlugMaterial* material,
                                                   SPlugSolidBuild& build);

// The visual of a mesh without polygons: its sprites, else its lines; empty when it has neither.
CMwNodRef<CPlugVisual3D> BuildPointOrLineVisual(const CPlugModelMesh& mesh);
