#pragma once
// A located node of a solid: visual, material or shader, collision surface, generator, children.
#include "object_model/MwId.h"
#include "resources/GmTypes.h"
#include "resources/Plug.h"

class CPlugVisual;
class CPlugMaterial;
class CPlugShader;
class CPlugSurface;
class CPlugLight;

class CPlugTree : public CPlug {
  MW_DECLARE_CLASS(CPlugTree, 0x0904F000u)
  // Chunks (their table is next to the routines).
  void ArchiveChildsChunk(CClassicArchive& archive);
  void ArchiveModelChunk(CClassicArchive& archive);
  void ArchiveFuncTreeChunk(CClassicArchive& archive);
  void ArchiveVisualChunk(CClassicArchive& archive);
  void ArchiveDroppedChunk(CClassicArchive& archive);
  void ArchiveLocationChunk(CClassicArchive& archive);
  u32 VisualChunkFlags() const;
 public:
  // Flag word.
  static constexpr u32 kIsPortal = 1u << 0;
  static constexpr u32 kUseLocation = 1u << 2;
  static constexpr u32 kIsVisible = 1u << 3;
  static constexpr u32 kIsPickable = 1u << 6;
  static constexpr u32 kIsCollidable = 1u << 7;
  static constexpr u32 kIsFixedRatio2D = 1u << 8;
  static constexpr u32 kIsLightVolume = 1u << 9;
  static constexpr u32 kIsLightVolumeVisible = 1u << 10;
  static constexpr u32 kIsPickableVisual = 1u << 11;
  static constexpr u32 kUseRenderBefore = 1u << 12;
  static constexpr u32 kTestBBoxVisibility = 1u << 13;
  static constexpr u32 kIsShadowCaster = 1u << 14;
  static constexpr u32 kIsRooted = 1u << 15;
  static constexpr u32 kBBoxToCompute = 1u << 16;
  static constexpr u32 kNewTreeFlags = 0x1E80Au;

  CPlugTree() = default;
  ~CPlugTree() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  // Children (each child holds one reference from its parent and knows the parent).
  void AddChild(CPlugTree* child);
  bool RemoveChild(CPlugTree* child);
  u32 GetChildCount() const { return m_Childs.GetCount(); }
  CPlugTree* GetChild(u32 i) const { return m_Childs[i]; }
  CPlugTree* GetParent() const { return m_pParent; }
  // Every tree below this one for walks: the children, and the level trees of a visual mip.
  virtual u32 GetSubTreeCount() const { return m_Childs.GetCount(); }
  virtual CPlugTree* GetSubTree(u32 i) const { return m_Childs[i]; }

  void SetLocation(const SIso4& location);
  const SIso4& GetLocation() const { return m_Location; }
  // The location when it is used, the identity otherwise.
  SIso4 GetUsedLocation() const { return UseLocation() ? m_Location : SIso4(); }

  void SetVisual(CPlugVisual* visual, CPlugMaterial* material, CPlugShader* shader);
  void SetShader(CPlugShader* shader);
  void SetMaterial(CPlugMaterial* material);
  void SetSurface(CPlugSurface* surface);
  void SetGenerator(CMwNod* generator);
  void SetFuncTree(CMwNod* funcTree);
  void SetModel(CMwNod* model);
  CPlugVisual* GetVisual() const { return m_pVisual; }
  CPlugMaterial* GetMaterial() const { return m_pMaterial; }
  CPlugShader* GetShader() const { return m_pShader; }
  CPlugSurface* GetSurface() const { return m_pSurface; }
  CMwNod* GetGenerator() const { return m_pGenerator; }
  CMwNod* GetFuncTree() const { return m_pFuncTree; }
  CMwNod* GetModel() const { return m_pModel; }
  bool HasModel() const { return m_pModel != nullptr; }

  bool HasFlag(u32 flag) const { return (m_Flags & flag) != 0; }
  void SetFlag(u32 flag, bool on) { m_Flags = on ? (m_Flags | flag) : (m_Flags & ~flag); }
  bool UseLocation() const { return HasFlag(kUseLocation); }
  void SetUseLocation(bool on) { SetFlag(kUseLocation, on); }
  bool IsRooted() const { return HasFlag(kIsRooted); }
  void SetIsRooted(bool on) { SetFlag(kIsRooted, on); }
  bool IsVisible() const { return HasFlag(kIsVisible); }
  bool IsCollidable() const { return HasFlag(kIsCollidable); }

  u32 GetSubVisualIndex1() const { return m_SubVisualWord & 0xFFFu; }
  u32 GetSubVisualIndex2() const { return (m_SubVisualWord >> 12) & 0xFFFu; }
  u32 GetSubVisualIndexB() const { return m_SubVisualWord >> 24; }
  u32 GetSplitVisualIndex() const { return m_SubVisualWord & 0xFFFFu; }
  u32 GetSplitVisualCount() const { return m_SubVisualWord >> 16; }

  // Bottom-up over the whole tree: boxes in each tree's own frame (children through their
  // locations); bit 16 is cleared.
  void ComputeBoundingBoxes();
  // Bottom-up: IsVisible cleared on every tree with neither a visual with content nor a visible
  // sub-tree. Returns whether this tree stays visible.
  bool UpdateVisibility();
  bool HasBoundingBox() const { return m_BoundingBoxHalfDiag.x >= 0.f; }

  CMwId m_Id;
  CMwId m_ModelId;  // used with the model link
  CFastBuffer<CPlugTree*> m_Childs;
  CPlugTree* m_pParent = nullptr;  // no reference
  CMwNod* m_pModel = nullptr;      // model link
  SIso4 m_Location;
  CPlugVisual* m_pVisual = nullptr;
  CPlugShader* m_pShader = nullptr;
  CPlugMaterial* m_pMaterial = nullptr;
  CPlugSurface* m_pSurface = nullptr;
  CMwNod* m_pGenerator = nullptr;
  CMwNod* m_pFuncTree = nullptr;
  SVec3 m_BoundingBoxCenter;
  SVec3 m_BoundingBoxHalfDiag{-1, -1, -1};
  u32 m_SubVisualWord = 0;
  u32 m_Flags = kNewTreeFlags;
};

// Levels of detail: each level is a tree shown up to its far distance.
class CPlugTreeVisualMip : public CPlugTree {
  MW_DECLARE_CLASS(CPlugTreeVisualMip, 0x09015000u)
 public:
  void OnArchiveLoaded() override;  // refuses the node: no file layout is known

  ~CPlugTreeVisualMip() override;
  void AddLevel(f32 farZ, CPlugTree* tree);
  void ClearLevels();
  u32 GetLevelCount() const { return m_LevelsTree.GetCount(); }
  u32 GetSubTreeCount() const override { return m_Childs.GetCount() + m_LevelsTree.GetCount(); }
  CPlugTree* GetSubTree(u32 i) const override {
    return i < m_Childs.GetCount() ? m_Childs[i] : m_LevelsTree[i - m_Childs.GetCount()];
  }

  CFastBuffer<f32> m_LevelsFarZ;
  CFastBuffer<CPlugTree*> m_LevelsTree;  // one reference each
};

// A tree that places a light.
class CPlugTreeLight : public CPlugTree {
  MW_DECLARE_CLASS(CPlugTreeLight, 0x09062000u)
 public:
  void OnArchiveLoaded() override;  // refuses the node: no file layout is known

  ~CPlugTreeLight() override;
  void SetLight(CPlugLight* light);

  CPlugLight* m_pLight = nullptr;
};
