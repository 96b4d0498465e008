/*
 * Implements sizing, moving and boxing of visual geometry. SetVertexCount sizes the per-vertex
 * arrays from the base class upward, Transform moves vertices and tangents and then recomputes the
 * box, and the indexed visual also turns the triangle winding when the location mirrors. Slot-held
 * sub-objects are released in each class's destructor.
 */
#include "resources/PlugVisual.h"

#include <utility>

#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS(CPlugIndexBuffer, CPlug);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugVisual, CPlug);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugVisual3D, CPlugVisual);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugVisualIndexed, CPlugVisual3D);
MW_IMPLEMENT_CLASS(CPlugVisualIndexedTriangles, CPlugVisualIndexed);
MW_IMPLEMENT_CLASS(CPlugVisualSprite, CPlugVisual3D);
MW_IMPLEMENT_CLASS(CPlugVisualLines, CPlugVisual3D);
MW_IMPLEMENT_CLASS(CPlugVertexStream, CPlug);
MW_IMPLEMENT_CLASS(CPlugBlendShapes, CPlug);
MW_CLASS_WITHOUT_FILE_LAYOUT(CPlugVertexStream);
MW_CLASS_WITHOUT_FILE_LAYOUT(CPlugBlendShapes);

CPlugVisual::~CPlugVisual() {
  MwClearSlots(m_VertexStreams);
  MwClearSlot(m_pFuncVisual);
}

u32 CPlugVisual::SkinBytesPerVertex(u32 influences) {
  // Bone index bytes (padded to four when weights follow), then every weight but the last.
  static const u32 kBytes[8] = {0, 1, 8, 12, 16, 16, 16, 16};
  // Masking with 7 keeps the index inside the eight-entry table for any flag value.
  return kBytes[influences & 7u];
}

void CPlugVisual::SetVertexCount(u32 count) {
  m_VertexCount = count;
  // Each set holds count times its components: format 1 with 100 vertices gives 300 floats.
  for (SPlugTexCoordSet& set : m_TexCoordSets) set.m_Values.SetCount(count * SPlugTexCoordSet::ComponentsOf(set.m_Format));
  m_SkinData.SetCount(count * SkinBytesPerVertex(GetInfluenceCount()));
}

void CPlugVisual::Transform(const SIso4&) {}

CPlugVisual3D::~CPlugVisual3D() { MwClearSlot(m_pBlendShapes); }

void CPlugVisual3D::SetVertexCount(u32 count) {
  CPlugVisual::SetVertexCount(count);
  m_Vertices.SetCount(count);
  // Every normal is reset, the existing ones included, so resizing discards earlier normals.
  for (SPlugVertex& v : m_Vertices) v.m_Normal = {0, 1, 0};
  // Tangent arrays are resized only when present, so a visual without tangents stays without.
  if (m_TangentsU.GetCount()) m_TangentsU.SetCount(count);
  if (m_TangentsV.GetCount()) m_TangentsV.SetCount(count);
}

void CPlugVisual3D::Transform(const SIso4& location) {
  // An identity location leaves the vertices and the box untouched.
  if (location.IsIdentity()) return;
  const SIso4 normals = location.NormalMatrix();
  for (SPlugVertex& v : m_Vertices) {
    v.m_Pos = location.TransformPoint(v.m_Pos);
    v.m_Normal = normals.RotateVector(v.m_Normal).NormalizedIfLonger();
  }
  for (SVec3& t : m_TangentsU) t = location.RotateVector(t).NormalizedIfLonger();
  for (SVec3& t : m_TangentsV) t = location.RotateVector(t).NormalizedIfLonger();
  ComputeBoundingBox();
}

void CPlugVisual3D::ComputeBoundingBox() {
  SBoxBounds bounds;
  for (const SPlugVertex& v : m_Vertices) bounds.Add(v.m_Pos);
  m_BoundingBox = bounds.m_Any ? bounds.ToBox() : SBox();
}

CPlugVisualIndexed::~CPlugVisualIndexed() { MwClearSlot(m_pIndexBuffer); }

void CPlugVisualIndexed::SetIndexBuffer(CPlugIndexBuffer* buffer) { MwSetSlot(m_pIndexBuffer, buffer); }

void CPlugVisualIndexed::Transform(const SIso4& location) {
  CPlugVisual3D::Transform(location);
  // A negative determinant means the location mirrors; then the second and third index of each
  // triangle are swapped, so (4, 7, 9) becomes (4, 9, 7). Indices past the last full triple stay
  // as they are.
  if (!m_pIndexBuffer || location.Determinant() >= 0.f) return;
  CFastArray<u16>& indices = m_pIndexBuffer->m_Indices;
  for (u32 t = 0; t + 2 < indices.GetCount(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
}
