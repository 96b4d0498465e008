#pragma once
// Large generated models for the benchmarks: wavy grids of 50 000 triangles with texture
// coordinates and smoothing groups, named after the mesh pairs (mesh, twin, mesh, twin...), in a
// "Solid.3ds" file image.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "importer/MeshPairs.h"
#include "platform/Types.h"

namespace bench {

class CChunkWriter {
 public:
  void Begin(u16 id) {
    m_Open.push_back(m_Bytes.size());
    Put(id);
    Put(u32(0));
  }
  void End() {
    const size_t start = m_Open.back();
    m_Open.pop_back();
    const u32 length = u32(m_Bytes.size() - start);
    std::memcpy(&m_Bytes[start + 2], &length, 4);
  }
  template <typename T>
  void Put(T v) {
    const u8* b = reinterpret_cast<const u8*>(&v);
    m_Bytes.insert(m_Bytes.end(), b, b + sizeof(T));
  }
  void String(const std::string& s) { m_Bytes.insert(m_Bytes.end(), s.c_str(), s.c_str() + s.size() + 1); }
  std::vector<u8> m_Bytes;

 private:
  std::vector<size_t> m_Open;
};

constexpr u32 kQuadsX = 250, kQuadsY = 100;  // 50 000 triangles, 25 351 vertices a mesh

// A wavy grid offset by its index; twins share the grid and differ in their coordinates.
inline void WriteGridObject(CChunkWriter& w, const std::string& name, u32 index, bool twin) {
  w.Begin(0x4000);
  w.String(name);
  w.Begin(0x4100);
  const u32 nx = kQuadsX + 1, ny = kQuadsY + 1;
  w.Begin(0x4110);
  w.Put(u16(nx * ny));
  for (u32 y = 0; y < ny; ++y)
    for (u32 x = 0; x < nx; ++x) {
      w.Put(f32(x) * 0.02f);
      w.Put(f32(y) * 0.02f + f32(index) * 3);
      w.Put(0.1f * std::sin(f32(x) * 0.3f) * std::cos(f32(y) * 0.2f));
    }
  w.End();
  w.Begin(0x4140);
  w.Put(u16(nx * ny));
  for (u32 y = 0; y < ny; ++y)
    for (u32 x = 0; x < nx; ++x) {
      w.Put(twin ? f32(y) / f32(ny) : f32(x) / f32(nx));
      w.Put(twin ? f32(x) / f32(nx) : f32(y) / f32(ny));
    }
  w.End();
  w.Begin(0x4120);
  w.Put(u16(kQuadsX * kQuadsY * 2));
  for (u32 y = 0; y < kQuadsY; ++y)
    for (u32 x = 0; x < kQuadsX; ++x) {
      const u16 a = u16(y * nx + x), b = u16(a + 1), c = u16(a + nx), d = u16(c + 1);
      w.Put(a), w.Put(b), w.Put(d), w.Put(u16(7));
      w.Put(a), w.Put(d), w.Put(c), w.Put(u16(7));
    }
  w.Begin(0x4150);
  for (u32 i = 0; i < kQuadsX * kQuadsY * 2; ++i) w.Put(u32(1u << (i / 1000 % 2)) | 4u);
  w.End();
  w.End();
  w.End();
  w.End();
}

inline void WriteNode(CChunkWriter& w, const std::string& name, u16 id, u16 parent) {
  w.Begin(0xB002);
  w.Begin(0xB030);
  w.Put(id);
  w.End();
  w.Begin(0xB010);
  w.String(name);
  w.Put(u16(0)), w.Put(u16(0)), w.Put(parent);
  w.End();
  w.End();
}

// Meshes named after the pairs (mesh, twin, mesh, twin...), then generic names; every other
// pair hangs under the first mesh.
// extraMeshes: further meshes of 50 000 triangles with these names, at the top of the hierarchy
// (the sails a boat's parameters name).
inline std::vector<u8> GenerateModel(u32 triangles, const std::vector<std::string>& extraMeshes = {}) {
  const u32 meshCount = (triangles + kQuadsX * kQuadsY) / (kQuadsX * kQuadsY * 2);
  std::vector<std::string> names;
  for (u32 i = 0; i < meshCount; ++i) {
    const u32 pair = i / 2;
    std::string name = pair < 20 ? kMeshUvPairs[pair].m_pMesh : "Extra" + std::to_string(pair);
    names.push_back(i % 2 ? name + "Uv" : name);
  }
  CChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  for (u32 i = 0; i < meshCount; ++i) WriteGridObject(w, names[i], i / 2, i % 2 == 1);
  for (u32 i = 0; i < extraMeshes.size(); ++i) WriteGridObject(w, extraMeshes[i], meshCount / 2 + 1 + i, false);
  w.End();
  w.Begin(0xB000);
  for (u32 i = 0; i < meshCount; ++i) WriteNode(w, names[i], u16(i), i >= 2 && (i / 2) % 2 ? u16(0) : u16(65535));
  for (u32 i = 0; i < extraMeshes.size(); ++i) WriteNode(w, extraMeshes[i], u16(meshCount + i), u16(65535));
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

}  // namespace bench
