#include "importer/UvTwinMatch.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "resources/PlugModel.h"

namespace {

// How far apart two positions may be and still be the same corner: a little above what welding
// (1e-5) and 16-bit quantisation over the mesh's size move a position.
f32 SamePlaceTolerance(const CPlugModelMesh& mesh) {
  SVec3 lo{HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  for (const SVec3& p : mesh.m_Positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const f32 size = mesh.GetVertexCount() ? std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) : 0.f;
  return std::max(1e-4f, 5e-5f * (std::isfinite(size) ? size : 0.f));
}

// The mesh's vertices in cells of a grid twice as large as the tolerance: the box of a position's
// matches reaches into at most two cells along each axis, found by binary search, so that the work
// stays n log n whatever the mesh's shape.
class CVertexGrid {
 public:
  CVertexGrid(const CPlugModelMesh& mesh, f32 tolerance) : m_Mesh(mesh), m_Tolerance(tolerance) {
    m_Cells.reserve(mesh.GetVertexCount());
    for (u32 v = 0; v < mesh.GetVertexCount(); ++v) {
      const SVec3& p = mesh.m_Positions[v];
      m_Cells.push_back({{Cell(p.x), Cell(p.y), Cell(p.z)}, v});
    }
    std::sort(m_Cells.begin(), m_Cells.end());
  }

  // The mesh's nearest vertex within the tolerance, or ~0u.
  u32 Find(const SVec3& p) const {
    const s64 lo[3] = {Cell(p.x - m_Tolerance), Cell(p.y - m_Tolerance), Cell(p.z - m_Tolerance)};
    const s64 hi[3] = {Cell(p.x + m_Tolerance), Cell(p.y + m_Tolerance), Cell(p.z + m_Tolerance)};
    u32 best = ~0u;
    f32 bestSq = m_Tolerance * m_Tolerance;
    for (s64 x = lo[0]; x <= hi[0]; ++x)
      for (s64 y = lo[1]; y <= hi[1]; ++y)
        for (s64 z = lo[2]; z <= hi[2]; ++z) {
          const SCell key{x, y, z};
          auto it = std::lower_bound(m_Cells.begin(), m_Cells.end(), std::make_pair(key, 0u));
          for (; it != m_Cells.end() && it->first == key; ++it) {
            const f32 dSq = (m_Mesh.m_Positions[it->second] - p).LengthSq();
            if (dSq <= bestSq) bestSq = dSq, best = it->second;
          }
        }
    return best;
  }

 private:
  struct SCell {
    s64 x, y, z;
    auto operator<=>(const SCell&) const = default;
  };
  s64 Cell(f32 v) const {
    const f64 c = std::floor(f64(v) / (2.0 * m_Tolerance));
    return s64(std::clamp(c, -4e18, 4e18));
  }

  const CPlugModelMesh& m_Mesh;
  f32 m_Tolerance;
  std::vector<std::pair<SCell, u32>> m_Cells;
};

// A triangle's three vertices in ascending order: the same for every rotation and either winding.
using SCornerSet = std::tuple<u32, u32, u32>;
SCornerSet SortedCorners(u32 a, u32 b, u32 c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c};
}

}  // namespace

u32 MatchUvTwinByPosition(const CPlugModelMesh& mesh, const CPlugModelMesh& twin, std::vector<u32>& twinCornerOf) {
  twinCornerOf.assign(mesh.GetCornerCount(), ~0u);
  const CVertexGrid grid(mesh, SamePlaceTolerance(mesh));
  std::vector<u32> meshVertexOf(twin.GetVertexCount());
  for (u32 v = 0; v < twin.GetVertexCount(); ++v) meshVertexOf[v] = grid.Find(twin.m_Positions[v]);

  // The mesh's triangles by their corner set; equal sets (triangles on the same three vertices)
  // are taken in order.
  std::vector<std::pair<SCornerSet, u32>> meshTris;
  meshTris.reserve(mesh.GetPolyCount());
  for (u32 i = 0; i < mesh.GetPolyCount(); ++i) {
    const SPlugModelPoly& poly = mesh.m_Polys[i];
    if (poly.m_CornerCount != 3) continue;
    const u32* v = &mesh.m_CornerVertex[poly.m_FirstCorner];
    meshTris.push_back({SortedCorners(v[0], v[1], v[2]), i});
  }
  std::sort(meshTris.begin(), meshTris.end());
  std::vector<u8> taken(meshTris.size(), 0);

  u32 unmatched = 0;
  for (u32 i = 0; i < twin.GetPolyCount(); ++i) {
    const SPlugModelPoly& twinPoly = twin.m_Polys[i];
    if (twinPoly.m_CornerCount != 3) {
      ++unmatched;
      continue;
    }
    u32 at[3];
    for (u32 k = 0; k < 3; ++k) at[k] = meshVertexOf[twin.m_CornerVertex[twinPoly.m_FirstCorner + k]];
    if (at[0] == ~0u || at[1] == ~0u || at[2] == ~0u || at[0] == at[1] || at[1] == at[2] || at[0] == at[2]) {
      ++unmatched;
      continue;
    }
    const SCornerSet key = SortedCorners(at[0], at[1], at[2]);
    auto it = std::lower_bound(meshTris.begin(), meshTris.end(), std::make_pair(key, 0u));
    while (it != meshTris.end() && it->first == key && taken[size_t(it - meshTris.begin())]) ++it;
    if (it == meshTris.end() || it->first != key) {
      ++unmatched;
      continue;
    }
    taken[size_t(it - meshTris.begin())] = 1;
    const SPlugModelPoly& poly = mesh.m_Polys[it->second];
    for (u32 j = 0; j < 3; ++j) {
      const u32 vertex = mesh.m_CornerVertex[poly.m_FirstCorner + j];
      for (u32 k = 0; k < 3; ++k)
        if (at[k] == vertex) twinCornerOf[poly.m_FirstCorner + j] = twinPoly.m_FirstCorner + k;
    }
  }
  return unmatched;
}

u32 CountUvTwinPolysOffMesh(const CPlugModelMesh& mesh, const CPlugModelMesh& twin) {
  const f32 tolerance = SamePlaceTolerance(mesh);
  u32 off = 0;
  for (u32 i = 0; i < mesh.GetPolyCount() && i < twin.GetPolyCount(); ++i) {
    const SPlugModelPoly& poly = mesh.m_Polys[i];
    const SPlugModelPoly& twinPoly = twin.m_Polys[i];
    for (u32 j = 0; j < poly.m_CornerCount && j < twinPoly.m_CornerCount; ++j) {
      const SVec3 a = mesh.m_Positions[mesh.m_CornerVertex[poly.m_FirstCorner + j]];
      const SVec3 b = twin.m_Positions[twin.m_CornerVertex[twinPoly.m_FirstCorner + j]];
      if ((a - b).LengthSq() > tolerance * tolerance) {
        ++off;
        break;
      }
    }
  }
  return off;
}
