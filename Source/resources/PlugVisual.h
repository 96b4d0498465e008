#pragma once
// Geometry resources: the visual chain CPlugVisual -> CPlugVisual3D -> CPlugVisualIndexed ->
// CPlugVisualIndexedTriangles, and the index buffer.
#include "object_model/MwId.h"
#include "resources/GmTypes.h"
#include "resources/Plug.h"

class CPlugIndexBuffer : public CPlug {
  MW_DECLARE_CLASS(CPlugIndexBuffer, 0x09057000u)
  // Chunks (their table is next to the routines).
  void ArchiveIndicesChunk(CClassicArchive& archive);
 public:
  static constexpr u32 kIsStatic = 1u << 0;

  CPlugIndexBuffer() = default;

  u32 GetIndexCount() const { return m_Indices.GetCount(); }
  bool IsStatic() const { return (m_Flags & kIsStatic) != 0; }
  u32 GetIndexType() const { return (m_Flags >> 2) & 3u; }

  u32 m_Flags = 2;
  CFastArray<u16> m_Indices;
};

// One range of a visual: its first vertex, a second value kept as read, its index count.
struct SPlugSubVisual {
  u32 m_FirstVertex = 0;
  u32 m_Second = 0;
  u32 m_IndexCount = 0;
};

struct SPlugTexCoordSet {
  // 0: two floats per vertex, 1: three, 2: four.
  u32 m_Format = 0;
  CFastArray<f32> m_Values;  // vertex count x components
  static u32 ComponentsOf(u32 format) { return format + 2; }
};

struct SPlugBoneBox {
  u32 m_Value1 = 0;
  u32 m_Value2 = 0;
  SBox m_Box;
};

// A stream of vertex data shared between visuals; imported solids hold none, and no file layout
// is known for it: a file holding one fails to load, naming the class.
class CPlugVertexStream : public CPlug {
  MW_DECLARE_CLASS(CPlugVertexStream, 0x09056000u)
};

// The blend shapes of a visual: per shape, the affected vertices and their target positions.
// Its id is this program's own; no file layout is known for it.
class CPlugBlendShapes : public CPlug {
  MW_DECLARE_CLASS(CPlugBlendShapes, 0x090F0000u)
};

class CPlugVisual : public CPlug {
  MW_DECLARE_CLASS(CPlugVisual, 0x09006000u)
  // Chunks (their table is next to the routines).
  void ArchiveIdChunk(CClassicArchive& archive);
  void ArchiveFuncVisualChunk(CClassicArchive& archive);
  void ArchiveSubVisualsChunk(CClassicArchive& archive);
  void ArchiveZeroChunk(CClassicArchive& archive);
  void ArchiveBoneBoxesChunk(CClassicArchive& archive);
 public:
  // Flag word.
  static constexpr u32 kInfluenceMask = 7u;
  static constexpr u32 kIsGeometryStatic = 1u << 3;
  static constexpr u32 kIsIndexationStatic = 1u << 5;
  static constexpr u32 kUseVertexNormal = 1u << 7;
  static constexpr u32 kUseVertexColor = 1u << 8;
  static constexpr u32 kToUpload = 1u << 10;
  static constexpr u32 kOptimizeInVision = 1u << 17;
  static constexpr u32 kIsGeometryDynaPart = 1u << 18;
  static constexpr u32 kPackedNormals = 1u << 20;
  static constexpr u32 kPackedColors = 1u << 21;
  static constexpr u32 kOptionalNormalsColors = 1u << 22;

  CPlugVisual() = default;
  ~CPlugVisual() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  u32 GetVertexCount() const { return m_VertexCount; }
  // Sizes every per-vertex array of the visual.
  virtual void SetVertexCount(u32 count);
  u32 GetInfluenceCount() const { return m_Flags & kInfluenceMask; }
  // Bytes of skin data per vertex for 1 to 4 influences (0 when not skinned).
  static u32 SkinBytesPerVertex(u32 influences);
  // Moves the geometry by the location (positions; normals and tangents by its normal matrix).
  virtual void Transform(const SIso4& location);
  // Recomputes the axis-aligned box from the geometry.
  virtual void ComputeBoundingBox() {}
  virtual bool HasContent() const { return m_VertexCount != 0; }
  // Chunk 0x0900600D: flags, counts, streams, texture coordinates, skin, box.
  void ArchiveGeometry(CClassicArchive& archive);

  CMwId m_Id;
  // The saved form of the flag word and back.
  u32 GetCompactFlags() const;
  void SetCompactFlags(u32 compact);
  // Which parts of a vertex are stored.
  bool StoresNormals() const { return !(m_Flags & kOptionalNormalsColors) || (m_Flags & kUseVertexNormal); }
  bool StoresColors() const { return !(m_Flags & kOptionalNormalsColors) || (m_Flags & kUseVertexColor); }

  u32 m_Flags = 0;
  u32 m_VertexCount = 0;
  CFastArray<SPlugSubVisual> m_SubVisuals;
  CFastArray<SPlugTexCoordSet> m_TexCoordSets;
  CFastBuffer<CMwNod*> m_VertexStreams;  // one reference each
  // Skinning (influence count in the flags).
  u32 m_SkinFlags[2] = {0, 0};
  CFastArray<u8> m_SkinData;  // vertex count x SkinBytesPerVertex
  CFastArray<SIso4> m_VisualToBones;
  CFastArray<CMwId> m_BoneIds;
  CFastArray<SBox> m_BoneIdBoxes;  // one per bone
  CFastArray<SPlugBoneBox> m_BoneBoxes;
  CMwNod* m_pFuncVisual = nullptr;
  SBox m_BoundingBox;
};

struct SPlugVertex {
  SVec3 m_Pos;
  SVec3 m_Normal;
  SColor4 m_Color;
};
static_assert(sizeof(SPlugVertex) == 40);

class CPlugVisual3D : public CPlugVisual {
  MW_DECLARE_CLASS(CPlugVisual3D, 0x0902C000u)
  // Chunks (their table is next to the routines).
  void ArchiveBlendShapesChunk(CClassicArchive& archive);
 public:

  ~CPlugVisual3D() override;
  void SetVertexCount(u32 count) override;
  void Transform(const SIso4& location) override;
  void ComputeBoundingBox() override;
  // Chunk 0x0902C004: the vertex array and the tangent arrays.
  void ArchiveVertices(CClassicArchive& archive);
  bool UseTgtU() const { return m_TangentsU.GetCount() != 0; }
  bool UseTgtV() const { return m_TangentsV.GetCount() != 0; }

  CFastArray<SPlugVertex> m_Vertices;
  CFastArray<SVec3> m_TangentsU;
  CFastArray<SVec3> m_TangentsV;
  CMwNod* m_pBlendShapes = nullptr;
};

class CPlugVisualIndexed : public CPlugVisual3D {
  MW_DECLARE_CLASS(CPlugVisualIndexed, 0x0906A000u)
  // Chunks (their table is next to the routines).
  void ArchiveIndexBufferChunk(CClassicArchive& archive);
 public:

  ~CPlugVisualIndexed() override;
  // A mirroring location also turns the triangles' winding, so that faces stay outside.
  void Transform(const SIso4& location) override;
  void SetIndexBuffer(CPlugIndexBuffer* buffer);
  CPlugIndexBuffer* GetIndexBuffer() const { return m_pIndexBuffer; }

  CPlugIndexBuffer* m_pIndexBuffer = nullptr;  // one reference
};

class CPlugVisualIndexedTriangles : public CPlugVisualIndexed {
  MW_DECLARE_CLASS(CPlugVisualIndexedTriangles, 0x0901E000u)
 public:

};

// Point sprites: one vertex per sprite (position, colour); its texture-coordinate set 0 (four
// floats) holds the diameter, rotation angle, width-to-height ratio and atlas index.
class CPlugVisualSprite : public CPlugVisual3D {
  MW_DECLARE_CLASS(CPlugVisualSprite, 0x09010000u)
 public:

};

// Line segments: two consecutive vertices per segment.
class CPlugVisualLines : public CPlugVisual3D {
  MW_DECLARE_CLASS(CPlugVisualLines, 0x09013000u)
 public:

};
