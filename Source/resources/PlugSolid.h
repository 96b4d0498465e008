#pragma once
// A renderable object: a physical body and a tree, possibly an instance of another solid.
#include "resources/GmTypes.h"
#include "resources/Plug.h"

class CPlugTree;

class CPlugSolid : public CPlug {
  MW_DECLARE_CLASS(CPlugSolid, 0x09005000u)
  // Chunks (their table is next to the routines).
  void ArchiveValueChunk(CClassicArchive& archive);
  void ArchiveBodyChunk(CClassicArchive& archive);
  void ArchiveDroppedChunk(CClassicArchive& archive);
  void ArchiveTreeChunk(CClassicArchive& archive);
  void ArchivePreLightChunk(CClassicArchive& archive);
 public:
  static constexpr u32 kUseModel = 1u << 0;

  CPlugSolid();
  ~CPlugSolid() override;

  // The tree (one reference held by the solid).
  void SetTree(CPlugTree* tree);
  CPlugTree* GetTree() const { return m_pTree; }

  // Instances the model: with UseModel set, copies its value and body and makes the tree an
  // instance of the model's tree (new tree nodes sharing the model's visuals, materials and
  // surfaces). Null clears the model.
  void SetModel(CPlugSolid* model);
  CPlugSolid* GetModel() const { return m_pModel; }
  bool UseModel() const { return (m_Flags & kUseModel) != 0; }
  // Turning it off with a model set gives the solid a plain copy of the model's tree and drops
  // the model.
  void SetUseModel(bool on);
  u32 GetPreLightGenTileCountU() const { return (m_Flags >> 1) & 0xFFu; }
  void SetPreLightGenTileCountU(u32 count) { m_Flags = (m_Flags & ~0x1FEu) | ((count & 0xFFu) << 1); }

  // The body's 3x3 matrix derived from mass (and box).
  void RecomputeBodyMatrix();
  void CopyBodyFrom(const CPlugSolid& other);

  f32 m_Mass = 1.f;
  f32 m_BodyMatrix[9] = {};
  SVec3 m_BodyBox;
  f32 m_LinearFluidFriction = 0.1f;
  f32 m_AngularFluidFriction = 0.3f;
  f32 m_MaxDistPerStep = 0.3f;
  f32 m_BodyUnsaved = 1.f;
  u32 m_Value = 1;
  CPlugTree* m_pTree = nullptr;
  CPlugSolid* m_pModel = nullptr;
  u32 m_Flags = kUseModel;
  f32 m_ExclusionEllipsoidRadius = 0.f;
};

// A new tree made of new nodes that share the resources of the source tree; empty for null.
CMwNodRef<CPlugTree> InstanceTree(CPlugTree* source);

// Solids placed as decoration on a catalogue entry; imported boats name none. Its id is this
// program's own; no file layout is known for it.
class CPlugDecoratorSolid : public CPlug {
  MW_DECLARE_CLASS(CPlugDecoratorSolid, 0x090F1000u)
};
