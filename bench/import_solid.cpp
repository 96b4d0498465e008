// Conversion of large models into solids (import phase 7) and saving the solid as a compressed
// object file (phase 8). Models of about 100 000 and 1 000 000 triangles in meshes of
// 50 000 triangles, with texture coordinates and smoothed per-corner normals, as the 3DS reader
// leaves them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "BenchMemory.h"
#include "BenchStart.h"
#include "GeneratedModel.h"
#include "VertexCache.h"
#include "file_system/SystemEngine.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwId.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "streams/ClassicBuffer.h"

namespace {

// 250 x 100 quads at two triangles each give 50 000 triangles, and (250 + 1) x (100 + 1) grid
// points give the 25 351 positions.
constexpr u32 kQuadsX = 250, kQuadsY = 100;  // 50 000 triangles, 25 351 positions a mesh

// Builds the mesh straight in the model classes, with no file and no reader. Each quad becomes two
// three-corner polys, and each corner gets its position index, a UV and a normal. The z offset of
// index * 3 keeps the meshes apart.
CMwNodRef<CPlugModelMesh> GridMesh(u32 index) {
  CMwNodRef<CPlugModelMesh> mesh = MwNew<CPlugModelMesh>();
  mesh->m_Id.SetName(("Mesh" + std::to_string(index)).c_str());
  mesh->SetUvLayerCount(1);
  mesh->SetHasVertexNormals(true);
  const u32 nx = kQuadsX + 1, ny = kQuadsY + 1;
  auto height = [](u32 x, u32 y) { return 0.1f * std::sin(f32(x) * 0.3f) * std::cos(f32(y) * 0.2f); };
  for (u32 y = 0; y < ny; ++y)
    for (u32 x = 0; x < nx; ++x) mesh->m_Positions.Add({f32(x) * 0.02f, height(x, y), f32(y) * 0.02f + f32(index) * 3});
  for (u32 y = 0; y < kQuadsY; ++y)
    for (u32 x = 0; x < kQuadsX; ++x) {
      const u32 a = y * nx + x, b = a + 1, c = a + nx, d = c + 1;
      const u32 tris[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& tri : tris) {
        const u32 p = mesh->AddPoly(3, 1);
        // The corners of the new poly start at m_FirstCorner and are filled in order.
        const u32 first = mesh->m_Polys[p].m_FirstCorner;
        for (u32 k = 0; k < 3; ++k) {
          const u32 v = tri[k];
          mesh->m_CornerVertex[first + k] = v;
          // The UV comes from the point's column and row: v = 255 is column 255 % 251 = 4 and row
          // 255 / 251 = 1, so (4/251, 1/101).
          mesh->CornerUv(first + k, 0) = {f32(v % nx) / f32(nx), f32(v / nx) / f32(ny)};
          // A normal that varies smoothly over the grid, equal for every corner of a position.
          mesh->m_CornerNormals[first + k] =
              SVec3{0.3f * std::cos(f32(v % nx) * 0.3f), 1.f, 0.2f * std::sin(f32(v / nx) * 0.2f)}.NormalizedIfLonger();
        }
      }
    }
  return mesh;
}

CMwNodRef<CPlugModel> GenerateModel(u32 triangles) {
  CMwNodRef<CPlugModel> model = MwNew<CPlugModel>();
  CMwNodRef<CPlugModelTree> root = MwNew<CPlugModelTree>();
  root->m_Id.SetName("KestrixDummy");
  model->SetModelTree(root.Get());
  // Rounds to the nearest whole mesh of 50 000 triangles: 100 000 gives (100 000 + 25 000) / 50
  // 000 = 2 meshes, and 1 000 000 gives 20.
  const u32 meshCount = (triangles + kQuadsX * kQuadsY) / (kQuadsX * kQuadsY * 2);
  for (u32 i = 0; i < meshCount; ++i) {
    CMwNodRef<CPlugModelMesh> mesh = GridMesh(i);
    CMwNodRef<CPlugModelTree> node = MwNew<CPlugModelTree>();
    node->m_Id = mesh->m_Id;
    CMwNodRef<CPlugModelLodMesh> lod = MwNew<CPlugModelLodMesh>();
    // A single level is added at the largest finite f32 value, and the mesh is put at the index
    // that AddLevel returns.
    lod->AddMesh(lod->AddLevel(3.4028235e38f), mesh.Get());
    node->AddLodMesh(lod.Get());
    root->AddChild(node.Get());
  }
  return model;
}

// Kept per triangle count, like ModelBytes, so the model is built once and shared by phases 7 and
// 8.
CPlugModel& Model(u32 triangles) {
  static std::map<u32, CMwNodRef<CPlugModel>> s_Models;
  auto it = s_Models.find(triangles);
  if (it == s_Models.end()) it = s_Models.emplace(triangles, GenerateModel(triangles)).first;
  return *it->second;
}

void Setup() { StartProgramOnce(); }

void BM_ConvertPhase7(benchmark::State& state) {
  Setup();
  CPlugModel& model = Model(u32(state.range(0)));
  f64 acmr = 0;
  for (auto _ : state) {
    SMwFailure failure;
    auto solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(model, SPlugSolidFromModelOptions(), &failure));
    if (!solid) {
      state.SkipWithError("the generated model was not converted");
      return;
    }
    // The miss ratio is left out of the timing. The counter keeps the value of the last iteration.
    state.PauseTiming();
    acmr = bench::FifoAcmr(*solid);
    state.ResumeTiming();
  }
  state.counters["triangles"] = f64(state.range(0));
  state.counters["acmr_fifo16"] = acmr;
  SetPeakMemory(state);
}
BENCHMARK(BM_ConvertPhase7)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Phases 4 to 7 of the import on the generated "Solid.3ds" (UV twins, smoothing groups) on
// threads threads (0: the default count); the counter "acmr_fifo16" is the vertex cache miss
// ratio of the triangles as written (see VertexCache.h).
void ReadAndConvert(benchmark::State& state, const std::vector<u8>& bytes, u32 threads) {
  Setup();
  f64 acmr = 0;
  for (auto _ : state) {
    CClassicBufferMemory stream;
    stream.Attach(bytes.data(), u32(bytes.size()));
    stream.m_Mode = CClassicBuffer::EMode_Read;
    auto model = CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions(), nullptr, threads));
    SMwFailure failure;
    // One failure record serves both the pairing and the conversion.
    if (!model || !PairAllMeshUvs(*model, failure)) {
      state.SkipWithError("the generated model was not read");
      return;
    }
    auto solid = CMwNodRef<CPlugSolid>::Adopt(
        CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &failure, true, threads));
    if (!solid) {
      state.SkipWithError("the generated model was not converted");
      return;
    }
    acmr = bench::FifoAcmr(*solid);
  }
  state.counters["acmr_fifo16"] = acmr;
  SetPeakMemory(state);
}

void BM_ReadAndConvert(benchmark::State& state) {
  static std::map<u32, std::vector<u8>> s_Files;
  const u32 triangles = u32(state.range(0));
  // operator[] inserts an empty vector the first time, and the empty check then fills it once per
  // triangle count.
  std::vector<u8>& bytes = s_Files[triangles];
  if (bytes.empty()) bytes = bench::GenerateModel(triangles);
  ReadAndConvert(state, bytes, u32(state.range(1)));
  state.counters["triangles"] = f64(triangles);
}
BENCHMARK(BM_ReadAndConvert)
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same on the "Solid.3ds" named by LYX_BENCH_MODEL, when set (bench/compare_assimp.sh runs
// it on its generated models), with 1 and the default thread count.
const bool s_FileBenchRegistered = [] {
  const char* path = std::getenv("LYX_BENCH_MODEL");
  if (!path || !*path) return false;
  for (const u32 threads : {1u, 0u})
    benchmark::RegisterBenchmark("BM_ReadAndConvertFile", [path, threads](benchmark::State& state) {
      // The lambda is written once, so both registrations share one closure type and one s_Bytes:
      // the file is read at most once while it reads non-empty. An unreadable or empty file marks
      // every run as an error.
      static std::vector<u8> s_Bytes;
      if (s_Bytes.empty()) {
        std::ifstream in(path, std::ios::binary);
        s_Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      if (s_Bytes.empty()) {
        state.SkipWithError("LYX_BENCH_MODEL cannot be read");
        return;
      }
      ReadAndConvert(state, s_Bytes, threads);
      state.counters["threads"] = threads;
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
  return true;
}();

// A system engine whose home folder is "GameData" of a temporary start directory.
CSystemFids* TempHome() {
  static CSystemEngine* s_pEngine = nullptr;
  if (!s_pEngine) {
    static char dir[] = "/tmp/lyx_benchXXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return nullptr;
    std::atexit([] {
      if (chdir("/tmp") == 0) std::system((std::string("rm -rf '") + dir + "'").c_str());
    });
    std::system("mkdir -p GameData Resource home");
    setenv("HOME", (std::string(dir) + "/home").c_str(), 1);
    s_pEngine = new CSystemEngine;
    s_pEngine->Start();
    s_pEngine->ReadConfiguration(u"Software\\Velmo\\Tarnwel", u"", u"Velmo.ini");
  }
  return s_pEngine->GetHomeFolder();
}

// "Solid.Ksx" with the save flags of the import (compressed body, chunk set "R").
void BM_SavePhase8(benchmark::State& state) {
  Setup();
  CSystemFids* home = TempHome();
  CPlugModel& model = Model(u32(state.range(0)));
  // The solid is converted once outside the loop, so only the saving is timed.
  auto solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(model, SPlugSolidFromModelOptions()));
  if (!home || !solid) {
    state.SkipWithError("no engine or no solid");
    return;
  }
  // Each iteration writes the same Solid.Ksx in the home folder.
  for (auto _ : state)
    if (!SaveNodAs(u"Solid.Ksx", solid.Get(), home, 10, 7, false)) {
      state.SkipWithError("the solid was not saved");
      return;
    }
  SetPeakMemory(state);
}
BENCHMARK(BM_SavePhase8)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
