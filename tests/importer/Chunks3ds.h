#pragma once
// 3DS bytes written by hand, chunk by chunk, exactly as the format lays them out: each chunk a
// 16-bit id and a 32-bit length that counts its header and everything nested in it.
#include <array>
#include <cstring>
#include <vector>

#include "platform/Types.h"

class C3dsChunkWriter {
 public:
  void Begin(u16 id) {
    m_Open.push_back(m_Bytes.size());
    U16(id);
    U32(0);
  }
  void End() {
    const size_t start = m_Open.back();
    m_Open.pop_back();
    const u32 length = u32(m_Bytes.size() - start);
    std::memcpy(&m_Bytes[start + 2], &length, 4);
  }
  void U16(u16 v) { Raw(&v, 2); }
  void U32(u32 v) { Raw(&v, 4); }
  void Real(f32 v) { Raw(&v, 4); }
  void String(const char* s) { Raw(s, std::strlen(s) + 1); }
  // resize and memcpy rather than insert, which GCC 12 misreads at -O3.
  void Raw(const void* p, size_t n) {
    const size_t at = m_Bytes.size();
    m_Bytes.resize(at + n);
    if (n) std::memcpy(&m_Bytes[at], p, n);
  }
  std::vector<u8> m_Bytes;

 private:
  std::vector<size_t> m_Open;
};

// A 3DS file of meshes without keyframer: per mesh its points, its flat triangles and, when
// m_WithUv, one texture coordinate per point.
struct SMesh3ds {
  const char* m_Name;
  std::vector<std::array<f32, 3>> m_Points;
  std::vector<std::array<u16, 3>> m_Faces;
  bool m_WithUv;
};
inline std::vector<u8> Meshes3ds(const std::vector<SMesh3ds>& meshes) {
  C3dsChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  for (const SMesh3ds& mesh : meshes) {
    w.Begin(0x4000);
    w.String(mesh.m_Name);
    w.Begin(0x4100);
    w.Begin(0x4110);
    w.U16(u16(mesh.m_Points.size()));
    for (const auto& p : mesh.m_Points)
      for (f32 v : p) w.Real(v);
    w.End();
    if (mesh.m_WithUv) {
      w.Begin(0x4140);
      w.U16(u16(mesh.m_Points.size()));
      for (size_t i = 0; i < mesh.m_Points.size(); ++i) w.Real(f32(i % 2)), w.Real(f32(i / 2 % 2));
      w.End();
    }
    w.Begin(0x4120);
    w.U16(u16(mesh.m_Faces.size()));
    for (const auto& f : mesh.m_Faces) w.U16(f[0]), w.U16(f[1]), w.U16(f[2]), w.U16(0);
    w.Begin(0x4150);  // no smoothing group: every triangle flat
    for (size_t i = 0; i < mesh.m_Faces.size(); ++i) w.U32(0);
    w.End();
    w.End();
    w.End();
    w.End();
  }
  w.End();
  w.End();
  return w.m_Bytes;
}
