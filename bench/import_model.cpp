// Import of large generated models: reading "Solid.3ds", pairing the UV twins and renaming
// (import phases 4 to 6). Sizes of about 100 000 and 1 000 000 triangles, counting the twins,
// in meshes of 50 000 triangles with texture coordinates and smoothing groups.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchMemory.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "streams/ClassicBuffer.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"

namespace {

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
void WriteGridObject(CChunkWriter& w, const std::string& name, u32 index, bool twin) {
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

void WriteNode(CChunkWriter& w, const std::string& name, u16 id, u16 parent) {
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
std::vector<u8> GenerateModel(u32 triangles) {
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
  w.End();
  w.Begin(0xB000);
  for (u32 i = 0; i < meshCount; ++i) WriteNode(w, names[i], u16(i), i >= 2 && (i / 2) % 2 ? u16(0) : u16(65535));
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

const std::vector<u8>& ModelBytes(u32 triangles) {
  static std::map<u32, std::vector<u8>> s_Models;
  auto it = s_Models.find(triangles);
  if (it == s_Models.end()) it = s_Models.emplace(triangles, GenerateModel(triangles)).first;
  return it->second;
}

CMwNodRef<CPlugModel> ReadFromMemory(const std::vector<u8>& bytes) {
  CClassicBufferMemory stream;
  stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  return CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions()));
}

void BM_ImportPhases4To6(benchmark::State& state) {
  InitIdTable();
  const std::vector<u8>& bytes = ModelBytes(u32(state.range(0)));
  for (auto _ : state) {
    CMwNodRef<CPlugModel> model = ReadFromMemory(bytes);
    if (!model) {
      state.SkipWithError("the generated model was not read");
      return;
    }
    SMwFailure result;
    if (!PairAllMeshUvs(*model, result)) {
      state.SkipWithError("a generated pair was refused");
      return;
    }
    RenameSailAccessoryNodes(*model);
    benchmark::DoNotOptimize(model.Get());
  }
  state.counters["triangles"] = f64(state.range(0));
  SetPeakMemory(state);
}
BENCHMARK(BM_ImportPhases4To6)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One object of 60 000 thin triangles fanned around a single vertex, all in one smoothing
// group: the smoothed normal of that vertex gathers every face.
std::vector<u8> GenerateFan(u32 triangles) {
  CChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  w.Begin(0x4000);
  w.String("Fan");
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.Put(u16(triangles + 1));
  w.Put(0.f), w.Put(0.f), w.Put(0.f);
  for (u32 i = 0; i < triangles; ++i) {
    const f32 a = 6.2831853f * f32(i) / f32(triangles);
    w.Put(std::cos(a)), w.Put(std::sin(a)), w.Put(0.f);
  }
  w.End();
  w.Begin(0x4120);
  w.Put(u16(triangles));
  for (u32 i = 0; i < triangles; ++i) w.Put(u16(0)), w.Put(u16(1 + i)), w.Put(u16(1 + (i + 1) % triangles)), w.Put(u16(7));
  w.Begin(0x4150);
  for (u32 i = 0; i < triangles; ++i) w.Put(u32(1));
  w.End();
  w.End();
  w.End();
  w.End();
  w.End();
  w.Begin(0xB000);
  WriteNode(w, "Fan", 0, 65535);
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

void BM_ReadFan(benchmark::State& state) {
  InitIdTable();
  const std::vector<u8> bytes = GenerateFan(u32(state.range(0)));
  for (auto _ : state) {
    CMwNodRef<CPlugModel> model = ReadFromMemory(bytes);
    if (!model) {
      state.SkipWithError("the fan was not read");
      return;
    }
    benchmark::DoNotOptimize(model.Get());
  }
}
BENCHMARK(BM_ReadFan)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
