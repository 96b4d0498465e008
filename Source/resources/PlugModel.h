#pragma once
// The intermediate model: a tree of named nodes carrying polygon meshes in level-of-detail
// containers. Importers fill it; the solid conversion turns it into trees and visuals.
// Every node pointer member below holds one reference, released by its owner.
#include "object_model/MwId.h"
#include "resources/GmTypes.h"
#include "resources/Plug.h"

class CPlugMaterial;
class CPlugModelTree;

// ---------------------------------------------------------------------------------------------
// Mesh

struct SPlugModelPoly {
  u32 m_FirstCorner = 0;  // index of its first corner in the mesh's corner arrays
  u32 m_CornerCount = 0;
  u32 m_SmoothingGroups = 0;  // one bit per group
  u32 m_MaterialIndex = 0;
};

struct SPlugModelInfluence {
  u32 m_BoneIndex = 0;
  f32 m_Weight = 0;
};

struct SPlugModelBone {
  CMwId m_Id;
  SIso4 m_Location;
};

struct SPlugModelBlendShape {
  CFastArray<u32> m_Positions;  // affected position indices
  CFastArray<SVec3> m_Targets;  // one target per affected position
};

struct SPlugModelSprite {
  SVec3 m_Position;
  u32 m_MaterialIndex = 0;
  f32 m_Diameter = 1;
  SColor4 m_Color;
  f32 m_RotAngle = 0;
  f32 m_XYRatio = 1;
  u32 m_TextureAtlasIndex = 0;
};

struct SPlugModelLine {
  u32 m_Positions[2] = {0, 0};
  u32 m_MaterialIndex = 0;
};

// An extension of a model mesh that adds generated fur; imported models hold none, and no file
// layout is known for it.
class CPlugModelFur : public CMwNod {
  MW_DECLARE_CLASS(CPlugModelFur, 0x0909D000u)
};

class CPlugModelMesh : public CMwNod {
  MW_DECLARE_CLASS(CPlugModelMesh, 0x09073000u)
 public:

  // m_PolyFlags.
  static constexpr u32 kPolyIsMaterialIndex = 1u << 0;
  static constexpr u32 kPolyIsSmoothingGroup = 1u << 1;
  static constexpr u32 kPolyIsVertexNormal = 1u << 2;
  static constexpr u32 kPolyIsVertexColor = 1u << 3;
  static constexpr u32 kPolyIsVertexTangent = 1u << 4;
  static constexpr u32 kPolyIsDoubleSide = 1u << 5;
  // m_SpriteFlags.
  static constexpr u32 kSpriteIsMaterialIndex = 1u << 0;
  static constexpr u32 kSpriteIsDiameter = 1u << 1;
  static constexpr u32 kSpriteIsColor = 1u << 2;
  static constexpr u32 kSpriteIsRotAngle = 1u << 3;
  static constexpr u32 kSpriteIsXYRatio = 1u << 4;
  static constexpr u32 kSpriteIsTextureAtlas = 1u << 5;

  CPlugModelMesh() = default;
  ~CPlugModelMesh() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  u32 GetVertexCount() const { return m_Positions.GetCount(); }
  u32 GetPolyCount() const { return m_Polys.GetCount(); }
  u32 GetCornerCount() const { return m_CornerVertex.GetCount(); }
  u32 GetTriCount() const;
  u32 GetQuadCount() const;
  u32 GetFrameCount() const { return m_FrameCount; }
  u32 GetUvLayerCount() const { return m_PolyVertexUvLayerCount; }
  bool HasFlag(u32 flag) const { return (m_PolyFlags & flag) != 0; }

  // Appends a polygon whose corners (vertex 0, zero coordinates, normals and colours) follow
  // the existing ones; returns its index.
  u32 AddPoly(u32 cornerCount, u32 smoothingGroups = 0, u32 materialIndex = 0);
  // Changes the number of coordinate layers per corner, keeping the layers both counts have;
  // new layers are (0, 0).
  void SetUvLayerCount(u32 count);
  // Sets or clears kPolyIsVertexNormal, sizing the per-corner normals (new ones are zero).
  void SetHasVertexNormals(bool has);

  SVec2& CornerUv(u32 corner, u32 layer) { return m_CornerUvs[corner * m_PolyVertexUvLayerCount + layer]; }
  const SVec2& CornerUv(u32 corner, u32 layer) const {
    return m_CornerUvs[corner * m_PolyVertexUvLayerCount + layer];
  }

  // Moves the positions (all frames) by the location; normals by its transposed inverse, back
  // to unit length; a mirroring location reverses the corner order of every polygon.
  void Transform(const SIso4& location);
  // Reverses the corner order of one polygon together with everything stored per corner.
  void ReverseCorners(u32 poly);
  // A new independent copy (one reference for the caller); materials and extensions are shared.
  CPlugModelMesh* Clone() const;
  void AddMaterial(CPlugMaterial* material);
  void AddExt(CMwNod* ext);

  CMwId m_Id;
  u32 m_PolyFlags = 0;
  u32 m_PolyVertexUvLayerCount = 0;

  CFastBuffer<SVec3> m_Positions;  // frame 0
  u32 m_FrameCount = 1;
  CFastArray<SVec3> m_FramePositions;  // frames 1.., GetVertexCount() positions each

  CFastBuffer<SPlugModelPoly> m_Polys;
  // Per corner, in polygon order.
  CFastBuffer<u32> m_CornerVertex;
  CFastBuffer<SVec2> m_CornerUvs;      // corner * m_PolyVertexUvLayerCount + layer
  CFastBuffer<SVec3> m_CornerNormals;  // with kPolyIsVertexNormal
  CFastBuffer<SColor4> m_CornerColors;  // with kPolyIsVertexColor
  CFastBuffer<SVec3> m_CornerTangentsU;  // with kPolyIsVertexTangent
  CFastBuffer<SVec3> m_CornerTangentsV;

  CFastBuffer<CPlugMaterial*> m_Materials;

  // Skinning: m_InfluenceCount influences per vertex, vertex-major.
  u32 m_InfluenceCount = 0;
  CFastArray<SPlugModelInfluence> m_VertexInfluences;
  CFastArray<SPlugModelBone> m_Bones;

  CFastArray<SPlugModelBlendShape> m_BlendShapes;

  u32 m_SpriteFlags = 0;
  CFastArray<SPlugModelSprite> m_Sprites;
  CFastArray<SPlugModelLine> m_Lines;

  CFastBuffer<CMwNod*> m_Exts;  // e.g. fur descriptions
};

// ---------------------------------------------------------------------------------------------
// Level-of-detail container

struct SPlugModelLodLevel {
  f32 m_FarZ = 3.4028235e38f;
  CFastBuffer<CPlugModelMesh*> m_Meshes;  // one reference each, held by the container
  CFastBuffer<SIso4> m_MeshLocs;          // one per mesh
};

class CPlugModelLodMesh : public CMwNod {
  MW_DECLARE_CLASS(CPlugModelLodMesh, 0x0909C000u)
 public:

  CPlugModelLodMesh() = default;
  ~CPlugModelLodMesh() override;

  u32 GetLevelCount() const { return m_Levels.GetCount(); }
  // Appends a level and returns its index.
  u32 AddLevel(f32 farZ);
  void AddMesh(u32 level, CPlugModelMesh* mesh, const SIso4& location = SIso4::Identity());
  // The mesh when there is exactly one level holding exactly one mesh, else null.
  CPlugModelMesh* GetSingleMesh() const;

  CFastBuffer<SPlugModelLodLevel> m_Levels;
  bool m_OptimSplitGridIsUse = false;
  CFastString m_OptimGroupId;
  SVec3 m_OptimSplitGridCellSize;
  SVec3 m_OptimSplitGridOrigin;
  bool m_OptimIsCreateSubInfluences = false;
};

// ---------------------------------------------------------------------------------------------
// Tree node

class CPlugModelTree : public CMwNod {
  MW_DECLARE_CLASS(CPlugModelTree, 0x09072000u)
 public:
  static constexpr u32 kOptimIsKeepTree = 1u << 0;

  CPlugModelTree() = default;
  ~CPlugModelTree() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  // Appends child (taking a reference) and makes this node its parent; a child that already
  // has a parent is taken out of that parent's list first.
  void AddChild(CPlugModelTree* child);
  // Removes child from Childs, keeping the order of the others; false when it is not there.
  // The reference of the list is released (the child may be deleted).
  bool RemoveChild(CPlugModelTree* child);
  void AddLodMesh(CPlugModelLodMesh* lodMesh, const SIso4& location = SIso4::Identity());
  // mesh as the one level of a new LOD mesh, seen from every distance (as far as a float goes).
  void AddMeshAtEveryDistance(CPlugModelMesh* mesh);
  void AddSurface(CMwNod* surface, const SIso4& location = SIso4::Identity());
  void AddChildGen(CMwNod* generator, const SIso4& location, CMwId id);
  void SetFuncTree(CMwNod* funcTree);

  // The mesh of a node carrying exactly one LOD mesh with one level holding one mesh, else null.
  CPlugModelMesh* GetSingleMesh() const;
  // First node of a pre-order walk from this node (itself included) with that name, or null.
  CPlugModelTree* FindByName(CMwId name);
  bool IsKeepTree() const { return (m_Flags & kOptimIsKeepTree) != 0; }

  CMwId m_Id;
  CPlugModelTree* m_pParent = nullptr;  // not counted: the parent holds the child
  CFastBuffer<CPlugModelTree*> m_Childs;
  CFastBuffer<CPlugModelLodMesh*> m_LodMeshes;
  CFastBuffer<SIso4> m_LodMeshesLocs;
  CFastBuffer<CMwNod*> m_Surfaces;
  CFastBuffer<SIso4> m_SurfaceLocs;
  CFastBuffer<CMwNod*> m_ChildGens;  // CPlugTreeGenerator kinds or CPlugLight
  CFastBuffer<SIso4> m_ChildGensLocs;
  CFastBuffer<CMwId> m_ChildGensIds;
  SIso4 m_Location;
  SVec3 m_RotationPivot;
  SVec3 m_ScalePivot;
  u32 m_Flags = 0;
  CMwNod* m_pFuncTree = nullptr;  // animation, optional
};

// ---------------------------------------------------------------------------------------------
// Model

class CPlugModel : public CPlugTreeGenerator {
  MW_DECLARE_CLASS(CPlugModel, 0x09092000u)
 public:

  CPlugModel() = default;
  ~CPlugModel() override;

  // Built by the solid conversion with its default options (BuildTree).
  CPlugTree* GenerateTree() override;

  void SetModelTree(CPlugModelTree* tree);
  // The first node of a pre-order walk from the root with that name, or null.
  CPlugModelTree* FindNode(CMwId name) const { return m_pModelTree ? m_pModelTree->FindByName(name) : nullptr; }

  CPlugModelTree* m_pModelTree = nullptr;
  f32 m_ExportScale = 1.f;
  CFastString m_Origin;
  f32 m_VertexPositionsQuantize = 0.f;
};

