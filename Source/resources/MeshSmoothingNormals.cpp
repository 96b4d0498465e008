#include "resources/MeshSmoothingNormals.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Two unit normals count as one direction when their dot product is within this of 1; they are
// then closer than kSameDirectionReach to each other.
constexpr f32 kSameDirection = 0.00001f;
constexpr f32 kSameDirectionReach = 0.0045f;

// The directions already summed at one corner. Few of them are compared one by one; around a
// vertex of many faces, a grid of cells of twice the reach finds the close ones, keeping fans
// linear. The grid is a table of chains through the entries, kept from one corner to the next,
// so that filling it takes no allocation per direction.
class CDirectionSet {
 public:
  void Clear() {
    m_Normals.clear();
    m_Keys.clear();
    m_Next.clear();
    m_Heads.clear();
  }
  // False when a direction within reach is already in the set.
  bool Insert(const SVec3& n) {
    if (m_Normals.size() < kListMax) {
      for (const SVec3& m : m_Normals)
        if (Same(n, m)) return false;
      m_Normals.push_back(n);
      return true;
    }
    if (m_Heads.empty()) Rehash(64);
    // Cells of twice the reach: a direction within reach lies in n's cell or, along each axis, in
    // the neighbour on the side of the cell's middle that n lies on; eight cells in all.
    s32 cell[3], side[3];
    CellOf(n, cell, side);
    for (u32 corner = 0; corner < 8; ++corner) {
      const u64 key = KeyOf(cell[0] + (corner & 1 ? side[0] : 0), cell[1] + (corner & 2 ? side[1] : 0),
                            cell[2] + (corner & 4 ? side[2] : 0));
      for (u32 i = m_Heads[Bucket(key)]; i != kNone; i = m_Next[i])
        if (m_Keys[i] == key && Same(n, m_Normals[i])) return false;
    }
    m_Normals.push_back(n);
    Link(u32(m_Normals.size() - 1));
    if (m_Normals.size() * 2 > m_Heads.size()) Rehash(u32(m_Heads.size() * 2));
    return true;
  }

 private:
  static constexpr size_t kListMax = 16;
  static constexpr u32 kNone = ~0u;
  static bool Same(const SVec3& a, const SVec3& b) { return std::fabs(a.Dot(b) - 1.f) < kSameDirection; }
  static void CellOf(const SVec3& n, s32 (&cell)[3], s32 (&side)[3]) {
    const f32 v[3] = {n.x, n.y, n.z};
    for (u32 k = 0; k < 3; ++k) {
      const f32 scaled = v[k] / (2 * kSameDirectionReach);
      const f32 floor = std::floor(scaled);
      cell[k] = s32(floor);
      side[k] = scaled - floor < 0.5f ? -1 : 1;
    }
  }
  static u64 KeyOf(s32 x, s32 y, s32 z) {
    auto part = [](s32 c) { return u64(u32(c + 1024) & 0x1FFFFF); };
    return part(x) << 42 | part(y) << 21 | part(z);
  }
  u32 Bucket(u64 key) const { return u32((key * 0x9E3779B97F4A7C15ull) >> 32) & u32(m_Heads.size() - 1); }
  void Link(u32 i) {
    if (m_Keys.size() <= i) {
      m_Keys.resize(i + 1);
      m_Next.resize(i + 1);
    }
    s32 cell[3], side[3];
    CellOf(m_Normals[i], cell, side);
    m_Keys[i] = KeyOf(cell[0], cell[1], cell[2]);
    u32& head = m_Heads[Bucket(m_Keys[i])];
    m_Next[i] = head;
    head = i;
  }
  void Rehash(u32 buckets) {
    m_Heads.assign(buckets, kNone);
    for (u32 i = 0; i < m_Normals.size(); ++i) Link(i);
  }
  std::vector<SVec3> m_Normals;
  std::vector<u64> m_Keys;   // per direction: its own cell
  std::vector<u32> m_Next;   // per direction: the next one in its chain
  std::vector<u32> m_Heads;  // per bucket (a power of two of them): the first of its chain
};

}  // namespace

bool ComputeSmoothingGroupNormals(const std::vector<SMeshTriangle>& tris, const std::vector<SVec3>& positions,
                                  std::vector<SVec3>& cornerNormals) {
  const u32 triCount = u32(tris.size());
  std::vector<SVec3> faceNormals(triCount);
  for (u32 t = 0; t < triCount; ++t)
    faceNormals[t] = UnitTriangleNormal(positions[tris[t].m_Vertex[0]], positions[tris[t].m_Vertex[1]],
                                positions[tris[t].m_Vertex[2]]);
  // Triangles around each vertex, in triangle order.
  std::vector<u32> start(positions.size() + 1, 0);
  for (const SMeshTriangle& tri : tris)
    for (u32 v : tri.m_Vertex) ++start[v + 1];
  for (size_t v = 0; v < positions.size(); ++v) start[v + 1] += start[v];
  std::vector<u32> around(start.back());
  std::vector<u32> fill(start.begin(), start.end() - 1);
  for (u32 t = 0; t < triCount; ++t)
    for (u32 v : tris[t].m_Vertex) around[fill[v]++] = t;

  cornerNormals.assign(size_t(triCount) * 3, SVec3{});
  struct SGroupSum {
    u32 m_Groups;
    SVec3 m_Normal;
  };
  std::vector<SGroupSum> sums;  // per vertex: one sum per distinct smoothing word met
  CDirectionSet summed;
  for (size_t v = 0; v < positions.size(); ++v) {
    sums.clear();
    for (u32 i = start[v]; i < start[v + 1]; ++i) {
      const u32 t = around[i];
      const u32 groups = tris[t].m_Smoothing;
      const u32 corner = tris[t].m_Vertex[0] == v ? 0 : tris[t].m_Vertex[1] == v ? 1 : 2;
      SVec3& out = cornerNormals[size_t(t) * 3 + corner];
      if (groups == 0) {
        out = faceNormals[t];
        continue;
      }
      const auto found =
          std::find_if(sums.begin(), sums.end(), [&](const SGroupSum& s) { return s.m_Groups == groups; });
      if (found != sums.end()) {
        out = found->m_Normal;
        continue;
      }
      if (sums.size() == kMeshMaxSmoothingWords) return false;
      // Faces sharing a group; a direction met before at this corner counts once.
      summed.Clear();
      f64 sum[3] = {0, 0, 0};
      for (u32 k = start[v]; k < start[v + 1]; ++k) {
        const u32 q = around[k];
        if ((tris[q].m_Smoothing & groups) == 0) continue;
        const SVec3& n = faceNormals[q];
        if (n.LengthSq() == 0 || !summed.Insert(n)) continue;
        sum[0] += n.x, sum[1] += n.y, sum[2] += n.z;
      }
      const f64 lengthSq = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
      if (lengthSq > 1e-10) {
        const f64 inv = 1 / std::sqrt(lengthSq);
        out = {f32(sum[0] * inv), f32(sum[1] * inv), f32(sum[2] * inv)};
      }
      sums.push_back({groups, out});
    }
  }
  return true;
}
