/*
 * Implements solids, which hold a tree and physical body values and can be made from another solid
 * as a model, together with the deep copy of plug trees that such an instancing uses. SetModel
 * copies the model's values, body and an instanced tree. Whether the model stays referenced
 * afterwards depends on the UseModel flag. InstanceTree copies tree nodes recursively but shares
 * the visuals, materials, surfaces and generators they point to.
 */
#include "resources/PlugSolid.h"

#include <numbers>

#include "resources/PlugMaterial.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

MW_IMPLEMENT_CLASS(CPlugSolid, CPlug);
MW_IMPLEMENT_CLASS(CPlugDecoratorSolid, CPlug);
MW_CLASS_WITHOUT_FILE_LAYOUT(CPlugDecoratorSolid);

CPlugSolid::CPlugSolid() { RecomputeBodyMatrix(); }

CPlugSolid::~CPlugSolid() {
  MwClearSlot(m_pTree);
  MwClearSlot(m_pModel);
}

void CPlugSolid::SetTree(CPlugTree* tree) { MwSetSlot(m_pTree, tree); }

void CPlugSolid::RecomputeBodyMatrix() {
  // The diagonal is 3/(4π) divided by the mass, and every other entry is zero. Example: mass 1
  // gives about 0.2387 on the diagonal, and mass 0 gives an all-zero matrix.
  const f32 scale = m_Mass != 0.f ? f32(3.0 / (4.0 * std::numbers::pi)) / m_Mass : 0.f;
  for (f32& v : m_BodyMatrix) v = 0.f;
  m_BodyMatrix[0] = m_BodyMatrix[4] = m_BodyMatrix[8] = scale;
}

void CPlugSolid::CopyBodyFrom(const CPlugSolid& other) {
  m_Mass = other.m_Mass;
  for (int i = 0; i < 9; ++i) m_BodyMatrix[i] = other.m_BodyMatrix[i];
  m_BodyBox = other.m_BodyBox;
  m_LinearFluidFriction = other.m_LinearFluidFriction;
  m_AngularFluidFriction = other.m_AngularFluidFriction;
  m_MaxDistPerStep = other.m_MaxDistPerStep;
  m_BodyUnsaved = other.m_BodyUnsaved;
}

void CPlugSolid::SetModel(CPlugSolid* model) {
  // A solid cannot be its own model. A null model only clears the slot and keeps the copied
  // values.
  if (model == this) return;
  MwSetSlot(m_pModel, model);
  if (!model) return;
  m_Value = model->m_Value;
  CopyBodyFrom(*model);
  // The solid gets its own copy of the model's tree, not a share of it.
  SetTree(InstanceTree(model->GetTree()).Get());
  // Without UseModel only the copies remain. Turning the flag on later does not restore this
  // reference.
  if (!UseModel()) MwClearSlot(m_pModel);
}

void CPlugSolid::SetUseModel(bool on) {
  if (on) {
    m_Flags |= kUseModel;
    return;
  }
  m_Flags &= ~kUseModel;
  // The tree already is a copy of the model's; without UseModel the solid stands alone.
  MwClearSlot(m_pModel);
}

CMwNodRef<CPlugTree> InstanceTree(CPlugTree* source) {
  if (!source) return {};
  CMwNodRef<CPlugTree> copy = MwCreate<CPlugTree>(source->GetClassId());
  // When the source's class cannot be created, a plain tree is used. The mip-level and light
  // copies below then do not happen, because they check both nodes.
  if (!copy) copy = MwNew<CPlugTree>();
  copy->m_Id = source->m_Id;
  copy->m_ModelId = source->m_ModelId;
  copy->SetModel(source->m_pModel);
  copy->m_Location = source->m_Location;
  copy->SetVisual(source->m_pVisual, source->m_pMaterial, source->m_pShader);
  copy->SetSurface(source->m_pSurface);
  copy->SetGenerator(source->m_pGenerator);
  copy->SetFuncTree(source->m_pFuncTree);
  copy->m_BoundingBoxCenter = source->m_BoundingBoxCenter;
  copy->m_BoundingBoxHalfDiag = source->m_BoundingBoxHalfDiag;
  copy->m_SubVisualWord = source->m_SubVisualWord;
  copy->m_Flags = source->m_Flags;
  for (CPlugTree* child : source->m_Childs)
    if (CMwNodRef<CPlugTree> childCopy = InstanceTree(child)) copy->AddChild(childCopy.Get());
  if (source->IsKindOf(CPlugTreeVisualMip::kClassId) && copy->IsKindOf(CPlugTreeVisualMip::kClassId)) {
    auto* from = static_cast<CPlugTreeVisualMip*>(source);
    auto* to = static_cast<CPlugTreeVisualMip*>(copy.Get());
    for (u32 i = 0; i < from->m_LevelsTree.GetCount(); ++i)
      to->AddLevel(from->m_LevelsFarZ[i], InstanceTree(from->m_LevelsTree[i]).Get());
  }
  if (source->IsKindOf(CPlugTreeLight::kClassId) && copy->IsKindOf(CPlugTreeLight::kClassId))
    static_cast<CPlugTreeLight*>(copy.Get())->SetLight(static_cast<CPlugTreeLight*>(source)->m_pLight);
  return copy;
}
