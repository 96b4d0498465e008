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
#include "BenchStart.h"
#include "GeneratedModel.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "streams/ClassicBuffer.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"

namespace {

using bench::CChunkWriter;
using bench::GenerateModel;
using bench::WriteNode;

// Each triangle count is generated once per process and kept, so the generation stays out of every
// timing; std::map never moves its elements, so the returned reference stays valid when the other
// size is added later.
const std::vector<u8>& ModelBytes(u32 triangles) {
  static std::map<u32, std::vector<u8>> s_Models;
  auto it = s_Models.find(triangles);
  if (it == s_Models.end()) it = s_Models.emplace(triangles, GenerateModel(triangles)).first;
  return it->second;
}

// The model comes back empty when the reader fails, which every caller checks before using it.
CMwNodRef<CPlugModel> ReadFromMemory(const std::vector<u8>& bytes) {
  CClassicBufferMemory stream;
  stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  return CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions()));
}

void BM_ImportPhases4To6(benchmark::State& state) {
  StartProgramOnce();
  // The bytes are fetched before the loop, so only the reading, pairing and renaming below are
  // timed.
  const std::vector<u8>& bytes = ModelBytes(u32(state.range(0)));
  // A fresh model each iteration: PairAllMeshUvs and RenameSailAccessoryNodes take the model by
  // non-const reference, so a second pass would start from a changed model.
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
// Process CPU time adds up the time of every thread of the process, not only the benchmark's own.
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
  // The modulo closes the fan: with 30000 triangles the last one, i = 29999, ends at vertex 1 + 0
  // = 1, the first rim point.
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
  StartProgramOnce();
  // Generated once before the loop and not cached, since each size runs here only.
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
