/*
 * Implements the tree node's ownership of its children and linked resources, and the two bottom-up
 * walks over boxes and visibility. Each child and each mip level holds one reference, taken on
 * adding and released in the destructors, while the parent pointer is a plain back link. Both
 * walks reach sub-trees through the virtual GetSubTree, so a visual mip's level trees are walked
 * after its children, and null entries are skipped.
 */
#include "resources/PlugTree.h"

#include "resources/PlugMaterial.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugVisual.h"

MW_IMPLEMENT_CLASS(CPlugTree, CPlug);
MW_IMPLEMENT_CLASS(CPlugTreeVisualMip, CPlugTree);
MW_IMPLEMENT_CLASS(CPlugTreeLight, CPlugTree);

CPlugTree::~CPlugTree() {
  for (CPlugTree* child : m_Childs) {
    if (!child) continue;
    // AddChild overwrites m_pParent, so a child listed under two trees points at the last one;
    // only that tree clears the link.
    if (child->m_pParent == this) child->m_pParent = nullptr;
    child->Release();
  }
  MwClearSlot(m_pModel);
  MwClearSlot(m_pVisual);
  MwClearSlot(m_pShader);
  MwClearSlot(m_pMaterial);
  MwClearSlot(m_pSurface);
  MwClearSlot(m_pGenerator);
  MwClearSlot(m_pFuncTree);
}

void CPlugTree::AddChild(CPlugTree* child) {
  if (!child) return;
  // Adding the same child twice lists it twice with two references; RemoveChild takes out one
  // entry and one reference per call.
  child->AddRef();
  m_Childs.Add(child);
  child->m_pParent = this;
}

bool CPlugTree::RemoveChild(CPlugTree* child) {
  const s32 at = m_Childs.Find(child);
  if (at < 0) return false;
  m_Childs.RemoveAt(u32(at));
  if (child->m_pParent == this) child->m_pParent = nullptr;
  child->Release();
  return true;
}

void CPlugTree::SetLocation(const SIso4& location) {
  m_Location = location;
  // Marks the box stale; only ComputeBoundingBoxes clears the bit. The location counts for boxes
  // only while kUseLocation is set, which this does not set.
  m_Flags |= kBBoxToCompute;
}

void CPlugTree::SetVisual(CPlugVisual* visual, CPlugMaterial* material, CPlugShader* shader) {
  MwSetSlot(m_pVisual, visual);
  MwSetSlot(m_pMaterial, material);
  MwSetSlot(m_pShader, shader);
}

void CPlugTree::SetShader(CPlugShader* shader) { MwSetSlot(m_pShader, shader); }
void CPlugTree::SetMaterial(CPlugMaterial* material) { MwSetSlot(m_pMaterial, material); }
void CPlugTree::SetSurface(CPlugSurface* surface) { MwSetSlot(m_pSurface, surface); }
void CPlugTree::SetGenerator(CMwNod* generator) { MwSetSlot(m_pGenerator, generator); }
void CPlugTree::SetFuncTree(CMwNod* funcTree) { MwSetSlot(m_pFuncTree, funcTree); }
void CPlugTree::SetModel(CMwNod* model) { MwSetSlot(m_pModel, model); }

namespace {

void AddBox(SBoxBounds& acc, const SVec3& center, const SVec3& half) { acc.Add(center - half, center + half); }

// The box seen through a location: centre moved, half-diagonal through |R|.
void AddLocatedBox(SBoxBounds& acc, const SIso4& loc, const SVec3& center, const SVec3& half) {
  // Each half-extent is the row of |R| times the half-diagonal: a rotation swapping x and y turns
  // half (2, 1, 0.5) into (1, 2, 0.5).
  const f32* m = loc.m_Rot;
  const SVec3 h = {std::fabs(m[0]) * half.x + std::fabs(m[1]) * half.y + std::fabs(m[2]) * half.z,
                   std::fabs(m[3]) * half.x + std::fabs(m[4]) * half.y + std::fabs(m[5]) * half.z,
                   std::fabs(m[6]) * half.x + std::fabs(m[7]) * half.y + std::fabs(m[8]) * half.z};
  AddBox(acc, loc.TransformPoint(center), h);
}

}  // namespace

void CPlugTree::ComputeBoundingBoxes() {
  SBoxBounds acc;
  if (m_pVisual && m_pVisual->HasContent()) {
    // The visual's own box is refreshed on every walk before it is read.
    m_pVisual->ComputeBoundingBox();
    AddBox(acc, m_pVisual->m_BoundingBox.m_Center, m_pVisual->m_BoundingBox.m_HalfDiag);
  }
  const u32 count = GetSubTreeCount();
  for (u32 i = 0; i < count; ++i) {
    CPlugTree* sub = GetSubTree(i);
    if (!sub) continue;
    sub->ComputeBoundingBoxes();
    // A sub-tree with no box (negative half-diagonal) adds nothing, but it is still walked first.
    if (sub->HasBoundingBox())
      AddLocatedBox(acc, sub->GetUsedLocation(), sub->m_BoundingBoxCenter, sub->m_BoundingBoxHalfDiag);
  }
  if (acc.m_Any) {
    const SBox box = acc.ToBox();
    m_BoundingBoxCenter = box.m_Center;
    m_BoundingBoxHalfDiag = box.m_HalfDiag;
  } else {
    m_BoundingBoxCenter = {};
    // A negative half-diagonal is the no-box mark that HasBoundingBox tests on x.
    m_BoundingBoxHalfDiag = {-1, -1, -1};
  }
  m_Flags &= ~kBBoxToCompute;
}

bool CPlugTree::UpdateVisibility() {
  bool visible = m_pVisual && m_pVisual->HasContent();
  const u32 count = GetSubTreeCount();
  for (u32 i = 0; i < count; ++i) {
    CPlugTree* sub = GetSubTree(i);
    // The call sits in the condition, so every sub-tree is updated even after one is found
    // visible.
    if (sub && sub->UpdateVisibility()) visible = true;
  }
  // The flag is only ever cleared here, never set, so a tree whose flag was cleared before returns
  // false even with content.
  if (!visible) m_Flags &= ~kIsVisible;
  return visible && IsVisible();
}

CPlugTreeVisualMip::~CPlugTreeVisualMip() { ClearLevels(); }

void CPlugTreeVisualMip::AddLevel(f32 farZ, CPlugTree* tree) {
  // A null level is kept, so the distances and the trees stay paired by index.
  if (tree) tree->AddRef();
  m_LevelsFarZ.Add(farZ);
  m_LevelsTree.Add(tree);
}

void CPlugTreeVisualMip::ClearLevels() {
  // Levels and distances are cleared together to keep the two arrays the same length.
  MwClearSlots(m_LevelsTree);
  m_LevelsFarZ.Clear();
}

CPlugTreeLight::~CPlugTreeLight() { MwClearSlot(m_pLight); }

void CPlugTreeLight::SetLight(CPlugLight* light) { MwSetSlot(m_pLight, light); }
