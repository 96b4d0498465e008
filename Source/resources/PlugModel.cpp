/*
 * Implements the intermediate model: meshes keep polygons as runs of corners in parallel
 * per-corner arrays, LOD containers group meshes per distance level, tree nodes own their
 * children, LOD meshes, surfaces and generators, and the model holds the root node. Each Add
 * method that stores a node takes one reference on it, and the destructors release those
 * references through the slot helpers. Mesh edits keep the per-corner arrays in step: a present
 * array has one entry per corner (UVs one per corner and layer), and the optional arrays grow only
 * while their flag is set. GenerateTree hands the whole model to the solid conversion.
 */
#include "resources/PlugModel.h"

#include <algorithm>

#include "resources/PlugMaterial.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/PlugTree.h"

MW_IMPLEMENT_CLASS(CPlugModelMesh, CMwNod);
MW_IMPLEMENT_CLASS(CPlugModelLodMesh, CMwNod);
MW_IMPLEMENT_CLASS(CPlugModelTree, CMwNod);
MW_IMPLEMENT_CLASS(CPlugModelFur, CMwNod);
MW_CLASS_WITHOUT_FILE_LAYOUT(CPlugModelFur);
MW_IMPLEMENT_CLASS(CPlugModel, CPlugTreeGenerator);


namespace {

// Reverses the order of count groups of stride elements, starting at group first. Example: first
// 4, count 3, stride 2 swaps elements 8,9 with 12,13 and leaves group 5 in place. Callers pass at
// least two corners.
template <typename T>
void ReverseRange(CFastBuffer<T>& values, u32 first, u32 count, u32 stride) {
  // An optional per-corner array is empty while its flag is clear, so this check makes the call do
  // nothing for it.
  if (values.GetCount() < (first + count) * stride) return;
  for (u32 a = first, b = first + count - 1; a < b; ++a, --b)
    for (u32 k = 0; k < stride; ++k) std::swap(values[a * stride + k], values[b * stride + k]);
}

template <typename T>
void AppendDefaults(CFastBuffer<T>& values, u32 count) {
  // The new elements get whatever value SetCount gives them.
  values.SetCount(values.GetCount() + count);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CPlugModelMesh::~CPlugModelMesh() {
  MwClearSlots(m_Materials);
  MwClearSlots(m_Exts);
}

u32 CPlugModelMesh::GetTriCount() const {
  u32 n = 0;
  // Only polygons with exactly three corners count here, and only four-cornered ones count in
  // GetQuadCount; any other polygon is in neither count.
  for (const SPlugModelPoly& poly : m_Polys) n += poly.m_CornerCount == 3;
  return n;
}

u32 CPlugModelMesh::GetQuadCount() const {
  u32 n = 0;
  for (const SPlugModelPoly& poly : m_Polys) n += poly.m_CornerCount == 4;
  return n;
}

u32 CPlugModelMesh::AddPoly(u32 cornerCount, u32 smoothingGroups, u32 materialIndex) {
  SPlugModelPoly poly;
  // Corners are appended after all existing ones, so the corner count before the append is this
  // polygon's first index. Example: with 6 corners and 2 UV layers, AddPoly(4) gets first corner
  // 6, owns corners 6 to 9, and adds 8 UVs.
  poly.m_FirstCorner = GetCornerCount();
  poly.m_CornerCount = cornerCount;
  poly.m_SmoothingGroups = smoothingGroups;
  poly.m_MaterialIndex = materialIndex;
  m_Polys.Add(poly);
  AppendDefaults(m_CornerVertex, cornerCount);
  AppendDefaults(m_CornerUvs, cornerCount * m_PolyVertexUvLayerCount);
  // Flags must be set before polygons are added: an array whose flag is set later is not filled in
  // for the earlier corners.
  if (HasFlag(kPolyIsVertexNormal)) AppendDefaults(m_CornerNormals, cornerCount);
  if (HasFlag(kPolyIsVertexColor)) AppendDefaults(m_CornerColors, cornerCount);
  if (HasFlag(kPolyIsVertexTangent)) {
    AppendDefaults(m_CornerTangentsU, cornerCount);
    AppendDefaults(m_CornerTangentsV, cornerCount);
  }
  return m_Polys.GetCount() - 1;
}

// UVs are stored corner-major with the layer count as stride, so a change of count rebuilds the
// whole array. Example: 3 corners going from 2 layers to 1 keeps old entries 0, 2 and 4 as new
// entries 0, 1 and 2.
void CPlugModelMesh::SetUvLayerCount(u32 count) {
  const u32 old = m_PolyVertexUvLayerCount;
  if (count == old) return;
  const u32 corners = GetCornerCount();
  const u32 keep = std::min(old, count);
  CFastBuffer<SVec2> uvs;
  uvs.SetCount(corners * count);
  for (u32 c = 0; c < corners; ++c)
    for (u32 l = 0; l < keep; ++l) uvs[c * count + l] = m_CornerUvs[c * old + l];
  m_CornerUvs = std::move(uvs);
  m_PolyVertexUvLayerCount = count;
}

void CPlugModelMesh::SetHasVertexNormals(bool has) {
  if (has) {
    m_PolyFlags |= kPolyIsVertexNormal;
    // Sized to match every corner already added, so AddPoly can keep it in step afterwards.
    m_CornerNormals.SetCount(GetCornerCount());
  } else {
    m_PolyFlags &= ~kPolyIsVertexNormal;
    m_CornerNormals.Free();
  }
}

void CPlugModelMesh::ReverseCorners(u32 poly) {
  const SPlugModelPoly& p = m_Polys[poly];
  if (p.m_CornerCount < 2) return;
  ReverseRange(m_CornerVertex, p.m_FirstCorner, p.m_CornerCount, 1);
  // The stride is the layer count, so all layers of a corner move together.
  if (m_PolyVertexUvLayerCount)
    ReverseRange(m_CornerUvs, p.m_FirstCorner, p.m_CornerCount, m_PolyVertexUvLayerCount);
  // These arrays may be empty; ReverseRange then leaves them alone.
  ReverseRange(m_CornerNormals, p.m_FirstCorner, p.m_CornerCount, 1);
  ReverseRange(m_CornerColors, p.m_FirstCorner, p.m_CornerCount, 1);
  ReverseRange(m_CornerTangentsU, p.m_FirstCorner, p.m_CornerCount, 1);
  ReverseRange(m_CornerTangentsV, p.m_FirstCorner, p.m_CornerCount, 1);
}

void CPlugModelMesh::Transform(const SIso4& location) {
  for (SVec3& p : m_Positions) p = location.TransformPoint(p);
  for (SVec3& p : m_FramePositions) p = location.TransformPoint(p);
  for (SPlugModelBlendShape& shape : m_BlendShapes)
    for (SVec3& p : shape.m_Targets) p = location.TransformPoint(p);
  for (SPlugModelSprite& sprite : m_Sprites) sprite.m_Position = location.TransformPoint(sprite.m_Position);

  // Normals go through the normal matrix, while tangents go through the location itself; all are
  // brought back to unit length after the transform.
  const SIso4 normalMatrix = location.NormalMatrix();
  for (SVec3& n : m_CornerNormals) n = normalMatrix.RotateVector(n).NormalizedIfLonger(1e-10f);
  for (SVec3& t : m_CornerTangentsU) t = location.RotateVector(t).NormalizedIfLonger(1e-10f);
  for (SVec3& t : m_CornerTangentsV) t = location.RotateVector(t).NormalizedIfLonger(1e-10f);

  // A mirror turns the faces inside out unless their winding turns with them.
  if (location.Determinant() < 0.f)
    for (u32 i = 0; i < GetPolyCount(); ++i) ReverseCorners(i);
}

CPlugModelMesh* CPlugModelMesh::Clone() const {
  // Only the copy's references are taken here; Detach below hands that one reference to the
  // caller.
  CMwNodRef<CPlugModelMesh> copy = MwNew<CPlugModelMesh>();
  copy->m_Id = m_Id;
  copy->m_PolyFlags = m_PolyFlags;
  copy->m_PolyVertexUvLayerCount = m_PolyVertexUvLayerCount;
  copy->m_Positions = m_Positions;
  copy->m_FrameCount = m_FrameCount;
  copy->m_FramePositions = m_FramePositions;
  copy->m_Polys = m_Polys;
  copy->m_CornerVertex = m_CornerVertex;
  copy->m_CornerUvs = m_CornerUvs;
  copy->m_CornerNormals = m_CornerNormals;
  copy->m_CornerColors = m_CornerColors;
  copy->m_CornerTangentsU = m_CornerTangentsU;
  copy->m_CornerTangentsV = m_CornerTangentsV;
  // Goes through AddMaterial so the copy holds its own reference on each material; a null material
  // is kept, so material indices stay valid.
  for (CPlugMaterial* material : m_Materials) copy->AddMaterial(material);
  copy->m_InfluenceCount = m_InfluenceCount;
  copy->m_VertexInfluences = m_VertexInfluences;
  copy->m_Bones = m_Bones;
  copy->m_BlendShapes = m_BlendShapes;
  copy->m_SpriteFlags = m_SpriteFlags;
  copy->m_Sprites = m_Sprites;
  copy->m_Lines = m_Lines;
  // AddExt skips null entries, so the copy's extension list can be shorter than this one.
  for (CMwNod* ext : m_Exts) copy->AddExt(ext);
  return copy.Detach();
}

void CPlugModelMesh::AddMaterial(CPlugMaterial* material) {
  // A null material is still appended, so later entries keep their indices.
  if (material) material->AddRef();
  m_Materials.Add(material);
}

void CPlugModelMesh::AddExt(CMwNod* ext) {
  if (!ext) return;
  ext->AddRef();
  m_Exts.Add(ext);
}

// ---------------------------------------------------------------------------------------------

CPlugModelLodMesh::~CPlugModelLodMesh() {
  for (SPlugModelLodLevel& level : m_Levels) MwClearSlots(level.m_Meshes);
}

u32 CPlugModelLodMesh::AddLevel(f32 farZ) {
  SPlugModelLodLevel& level = m_Levels.AddEmpty();
  level.m_FarZ = farZ;
  return m_Levels.GetCount() - 1;
}

void CPlugModelLodMesh::AddMesh(u32 level, CPlugModelMesh* mesh, const SIso4& location) {
  // An out-of-range level or a null mesh is ignored. The mesh list and the location list grow
  // together, so entry i of one matches entry i of the other.
  if (level >= m_Levels.GetCount() || !mesh) return;
  mesh->AddRef();
  m_Levels[level].m_Meshes.Add(mesh);
  m_Levels[level].m_MeshLocs.Add(location);
}

CPlugModelMesh* CPlugModelLodMesh::GetSingleMesh() const {
  // Exactly one level holding exactly one mesh; any other layout gives null.
  if (m_Levels.GetCount() != 1 || m_Levels[0].m_Meshes.GetCount() != 1) return nullptr;
  return m_Levels[0].m_Meshes[0];
}

// ---------------------------------------------------------------------------------------------

CPlugModelTree::~CPlugModelTree() {
  // Children that die with this node give up their own children first, so that a deep chain is
  // taken apart by this loop rather than by nested destructors. The children waiting for that are
  // linked through their parent pointers: this allocates nothing, also while an exception for want
  // of memory unwinds.
  CPlugModelTree* waiting = nullptr;
  CPlugModelTree* owner = this;
  for (;;) {
    while (owner->m_Childs.GetCount()) {
      CPlugModelTree* child = owner->m_Childs[owner->m_Childs.GetCount() - 1];
      owner->m_Childs.RemoveAt(owner->m_Childs.GetCount() - 1);
      child->m_pParent = nullptr;
      // A child is deferred only when this list held its last reference, nothing depends on it,
      // and it has children of its own. Only then would its Release run a nested destructor that
      // recurses. Example with chain A→B→C: A defers B, then B's loop releases C, and then B
      // itself is released.
      if (child->GetRefCount() == 1 && !child->GetDependants() && child->m_Childs.GetCount()) {
        child->m_pParent = waiting;  // keeps the reference this node held until its children go
        waiting = child;
      } else {
        child->Release();
      }
    }
    if (owner != this) owner->Release();  // its children are gone: nothing nested follows
    if (!waiting) break;
    owner = waiting;
    // Pops the next deferred child; its parent field served as the link to the one below it.
    waiting = owner->m_pParent;
    owner->m_pParent = nullptr;
  }
  // The other slots are cleared only after the child loop has taken every child apart.
  MwClearSlots(m_LodMeshes);
  MwClearSlots(m_Surfaces);
  MwClearSlots(m_ChildGens);
  MwClearSlot(m_pFuncTree);
}

void CPlugModelTree::AddChild(CPlugModelTree* child) {
  if (!child || child == this) return;
  // The reference is taken before the old parent lets go: if that parent held the only reference,
  // its RemoveChild would otherwise delete the child. Adding a child to its own parent again moves
  // it to the end of the list.
  child->AddRef();
  if (child->m_pParent) child->m_pParent->RemoveChild(child);
  child->m_pParent = this;
  m_Childs.Add(child);
}

bool CPlugModelTree::RemoveChild(CPlugModelTree* child) {
  const s32 index = m_Childs.Find(child);
  if (index < 0) return false;
  m_Childs.RemoveAt(u32(index));
  // The parent link is cleared before Release, because the child may be deleted there.
  child->m_pParent = nullptr;
  child->Release();
  return true;
}

void CPlugModelTree::AddLodMesh(CPlugModelLodMesh* lodMesh, const SIso4& location) {
  if (!lodMesh) return;
  lodMesh->AddRef();
  m_LodMeshes.Add(lodMesh);
  m_LodMeshesLocs.Add(location);
}

void CPlugModelTree::AddMeshAtEveryDistance(CPlugModelMesh* mesh) {
  CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
  // AddMesh ignores a null mesh, so a null argument gives a LOD mesh with one empty level. The
  // local reference is dropped at return, leaving the tree's reference as the only one.
  lod->AddMesh(lod->AddLevel(3.4028235e38f), mesh);
  AddLodMesh(lod.Get());
}

void CPlugModelTree::AddSurface(CMwNod* surface, const SIso4& location) {
  if (!surface) return;
  surface->AddRef();
  m_Surfaces.Add(surface);
  m_SurfaceLocs.Add(location);
}

void CPlugModelTree::AddChildGen(CMwNod* generator, const SIso4& location, CMwId id) {
  if (!generator) return;
  generator->AddRef();
  m_ChildGens.Add(generator);
  m_ChildGensLocs.Add(location);
  m_ChildGensIds.Add(id);
}

void CPlugModelTree::SetFuncTree(CMwNod* funcTree) { MwSetSlot(m_pFuncTree, funcTree); }

CPlugModelMesh* CPlugModelTree::GetSingleMesh() const {
  if (m_LodMeshes.GetCount() != 1) return nullptr;
  return m_LodMeshes[0]->GetSingleMesh();
}

CPlugModelTree* CPlugModelTree::FindByName(CMwId name) {
  // Explicit stack: imported hierarchies may be deep.
  CFastBuffer<CPlugModelTree*> stack;
  stack.Add(this);
  while (stack.GetCount()) {
    CPlugModelTree* node = stack[stack.GetCount() - 1];
    stack.RemoveAt(stack.GetCount() - 1);
    if (node->m_Id == name) return node;
    // Children are pushed last to first so that the first child is popped next, which gives
    // pre-order. Example: for children X and Y, Y is pushed, then X, and X is searched first.
    for (u32 i = node->m_Childs.GetCount(); i-- > 0;) stack.Add(node->m_Childs[i]);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

CPlugModel::~CPlugModel() { MwClearSlot(m_pModelTree); }

void CPlugModel::SetModelTree(CPlugModelTree* tree) { MwSetSlot(m_pModelTree, tree); }

CPlugTree* CPlugModel::GenerateTree() {
  // The solid conversion's tree, with the default options; the caller adopts it.
  SPlugSolidBuild build;
  // Detach passes the built tree's reference to the caller.
  return BuildTree(*this, build).Detach();
}
