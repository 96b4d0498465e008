/*
 * Converts a model (CPlugModel) into a CPlugTree that carries visuals, light and generator nodes,
 * and collision surfaces. BuildTree first makes a working copy of the model tree. During the copy
 * it inlines child generators that are models themselves, down to kPlugModelMaxDepth. It can then
 * fold child trees into their parents, merge compatible level-of-detail meshes, snap positions to
 * a world lattice, and cut meshes along their split grids. BuildTreeNodeScheduled collects the
 * triangle meshes the walk will meet and starts workers that compute each mesh's vertices and
 * triangle order ahead of the walk. BuildTreeNode then builds the nodes on the calling thread,
 * through AttachLodMesh, BuildVisuals and BuildVisual, which takes each precomputed kernel in
 * visit order or computes it inline. A failure is recorded once in SPlugSolidBuild, and every
 * builder then returns null or false up to CreateSolidFromModel.
 */
#include "resources/PlugSolidFromModel.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "object_model/MwLog.h"
#include "resources/PlugMaterial.h"
#include "resources/PlugModel.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugSolidFromModelWorkers.h"
#include "resources/PlugVisual.h"
#include "text/ClassicI18n.h"

namespace {

// A vector is finite only when all three components are; NaN or infinity in any single component
// fails it.
bool IsFinite(const SVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The tree at fault when a box is not finite: the deepest one whose own box, or whose box as
// its location places it, is not finite (the mesh at fault); null when all are.
const CPlugTree* FirstUnboundedTree(const CPlugTree& tree) {
  // Children are searched before the tree's own box is judged, so the deepest failing tree is
  // returned, not an ancestor whose box only inherited the overflow.
  for (u32 i = 0; i < tree.GetSubTreeCount(); ++i) {
    const CPlugTree* sub = tree.GetSubTree(i);
    if (!sub) continue;
    if (const CPlugTree* found = FirstUnboundedTree(*sub)) return found;
    if (!sub->HasBoundingBox()) continue;
    const SIso4 at = sub->GetUsedLocation();
    const SVec3& h = sub->m_BoundingBoxHalfDiag;
    const f32* m = at.m_Rot;
    // Half extents of the box once rotated: each world axis sums the absolute row of the rotation
    // times the local half-diagonal. E.g. a 45 degree turn about z of half-diagonal (1,1,0) gives
    // about (1.414,1.414,0).
    const SVec3 placedHalf = {std::fabs(m[0]) * h.x + std::fabs(m[1]) * h.y + std::fabs(m[2]) * h.z,
                              std::fabs(m[3]) * h.x + std::fabs(m[4]) * h.y + std::fabs(m[5]) * h.z,
                              std::fabs(m[6]) * h.x + std::fabs(m[7]) * h.y + std::fabs(m[8]) * h.z};
    const SVec3 placedCenter = at.TransformPoint(sub->m_BoundingBoxCenter);
    // The two corners are checked too, because a finite centre and a finite half extent can still
    // sum past the largest float, e.g. when both are near 3e38.
    if (!IsFinite(placedHalf) || !IsFinite(placedCenter) || !IsFinite(placedCenter + placedHalf) ||
        !IsFinite(placedCenter - placedHalf))
      return sub;
  }
  // Reached only when no descendant was at fault. The tree itself is blamed when its own centre or
  // half-diagonal is not finite; otherwise null means every box is bounded.
  return IsFinite(tree.m_BoundingBoxCenter) && IsFinite(tree.m_BoundingBoxHalfDiag) ? nullptr : &tree;
}

// Decimal text of a count, used as a parameter of the failure messages, e.g. 70000 for a mesh
// needing that many vertices.
CFastStringInt WideNumber(u64 value) {
  CFastStringInt text;
  text.Format("%llu", static_cast<unsigned long long>(value));
  return text;
}

// Readable text of a node id, used to name the mesh or tree in failure messages.
CFastStringInt WideName(const CMwId& id) {
  CFastStringInt text;
  id.ToStringInt(text);
  return text;
}

// Plain tree nodes made by the conversion take their rootedness from the options here. Light and
// mip nodes are made elsewhere and set it themselves.
CMwNodRef<CPlugTree> NewTree(const SPlugSolidBuild& build) {
  CMwNodRef<CPlugTree> tree = MwNew<CPlugTree>();
  tree->SetIsRooted(build.m_Options.m_IsRooted != 0);
  return tree;
}

// Entry i of a list that runs parallel to another one, or the default where it is shorter.
template <typename T>
T EntryOr(const CFastBuffer<T>& list, u32 i) {
  // Location and id lists can be shorter than the list they run beside; a missing entry yields a
  // default-constructed value instead of reading past the end.
  return i < list.GetCount() ? list[i] : T();
}

// Counts and indices that agree with the arrays they describe.
bool IsMeshConsistent(const CPlugModelMesh& mesh) {
  // Bounds everything that the extraction and visual code later indexes without checks: corner
  // ranges, corner-to-position indices, the per-corner arrays, and the frame and influence arrays.
  const u32 corners = mesh.GetCornerCount();
  const u32 vertices = mesh.GetVertexCount();
  for (const SPlugModelPoly& poly : mesh.m_Polys)
    if (u64(poly.m_FirstCorner) + poly.m_CornerCount > corners) return false;
  for (u32 v : mesh.m_CornerVertex)
    if (v >= vertices) return false;
  // UVs are stored corner by corner, with all layers of one corner together, so corners times
  // layers entries are needed; e.g. 6 corners with 2 layers need 12.
  if (mesh.m_CornerUvs.GetCount() < u64(corners) * mesh.m_PolyVertexUvLayerCount) return false;
  if (mesh.HasFlag(CPlugModelMesh::kPolyIsVertexNormal) && mesh.m_CornerNormals.GetCount() < corners) return false;
  if (mesh.HasFlag(CPlugModelMesh::kPolyIsVertexColor) && mesh.m_CornerColors.GetCount() < corners) return false;
  if (mesh.HasFlag(CPlugModelMesh::kPolyIsVertexTangent) &&
      (mesh.m_CornerTangentsU.GetCount() < corners || mesh.m_CornerTangentsV.GetCount() < corners))
    return false;
  // Frame 0 lives in m_Positions and every later frame takes one block of vertex-count entries in
  // m_FramePositions. So 3 frames of 10 vertices need exactly 20 entries; a zero frame count is
  // damaged.
  if (mesh.m_FrameCount == 0) return false;
  if (mesh.m_FrameCount > 1 && mesh.m_FramePositions.GetCount() != u64(mesh.m_FrameCount - 1) * vertices) return false;
  // At most four influences per vertex are accepted, and the influence array must then hold
  // exactly that many entries for each position.
  if (mesh.m_InfluenceCount > 4) return false;
  if (mesh.m_InfluenceCount && mesh.m_VertexInfluences.GetCount() != u64(mesh.m_InfluenceCount) * vertices)
    return false;
  return true;
}


// Every mesh of every level consistent (damaged ones are reported when their visuals are built).
bool IsMeshSetConsistent(const CPlugModelLodMesh& lod) {
  for (const SPlugModelLodLevel& level : lod.m_Levels)
    for (const CPlugModelMesh* mesh : level.m_Meshes)
      if (mesh && !IsMeshConsistent(*mesh)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Working copy of the model tree

// A level-of-detail mesh with the settings and the levels of source, without meshes.
CMwNodRef<CPlugModelLodMesh> EmptyLodMeshLike(const CPlugModelLodMesh& source) {
  // Only the optimisation settings and the far distances of the levels are copied; callers add the
  // meshes level by level.
  CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
  lod->m_OptimSplitGridIsUse = source.m_OptimSplitGridIsUse;
  lod->m_OptimGroupId = source.m_OptimGroupId;
  lod->m_OptimSplitGridCellSize = source.m_OptimSplitGridCellSize;
  lod->m_OptimSplitGridOrigin = source.m_OptimSplitGridOrigin;
  lod->m_OptimIsCreateSubInfluences = source.m_OptimIsCreateSubInfluences;
  for (const SPlugModelLodLevel& level : source.m_Levels) lod->AddLevel(level.m_FarZ);
  return lod;
}

// With consume, a mesh that only the source holds moves over instead of being cloned (the
// conversion changes the meshes it holds: a shared one is still cloned).
CMwNodRef<CPlugModelLodMesh> CopyLodMesh(CPlugModelLodMesh& source, bool consume) {
  CMwNodRef<CPlugModelLodMesh> copy = EmptyLodMeshLike(source);
  for (u32 l = 0; l < source.GetLevelCount(); ++l) {
    SPlugModelLodLevel& level = source.m_Levels[l];
    for (u32 i = 0; i < level.m_Meshes.GetCount(); ++i) {
      CPlugModelMesh*& mesh = level.m_Meshes[i];
      if (!mesh) continue;
      // A reference count of one means the source model is the only holder, so the pointer can
      // change hands instead of being cloned. The later merge, quantise and split steps edit these
      // meshes in place, which a shared mesh must not see.
      if (consume && mesh->GetRefCount() == 1) {
        copy->AddMesh(l, mesh, EntryOr(level.m_MeshLocs, i));
        // The source's slot is emptied so that the mesh ends up held by the copy alone.
        MwClearSlot(mesh);
      } else {
        // Shared meshes, and every mesh when not consuming, are cloned, so that in-place edits of
        // the working copy never reach the model.
        copy->AddMesh(l, CMwNodRef<CPlugModelMesh>::Adopt(mesh->Clone()).Get(), EntryOr(level.m_MeshLocs, i));
      }
    }
  }
  return copy;
}

// Models whose trees are being expanded, so that a model generating itself is not followed.
using ModelStack = CFastBuffer<const CPlugModel*>;

// Copies at most kPlugModelMaxDepth levels; deeper nodes are left out and tooDeep is set.
CMwNodRef<CPlugModelTree> CopyModelTree(const CPlugModelTree& source, ModelStack& expanding, bool clearKeep,
                                        u32 depth, bool& tooDeep, bool consume) {
  CMwNodRef<CPlugModelTree> copy = MwNew<CPlugModelTree>();
  copy->m_Id = source.m_Id;
  copy->m_Location = source.m_Location;
  copy->m_RotationPivot = source.m_RotationPivot;
  copy->m_ScalePivot = source.m_ScalePivot;
  // clearKeep is true for trees inlined from child models: dropping their keep flag lets
  // MergeTrees fold them into their parent.
  copy->m_Flags = clearKeep ? (source.m_Flags & ~CPlugModelTree::kOptimIsKeepTree) : source.m_Flags;
  copy->SetFuncTree(source.m_pFuncTree);
  for (u32 i = 0; i < source.m_LodMeshes.GetCount(); ++i)
    if (source.m_LodMeshes[i])
      copy->AddLodMesh(CopyLodMesh(*source.m_LodMeshes[i], consume).Get(), EntryOr(source.m_LodMeshesLocs, i));
  for (u32 i = 0; i < source.m_Surfaces.GetCount(); ++i)
    copy->AddSurface(source.m_Surfaces[i], EntryOr(source.m_SurfaceLocs, i));
  // The root is copied at depth 1. At kPlugModelMaxDepth the node itself is kept but nothing below
  // it, and tooDeep is raised only when there were children or generators to leave out.
  if (depth >= kPlugModelMaxDepth) {
    tooDeep = tooDeep || source.m_Childs.GetCount() != 0 || source.m_ChildGens.GetCount() != 0;
    return copy;
  }
  for (CPlugModelTree* child : source.m_Childs)
    if (child) copy->AddChild(CopyModelTree(*child, expanding, clearKeep, depth + 1, tooDeep, consume).Get());
  for (u32 i = 0; i < source.m_ChildGens.GetCount(); ++i) {
    CMwNod* gen = source.m_ChildGens[i];
    if (!gen) continue;
    const SIso4 loc = EntryOr(source.m_ChildGensLocs, i);
    auto* model = gen->IsKindOf(CPlugModel::kClassId) ? static_cast<CPlugModel*>(gen) : nullptr;
    // A generator that is a model with a tree, and is not already being expanded on this path, is
    // inlined as a child tree. The stack keeps a model that generates itself, directly or through
    // others, as a plain generator instead of recursing without end.
    if (model && model->m_pModelTree && expanding.Find(model) < 0) {
      expanding.Add(model);
      // Inlined model trees are always cloned (consume false), because their meshes belong to a
      // model other than the one being consumed.
      CMwNodRef<CPlugModelTree> sub = CopyModelTree(*model->m_pModelTree, expanding, true, depth + 1, tooDeep, false);
      // The model is popped once its subtree is done, so sibling branches may inline it again;
      // only ancestors on the current path block it.
      expanding.RemoveAt(expanding.GetCount() - 1);
      // The generator's location goes in front of the sub-model root's own, so the inlined tree
      // sits where the generator stood.
      sub->m_Location = Combine(loc, sub->m_Location);
      copy->AddChild(sub.Get());
    } else {
      // Every other generator stays a generator, with its location and id: lights, tree
      // generators, and models that are treeless or already being expanded.
      copy->AddChildGen(gen, loc, EntryOr(source.m_ChildGensIds, i));
    }
  }
  return copy;
}

// Children not marked OptimIsKeepTree hand their content to node, locations combined.
void MergeTrees(CPlugModelTree& node) {
  // The children are moved out first, so node.m_Childs can be rebuilt while they are walked.
  CFastBuffer<CPlugModelTree*> old = std::move(node.m_Childs);
  for (CPlugModelTree* child : old) {
    if (!child) continue;
    // Merging works bottom-up: each child is flattened before it is decided whether that child
    // folds into node.
    MergeTrees(*child);
    if (child->IsKeepTree()) {
      node.m_Childs.Add(child);  // the reference moves along
      continue;
    }
    // Everything taken from a folded child gets the child's location in front of its own, so
    // content keeps its place after the child node is gone.
    const SIso4& at = child->m_Location;
    for (u32 i = 0; i < child->m_LodMeshes.GetCount(); ++i)
      node.AddLodMesh(child->m_LodMeshes[i], Combine(at, child->m_LodMeshesLocs[i]));
    for (u32 i = 0; i < child->m_Surfaces.GetCount(); ++i)
      node.AddSurface(child->m_Surfaces[i], Combine(at, child->m_SurfaceLocs[i]));
    for (u32 i = 0; i < child->m_ChildGens.GetCount(); ++i)
      node.AddChildGen(child->m_ChildGens[i], Combine(at, child->m_ChildGensLocs[i]), child->m_ChildGensIds[i]);
    // The children left after the child's own merge are kept trees. They move up to node, with the
    // child's location combined into theirs and their parent pointer changed to node.
    CFastBuffer<CPlugModelTree*> grandChildren = std::move(child->m_Childs);
    for (CPlugModelTree* grandChild : grandChildren) {
      grandChild->m_Location = Combine(at, grandChild->m_Location);
      grandChild->m_pParent = &node;
      node.m_Childs.Add(grandChild);
    }
    child->m_pParent = nullptr;
    // By now the child's meshes, surfaces, generators and children are listed on node, so
    // releasing the child node drops only the node itself.
    child->Release();
  }
}

bool NearlyEqual(const SVec3& a, const SVec3& b) {
  // Tolerance of 0.00001 per component; e.g. cell sizes 1.0 and 1.000005 count as equal.
  return std::fabs(a.x - b.x) <= 0.00001f && std::fabs(a.y - b.y) <= 0.00001f && std::fabs(a.z - b.z) <= 0.00001f;
}

// Two LOD meshes merge only when every split setting and every level's far distance agree, so the
// merged mesh can take all of its settings from the first member.
bool AreLodMeshesCompatible(const CPlugModelLodMesh& a, const CPlugModelLodMesh& b) {
  if (a.m_OptimSplitGridIsUse != b.m_OptimSplitGridIsUse) return false;
  // Group ids are compared by length and then by raw bytes.
  if (a.m_OptimGroupId.GetLength() != b.m_OptimGroupId.GetLength() ||
      std::memcmp(a.m_OptimGroupId.GetData(), b.m_OptimGroupId.GetData(), a.m_OptimGroupId.GetLength()) != 0)
    return false;
  if (!NearlyEqual(a.m_OptimSplitGridCellSize, b.m_OptimSplitGridCellSize)) return false;
  if (!NearlyEqual(a.m_OptimSplitGridOrigin, b.m_OptimSplitGridOrigin)) return false;
  if (a.GetLevelCount() != b.GetLevelCount()) return false;
  for (u32 i = 0; i < a.GetLevelCount(); ++i)
    if (std::fabs(a.m_Levels[i].m_FarZ - b.m_Levels[i].m_FarZ) > 0.00001f) return false;
  return true;
}

// Groups compatible level-of-detail meshes of every node into one each, locations baked in.
void MergeLodMeshes(CPlugModelTree& node) {
  const u32 count = node.m_LodMeshes.GetCount();
  if (count) {
    CFastBuffer<u32> groupOf;
    CFastBuffer<u32> groupFirst;
    for (u32 i = 0; i < count; ++i) {
      // Each LOD mesh joins the first group whose first member is compatible with it, else it
      // opens a new group. E.g. for A, B, A2 where only A2 matches A, the groups are {A, A2} and
      // {B}, in order of first appearance.
      u32 group = groupFirst.GetCount();
      for (u32 g = 0; g < groupFirst.GetCount(); ++g)
        if (AreLodMeshesCompatible(*node.m_LodMeshes[groupFirst[g]], *node.m_LodMeshes[i])) {
          group = g;
          break;
        }
      if (group == groupFirst.GetCount()) groupFirst.Add(i);
      groupOf.Add(group);
    }
    CFastBuffer<CPlugModelLodMesh*> merged;
    for (u32 g = 0; g < groupFirst.GetCount(); ++g) {
      // Detach hands the new LOD mesh's reference to merged, and merged then becomes
      // node.m_LodMeshes.
      CPlugModelLodMesh* lod = EmptyLodMeshLike(*node.m_LodMeshes[groupFirst[g]]).Detach();
      for (u32 i = 0; i < count; ++i) {
        if (groupOf[i] != g) continue;
        const CPlugModelLodMesh& member = *node.m_LodMeshes[i];
        // Level l of each member feeds level l of the merged mesh; compatibility guarantees the
        // same level count.
        for (u32 level = 0; level < member.GetLevelCount(); ++level) {
          const SPlugModelLodLevel& from = member.m_Levels[level];
          for (u32 m = 0; m < from.m_Meshes.GetCount(); ++m) {
            CPlugModelMesh* mesh = from.m_Meshes[m];
            if (!mesh) continue;
            // Every mesh of the working copy is its own clone, so it can be moved in place.
            mesh->Transform(Combine(node.m_LodMeshesLocs[i], from.m_MeshLocs[m]));
            lod->AddMesh(level, mesh);
          }
        }
      }
      merged.Add(lod);
    }
    // Releases the node's hold on the original LOD meshes and puts the merged ones in their place.
    MwClearSlots(node.m_LodMeshes);
    node.m_LodMeshes = std::move(merged);
    node.m_LodMeshesLocs.Clear();
    // One identity location per merged LOD mesh keeps the location list parallel to the mesh list.
    for (u32 i = 0; i < node.m_LodMeshes.GetCount(); ++i) node.m_LodMeshesLocs.Add(SIso4());
  }
  for (CPlugModelTree* child : node.m_Childs)
    if (child) MergeLodMeshes(*child);
}

// Rounds to the nearest multiple of step; e.g. Snap(1.27, 0.1) gives 1.3, up to float rounding.
f32 Snap(f32 value, f32 step) { return std::round(value / step) * step; }

void QuantizePositions(CPlugModelTree& node, const SIso4& parentWorld, f32 step) {
  // The node's world frame is carried down, so meshes are snapped in world coordinates, not in
  // their local ones.
  const SIso4 world = Combine(parentWorld, node.m_Location);
  for (u32 i = 0; i < node.m_LodMeshes.GetCount(); ++i) {
    for (SPlugModelLodLevel& level : node.m_LodMeshes[i]->m_Levels) {
      for (u32 m = 0; m < level.m_Meshes.GetCount(); ++m) {
        CPlugModelMesh* mesh = level.m_Meshes[m];
        if (!mesh) continue;
        // The chain of world, LOD location and mesh location maps mesh positions into the world;
        // its inverse brings snapped points back.
        const SIso4 frame = Combine(world, Combine(node.m_LodMeshesLocs[i], level.m_MeshLocs[m]));
        const SIso4 back = frame.Inverse();
        // Each point goes to the world, is snapped on every axis, and returns to local space.
        // Meshes under different locations therefore share one world lattice.
        auto snap = [&](SVec3& p) {
          const SVec3 w = frame.TransformPoint(p);
          p = back.TransformPoint({Snap(w.x, step), Snap(w.y, step), Snap(w.z, step)});
        };
        for (SVec3& p : mesh->m_Positions) snap(p);
        // Animation frames after the first are snapped the same way as frame 0.
        for (SVec3& p : mesh->m_FramePositions) snap(p);
      }
    }
  }
  for (CPlugModelTree* child : node.m_Childs)
    if (child) QuantizePositions(*child, world, step);
}

// The collidable flag climbs from any collidable child.
void PropagateCollidable(CPlugTree& tree) {
  // Only direct children are read, and the flag is only ever raised here. Callers finish a node's
  // children before calling it, so their flags are already final.
  for (u32 i = 0; i < tree.GetChildCount(); ++i)
    if (tree.GetChild(i) && tree.GetChild(i)->IsCollidable()) tree.SetFlag(CPlugTree::kIsCollidable, true);
}

void SplitAlongGrids(CPlugModelTree& node, const SIso4& parentWorld);
CMwNodRef<CPlugTree> BuildTreeNodeScheduled(CPlugModelTree& root, SPlugSolidBuild& build);

}  // namespace

// ---------------------------------------------------------------------------------------------

void SPlugSolidBuild::Fail(const char16_t* key, SStringParamInt p1, SStringParamInt p2) {
  // Only the first failure's message is formatted; later ones just keep m_Failed set. Without a
  // failure record the flag is still raised.
  if (!m_Failed && m_pFailure) FormatMessage(m_pFailure->m_Message, key, p1, p2);
  m_Failed = true;
}

CPlugSolid* CreateSolidFromModel(CPlugModel& model, const SPlugSolidFromModelOptions& options,
                                 SMwFailure* failure, bool consumeModel, u32 threadCount) {
  SPlugSolidBuild build;
  build.m_Options = options;
  build.m_ThreadCount = threadCount;
  build.m_ConsumeModel = consumeModel;
  build.m_pFailure = failure;
  // BuildTree returns null when the build failed; the message, if a record was given, is in
  // failure.
  CMwNodRef<CPlugTree> tree = BuildTree(model, build);
  if (!tree) return nullptr;
  CMwNodRef<CPlugSolid> solid = MwNew<CPlugSolid>();
  solid->SetTree(tree.Get());
  // Detach hands the caller the solid's reference; the solid keeps its own reference to the tree.
  return solid.Detach();
}

CMwNodRef<CPlugTree> BuildTree(CPlugModel& model, SPlugSolidBuild& build) {
  // A model without a tree gives an empty tree node, not a failure.
  if (!model.m_pModelTree) return NewTree(build);
  ModelStack expanding;
  // The model itself is on the stack from the start, so a child generator that names this model
  // stays a generator.
  expanding.Add(&model);
  bool tooDeep = false;
  CMwNodRef<CPlugModelTree> root =
      CopyModelTree(*model.m_pModelTree, expanding, false, 1, tooDeep, build.m_ConsumeModel);
  // A hierarchy that is too deep fails the whole conversion rather than giving a cut-down tree.
  if (tooDeep) {
    build.Fail(u"|BoatImporter|model hierarchy deeper than %1 levels", WideNumber(kPlugModelMaxDepth));
    return {};
  }
  const SPlugSolidFromModelOptions& options = build.m_Options;
  // Order matters: trees fold before LOD meshes merge, so the meshes of folded children can join
  // their parent's groups. Quantising and splitting then work on the final node structure.
  if (options.m_MergeTrees) MergeTrees(*root);
  if (options.m_MergeLodMeshes) MergeLodMeshes(*root);
  // Surfaces are kept one per location: merging them is not needed by any model we import.
  if (model.m_VertexPositionsQuantize > FLT_EPSILON)
    QuantizePositions(*root, SIso4(), model.m_VertexPositionsQuantize);
  // Splitting always runs; LOD meshes without a split cell size pass through unchanged.
  SplitAlongGrids(*root, SIso4());
  // The nodes are built on this thread, while the triangle work of the meshes is done ahead on
  // worker threads.
  CMwNodRef<CPlugTree> tree = BuildTreeNodeScheduled(*root, build);
  if (!tree) return {};
  // Visibility and bounding boxes are computed on the finished tree before FirstUnboundedTree
  // reads the box centres and half-diagonals.
  tree->UpdateVisibility();
  tree->ComputeBoundingBoxes();
  // Locations can take finite boxes beyond the largest real; such a solid cannot be written.
  if (const CPlugTree* unbounded = FirstUnboundedTree(*tree)) {
    build.Fail(u"|BoatImporter|mesh %1 has coordinates too large to convert", WideName(unbounded->m_Id));
    return {};
  }
  return tree;
}

// One CPlugTree per working-copy node. Child subtrees come first, then generator nodes, then
// visual children, then surface holders; a null result anywhere aborts the whole branch.
CMwNodRef<CPlugTree> BuildTreeNode(CPlugModelTree& node, SPlugSolidBuild& build) {
  const SPlugSolidFromModelOptions& options = build.m_Options;
  CMwNodRef<CPlugTree> tree = NewTree(build);
  tree->SetLocation(node.m_Location);
  // The node's location is always used, even when it is the identity.
  tree->SetUseLocation(true);
  tree->m_Id = node.m_Id;
  if (node.m_pFuncTree) tree->SetFuncTree(node.m_pFuncTree);

  for (CPlugModelTree* child : node.m_Childs) {
    if (!child) continue;
    CMwNodRef<CPlugTree> childTree = BuildTreeNode(*child, build);
    // A failed child aborts this node too; the failure is already recorded in build.
    if (!childTree) return {};
    tree->AddChild(childTree.Get());
  }

  for (u32 i = 0; i < node.m_ChildGens.GetCount(); ++i) {
    CMwNod* gen = node.m_ChildGens[i];
    if (!gen) continue;
    CMwNodRef<CPlugTree> genTree;
    if (gen->IsKindOf(CPlugTreeGenerator::kClassId)) {
      genTree = NewTree(build);
      genTree->SetGenerator(gen);
    } else if (gen->IsKindOf(CPlugLight::kClassId)) {
      // Lights get a light node of their own, which is not made by NewTree and so takes the rooted
      // option here.
      CMwNodRef<CPlugTreeLight> lightTree = MwNew<CPlugTreeLight>();
      lightTree->SetIsRooted(options.m_IsRooted != 0);
      lightTree->SetLight(static_cast<CPlugLight*>(gen));
      genTree = lightTree;
    } else {
      CFastString name;
      node.m_Id.ToString(name);
      // Generators of other classes are logged with the tree name and class id, then skipped
      // without failing the conversion.
      GetLogLine().Format(" while exporting tree(%s), gen of unsupported classid ( %08X)\r\n", name.c_str(),
                          gen->GetClassId());
      WriteLogLine();
      continue;
    }
    genTree->SetLocation(EntryOr(node.m_ChildGensLocs, i));
    genTree->SetUseLocation(true);
    genTree->m_Id = EntryOr(node.m_ChildGensIds, i);
    tree->AddChild(genTree.Get());
  }

  if (!options.m_NoVisuals) {
    // With SingleVisualOnNode, GetSingleMesh gives the mesh whose visual goes on this node itself;
    // null falls back to attaching every LOD mesh.
    CPlugModelMesh* single = options.m_SingleVisualOnNode ? node.GetSingleMesh() : nullptr;
    if (single) {
      // The single mesh is read from the first level of the first LOD mesh. Both locations are
      // combined and baked into the visual's vertices.
      const SPlugModelLodLevel& level = node.m_LodMeshes[0]->m_Levels[0];
      const SIso4 loc = Combine(node.m_LodMeshesLocs[0], level.m_MeshLocs[0]);
      if (!BuildVisuals(*single, loc, *tree, build)) return {};
    } else {
      for (u32 i = 0; i < node.m_LodMeshes.GetCount(); ++i)
        if (node.m_LodMeshes[i] && !AttachLodMesh(*node.m_LodMeshes[i], node.m_LodMeshesLocs[i], *tree, build))
          return {};
    }
    // The meshes of the working copy are done with: their memory goes before the next node's.
    if (build.m_ConsumeModel) {
      MwClearSlots(node.m_LodMeshes);
      // The location list is cleared with the meshes, so the two lists stay parallel.
      node.m_LodMeshesLocs.Clear();
    }
  }

  // Collision surfaces, one per location.
  const u32 surfaceCount = node.m_Surfaces.GetCount();
  for (u32 i = 0; i < surfaceCount; ++i) {
    CMwNod* surface = node.m_Surfaces[i];
    // Entries that are not CPlugSurface are skipped silently.
    if (!surface || !surface->IsKindOf(CPlugSurface::kClassId)) continue;
    const SIso4 loc = EntryOr(node.m_SurfaceLocs, i);
    auto* plugSurface = static_cast<CPlugSurface*>(surface);
    // A node that holds one surface and nothing else takes the surface itself, with the surface
    // location folded into the node's location. E.g. a collision-only node ends as one tree
    // instead of a node plus a holder.
    if (surfaceCount == 1 && !tree->GetVisual() && tree->GetChildCount() == 0) {
      tree->SetLocation(Combine(tree->GetLocation(), loc));
      tree->SetSurface(plugSurface);
      tree->SetFlag(CPlugTree::kIsCollidable, true);
    } else if (i == 0 && loc.IsIdentity() && !tree->GetSurface()) {
      // The first surface goes on the node itself when it sits at the identity and the node has no
      // surface yet. Every other surface gets a holder child at its own location.
      tree->SetSurface(plugSurface);
      tree->SetFlag(CPlugTree::kIsCollidable, true);
    } else {
      // Each holder carries exactly one surface, placed by its location and marked collidable.
      CMwNodRef<CPlugTree> holder = NewTree(build);
      holder->SetLocation(loc);
      holder->SetUseLocation(true);
      holder->SetSurface(plugSurface);
      holder->SetFlag(CPlugTree::kIsCollidable, true);
      tree->AddChild(holder.Get());
    }
  }
  // Any collidable child makes this node collidable, whether it is a surface holder, a visual
  // child or a subtree.
  PropagateCollidable(*tree);
  return tree;
}

// With no levels nothing is attached. One level gives a child tree per mesh. Several levels give a
// CPlugTreeVisualMip with one tree per level, keyed by the level's far distance.
bool AttachLodMesh(CPlugModelLodMesh& lodMesh, const SIso4& location, CPlugTree& parent, SPlugSolidBuild& build) {
  const SPlugSolidFromModelOptions& options = build.m_Options;
  const u32 levels = lodMesh.GetLevelCount();
  if (levels == 0) return true;
  if (levels == 1) {
    const SPlugModelLodLevel& level = lodMesh.m_Levels[0];
    for (u32 i = 0; i < level.m_Meshes.GetCount(); ++i) {
      if (!level.m_Meshes[i]) continue;
      const SIso4 loc = Combine(location, level.m_MeshLocs[i]);
      CMwNodRef<CPlugTree> child = NewTree(build);
      parent.AddChild(child.Get());
      // With BakeMeshLocations the location goes into the vertices and the child stays at the
      // identity. Otherwise the child carries the location and the visual keeps local coordinates.
      if (options.m_BakeMeshLocations) {
        if (!BuildVisuals(*level.m_Meshes[i], loc, *child, build)) return false;
      } else {
        child->SetLocation(loc);
        child->SetUseLocation(true);
        if (!BuildVisuals(*level.m_Meshes[i], SIso4(), *child, build)) return false;
      }
      // The child reads the flags of the visual children that BuildVisuals added, and the parent
      // then reads the child's.
      PropagateCollidable(*child);
    }
    PropagateCollidable(parent);
    return true;
  }
  CMwNodRef<CPlugTreeVisualMip> mip = MwNew<CPlugTreeVisualMip>();
  mip->SetIsRooted(options.m_IsRooted != 0);
  // The mip node is attached to the parent before its levels are built.
  parent.AddChild(mip.Get());
  for (u32 l = 0; l < levels; ++l) {
    const SPlugModelLodLevel& level = lodMesh.m_Levels[l];
    CMwNodRef<CPlugTree> levelTree = NewTree(build);
    // A level with exactly one mesh puts its visual under the level tree itself, placed at the
    // combined location. Several meshes each get a child tree with its own location.
    if (level.m_Meshes.GetCount() == 1 && level.m_Meshes[0]) {
      levelTree->SetLocation(Combine(location, level.m_MeshLocs[0]));
      levelTree->SetUseLocation(true);
      if (!BuildVisuals(*level.m_Meshes[0], SIso4(), *levelTree, build)) return false;
    } else {
      // A level tree with several meshes starts out collidable; the step below clears this for
      // every level but the first.
      levelTree->SetFlag(CPlugTree::kIsCollidable, true);
      for (u32 i = 0; i < level.m_Meshes.GetCount(); ++i) {
        if (!level.m_Meshes[i]) continue;
        CMwNodRef<CPlugTree> child = NewTree(build);
        child->SetLocation(Combine(location, level.m_MeshLocs[i]));
        child->SetUseLocation(true);
        levelTree->AddChild(child.Get());
        if (!BuildVisuals(*level.m_Meshes[i], SIso4(), *child, build)) return false;
      }
    }
    // Only level 0, the most detailed, may stay collidable, so at most one level of the mip takes
    // part in collision.
    if (l > 0) levelTree->SetFlag(CPlugTree::kIsCollidable, false);
    // Each level tree is added with its level's far distance.
    mip->AddLevel(level.m_FarZ, levelTree.Get());
  }
  return true;
}

namespace {

// Marks a position not yet placed in the part being extracted.
constexpr u32 kUnusedPosition = 0xFFFFFFFFu;

// Elements of a mesh that make one part of it, by index.
struct SMeshPart {
  // Indices into the source mesh's polygons, sprites and lines.
  CFastBuffer<u32> m_Polys;
  CFastBuffer<u32> m_Sprites;
  CFastBuffer<u32> m_Lines;
  bool IsEmpty() const { return !m_Polys.GetCount() && !m_Sprites.GetCount() && !m_Lines.GetCount(); }
};

// Scratch position map of one mesh, every entry unused between extractions, so that a part
// costs only its own size.
struct SPositionMap {
  // Sized to one source mesh's vertex count, so a map is only reused for parts of that same mesh.
  explicit SPositionMap(u32 count) : m_Remap(count) {
    for (u32& r : m_Remap) r = kUnusedPosition;
  }
  CFastArray<u32> m_Remap;
  CFastBuffer<u32> m_Used;  // old positions in new order
};

// The listed polygons, sprites and lines with the positions they use (in order of first use)
// and everything stored per position. With onlyMaterial the part keeps that one material and its
// elements refer to it as material 0; otherwise materials stay as they are.
CMwNodRef<CPlugModelMesh> ExtractMeshPart(const CPlugModelMesh& mesh, const SMeshPart& part, SPositionMap& map,
                                          s32 onlyMaterial) {
  const u32 vertexCount = mesh.GetVertexCount();
  CFastArray<u32>& remap = map.m_Remap;
  // m_Used still lists the previous extraction's positions, whose remap entries were already
  // restored, so it is cleared on entry.
  map.m_Used.Clear();

  CMwNodRef<CPlugModelMesh> sub = MwNew<CPlugModelMesh>();
  sub->m_Id = mesh.m_Id;
  sub->m_PolyFlags = mesh.m_PolyFlags;
  sub->m_PolyVertexUvLayerCount = mesh.m_PolyVertexUvLayerCount;
  sub->m_FrameCount = mesh.m_FrameCount;
  sub->m_InfluenceCount = mesh.m_InfluenceCount;
  sub->m_Bones = mesh.m_Bones;
  sub->m_SpriteFlags = mesh.m_SpriteFlags;
  // onlyMaterial -1 keeps every material and every index. An index beyond the list leaves the part
  // without any material.
  if (onlyMaterial < 0) {
    for (CPlugMaterial* material : mesh.m_Materials) sub->AddMaterial(material);
  } else if (u32(onlyMaterial) < mesh.m_Materials.GetCount()) {
    sub->AddMaterial(mesh.m_Materials[u32(onlyMaterial)]);
  }

  // Maps an old position to its new index and adds it on first use; e.g. corners using 7, 3, 7
  // give positions [p7, p3] and indices 0, 1, 0. Line ends are not checked by IsMeshConsistent, so
  // out-of-range ones map to 0.
  auto use = [&](u32 position) -> u32 {
    if (position >= vertexCount) return 0;
    if (remap[position] == kUnusedPosition) {
      remap[position] = sub->m_Positions.GetCount();
      sub->m_Positions.Add(mesh.m_Positions[position]);
      map.m_Used.Add(position);
    }
    return remap[position];
  };

  const u32 layers = mesh.m_PolyVertexUvLayerCount;
  for (u32 p : part.m_Polys) {
    const SPlugModelPoly& poly = mesh.m_Polys[p];
    SPlugModelPoly copy = poly;
    // Corners are appended one after another, so each copied polygon's first corner is the
    // sub-mesh's corner count at that moment.
    copy.m_FirstCorner = sub->m_CornerVertex.GetCount();
    if (onlyMaterial >= 0) copy.m_MaterialIndex = 0;
    sub->m_Polys.Add(copy);
    for (u32 c = poly.m_FirstCorner; c < poly.m_FirstCorner + poly.m_CornerCount; ++c) {
      sub->m_CornerVertex.Add(use(mesh.m_CornerVertex[c]));
      // UV layers are copied per corner in the same corner-by-corner layout as the source.
      for (u32 l = 0; l < layers; ++l) sub->m_CornerUvs.Add(mesh.m_CornerUvs[c * layers + l]);
      // Per-corner arrays are copied only where the source has an entry, so absent arrays stay
      // empty in the part.
      if (c < mesh.m_CornerNormals.GetCount()) sub->m_CornerNormals.Add(mesh.m_CornerNormals[c]);
      if (c < mesh.m_CornerColors.GetCount()) sub->m_CornerColors.Add(mesh.m_CornerColors[c]);
      if (c < mesh.m_CornerTangentsU.GetCount()) sub->m_CornerTangentsU.Add(mesh.m_CornerTangentsU[c]);
      if (c < mesh.m_CornerTangentsV.GetCount()) sub->m_CornerTangentsV.Add(mesh.m_CornerTangentsV[c]);
    }
  }
  sub->m_Sprites.SetCount(part.m_Sprites.GetCount());
  for (u32 i = 0; i < part.m_Sprites.GetCount(); ++i) {
    // Sprites carry their own position and go through no remap.
    SPlugModelSprite& sprite = sub->m_Sprites[i] = mesh.m_Sprites[part.m_Sprites[i]];
    if (onlyMaterial >= 0) sprite.m_MaterialIndex = 0;
  }
  sub->m_Lines.SetCount(part.m_Lines.GetCount());
  for (u32 i = 0; i < part.m_Lines.GetCount(); ++i) {
    SPlugModelLine& line = sub->m_Lines[i] = mesh.m_Lines[part.m_Lines[i]];
    // Line ends use the same remap as polygon corners, so a position shared by lines and polygons
    // is kept once.
    line.m_Positions[0] = use(line.m_Positions[0]);
    line.m_Positions[1] = use(line.m_Positions[1]);
    if (onlyMaterial >= 0) line.m_MaterialIndex = 0;
  }

  // Per-position data of the kept positions, in their new order.
  const u32 kept = sub->m_Positions.GetCount();
  const CFastBuffer<u32>& order = map.m_Used;
  // Frame positions are gathered in the new position order given by m_Used. E.g. 3 frames, 10
  // source positions and 4 kept give 8 entries, where frame f, entry i comes from f*10 + order[i].
  // A frame array of the wrong size leaves the part with a single frame.
  if (mesh.m_FrameCount > 1 && mesh.m_FramePositions.GetCount() == u64(mesh.m_FrameCount - 1) * vertexCount) {
    sub->m_FramePositions.SetCount((mesh.m_FrameCount - 1) * kept);
    for (u32 f = 0; f + 1 < mesh.m_FrameCount; ++f)
      for (u32 i = 0; i < kept; ++i)
        sub->m_FramePositions[f * kept + i] = mesh.m_FramePositions[f * vertexCount + order[i]];
  } else {
    sub->m_FrameCount = 1;
  }
  const u32 influences = mesh.m_InfluenceCount;
  // Influences are copied in blocks of m_InfluenceCount per kept position. On a size mismatch the
  // part gets no skinning and its bones are dropped.
  if (influences && mesh.m_VertexInfluences.GetCount() == u64(influences) * vertexCount) {
    sub->m_VertexInfluences.SetCount(influences * kept);
    for (u32 i = 0; i < kept; ++i)
      for (u32 k = 0; k < influences; ++k)
        sub->m_VertexInfluences[i * influences + k] = mesh.m_VertexInfluences[order[i] * influences + k];
  } else {
    sub->m_InfluenceCount = 0;
    sub->m_Bones.Clear();
  }
  CFastBuffer<SPlugModelBlendShape> shapes;
  for (const SPlugModelBlendShape& shape : mesh.m_BlendShapes) {
    SPlugModelBlendShape copy;
    CFastBuffer<u32> positions;
    CFastBuffer<SVec3> targets;
    // Blend-shape entries survive only for positions this part kept, renumbered through remap.
    // This needs the remap still filled, which is why it is reset only at the end.
    for (u32 i = 0; i < shape.m_Positions.GetCount() && i < shape.m_Targets.GetCount(); ++i) {
      const u32 p = shape.m_Positions[i];
      if (p >= vertexCount || remap[p] == kUnusedPosition) continue;
      positions.Add(remap[p]);
      targets.Add(shape.m_Targets[i]);
    }
    copy.m_Positions.SetCount(positions.GetCount());
    copy.m_Targets.SetCount(targets.GetCount());
    for (u32 i = 0; i < positions.GetCount(); ++i) {
      copy.m_Positions[i] = positions[i];
      copy.m_Targets[i] = targets[i];
    }
    shapes.Add(std::move(copy));
  }
  sub->m_BlendShapes.SetCount(shapes.GetCount());
  for (u32 i = 0; i < shapes.GetCount(); ++i) sub->m_BlendShapes[i] = std::move(shapes[i]);
  // Every entry this part touched is set back to unused, so the next part starts from an
  // all-unused map at the cost of this part's size only.
  for (u32 position : map.m_Used) remap[position] = kUnusedPosition;
  return sub;
}

// Parts by material index: polygons and sprites of each index (out-of-range indices make no
// part), all lines with the first.
void SplitByMaterial(const CPlugModelMesh& mesh, CFastArray<SMeshPart>& parts) {
  const u32 count = mesh.m_Materials.GetCount();
  // One part per material index; some may stay empty, and callers skip those.
  parts.SetCount(count);
  const bool byMaterial = mesh.HasFlag(CPlugModelMesh::kPolyIsMaterialIndex);
  const bool spriteByMaterial = (mesh.m_SpriteFlags & CPlugModelMesh::kSpriteIsMaterialIndex) != 0;
  for (u32 p = 0; p < mesh.GetPolyCount(); ++p) {
    // Without per-polygon material indices, every polygon goes to material 0.
    const u32 m = byMaterial ? mesh.m_Polys[p].m_MaterialIndex : 0;
    if (m < count) parts[m].m_Polys.Add(p);
  }
  for (u32 i = 0; i < mesh.m_Sprites.GetCount(); ++i) {
    const u32 m = spriteByMaterial ? mesh.m_Sprites[i].m_MaterialIndex : 0;
    if (m < count) parts[m].m_Sprites.Add(i);
  }
  // Lines carry no material index here: they all go to the first part, or nowhere when the mesh
  // has no material.
  if (count)
    for (u32 i = 0; i < mesh.m_Lines.GetCount(); ++i) parts[0].m_Lines.Add(i);
}

// Grid cell of a world point; axes whose cell size is zero are not split.
struct SCell {
  s32 m_X, m_Y, m_Z;
  // Orders cells by x, then y, then z, so that they can key a std::map.
  bool operator<(const SCell& o) const { return std::tie(m_X, m_Y, m_Z) < std::tie(o.m_X, o.m_Y, o.m_Z); }
};

s32 CellIndex(f32 value, f32 origin, f32 size) {
  // A zero, negative or NaN cell size keeps that axis in cell 0.
  if (!(size > 0.f)) return 0;
  // Computed in double, so large coordinates divided by small cells keep their precision; e.g.
  // value 2.5, origin 0, size 1 gives cell 2, and -0.5 gives -1.
  const f64 cell = std::floor((f64(value) - origin) / size);
  // Clamped to plus or minus 1e9, so the cast to s32 stays in range.
  return cell < -1e9 ? -1000000000 : cell > 1e9 ? 1000000000 : s32(cell);
}

// The pieces of a level-of-detail mesh, one per grid cell that holds elements of any level.
std::vector<CMwNodRef<CPlugModelLodMesh>> SplitLodMesh(const CPlugModelLodMesh& lod, const SIso4& frame) {
  const SVec3 size = lod.m_OptimSplitGridCellSize;
  const SVec3 origin = lod.m_OptimSplitGridOrigin;
  auto cellOf = [&](const SIso4& at, const SVec3& p) {
    const SVec3 w = at.TransformPoint(p);
    return SCell{CellIndex(w.x, origin.x, size.x), CellIndex(w.y, origin.y, size.y), CellIndex(w.z, origin.z, size.z)};
  };
  // Pieces are numbered in the order their cell first appears, not in cell order.
  std::map<SCell, u32> pieceOf;
  // Per level and mesh, the part of every piece.
  std::vector<std::vector<std::map<u32, SMeshPart>>> parts(lod.GetLevelCount());
  for (u32 l = 0; l < lod.GetLevelCount(); ++l) {
    const SPlugModelLodLevel& level = lod.m_Levels[l];
    parts[l].resize(level.m_Meshes.GetCount());
    for (u32 m = 0; m < level.m_Meshes.GetCount(); ++m) {
      const CPlugModelMesh* mesh = level.m_Meshes[m];
      if (!mesh) continue;
      const SIso4 at = Combine(frame, level.m_MeshLocs[m]);
      auto piece = [&](const SVec3& p) {
        // emplace keeps the number of a cell already seen and gives a new cell the next number.
        return pieceOf.emplace(cellOf(at, p), u32(pieceOf.size())).first->second;
      };
      const u32 vertices = mesh->GetVertexCount();
      for (u32 p = 0; p < mesh->GetPolyCount(); ++p) {
        const SPlugModelPoly& poly = mesh->m_Polys[p];
        SVec3 centre;
        // A polygon is placed by the average of its corner positions, taken locally and mapped to
        // the world in cellOf. E.g. corners at x 0.9, 1.0 and 1.4 with cell size 1 average to 1.1,
        // which is cell 1.
        for (u32 c = poly.m_FirstCorner; c < poly.m_FirstCorner + poly.m_CornerCount; ++c)
          centre += mesh->m_Positions[mesh->m_CornerVertex[c]];
        // A polygon with no corners keeps a zero centre instead of dividing by zero.
        if (poly.m_CornerCount) centre = centre * (1.f / f32(poly.m_CornerCount));
        parts[l][m][piece(centre)].m_Polys.Add(p);
      }
      for (u32 i = 0; i < mesh->m_Sprites.GetCount(); ++i)
        parts[l][m][piece(mesh->m_Sprites[i].m_Position)].m_Sprites.Add(i);
      for (u32 i = 0; i < mesh->m_Lines.GetCount(); ++i) {
        const u32 first = mesh->m_Lines[i].m_Positions[0];
        // A line is placed by its first end; an out-of-range end counts as the local origin.
        parts[l][m][piece(first < vertices ? mesh->m_Positions[first] : SVec3())].m_Lines.Add(i);
      }
    }
  }
  std::vector<CMwNodRef<CPlugModelLodMesh>> pieces;
  for (u32 k = 0; k < pieceOf.size(); ++k) {
    // Every piece has all the levels of the source, even levels in which it gets no mesh.
    CMwNodRef<CPlugModelLodMesh> piece = EmptyLodMeshLike(lod);
    // A piece lies within one cell: it has no grid of its own.
    piece->m_OptimSplitGridCellSize = {};
    piece->m_OptimSplitGridOrigin = {};
    pieces.push_back(piece);
  }
  for (u32 l = 0; l < lod.GetLevelCount(); ++l) {
    const SPlugModelLodLevel& level = lod.m_Levels[l];
    for (u32 m = 0; m < level.m_Meshes.GetCount(); ++m) {
      if (!level.m_Meshes[m]) continue;
      // One position map per source mesh, reused for each of its parts.
      SPositionMap map(level.m_Meshes[m]->GetVertexCount());
      // parts[l][m] is a map, so the parts of one mesh reach their pieces in piece-number order.
      // Each part keeps the level and the location of its source mesh.
      for (const auto& [k, part] : parts[l][m])
        pieces[k]->AddMesh(l, ExtractMeshPart(*level.m_Meshes[m], part, map, -1).Get(), level.m_MeshLocs[m]);
    }
  }
  return pieces;
}

// Level-of-detail meshes with a split grid become one piece per cell of the grid laid out in
// the world frame; each piece keeps the locations of its meshes.
void SplitAlongGrids(CPlugModelTree& node, const SIso4& parentWorld) {
  const SIso4 world = Combine(parentWorld, node.m_Location);
  bool any = false;
  for (CPlugModelLodMesh* lod : node.m_LodMeshes)
    if (lod && lod->m_OptimSplitGridCellSize.LengthSq() > 1e-10f) any = true;
  if (any) {
    // The lists are moved out and rebuilt; the old references are released one by one below.
    CFastBuffer<CPlugModelLodMesh*> lods = std::move(node.m_LodMeshes);
    CFastBuffer<SIso4> locs = std::move(node.m_LodMeshesLocs);
    for (u32 i = 0; i < lods.GetCount(); ++i) {
      CPlugModelLodMesh* lod = lods[i];
      if (!lod) continue;
      // LOD meshes with damaged meshes are not split; they stay whole, so that BuildVisuals
      // reports the damage.
      if (lod->m_OptimSplitGridCellSize.LengthSq() > 1e-10f && IsMeshSetConsistent(*lod)) {
        // The grid lies in world space: the frame handed down is the node's world location
        // combined with the LOD mesh's location. Each piece is added back under the LOD mesh's
        // local location.
        for (const CMwNodRef<CPlugModelLodMesh>& piece : SplitLodMesh(*lod, Combine(world, locs[i])))
          node.AddLodMesh(piece.Get(), locs[i]);
      } else {
        node.AddLodMesh(lod, locs[i]);
      }
      // Drops the moved-out list's hold; an unsplit LOD mesh was added back just above.
      lod->Release();
    }
  }
  for (CPlugModelTree* child : node.m_Childs)
    if (child) SplitAlongGrids(*child, world);
}

}  // namespace

bool BuildVisuals(CPlugModelMesh& mesh, const SIso4& location, CPlugTree& tree, SPlugSolidBuild& build) {
  const SPlugSolidFromModelOptions& options = build.m_Options;
  // Checked first, because ExtractMeshPart and the visual builders index the mesh's arrays without
  // further checks.
  if (!IsMeshConsistent(mesh)) {
    build.Fail(u"|BoatImporter|mesh %1 is damaged", WideName(mesh.m_Id));
    return false;
  }
  // Split by material: the whole mesh with zero or one material.
  std::vector<CMwNodRef<CPlugModelMesh>> subMeshes;
  CFastBuffer<CPlugMaterial*> materials;
  const u32 materialCount = mesh.m_Materials.GetCount();
  if (materialCount <= 1) {
    // A mesh with at most one material is used as its own single sub-mesh, without extracting
    // anything.
    subMeshes.emplace_back(&mesh);
    materials.Add(materialCount ? mesh.m_Materials[0] : nullptr);
  } else {
    CFastArray<SMeshPart> parts;
    SplitByMaterial(mesh, parts);
    // One position map shared by all material parts of this mesh.
    SPositionMap map(mesh.GetVertexCount());
    for (u32 m = 0; m < materialCount; ++m) {
      if (parts[m].IsEmpty()) continue;
      // Each part keeps only its own material, renumbered to index 0, and the same material is
      // passed along with the part.
      subMeshes.push_back(ExtractMeshPart(mesh, parts[m], map, s32(m)));
      materials.Add(mesh.m_Materials[m]);
    }
  }

  // The visual goes straight on tree only in single-visual mode and when exactly one sub-mesh came
  // out. Otherwise each visual gets a named child.
  const bool onGivenTree = options.m_SingleVisualOnNode && subMeshes.size() == 1;
  CFastString meshName;
  mesh.m_Id.ToString(meshName);
  for (u32 i = 0; i < subMeshes.size(); ++i) {
    CPlugMaterial* material = materials[i];
    // Materials that exclude geometry produce no visual.
    if (material && material->IsExcludingGeometry()) continue;
    CMwNodRef<CPlugVisual3D> visual;
    // Parts with polygons give a triangle visual; parts with none give a sprite or line visual.
    if (subMeshes[i]->GetPolyCount())
      visual = BuildVisual(*subMeshes[i], material, build);
    else
      visual = BuildPointOrLineVisual(*subMeshes[i]);
    // BuildVisual can record a failure while returning null, which must stop the build. A null
    // visual without a failure, e.g. when there are no triangles, is just skipped.
    if (build.m_Failed) return false;
    if (!visual) continue;
    // The location is baked into the vertices, so the box is recomputed after it.
    visual->Transform(location);
    visual->ComputeBoundingBox();
    CPlugTree* target = &tree;
    CMwNodRef<CPlugTree> child;
    if (!onGivenTree) {
      child = NewTree(build);
      CFastString name;
      // A child is named after the mesh and the sub-mesh index, e.g. Hull_2 for the third
      // sub-mesh. Skipped sub-meshes leave gaps in the numbering.
      name.Format("%s_%u", meshName.c_str(), i);
      child->m_Id.SetName(name);
      tree.AddChild(child.Get());
      target = child.Get();
    }
    target->SetVisual(visual.Get(), material, nullptr);
    // The material is told which tree it was applied to.
    if (material) material->OnAppliedToTree(target);
  }
  return true;
}

namespace {

// What a mesh's triangle visual is made from, as plain arrays, so that the vertices and the
// triangle order can be worked out away from the nodes.
struct SMeshArrays {
  // Counts and raw pointers into the mesh's buffers. They stay valid only while the mesh lives and
  // its buffers keep their size, which is why a scheduled job holds a reference to its mesh.
  u32 m_PositionCount = 0;
  u32 m_CornerCount = 0;
  u32 m_PolyCount = 0;
  u32 m_Layers = 0;
  u32 m_Frames = 1;
  const SVec3* m_pPositions = nullptr;
  const SVec3* m_pFramePositions = nullptr;  // frames 1..
  const SPlugModelPoly* m_pPolys = nullptr;
  const u32* m_pCornerVertex = nullptr;
  const SVec3* m_pCornerNormals = nullptr;
  const SColor4* m_pCornerColors = nullptr;
  const SVec2* m_pCornerUvs = nullptr;
  const SVec3* m_pCornerTangentsU = nullptr;
  const SVec3* m_pCornerTangentsV = nullptr;
  bool m_HasNormals = false, m_HasColors = false, m_HasTangents = false, m_DoubleSided = false;

  // Frame 0 reads m_pPositions, and frame f from 1 on reads block f-1 of m_pFramePositions; e.g.
  // frame 2, position 5, with 10 positions, is entry 15.
  const SVec3& FramePosition(u32 frame, u32 position) const {
    return frame == 0 ? m_pPositions[position] : m_pFramePositions[(frame - 1) * m_PositionCount + position];
  }
};

// Of a consistent mesh.
SMeshArrays ArraysOf(const CPlugModelMesh& mesh) {
  // Fills the flags and the raw buffer pointers from the mesh, so the kernel can run without
  // touching the nodes.
  SMeshArrays a;
  a.m_PositionCount = mesh.GetVertexCount();
  a.m_CornerCount = mesh.GetCornerCount();
  a.m_PolyCount = mesh.GetPolyCount();
  a.m_Layers = mesh.m_PolyVertexUvLayerCount;
  a.m_Frames = mesh.m_FrameCount;
  a.m_pPositions = mesh.m_Positions.GetData();
  a.m_pFramePositions = mesh.m_FramePositions.GetData();
  a.m_pPolys = mesh.m_Polys.GetData();
  a.m_pCornerVertex = mesh.m_CornerVertex.GetData();
  a.m_pCornerNormals = mesh.m_CornerNormals.GetData();
  a.m_pCornerColors = mesh.m_CornerColors.GetData();
  a.m_pCornerUvs = mesh.m_CornerUvs.GetData();
  a.m_pCornerTangentsU = mesh.m_CornerTangentsU.GetData();
  a.m_pCornerTangentsV = mesh.m_CornerTangentsV.GetData();
  a.m_HasNormals = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexNormal);
  a.m_HasColors = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexColor);
  a.m_HasTangents = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexTangent);
  a.m_DoubleSided = mesh.HasFlag(CPlugModelMesh::kPolyIsDoubleSide);
  return a;
}

// Whether two corners of the same position make one vertex.
struct SCornerMatcher {
  // The matcher holds a reference to the arrays, so it must not outlive them.
  const SMeshArrays& m_Mesh;
  // Normals within 0.05 pi, i.e. 9 degrees, plus a tiny tolerance count as one direction.
  f32 m_MinCosine = std::cos(0.05f * std::numbers::pi_v<f32> + 0.00001f);

  bool Match(u32 a, u32 b) const {
    if (m_Mesh.m_HasNormals) {
      const SVec3& na = m_Mesh.m_pCornerNormals[a];
      const SVec3& nb = m_Mesh.m_pCornerNormals[b];
      const f32 la = na.LengthSq(), lb = nb.LengthSq();
      // A zero-length normal never matches, so such a corner always gets a vertex of its own.
      if (la < 1e-10f || lb < 1e-10f) return false;
      // The angle is at most the limit exactly when its cosine is at least the limit's.
      if (na.Dot(nb) < m_MinCosine * std::sqrt(la * lb)) return false;
    }
    if (m_Mesh.m_HasColors) {
      const SColor4& ca = m_Mesh.m_pCornerColors[a];
      const SColor4& cb = m_Mesh.m_pCornerColors[b];
      const f32 dr = ca.r - cb.r, dg = ca.g - cb.g, db = ca.b - cb.b, da = ca.a - cb.a;
      // Colours match when the squared difference summed over all four channels is at most 0.2.
      if (dr * dr + dg * dg + db * db + da * da > 0.2f + 0.00001f) return false;
    }
    const u32 layers = m_Mesh.m_Layers;
    for (u32 l = 0; l < layers; ++l) {
      const SVec2& ua = m_Mesh.m_pCornerUvs[a * layers + l];
      const SVec2& ub = m_Mesh.m_pCornerUvs[b * layers + l];
      const f32 du = ua.x - ub.x, dv = ua.y - ub.y;
      // UVs must lie within 0.01 of each other in every layer, compared as squared distances.
      if (du * du + dv * dv > 0.01f * 0.01f + 0.00001f) return false;
    }
    if (m_Mesh.m_HasTangents) {
      // Tangents only need to point into the same half-space.
      if (m_Mesh.m_pCornerTangentsU[a].Dot(m_Mesh.m_pCornerTangentsU[b]) <= 0.f) return false;
      if (m_Mesh.m_pCornerTangentsV[a].Dot(m_Mesh.m_pCornerTangentsV[b]) <= 0.f) return false;
    }
    return true;
  }
};

// The vertices and triangles of a visual, worked out from the arrays alone.
struct SVisualKernel {
  enum EStatus { kOk, kNoTriangles, kTooManyVertices, kNotFinite };
  EStatus m_Status = kOk;
  u64 m_NeededVertices = 0;      // with kTooManyVertices
  u32 m_UniqueCount = 0;         // vertices of one side of one frame
  CFastArray<u32> m_VertexCorner;  // per vertex, in visual order: the corner it stands for
  CFastArray<u32> m_Indices;       // triangles, in vertex cache order
  CFastArray<SVec3> m_Normals;     // without corner normals: per frame and position
};

constexpr u32 kNone = 0xFFFFFFFFu;

// Runs on worker threads as well as inline; it reads only the arrays and writes only out.
void ComputeVisualKernel(const SMeshArrays& mesh, bool optimizeVertexCache, SVisualKernel& out) {
  const u32 positionCount = mesh.m_PositionCount;
  const SCornerMatcher matcher{mesh};

  // 1. Unique vertices: each corner is compared only with the vertices of its own position,
  // kept per position in creation order, so the search stays linear in the corners.
  CFastArray<u32> cornerVertex(mesh.m_CornerCount);
  CFastBuffer<u32> uniqueCorner;  // representative corner per vertex
  {
    // head and tail hold, per position, a linked list threaded through uniqueNext of the vertices
    // made so far for that position, in creation order.
    CFastArray<u32> head(positionCount), tail(positionCount);
    for (u32 p = 0; p < positionCount; ++p) head[p] = tail[p] = kNone;
    CFastBuffer<u32> uniqueNext;
    // The reserve guesses two vertices per position plus slack, capped by the corner count, which
    // is the most vertices there can be.
    uniqueCorner.SetCapacity(std::min(mesh.m_CornerCount, 2 * positionCount + 64));
    uniqueNext.SetCapacity(uniqueCorner.GetCapacity());
    for (u32 poly = 0; poly < mesh.m_PolyCount; ++poly) {
      const SPlugModelPoly& pl = mesh.m_pPolys[poly];
      for (u32 c = pl.m_FirstCorner; c < pl.m_FirstCorner + pl.m_CornerCount; ++c) {
        const u32 position = mesh.m_pCornerVertex[c];
        u32 found = kNone;
        // The corner is compared with its position's existing vertices only; the first match wins.
        for (u32 u = head[position]; u != kNone; u = uniqueNext[u])
          if (matcher.Match(c, uniqueCorner[u])) {
            found = u;
            break;
          }
        if (found == kNone) {
          found = uniqueCorner.GetCount();
          uniqueCorner.Add(c);
          uniqueNext.Add(kNone);
          if (tail[position] == kNone)
            head[position] = found;
          else
            uniqueNext[tail[position]] = found;
          tail[position] = found;
        }
        // Every corner maps to a vertex. E.g. a cube of 8 positions and 24 corners gives 24
        // vertices with hard normals, but 8 when each position has one shared normal.
        cornerVertex[c] = found;
      }
    }
  }
  const u32 uniqueCount = uniqueCorner.GetCount();
  // Double-sided meshes need a second copy of each vertex with the normal reversed, so the limit
  // check counts them twice.
  const u64 perFrame = u64(uniqueCount) * (mesh.m_DoubleSided ? 2 : 1);
  if (perFrame > kPlugVisualMaxVertices) {
    out.m_Status = SVisualKernel::kTooManyVertices;
    out.m_NeededVertices = perFrame;
    return;
  }

  // 2. Triangles as fans around each polygon's first corner.
  u64 indexCount = 0;
  // A polygon of n corners gives n-2 fan triangles, and one of fewer than three corners gives
  // none; e.g. a quad and a triangle give 3*2 + 3*1 = 9 indices.
  for (u32 poly = 0; poly < mesh.m_PolyCount; ++poly)
    if (mesh.m_pPolys[poly].m_CornerCount > 2) indexCount += 3 * u64(mesh.m_pPolys[poly].m_CornerCount - 2);
  if (indexCount == 0) {
    out.m_Status = SVisualKernel::kNoTriangles;
    return;
  }
  CFastArray<u32> indices(static_cast<u32>(indexCount));
  {
    u32 at = 0;
    for (u32 poly = 0; poly < mesh.m_PolyCount; ++poly) {
      const SPlugModelPoly& pl = mesh.m_pPolys[poly];
      for (u32 k = 1; k + 1 < pl.m_CornerCount; ++k) {
        indices[at++] = cornerVertex[pl.m_FirstCorner];
        indices[at++] = cornerVertex[pl.m_FirstCorner + k];
        indices[at++] = cornerVertex[pl.m_FirstCorner + k + 1];
      }
    }
  }
  // The corner-to-vertex map is no longer needed once the indices exist, so it is freed early.
  cornerVertex.Clear();

  // 3. Vertex cache order of the triangles, then fetch order of the vertices.
  CFastArray<u32> order(uniqueCount);  // new vertex -> old vertex
  for (u32 i = 0; i < uniqueCount; ++i) order[i] = i;
  // Without the option, vertices keep their creation order and triangles stay in fan order.
  if (optimizeVertexCache) {
    CFastArray<u32> reordered(indices.GetCount());
    // meshoptimizer reorders the triangles so that reused vertices stay close together for the
    // post-transform cache.
    meshopt_optimizeVertexCache(reordered.GetData(), indices.GetData(), indices.GetCount(), uniqueCount);
    CFastArray<u32> ids(uniqueCount);
    for (u32 i = 0; i < uniqueCount; ++i) ids[i] = i;
    // The vertex ids are passed as the vertex data, so the fetch pass writes into order the old id
    // of each new vertex and renumbers reordered in place. It returns how many vertices the
    // triangles use.
    const size_t used = meshopt_optimizeVertexFetch(order.GetData(), reordered.GetData(), reordered.GetCount(),
                                                    ids.GetData(), uniqueCount, sizeof(u32));
    // Vertices no triangle uses are dropped by the optimiser; keep them behind the others.
    if (used < uniqueCount) {
      // seen marks the old ids already placed; the rest fill order from slot used on, so order
      // stays a permutation of all vertices.
      CFastArray<u8> seen(uniqueCount);
      for (u32 i = 0; i < used; ++i) seen[order[i]] = 1;
      u32 next = u32(used);
      for (u32 i = 0; i < uniqueCount; ++i)
        if (!seen[i]) order[next++] = i;
    }
    indices = std::move(reordered);
  }
  out.m_VertexCorner.SetCount(uniqueCount);
  // Each output vertex records the corner that stands for it; BuildVisual reads all per-vertex
  // data through that corner.
  for (u32 v = 0; v < uniqueCount; ++v) out.m_VertexCorner[v] = uniqueCorner[order[v]];

  // 4. Normals: the corners' own, or the sum of the face normals around each position.
  const u32 frames = mesh.m_Frames;
  if (!mesh.m_HasNormals) {
    out.m_Normals.SetCount(positionCount * frames);
    for (u32 f = 0; f < frames; ++f)
      for (u32 poly = 0; poly < mesh.m_PolyCount; ++poly) {
        const SPlugModelPoly& pl = mesh.m_pPolys[poly];
        // The face normal comes from the first three corners and is given to every corner of the
        // polygon.
        if (pl.m_CornerCount < 3) continue;
        const u32* corners = &mesh.m_pCornerVertex[pl.m_FirstCorner];
        const SVec3 n = UnitTriangleNormal(mesh.FramePosition(f, corners[0]), mesh.FramePosition(f, corners[1]),
                                      mesh.FramePosition(f, corners[2]));
        // Unit face normals are summed per position, so a position shared by faces gets the
        // unweighted average of their directions.
        for (u32 k = 0; k < pl.m_CornerCount; ++k) out.m_Normals[f * positionCount + corners[k]] += n;
      }
    // A sum of unit directions, scaled back to unit length.
    for (SVec3& n : out.m_Normals) n = n.NormalizedIfLonger();
  }

  const u64 total = perFrame * frames;
  // The total vertex count times the vertex size must fit in 32 bits.
  if (total > 0xFFFFFFFFull / sizeof(SPlugVertex)) {
    out.m_Status = SVisualKernel::kTooManyVertices;
    out.m_NeededVertices = total;
    return;
  }
  // Finite input can still give results that are not (a location that moves a huge position
  // beyond the largest real): such a mesh cannot be converted, and nothing unbounded is written.
  for (u32 f = 0; f < frames; ++f)
    for (u32 v = 0; v < uniqueCount; ++v) {
      // Only the positions and normals that some output vertex uses are checked.
      const u32 corner = out.m_VertexCorner[v];
      const u32 position = mesh.m_pCornerVertex[corner];
      const SVec3& normal =
          mesh.m_HasNormals ? mesh.m_pCornerNormals[corner] : out.m_Normals[f * positionCount + position];
      if (!IsFinite(mesh.FramePosition(f, position)) || !IsFinite(normal)) {
        out.m_Status = SVisualKernel::kNotFinite;
        return;
      }
    }
  // m_UniqueCount and m_Indices are set only on success, with m_Status still kOk.
  out.m_UniqueCount = uniqueCount;
  out.m_Indices = std::move(indices);
}

}  // namespace

// The meshes whose triangle visuals the conversion will build, in the order it builds them,
// worked out on worker threads a few meshes ahead of it.
struct SPlugVisualSchedule {
  struct SJob {
    CMwNodRef<CPlugModelMesh> m_Mesh;  // kept until its visual is built
    SMeshArrays m_Arrays;
    SVisualKernel m_Result;
  };
  // Jobs in visit order. Workers fill job i's result, and Take reads it once job i is done.
  std::vector<SJob> m_Jobs;
  // Each mesh is scheduled once, even when several levels or nodes share it.
  std::unordered_map<const CPlugModelMesh*, u32> m_JobOf;
  // Jobs before m_Next were taken or passed over; Take accepts only jobs at or after it.
  u32 m_Next = 0;
  std::unique_ptr<CPlugWorkAhead> m_Workers;

  ~SPlugVisualSchedule() { m_Workers.reset(); }  // before the jobs the workers write

  // The meshes of node and below as BuildTreeNode visits them, with those BuildVisual takes
  // whole; damaged meshes are left to BuildVisuals to report.
  void Collect(CPlugModelTree& node, const SPlugSolidFromModelOptions& options) {
    // Children come before the node's own meshes, as in BuildTreeNode, which builds child subtrees
    // before its own visuals.
    for (CPlugModelTree* child : node.m_Childs)
      if (child) Collect(*child, options);
    if (options.m_NoVisuals) return;
    for (CPlugModelLodMesh* lod : node.m_LodMeshes) {
      if (!lod) continue;
      for (const SPlugModelLodLevel& level : lod->m_Levels)
        for (CPlugModelMesh* mesh : level.m_Meshes) {
          // Only meshes that BuildVisual takes whole are scheduled: with polygons, at most one
          // material, and consistent. Multi-material meshes become new sub-meshes in BuildVisuals,
          // which compute their kernel inline.
          if (!mesh || !mesh->GetPolyCount() || mesh->m_Materials.GetCount() > 1 || !IsMeshConsistent(*mesh))
            continue;
          if (mesh->m_Materials.GetCount() == 1 && mesh->m_Materials[0] && mesh->m_Materials[0]->IsExcludingGeometry())
            continue;
          // emplace fails for a mesh that is already scheduled, so no duplicate job is made.
          if (m_JobOf.emplace(mesh, u32(m_Jobs.size())).second)
            m_Jobs.push_back({CMwNodRef<CPlugModelMesh>(mesh), ArraysOf(*mesh), {}});
        }
    }
  }

  void Start(u32 threadCount, bool optimizeVertexCache) {
    u64 faces = 0;
    for (const auto& job : m_Jobs) faces += job.m_Arrays.m_PolyCount;
    // The thread count is chosen from the total polygon count of all jobs.
    threadCount = PlugThreadsForFaces(threadCount, faces);
    // Worker i computes into job i's own result, so no two workers share output.
    m_Workers = std::make_unique<CPlugWorkAhead>(
        u32(m_Jobs.size()), threadCount,
        [this, optimizeVertexCache](u32 i) {
          ComputeVisualKernel(m_Jobs[i].m_Arrays, optimizeVertexCache, m_Jobs[i].m_Result);
        },
        PlugHoldAllForFaces(faces));
  }

  // The worked-out visual of mesh when it was scheduled and not taken yet.
  bool Take(const CPlugModelMesh& mesh, SVisualKernel& result) {
    const auto found = m_JobOf.find(&mesh);
    if (found == m_JobOf.end() || found->second < m_Next) return false;
    const u32 i = found->second;
    // Waits for job i's kernel. The job's mesh reference is then dropped, which frees the mesh if
    // it was the last holder.
    m_Workers->Wait(i);
    result = std::move(m_Jobs[i].m_Result);
    m_Jobs[i].m_Mesh = {};
    // Moving m_Next past i means a mesh met again later, or any job before it, is computed inline
    // instead.
    m_Next = i + 1;
    return true;
  }
};

namespace {

// BuildTreeNode of the root, with the meshes' vertices and triangle orders worked out on worker
// threads; the nodes are made on this thread, in the order of the tree.
CMwNodRef<CPlugTree> BuildTreeNodeScheduled(CPlugModelTree& root, SPlugSolidBuild& build) {
  // The schedule is local, so its workers stop when this call returns.
  SPlugVisualSchedule schedule;
  if (!build.m_Options.m_NoVisuals) schedule.Collect(root, build.m_Options);
  schedule.Start(build.m_ThreadCount, build.m_Options.m_OptimizeVertexCache != 0);
  // The previous schedule is restored by SScope on every return, so a nested build with its own
  // schedule leaves the outer one in place.
  SPlugVisualSchedule* const outer = build.m_pSchedule;
  struct SScope {
    SPlugSolidBuild& m_Build;
    SPlugVisualSchedule* m_pOuter;
    ~SScope() { m_Build.m_pSchedule = m_pOuter; }
  } scope{build, outer};
  build.m_pSchedule = &schedule;
  return BuildTreeNode(root, build);
}

}  // namespace

CMwNodRef<CPlugVisualIndexedTriangles> BuildVisual(const CPlugModelMesh& mesh, CPlugMaterial* material,
                                                   SPlugSolidBuild& build) {
  // A mesh without polygons gives no visual and no failure.
  if (mesh.GetPolyCount() == 0) return {};
  const CFastStringInt meshName = WideName(mesh.m_Id);
  if (!IsMeshConsistent(mesh)) {
    build.Fail(u"|BoatImporter|mesh %1 is damaged", meshName);
    return {};
  }
  SVisualKernel kernel;
  // The scheduled kernel is used when this mesh was collected and is met in order; otherwise the
  // same computation runs here.
  if (!build.m_pSchedule || !build.m_pSchedule->Take(mesh, kernel))
    ComputeVisualKernel(ArraysOf(mesh), build.m_Options.m_OptimizeVertexCache != 0, kernel);
  switch (kernel.m_Status) {
    case SVisualKernel::kOk:
      break;
    case SVisualKernel::kNoTriangles:
      // No triangles is not a failure; the caller skips the null visual.
      return {};
    case SVisualKernel::kTooManyVertices:
      // The reported count is the per-frame vertex count, doubled for double-sided meshes, or the
      // total over all frames when that is too large.
      build.Fail(u"|BoatImporter|mesh %1 needs %2 vertices, more than the 65536 of a visual", meshName,
                 WideNumber(kernel.m_NeededVertices));
      return {};
    case SVisualKernel::kNotFinite:
      build.Fail(u"|BoatImporter|mesh %1 has coordinates too large to convert", meshName);
      return {};
  }

  const u32 positionCount = mesh.GetVertexCount();
  const u32 layers = mesh.m_PolyVertexUvLayerCount;
  const bool hasNormals = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexNormal);
  const bool hasColors = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexColor);
  const bool hasTangents = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexTangent);
  const bool doubleSided = mesh.HasFlag(CPlugModelMesh::kPolyIsDoubleSide);
  const u32 uniqueCount = kernel.m_UniqueCount;
  // Vertices go frame by frame, each frame holding the front copies and then, for double-sided
  // meshes, the back copies. E.g. 100 unique vertices, double-sided, 3 frames give 600 vertices,
  // and frame 1's back copies are 300 to 399.
  const u32 vertsPerFrame = uniqueCount * (doubleSided ? 2 : 1);
  const u32 frames = mesh.m_FrameCount;
  auto framePosition = [&](u32 frame, u32 position) -> const SVec3& {
    return frame == 0 ? mesh.m_Positions[position] : mesh.m_FramePositions[(frame - 1) * positionCount + position];
  };

  // 5. The visual.
  CMwNodRef<CPlugVisualIndexedTriangles> visual = MwNew<CPlugVisualIndexedTriangles>();
  // When the mesh has exactly one material and it is given, the material decides how many texture
  // coordinate sets there are; otherwise the UV layer count does.
  const s32 required = (mesh.m_Materials.GetCount() == 1 && material) ? material->GetRequiredTexCoordCount() : -1;
  const u32 setCount = required >= 0 ? u32(required) : layers;
  visual->m_TexCoordSets.SetCount(setCount);
  // Tangents are written only when the mesh has them and the material asks for them.
  const bool tangents = hasTangents && material && material->IsAskingTangents();
  if (tangents) {
    visual->m_TangentsU.SetCount(1);
    visual->m_TangentsV.SetCount(1);
  }
  const u32 influences = mesh.m_InfluenceCount;
  // The bits under kInfluenceMask are replaced by the influence count.
  visual->m_Flags = (visual->m_Flags & ~CPlugVisual::kInfluenceMask) | influences;
  visual->SetVertexCount(vertsPerFrame * frames);

  for (u32 f = 0; f < frames; ++f)
    for (u32 copy = 0; copy < (doubleSided ? 2u : 1u); ++copy)
      for (u32 v = 0; v < uniqueCount; ++v) {
        const u32 corner = kernel.m_VertexCorner[v];
        const u32 position = mesh.m_CornerVertex[corner];
        const u32 out = f * vertsPerFrame + copy * uniqueCount + v;
        SPlugVertex& vertex = visual->m_Vertices[out];
        vertex.m_Pos = framePosition(f, position);
        vertex.m_Normal = hasNormals ? mesh.m_CornerNormals[corner] : kernel.m_Normals[f * positionCount + position];
        // Back copies get the reversed normal.
        if (copy) vertex.m_Normal = -vertex.m_Normal;
        vertex.m_Color = hasColors ? mesh.m_CornerColors[corner] : SColor4{1, 1, 1, 1};
        if (tangents) {
          visual->m_TangentsU[out] = mesh.m_CornerTangentsU[corner];
          visual->m_TangentsV[out] = mesh.m_CornerTangentsV[corner];
        }
        for (u32 s = 0; s < setCount; ++s) {
          f32* uv = &visual->m_TexCoordSets[s].m_Values[out * 2];
          // Sets beyond the mesh's layers are filled with (0,0).
          const SVec2 value = s < layers ? mesh.m_CornerUvs[corner * layers + s] : SVec2();
          uv[0] = value.x;
          uv[1] = value.y;
        }
      }
  // The computed normals are freed once they are copied.
  kernel.m_Normals.Clear();

  // 6. Skinning, with the bones no influence uses dropped.
  if (influences) {
    const u32 boneCount = mesh.m_Bones.GetCount();
    // Maps each source bone index to its index among the used bones, in order of first use by any
    // influence.
    CFastArray<u32> boneRemap(boneCount);
    for (u32& b : boneRemap) b = kNone;
    u32 usedBones = 0;
    for (const SPlugModelInfluence& influence : mesh.m_VertexInfluences) {
      if (influence.m_BoneIndex >= boneCount) {
        build.Fail(u"|BoatImporter|mesh %1 is damaged", meshName);
        return {};
      }
      if (boneRemap[influence.m_BoneIndex] == kNone) boneRemap[influence.m_BoneIndex] = usedBones++;
    }
    // A bone index takes one byte of skin data, so at most 256 bones may be used.
    if (usedBones > 256) {
      build.Fail(u"|BoatImporter|mesh %1 is damaged", meshName);
      return {};
    }
    visual->m_BoneIds.SetCount(usedBones);
    visual->m_VisualToBones.SetCount(usedBones);
    visual->m_BoneIdBoxes.SetCount(usedBones);
    for (u32 b = 0; b < boneCount; ++b) {
      if (boneRemap[b] == kNone) continue;
      visual->m_BoneIds[boneRemap[b]] = mesh.m_Bones[b].m_Id;
      visual->m_VisualToBones[boneRemap[b]] = mesh.m_Bones[b].m_Location;
    }
    const u32 bytes = CPlugVisual::SkinBytesPerVertex(influences);
    // The bone bytes come first, and weights start at byte 1 with one influence and at byte 4
    // otherwise. Only the first influences-1 weights are written.
    const u32 weightsAt = influences == 1 ? 1 : 4;
    for (u32 out = 0; out < visual->m_VertexCount; ++out) {
      // Every frame and every copy of a vertex share its skinning. E.g. with 100 unique and 200
      // per frame, output vertex 350 is frame 1's back copy of vertex 50.
      const u32 v = (out % vertsPerFrame) % uniqueCount;
      const u32 position = mesh.m_CornerVertex[kernel.m_VertexCorner[v]];
      u8* data = &visual->m_SkinData[out * bytes];
      for (u32 k = 0; k < influences; ++k) {
        const SPlugModelInfluence& influence = mesh.m_VertexInfluences[position * influences + k];
        data[k] = u8(boneRemap[influence.m_BoneIndex]);
        if (k + 1 < influences) std::memcpy(data + weightsAt + 4 * k, &influence.m_Weight, 4);
      }
    }
  }

  // 7. Blend shapes need their own node class, which this converter does not produce.

  // 8. Sub-visual ranges, one per frame; 9. the 16-bit index buffer.
  const CFastArray<u32>& indices = kernel.m_Indices;
  const u32 triangleIndexCount = indices.GetCount();
  const u32 indexCount = triangleIndexCount * (doubleSided ? 2 : 1);
  // Each frame is one sub-visual over the same index buffer, offset by its first vertex.
  visual->m_SubVisuals.SetCount(frames);
  for (u32 f = 0; f < frames; ++f) {
    visual->m_SubVisuals[f].m_FirstVertex = f * vertsPerFrame;
    visual->m_SubVisuals[f].m_IndexCount = indexCount;
  }
  CMwNodRef<CPlugIndexBuffer> buffer = MwNew<CPlugIndexBuffer>();
  buffer->m_Indices.SetCount(indexCount);
  // Indices count within a frame and stay below vertsPerFrame, which the kernel held to
  // kPlugVisualMaxVertices.
  for (u32 i = 0; i < triangleIndexCount; ++i) buffer->m_Indices[i] = u16(indices[i]);
  if (doubleSided)
    for (u32 t = 0; t < triangleIndexCount; t += 3) {
      // Back faces use the back copies and swap the second and third corner, which reverses the
      // winding.
      buffer->m_Indices[triangleIndexCount + t] = u16(indices[t] + uniqueCount);
      buffer->m_Indices[triangleIndexCount + t + 1] = u16(indices[t + 2] + uniqueCount);
      buffer->m_Indices[triangleIndexCount + t + 2] = u16(indices[t + 1] + uniqueCount);
    }
  visual->SetIndexBuffer(buffer.Get());

  // 10. Flags.
  if (mesh.m_BlendShapes.GetCount() == 0) visual->m_Flags |= CPlugVisual::kIsGeometryStatic;
  visual->m_Flags |= CPlugVisual::kIsIndexationStatic | CPlugVisual::kToUpload;
  visual->ComputeBoundingBox();
  return visual;
}

// Sprites come first: a mesh with both sprites and lines gives only a sprite visual.
CMwNodRef<CPlugVisual3D> BuildPointOrLineVisual(const CPlugModelMesh& mesh) {
  const u32 positions = mesh.GetVertexCount();
  if (mesh.m_Sprites.GetCount()) {
    const bool colors = (mesh.m_SpriteFlags & CPlugModelMesh::kSpriteIsColor) != 0;
    CMwNodRef<CPlugVisualSprite> visual = MwNew<CPlugVisualSprite>();
    visual->m_TexCoordSets.SetCount(1);
    // The single texture-coordinate set holds four floats per sprite: diameter, rotation, aspect
    // ratio and atlas index.
    visual->m_TexCoordSets[0].m_Format = 2;
    const u32 count = mesh.m_Sprites.GetCount();
    visual->SetVertexCount(count);
    for (u32 i = 0; i < count; ++i) {
      const SPlugModelSprite& sprite = mesh.m_Sprites[i];
      visual->m_Vertices[i].m_Pos = sprite.m_Position;
      // Without the colour flag, sprites are white.
      visual->m_Vertices[i].m_Color = colors ? sprite.m_Color : SColor4{1, 1, 1, 1};
      f32* extra = &visual->m_TexCoordSets[0].m_Values[i * 4];
      extra[0] = sprite.m_Diameter;
      extra[1] = sprite.m_RotAngle;
      extra[2] = sprite.m_XYRatio;
      extra[3] = f32(sprite.m_TextureAtlasIndex);
    }
    visual->m_SubVisuals.SetCount(1);
    visual->m_SubVisuals[0].m_IndexCount = count;
    visual->m_Flags |= CPlugVisual::kIsGeometryStatic | CPlugVisual::kToUpload;
    visual->ComputeBoundingBox();
    return CMwNodRef<CPlugVisual3D>(visual.Get());
  }
  if (mesh.m_Lines.GetCount()) {
    CMwNodRef<CPlugVisualLines> visual = MwNew<CPlugVisualLines>();
    const u32 count = mesh.m_Lines.GetCount();
    // Two vertices per line and no index buffer; out-of-range ends sit at the origin.
    visual->SetVertexCount(count * 2);
    for (u32 i = 0; i < count; ++i)
      for (u32 k = 0; k < 2; ++k) {
        const u32 p = mesh.m_Lines[i].m_Positions[k];
        SPlugVertex& vertex = visual->m_Vertices[i * 2 + k];
        vertex.m_Pos = p < positions ? mesh.m_Positions[p] : SVec3();
        vertex.m_Color = SColor4{1, 1, 1, 1};
      }
    visual->m_SubVisuals.SetCount(1);
    visual->m_SubVisuals[0].m_IndexCount = count * 2;
    visual->m_Flags |= CPlugVisual::kIsGeometryStatic | CPlugVisual::kToUpload;
    visual->ComputeBoundingBox();
    return CMwNodRef<CPlugVisual3D>(visual.Get());
  }
  // A mesh with neither sprites nor lines gives no visual.
  return {};
}
