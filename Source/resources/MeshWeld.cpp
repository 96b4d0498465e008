#include "resources/MeshWeld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool IsDegenerate(const SMeshTriangle& tri, const std::vector<SVec3>& positions) {
  const u32 a = tri.m_Vertex[0], b = tri.m_Vertex[1], c = tri.m_Vertex[2];
  if (a == b || a == c || b == c) return true;
  // In double precision: huge finite coordinates must not overflow into a wrong answer.
  const SVec3& pa = positions[a];
  const f64 e1[3] = {f64(positions[b].x) - pa.x, f64(positions[b].y) - pa.y, f64(positions[b].z) - pa.z};
  const f64 e2[3] = {f64(positions[c].x) - pa.x, f64(positions[c].y) - pa.y, f64(positions[c].z) - pa.z};
  const f64 n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const f64 crossSq = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  const f64 e1Sq = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
  const f64 e2Sq = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
  return crossSq < 1e-10 * e1Sq * e2Sq;
}

// Cell of a coordinate and where in the cell it lies (0 to 1). Where a cell number would not
// fit, a float's step is far wider than a cell: each value there gets a cell of its own, in the
// order of the values, so that far vertices never crowd into one cell.
s64 CellOf(f32 value, f64 cellSize, f64& fraction) {
  const f64 scaled = f64(value) / cellSize;
  const f64 cell = std::floor(scaled);
  fraction = scaled - cell;
  constexpr f64 kCounted = 4611686018427387904.0;  // 2^62
  if (std::fabs(cell) < kCounted) return s64(cell);
  u32 bits;
  std::memcpy(&bits, &value, 4);
  const s64 far = s64(kCounted) + s64(bits & 0x7FFFFFFFu);
  return value < 0 ? -far : far;
}

struct SCellKey {
  s64 x, y, z;
  bool operator<(const SCellKey& o) const { return x != o.x ? x < o.x : y != o.y ? y < o.y : z < o.z; }
  bool operator<=(const SCellKey& o) const { return !(o < *this); }
};

// Cells a vertex's window reaches: later vertices lie at the same x or above, and the window
// reaches a neighbour cell only from the half of the cell next to it (with a margin for rounding).
struct SCellReach {
  s8 m_XLast, m_YFirst, m_YLast, m_ZFirst, m_ZLast;
};

// The cell numbers packed into one word when their spans fit, so that sorting and the walk
// compare single integers; the neighbours of every cell pack too (one spare step each side).
struct SPackedCells {
  s64 m_Min[3];
  u32 m_ShiftX, m_ShiftY;
  u64 operator()(s64 x, s64 y, s64 z) const {
    return u64(x - m_Min[0] + 1) << m_ShiftX | u64(y - m_Min[1] + 1) << m_ShiftY | u64(z - m_Min[2] + 1);
  }
};
struct STripleCells {
  SCellKey operator()(s64 x, s64 y, s64 z) const { return {x, y, z}; }
};

// Whether b comes after a in the sweep: ascending x, equal x in vertex order.
bool IsLater(const std::vector<SVec3>& positions, u32 b, u32 a) {
  return positions[b].x > positions[a].x || (positions[b].x == positions[a].x && b > a);
}

// Sweep in ascending x: each vertex not yet absorbed absorbs every later one within the
// tolerance. Candidates come from a grid whose cells are twice the acceptance window, so that
// at most two cells per axis are looked at. The vertices are sorted by cell, each cell's in
// descending vertex order (the order in which absorbed positions are summed); one walk over that
// order, with a forward cursor per neighbour row, finds the vertices that have any candidate at
// all (or a crowded window, which is not searched to its end), and only those are swept. The
// vertices left unabsorbed when the sweep reaches them are pairwise beyond the tolerance, so
// only a handful of them share a cell: memory is read in order and the work stays proportional
// to the vertex count, however the vertices crowd.
template <typename Key, typename MakeKey>
void MergeCloseVerticesSorted(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions,
                              const std::vector<SCellKey>& cells, const std::vector<SCellReach>& reach,
                              const MakeKey& makeKey) {
  const u32 n = u32(positions.size());
  const f32 maxDistSq = kMeshWeldTolerance * kMeshWeldTolerance + 0.00001f;
  struct SEntry {
    Key m_Key;
    u32 m_Vertex;
  };
  std::vector<SEntry> sorted(n);
  for (u32 i = 0; i < n; ++i) sorted[i] = {makeKey(cells[i].x, cells[i].y, cells[i].z), i};
  std::sort(sorted.begin(), sorted.end(), [](const SEntry& a, const SEntry& b) {
    return a.m_Key < b.m_Key || (!(b.m_Key < a.m_Key) && a.m_Vertex > b.m_Vertex);
  });
  auto isCandidate = [&](u32 a, u32 b) {
    if (!IsLater(positions, b, a)) return false;
    const SVec3& pa = positions[a];
    const SVec3& pb = positions[b];
    if (!(pb.x - pa.x < kMeshWeldTolerance)) return false;
    return (pb - pa).LengthSq() < maxDistSq;
  };
  // Calls visit(b, inWindow) for the entries of each row of a's window from cell z - 1 on, cell
  // row by cell row, in summing order, until it returns false; rowStart gives the first entry of
  // each row at or after cell z - 1. inWindow is false for the entries before the window proper.
  auto forWindow = [&](u32 a, auto&& rowStart, auto&& visit) {
    const SCellKey& c = cells[a];
    const SCellReach& r = reach[a];
    for (s64 dx = 0; dx <= r.m_XLast; ++dx)
      for (s64 dy = -1; dy <= 1; ++dy) {
        if (dy < r.m_YFirst || dy > r.m_YLast) continue;
        const Key first = makeKey(c.x + dx, c.y + dy, c.z + r.m_ZFirst);
        const Key last = makeKey(c.x + dx, c.y + dy, c.z + r.m_ZLast);
        for (u32 i = rowStart(u32(dx * 3 + dy + 1), makeKey(c.x + dx, c.y + dy, c.z - 1));
             i < n && sorted[i].m_Key <= last; ++i)
          if (!visit(sorted[i].m_Vertex, !(sorted[i].m_Key < first))) return;
      }
  };

  // Vertices with any candidate, whatever is absorbed, and those whose rows hold so many entries
  // that looking through them all from every vertex would not stay proportional.
  std::vector<u32> active;
  u32 cursor[6] = {0, 0, 0, 0, 0, 0};
  auto advance = [&](u32 row, const Key& from) {
    u32& i = cursor[row];
    while (i < n && sorted[i].m_Key < from) ++i;
    return i;
  };
  constexpr u32 kCrowdedWindow = 64;
  for (const SEntry& entry : sorted) {
    const u32 a = entry.m_Vertex;
    bool any = false;
    u32 left = kCrowdedWindow;
    forWindow(a, advance, [&](u32 b, bool inWindow) {
      any = (inWindow && isCandidate(a, b)) || --left == 0;
      return !any;
    });
    if (any) active.push_back(a);
  }
  if (active.empty()) return;
  std::sort(active.begin(), active.end(), [&](u32 a, u32 b) { return IsLater(positions, b, a); });

  constexpr u32 kNone = ~0u;
  std::vector<u32> absorbedBy(n, kNone);
  std::vector<std::pair<u32, SVec3>> moved;
  auto search = [&](u32, const Key& from) {
    return u32(std::lower_bound(sorted.begin(), sorted.end(), from,
                                [](const SEntry& e, const Key& k) { return e.m_Key < k; }) -
               sorted.begin());
  };
  for (u32 a : active) {
    if (absorbedBy[a] != kNone) continue;
    SVec3 sum = positions[a];
    u32 count = 1;
    forWindow(a, search, [&](u32 b, bool inWindow) {
      if (inWindow && absorbedBy[b] == kNone && isCandidate(a, b)) {
        absorbedBy[b] = a;
        sum += positions[b];
        ++count;
      }
      return true;
    });
    if (count > 1) moved.push_back({a, sum * (1.f / f32(count))});
  }
  for (const auto& [a, p] : moved) positions[a] = p;

  std::vector<u32> remap(n);
  u32 kept = 0;
  for (u32 i = 0; i < n; ++i)
    if (absorbedBy[i] == kNone) {
      remap[i] = kept;
      positions[kept++] = positions[i];
    }
  for (SMeshTriangle& tri : tris)
    for (u32& v : tri.m_Vertex) v = remap[absorbedBy[v] == kNone ? v : absorbedBy[v]];
  positions.resize(kept);
}

}  // namespace

void RemoveDegenerateTriangles(std::vector<SMeshTriangle>& tris, const std::vector<SVec3>& positions) {
  tris.erase(std::remove_if(tris.begin(), tris.end(), [&](const SMeshTriangle& t) { return IsDegenerate(t, positions); }),
             tris.end());
}

void DropUnusedVertices(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions) {
  std::vector<u32> remap(positions.size(), ~0u);
  std::vector<SVec3> kept;
  kept.reserve(positions.size());
  for (SMeshTriangle& tri : tris)
    for (u32& v : tri.m_Vertex) {
      if (remap[v] == ~0u) {
        remap[v] = u32(kept.size());
        kept.push_back(positions[v]);
      }
      v = remap[v];
    }
  positions = std::move(kept);
}

void WeldCloseVertices(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions) {
  const u32 n = u32(positions.size());
  if (n < 2) return;
  const f32 maxDistSq = kMeshWeldTolerance * kMeshWeldTolerance + 0.00001f;
  const f64 cellX = 2.0 * kMeshWeldTolerance;
  const f64 cellYZ = 2.0 * std::sqrt(f64(maxDistSq));
  std::vector<SCellKey> cells(n);
  std::vector<SCellReach> reach(n);
  SCellKey low = {INT64_MAX, INT64_MAX, INT64_MAX}, high = {INT64_MIN, INT64_MIN, INT64_MIN};
  for (u32 i = 0; i < n; ++i) {
    f64 f[3];
    SCellKey& c = cells[i];
    c = {CellOf(positions[i].x, cellX, f[0]), CellOf(positions[i].y, cellYZ, f[1]),
         CellOf(positions[i].z, cellYZ, f[2])};
    reach[i] = {s8(f[0] >= 0.49 ? 1 : 0), s8(f[1] <= 0.51 ? -1 : 0), s8(f[1] >= 0.49 ? 1 : 0),
                s8(f[2] <= 0.51 ? -1 : 0), s8(f[2] >= 0.49 ? 1 : 0)};
    low = {std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z)};
    high = {std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z)};
  }
  // Bits for the values 0 .. span + 1 of an axis (its cells with one step spare on each side).
  auto bits = [](s64 lowCell, s64 highCell) {
    const u64 values = u64(highCell) - u64(lowCell) + 3;
    u32 b = 1;
    while (b < 64 && (u64(1) << b) < values) ++b;
    return b;
  };
  const u32 bx = bits(low.x, high.x), by = bits(low.y, high.y), bz = bits(low.z, high.z);
  if (bx + by + bz <= 64) {
    const SPackedCells packed{{low.x, low.y, low.z}, by + bz, bz};
    MergeCloseVerticesSorted<u64>(tris, positions, cells, reach, packed);
  } else {
    MergeCloseVerticesSorted<SCellKey>(tris, positions, cells, reach, STripleCells());
  }
}

void CleanTriangleMesh(std::vector<SMeshTriangle>& tris, std::vector<SVec3>& positions) {
  DropUnusedVertices(tris, positions);
  RemoveDegenerateTriangles(tris, positions);
  WeldCloseVertices(tris, positions);
  RemoveDegenerateTriangles(tris, positions);
}
