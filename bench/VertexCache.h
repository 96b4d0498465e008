#pragma once
// Vertex cache efficiency of a solid as written: the average cache miss ratio (vertices fetched
// per triangle) of a 16-entry first-in first-out cache over each visual's index buffer in tree
// order, every visual starting with an empty cache. 0.5 is the best a large regular grid allows,
// 3 the worst.
#include <algorithm>
#include <array>

#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

namespace bench {

struct SCacheMisses {
  u64 m_Misses = 0;
  u64 m_Triangles = 0;
  f64 Ratio() const { return m_Triangles ? f64(m_Misses) / f64(m_Triangles) : 0; }
};

inline void CountFifoMisses(const CPlugTree& tree, SCacheMisses& out, u32 entries = 16) {
  const auto* visual = dynamic_cast<const CPlugVisualIndexedTriangles*>(tree.GetVisual());
  if (visual && visual->GetIndexBuffer()) {
    std::array<u32, 64> fifo;
    fifo.fill(~0u);
    entries = std::min<u32>(entries, 64);
    u32 next = 0;
    const CPlugIndexBuffer& buffer = *visual->GetIndexBuffer();
    for (u16 index : buffer.m_Indices) {
      if (std::find(fifo.begin(), fifo.begin() + entries, index) != fifo.begin() + entries) continue;
      fifo[next] = index;
      next = (next + 1) % entries;
      ++out.m_Misses;
    }
    out.m_Triangles += buffer.m_Indices.GetCount() / 3;
  }
  for (u32 i = 0; i < tree.GetSubTreeCount(); ++i)
    if (const CPlugTree* sub = tree.GetSubTree(i)) CountFifoMisses(*sub, out, entries);
}

inline f64 FifoAcmr(const CPlugSolid& solid, u32 entries = 16) {
  SCacheMisses misses;
  if (solid.GetTree()) CountFifoMisses(*solid.GetTree(), misses, entries);
  return misses.Ratio();
}

}  // namespace bench
