// The same boat as "Solid.3ds" and as "Solid.glb": reading the model and pairing its twins
// (import phases 4 to 6), on two shapes of about 1 000 000 triangles: the generated grids of
// import_model.cpp (20 meshes of 50 000 triangles, each with its twin) and 2 000 small parts of
// 500 triangles each (many nodes, few vertices a mesh). The glTF file is written here from the
// 3DS file's model as an exporter writes one: a node per tree with its placement, one vertex per
// distinct corner (position, normal, coordinates), 32-bit indices, one BIN chunk.
//
// read_peak_MB is the reading's own peak: the resident set's peak since just before the first
// iteration (reset through /proc/self/clear_refs), less the resident set then.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchStart.h"
#include "GeneratedModel.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "importer/ModelGltf.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"
#include "streams/ClassicBuffer.h"

namespace {

using bench::CChunkWriter;

// 2 000 objects "Part<n>" of 500 triangles: a strip of 10 x 25 quads bent around a tube, each its
// own keyframer node, every tenth one under the first.
std::vector<u8> GenerateParts(u32 parts) {
  constexpr u32 kAround = 10, kAlong = 25;
  CChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  for (u32 p = 0; p < parts; ++p) {
    w.Begin(0x4000);
    w.String("Part" + std::to_string(p));
    w.Begin(0x4100);
    const u32 nx = kAround + 1, ny = kAlong + 1;
    w.Begin(0x4110);
    w.Put(u16(nx * ny));
    for (u32 y = 0; y < ny; ++y)
      for (u32 x = 0; x < nx; ++x) {
        const f32 a = 6.2831853f * f32(x) / kAround;
        w.Put(f32(p % 50) + 0.3f * std::cos(a)), w.Put(f32(p / 50) + 0.3f * std::sin(a)), w.Put(f32(y) * 0.05f);
      }
    w.End();
    w.Begin(0x4140);
    w.Put(u16(nx * ny));
    for (u32 y = 0; y < ny; ++y)
      for (u32 x = 0; x < nx; ++x) w.Put(f32(x) / kAround), w.Put(f32(y) / kAlong);
    w.End();
    w.Begin(0x4120);
    w.Put(u16(kAround * kAlong * 2));
    for (u32 y = 0; y < kAlong; ++y)
      for (u32 x = 0; x < kAround; ++x) {
        const u16 a = u16(y * nx + x), b = u16(a + 1), c = u16(a + nx), d = u16(c + 1);
        w.Put(a), w.Put(b), w.Put(d), w.Put(u16(7));
        w.Put(a), w.Put(d), w.Put(c), w.Put(u16(7));
      }
    w.Begin(0x4150);
    for (u32 i = 0; i < kAround * kAlong * 2; ++i) w.Put(u32(1));
    w.End();
    w.End();
    w.End();
    w.End();
  }
  w.End();
  w.Begin(0xB000);
  for (u32 p = 0; p < parts; ++p) bench::WriteNode(w, "Part" + std::to_string(p), u16(p), p && p % 10 == 0 ? u16(0) : u16(65535));
  w.End();
  w.End();
  return std::move(w.m_Bytes);
}

CMwNodRef<CPlugModel> Read3ds(const std::vector<u8>& bytes) {
  CClassicBufferMemory stream;
  stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  return CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions()));
}

// The model as a binary glTF file.
class CGlbWriter {
 public:
  std::vector<u8> Write(const CPlugModel& model) {
    for (u32 i = 0; i < model.m_pModelTree->m_Childs.GetCount(); ++i) m_Roots.push_back(Node(*model.m_pModelTree->m_Childs[i]));
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
    for (size_t i = 0; i < m_Roots.size(); ++i) json += (i ? "," : "") + std::to_string(m_Roots[i]);
    json += "]}],\"nodes\":[" + Joined(m_Nodes) + "],\"meshes\":[" + Joined(m_Meshes) + "],\"accessors\":[" +
            Joined(m_Accessors) + "],\"bufferViews\":[" + Joined(m_Views) + "],\"buffers\":[{\"byteLength\":" +
            std::to_string(m_Bin.size()) + "}]}";
    while (json.size() % 4) json += ' ';
    std::vector<u8> out;
    auto u32le = [&](u32 v) {
      for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32le(2);
    u32le(u32(12 + 8 + json.size() + 8 + m_Bin.size()));
    u32le(u32(json.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    u32le(u32(m_Bin.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), m_Bin.begin(), m_Bin.end());
    return out;
  }

 private:
  static std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out;
  }
  int Node(const CPlugModelTree& tree) {
    const int index = int(m_Nodes.size());
    m_Nodes.emplace_back();
    std::vector<int> children;
    for (u32 i = 0; i < tree.m_Childs.GetCount(); ++i) children.push_back(Node(*tree.m_Childs[i]));
    const SIso4& m = tree.m_Location;
    std::string node = "{\"name\":\"" + std::string(tree.m_Id.GetNameText() ? tree.m_Id.GetNameText() : "") +
                       "\",\"matrix\":[";
    for (u32 col = 0; col < 4; ++col)
      for (u32 row = 0; row < 4; ++row) {
        const f32 v = row == 3 ? (col == 3 ? 1.f : 0.f) : col == 3 ? (&m.m_Trans.x)[row] : m.m_Rot[row * 3 + col];
        node += (col || row ? "," : "") + std::to_string(v);
      }
    node += "]";
    if (const CPlugModelMesh* mesh = tree.GetSingleMesh()) node += ",\"mesh\":" + std::to_string(Mesh(*mesh));
    if (!children.empty()) {
      node += ",\"children\":[";
      for (size_t i = 0; i < children.size(); ++i) node += (i ? "," : "") + std::to_string(children[i]);
      node += "]";
    }
    m_Nodes[size_t(index)] = node + "}";
    return index;
  }
  int View(const void* data, size_t size) {
    while (m_Bin.size() % 4) m_Bin.push_back(0);
    m_Views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(m_Bin.size()) + ",\"byteLength\":" +
                      std::to_string(size) + "}");
    const u8* p = static_cast<const u8*>(data);
    m_Bin.insert(m_Bin.end(), p, p + size);
    return int(m_Views.size() - 1);
  }
  int Accessor(int view, int componentType, size_t count, const char* type) {
    m_Accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" +
                          std::to_string(componentType) + ",\"count\":" + std::to_string(count) + ",\"type\":\"" +
                          type + "\"}");
    return int(m_Accessors.size() - 1);
  }
  int Mesh(const CPlugModelMesh& mesh) {
    // One vertex per distinct corner: position index, normal and coordinates.
    struct SKey {
      u32 m_Vertex;
      SVec3 m_Normal;
      SVec2 m_Uv;
      bool operator==(const SKey& o) const { return std::memcmp(this, &o, sizeof(SKey)) == 0; }
    };
    struct SHash {
      size_t operator()(const SKey& k) const {
        u32 words[6];
        std::memcpy(words, &k.m_Normal, 12);
        std::memcpy(words + 3, &k.m_Uv, 8);
        size_t h = k.m_Vertex;
        for (u32 i = 0; i < 5; ++i) h = h * 1000003u ^ words[i];
        return h;
      }
    };
    std::unordered_map<SKey, u32, SHash> vertexOf;
    std::vector<f32> positions, normals, uvs;
    std::vector<u32> indices;
    const bool hasNormals = mesh.HasFlag(CPlugModelMesh::kPolyIsVertexNormal);
    const u32 layers = mesh.GetUvLayerCount();
    for (const SPlugModelPoly& poly : mesh.m_Polys)
      for (u32 k = 1; k + 1 < poly.m_CornerCount; ++k)
        for (u32 c : {poly.m_FirstCorner, poly.m_FirstCorner + k, poly.m_FirstCorner + k + 1}) {
          SKey key{};
          key.m_Vertex = mesh.m_CornerVertex[c];
          if (hasNormals) key.m_Normal = mesh.m_CornerNormals[c];
          if (layers) key.m_Uv = mesh.CornerUv(c, 0);
          auto [it, added] = vertexOf.emplace(key, u32(vertexOf.size()));
          if (added) {
            const SVec3 p = mesh.m_Positions[key.m_Vertex];
            positions.insert(positions.end(), {p.x, p.y, p.z});
            normals.insert(normals.end(), {key.m_Normal.x, key.m_Normal.y, key.m_Normal.z});
            uvs.insert(uvs.end(), {key.m_Uv.x, 1.f - key.m_Uv.y});  // glTF counts v down
          }
          indices.push_back(it->second);
        }
    const size_t count = positions.size() / 3;
    std::string attributes =
        "\"POSITION\":" + std::to_string(Accessor(View(positions.data(), positions.size() * 4), 5126, count, "VEC3"));
    if (hasNormals)
      attributes += ",\"NORMAL\":" + std::to_string(Accessor(View(normals.data(), normals.size() * 4), 5126, count, "VEC3"));
    if (layers)
      attributes += ",\"TEXCOORD_0\":" + std::to_string(Accessor(View(uvs.data(), uvs.size() * 4), 5126, count, "VEC2"));
    const int index = Accessor(View(indices.data(), indices.size() * 4), 5125, indices.size(), "SCALAR");
    m_Meshes.push_back("{\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":" + std::to_string(index) + "}]}");
    return int(m_Meshes.size() - 1);
  }

  std::vector<std::string> m_Nodes, m_Meshes, m_Accessors, m_Views;
  std::vector<int> m_Roots;
  std::vector<u8> m_Bin;
};

enum EShape { kGrids, kParts };
enum EFormat { k3ds, kGlb };

const std::vector<u8>& ModelBytes(EShape shape, EFormat format) {
  static std::map<std::pair<int, int>, std::vector<u8>> s_Files;
  auto it = s_Files.find({shape, format});
  if (it != s_Files.end()) return it->second;
  std::vector<u8> bytes = shape == kGrids ? bench::GenerateModel(1000000) : GenerateParts(2000);
  if (format == kGlb) {
    CMwNodRef<CPlugModel> model = Read3ds(bytes);
    bytes = CGlbWriter().Write(*model);
  }
  return s_Files.emplace(std::make_pair(int(shape), int(format)), std::move(bytes)).first->second;
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM"); 0 when not there.
f64 StatusMegabytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key) + 1, nullptr) / 1024.0;
  return 0;
}

void BM_Read(benchmark::State& state) {
  StartProgramOnce();
  const EFormat format = EFormat(state.range(0));
  const std::vector<u8>& bytes = ModelBytes(EShape(state.range(1)), format);
  // The peak from here on only: writing the files above cost more than reading them, and their
  // freed memory goes back to the system first, so that the reading cannot reuse it unseen.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const f64 base = StatusMegabytes("VmRSS:");
  for (auto _ : state) {
    CMwNodRef<CPlugModel> model;
    if (format == k3ds) {
      model = Read3ds(bytes);
    } else {
      std::vector<unsigned char> copy(bytes.begin(), bytes.end());  // the reader uses its input up
      SMwFailure failure;
      model = CMwNodRef<CPlugModel>::Adopt(ReadModelGltf(copy, nullptr, &failure));
    }
    SMwFailure result;
    if (!model || !PairAllMeshUvs(*model, result, format == k3ds ? EUvTwinMatch::ByOrder : EUvTwinMatch::ByPosition)) {
      state.SkipWithError("the model was not read or paired");
      return;
    }
    RenameSailAccessoryNodes(*model);
    benchmark::DoNotOptimize(model.Get());
  }
  state.counters["file_MB"] = f64(bytes.size()) / 1e6;
  // The reading's own peak: the resident set's peak since the reset, less what was there then.
  state.counters["read_peak_MB"] = StatusMegabytes("VmHWM:") - base;
}
BENCHMARK(BM_Read)
    ->ArgNames({"glb", "parts"})
    ->ArgsProduct({{k3ds, kGlb}, {kGrids, kParts}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
