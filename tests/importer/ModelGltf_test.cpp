// The glTF reader on hand-written documents (tests/importer/GltfFixtures.h): what it makes of
// nodes, placements, primitives, normals and coordinate sets, and what it refuses before reading
// a byte: URIs leading out of the model's folder, ranges beyond their buffers, indices beyond
// their vertices, hierarchies that loop or nest too deep, more elements than the input can ask for.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "GltfFixtures.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/MeshPairs.h"
#include "importer/ModelGltf.h"
#include "importer/PreviewGltf.h"
#include "object_model/MwNodRef.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"

namespace {

using namespace gltf_fixture;

// Buffer files by path; every request is recorded, so that a test sees which files were asked for.
class CMemoryFiles : public IGltfFiles {
 public:
  bool Read(const std::string& path, u64 maxBytes, std::vector<unsigned char>& bytes, std::string& error) override {
    m_Asked.push_back(path);
    const auto found = m_Files.find(path);
    if (found == m_Files.end() || found->second.size() > maxBytes) {
      error = "no file " + path;
      return false;
    }
    bytes = found->second;
    return true;
  }
  std::map<std::string, std::vector<unsigned char>> m_Files;
  std::vector<std::string> m_Asked;
};

class ModelGltfTest : public ::testing::Test {
 protected:
  void SetUp() override { m_Engines = std::make_unique<CImporterEngines>(); }

  CMwNodRef<CPlugModel> Read(std::string text, IGltfFiles* files = nullptr, SGltfLeftOut* leftOut = nullptr) {
    m_Failure.Clear();
    std::vector<unsigned char> bytes(text.begin(), text.end());
    return CMwNodRef<CPlugModel>::Adopt(ReadModelGltf(bytes, files, &m_Failure, leftOut));
  }
  CMwNodRef<CPlugModel> Read(std::vector<uint8_t> bytes) {
    m_Failure.Clear();
    return CMwNodRef<CPlugModel>::Adopt(ReadModelGltf(bytes, nullptr, &m_Failure));
  }
  std::string Detail() const { return m_Failure.m_Detail.GetData() ? m_Failure.m_Detail.GetData() : ""; }

  static CPlugModelMesh* MeshOf(CPlugModel& model, const char* name) {
    CPlugModelTree* tree = model.FindNode(CMwId::FromName(name));
    return tree ? tree->GetSingleMesh() : nullptr;
  }

  CTempStartDir m_Start;
  std::unique_ptr<CImporterEngines> m_Engines;
  SMwFailure m_Failure;
};

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// (x, y, z) to (x, z, -y).
SIso4 ZUpToYUpForTest() {
  SIso4 m;
  const f32 rot[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  std::memcpy(m.m_Rot, rot, sizeof(rot));
  return m;
}

// The world positions of the preview's triangles: each triangle's winding normal must point away
// from the centre of its mesh's box, as a closed convex mesh's faces do.
u32 InwardTriangles(const CPlugSolid& solid) {
  std::string glb;
  SMwFailure failure;
  EXPECT_TRUE(BuildPreviewGlb(solid, glb, failure));
  tinygltf::TinyGLTF reader;
  tinygltf::Model model;
  std::string err, warn;
  EXPECT_TRUE(reader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(glb.data()),
                                          unsigned(glb.size())))
      << err;
  u32 inward = 0, triangles = 0;
  for (const tinygltf::Mesh& mesh : model.meshes)
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      auto data = [&](int index) {
        const tinygltf::Accessor& a = model.accessors[size_t(index)];
        const tinygltf::BufferView& v = model.bufferViews[size_t(a.bufferView)];
        return model.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
      };
      const tinygltf::Accessor& positions = model.accessors[size_t(primitive.attributes.at("POSITION"))];
      std::vector<SVec3> p(positions.count);
      std::memcpy(p.data(), data(primitive.attributes.at("POSITION")), p.size() * 12);
      SVec3 centre;
      for (const SVec3& v : p) centre += v * (1.f / f32(p.size()));
      const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
      std::vector<u16> index(indices.count);
      std::memcpy(index.data(), data(primitive.indices), index.size() * 2);
      for (size_t t = 0; t + 2 < index.size(); t += 3) {
        const SVec3 a = p[index[t]], b = p[index[t + 1]], c = p[index[t + 2]];
        const SVec3 middle = (a + b + c) * (1.f / 3);
        inward += (b - a).Cross(c - a).Dot(middle - centre) <= 0;
        ++triangles;
      }
    }
  EXPECT_GT(triangles, 0u);
  return inward;
}

}  // namespace

TEST_F(ModelGltfTest, CubeBecomesANamedNodeWithOneWeldedMesh) {
  for (const bool binary : {false, true}) {
    SCube cube;
    CMwNodRef<CPlugModel> model = binary ? Read(CubeGlb(cube)) : Read(CubeGltf(cube));
    ASSERT_TRUE(model) << Detail();
    CPlugModelTree* root = model->m_pModelTree;
    ASSERT_EQ(root->m_Childs.GetCount(), 1u);
    EXPECT_STREQ(root->m_Childs[0]->m_Id.GetNameText(), "Hull");
    CPlugModelMesh* mesh = MeshOf(*model, "Hull");
    ASSERT_NE(mesh, nullptr);
    // The 24 vertices of the faces share 8 corners of the cube.
    EXPECT_EQ(mesh->GetVertexCount(), 8u);
    EXPECT_EQ(mesh->GetPolyCount(), 12u);
    EXPECT_EQ(mesh->GetUvLayerCount(), 1u);
    EXPECT_TRUE(mesh->HasFlag(CPlugModelMesh::kPolyIsVertexNormal));
  }
}

// The normals of the file are the corners' normals, whatever they are; without any, every corner
// gets its triangle's unit normal, which on the cube points outwards.
TEST_F(ModelGltfTest, GivenNormalsAreKeptAndFlatOnesMadeWithout) {
  std::vector<uint8_t> bytes = CubeBuffer();
  const float up[3] = {0, 1, 0};
  for (size_t v = 0; v < kVertexCount; ++v) std::memcpy(bytes.data() + kNormals + v * 12, up, 12);
  SCube given;
  given.m_Bytes = bytes;
  CMwNodRef<CPlugModel> model = Read(CubeGltf(given));
  ASSERT_TRUE(model) << Detail();
  const CPlugModelMesh* mesh = MeshOf(*model, "Hull");
  ASSERT_NE(mesh, nullptr);
  for (const SVec3& n : mesh->m_CornerNormals) EXPECT_EQ(n, (SVec3{0, 1, 0}));

  SCube none;
  none.m_Normals = false;
  model = Read(CubeGltf(none));
  ASSERT_TRUE(model) << Detail();
  mesh = MeshOf(*model, "Hull");
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->HasFlag(CPlugModelMesh::kPolyIsVertexNormal));
  for (u32 t = 0; t < mesh->GetPolyCount(); ++t) {
    const SPlugModelPoly& poly = mesh->m_Polys[t];
    SVec3 middle;
    for (u32 k = 0; k < 3; ++k) middle += mesh->m_Positions[mesh->m_CornerVertex[poly.m_FirstCorner + k]] * (1.f / 3);
    for (u32 k = 0; k < 3; ++k) {
      const SVec3 n = mesh->m_CornerNormals[poly.m_FirstCorner + k];
      EXPECT_NEAR(n.LengthSq(), 1.f, 1e-5f);
      EXPECT_GT(n.Dot(middle), 0.99f) << "triangle " << t;
    }
  }
}

// TEXCOORD_1 is the UV twin: the mesh keeps both sets through the pairing, set 1 as given.
TEST_F(ModelGltfTest, SecondCoordinateSetStandsForTheTwin) {
  SCube cube;
  cube.m_UvSets = 2;
  CMwNodRef<CPlugModel> model = Read(CubeGltf(cube));
  ASSERT_TRUE(model) << Detail();
  SMwFailure failure;
  ASSERT_EQ(PairAllMeshUvs(*model, failure), 1u) << failure.m_Detail.GetData();
  const CPlugModelMesh* mesh = MeshOf(*model, "Hull");
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetUvLayerCount(), 2u);
  for (u32 c = 0; c < mesh->GetCornerCount(); ++c) {
    const SVec2 uv0 = mesh->CornerUv(c, 0), uv1 = mesh->CornerUv(c, 1);
    EXPECT_EQ(uv1.x, 0.25f + uv0.x / 2) << "corner " << c;
    EXPECT_EQ(uv1.y, 0.25f + uv0.y / 2) << "corner " << c;
  }
}

// A separate twin node still works: its coordinates become set 1 and it leaves the tree.
TEST_F(ModelGltfTest, SeparateTwinMeshIsMergedAsFromAnyModel) {
  const std::string text =
      Replaced(Replaced(CubeGltf(SCube()), "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[0,1]}]"),
               "\"mesh\":0}]", "\"mesh\":0},{\"name\":\"HullUv\",\"mesh\":0}]");
  CMwNodRef<CPlugModel> model = Read(text);
  ASSERT_TRUE(model) << Detail();
  EXPECT_NE(model->FindNode(CMwId::FromName("HullUv")), nullptr);
  SMwFailure failure;
  ASSERT_EQ(PairAllMeshUvs(*model, failure), 1u);
  EXPECT_EQ(model->FindNode(CMwId::FromName("HullUv")), nullptr);
  ASSERT_EQ(MeshOf(*model, "Hull")->GetUvLayerCount(), 2u);
}

// A mesh of two materials is written as two primitives in material order, its one-material twin
// in modelling order: the twin's coordinates go to the corners at the same places. Here the hull
// draws the cube's last three faces first; its twin the six in order, each triangle from another
// corner, with TEXCOORD_1's values.
TEST_F(ModelGltfTest, TwinOfAMeshInMaterialOrderPairsByPlace) {
  const std::string attributes = "\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":";
  SCube cube;
  cube.m_Bytes = CubeBuffer();
  for (uint16_t face = 0; face < 6; ++face)
    for (uint16_t corner : {1, 2, 0, 2, 3, 0}) AppendU16(cube.m_Bytes, uint16_t(face * 4 + corner));
  const std::string text = Replaced(Replaced(Replaced(
      Replaced(Replaced(Replaced(CubeGltf(cube), "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[0,1]}]"),
                        "\"mesh\":0}]", "\"mesh\":0},{\"name\":\"HullUv\",\"mesh\":1}]"),
               "\"meshes\":[{\"name\":\"CubeMesh\",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,"
               "\"TEXCOORD_0\":2},\"indices\":4}]}]",
               "\"meshes\":[{\"primitives\":[{" + attributes + "2},\"indices\":6},{" + attributes +
                   "2},\"indices\":5}]},{\"primitives\":[{" + attributes + "3},\"indices\":7}]}]"),
      "\"type\":\"SCALAR\"}]",
      "\"type\":\"SCALAR\"},{\"bufferView\":4,\"componentType\":5123,\"count\":18,\"type\":\"SCALAR\"},"
      "{\"bufferView\":4,\"byteOffset\":36,\"componentType\":5123,\"count\":18,\"type\":\"SCALAR\"},"
      "{\"bufferView\":5,\"componentType\":5123,\"count\":36,\"type\":\"SCALAR\"}]"),
      "\"byteLength\":72}]", "\"byteLength\":72},{\"buffer\":0,\"byteOffset\":1032,\"byteLength\":72}]"),
      "\"byteLength\":1032,", "\"byteLength\":1104,");
  CMwNodRef<CPlugModel> model = Read(text);
  ASSERT_TRUE(model) << Detail();
  SMwFailure failure;
  ASSERT_EQ(PairAllMeshUvs(*model, failure, EUvTwinMatch::ByPosition), 1u);
  const CPlugModelMesh* mesh = MeshOf(*model, "Hull");
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetUvLayerCount(), 2u);
  for (u32 c = 0; c < mesh->GetCornerCount(); ++c) {
    const SVec2 uv0 = mesh->CornerUv(c, 0), uv1 = mesh->CornerUv(c, 1);
    EXPECT_NEAR(uv1.x, 0.25f + uv0.x / 2, 1e-6f) << "corner " << c;
    EXPECT_NEAR(uv1.y, 0.25f + uv0.y / 2, 1e-6f) << "corner " << c;
  }
  // By their order the twin's triangles land on other faces.
  model = Read(text);
  ASSERT_TRUE(model) << Detail();
  ASSERT_EQ(PairAllMeshUvs(*model, failure, EUvTwinMatch::ByOrder), 1u);
  u32 wrong = 0;
  mesh = MeshOf(*model, "Hull");
  for (u32 c = 0; c < mesh->GetCornerCount(); ++c)
    wrong += std::fabs(mesh->CornerUv(c, 1).x - (0.25f + mesh->CornerUv(c, 0).x / 2)) > 1e-6f ||
             std::fabs(mesh->CornerUv(c, 1).y - (0.25f + mesh->CornerUv(c, 0).y / 2)) > 1e-6f;
  EXPECT_GT(wrong, 0u);
}

// Names as exporters write them: one holding a control character (an escaped NUL would be cut
// when saved) is refused; a boat merged into one unnamed mesh says it has no names and how an
// export keeps them.
TEST_F(ModelGltfTest, NamesThatCannotBeMatchedAreRefused) {
  SCube cube;
  cube.m_NodeName = "Hull\\u0000Evil";
  EXPECT_FALSE(Read(CubeGltf(cube)));
  EXPECT_EQ(Detail(), "node 0 is named \"Hull\\u0000Evil\", which holds a control character");
  cube.m_NodeName = "Hull\\tTab";
  EXPECT_FALSE(Read(CubeGltf(cube)));
  EXPECT_EQ(Detail(), "node 0 is named \"Hull\\u0009Tab\", which holds a control character");

  // No name on the node nor on its mesh.
  const std::string unnamed = Replaced(Replaced(CubeGltf(SCube()), "\"name\":\"Hull\",", ""), "\"name\":\"CubeMesh\",", "");
  EXPECT_FALSE(Read(unnamed));
  EXPECT_NE(Detail().find("the model has no mesh names"), std::string::npos) << Detail();
  EXPECT_NE(Detail().find("gltfpack -kn"), std::string::npos) << Detail();
  // The mesh's name is enough.
  EXPECT_TRUE(Read(Replaced(CubeGltf(SCube()), "\"name\":\"Hull\",", ""))) << Detail();
}

// Required extensions: those read pass, any other refuses the model, naming it, before the
// document is read further.
TEST_F(ModelGltfTest, RequiredExtensionsAreReadOrRefusedByName) {
  for (const char* name : {"EXT_unknown_thing", "KHR_materials_volume", "KHR_materials_variants"}) {
    SCube cube;
    cube.m_Extra = "\"extensionsUsed\":[\"" + std::string(name) + "\"],\"extensionsRequired\":[\"" + name + "\"]";
    EXPECT_FALSE(Read(CubeGltf(cube))) << name;
    EXPECT_EQ(Detail(), "the model requires the extension \"" + std::string(name) + "\", which is not read");
  }
  SCube cube;
  cube.m_Extra = "\"extensionsRequired\":[\"KHR_mesh_quantization\",\"KHR_texture_transform\"]";
  EXPECT_TRUE(Read(CubeGltf(cube))) << Detail();
}

// EXT_mesh_gpu_instancing: every instance is drawn, placed in the node's frame, all in the node's
// one mesh (four stanchions are four, not one).
TEST_F(ModelGltfTest, EveryInstanceOfAnInstancedNodeIsDrawn) {
  SCube cube;
  cube.m_Bytes = CubeBuffer();
  const float offsets[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 0, 10}, {10, 0, 10}};
  for (const auto& offset : offsets)
    for (float v : offset) AppendFloat(cube.m_Bytes, v);
  cube.m_Placement = "\"extensions\":{\"EXT_mesh_gpu_instancing\":{\"attributes\":{\"TRANSLATION\":5}}}";
  cube.m_Extra = "\"extensionsUsed\":[\"EXT_mesh_gpu_instancing\"],\"extensionsRequired\":[\"EXT_mesh_gpu_instancing\"]";
  const std::string text = Replaced(
      Replaced(Replaced(CubeGltf(cube), "\"type\":\"SCALAR\"}]",
                        "\"type\":\"SCALAR\"},{\"bufferView\":5,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}]"),
               "\"byteLength\":72}]", "\"byteLength\":72},{\"buffer\":0,\"byteOffset\":1032,\"byteLength\":48}]"),
      "\"byteLength\":1032,", "\"byteLength\":1080,");
  CMwNodRef<CPlugModel> model = Read(text);
  ASSERT_TRUE(model) << Detail();
  EXPECT_EQ(model->m_pModelTree->m_Childs.GetCount(), 1u);
  const CPlugModelMesh* mesh = MeshOf(*model, "Hull");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetVertexCount(), 32u);
  EXPECT_EQ(mesh->GetPolyCount(), 48u);
  SVec3 lo{HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  for (const SVec3& p : mesh->m_Positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  EXPECT_EQ(lo, (SVec3{-1, -1, -1}));
  EXPECT_EQ(hi, (SVec3{11, 1, 11}));
}

// A Draco-compressed cube, as Debian's `draco_transcoder -i cube.gltf -o cube-draco.glb` writes the
// fuzz seed cube.gltf (the cube of GltfFixtures.h): decoded, it is the cube again, faces and
// coordinates within the transcoder's quantisation (11 bits for positions, 10 for coordinates).
// Damaged compressed data is refused.
TEST_F(ModelGltfTest, DracoCompressedCubeIsTheCube) {
#ifndef LYX_GLTF_DRACO
  GTEST_SKIP() << "built without libdraco: Draco-compressed models are refused by name";
#endif
  std::ifstream in(std::string(LYX_TEST_DATA_DIR) + "/cube-draco.glb", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  CMwNodRef<CPlugModel> draco = Read(bytes);
  ASSERT_TRUE(draco) << Detail();
  CMwNodRef<CPlugModel> plain = Read(CubeGltf(SCube()));
  ASSERT_TRUE(plain) << Detail();
  const CPlugModelMesh *a = MeshOf(*plain, "Hull"), *b = MeshOf(*draco, "Hull");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->GetVertexCount(), 8u);
  ASSERT_EQ(b->GetPolyCount(), 12u);
  // Each corner of the decoded cube is a corner of the plain one: same place, normal, coordinates.
  for (u32 c = 0; c < b->GetCornerCount(); ++c) {
    bool found = false;
    for (u32 d = 0; d < a->GetCornerCount() && !found; ++d)
      found = (b->m_Positions[b->m_CornerVertex[c]] - a->m_Positions[a->m_CornerVertex[d]]).LengthSq() < 1e-6f &&
              (b->m_CornerNormals[c] - a->m_CornerNormals[d]).LengthSq() < 1e-4f &&
              std::fabs(b->CornerUv(c, 0).x - a->CornerUv(d, 0).x) < 2e-3f &&
              std::fabs(b->CornerUv(c, 0).y - a->CornerUv(d, 0).y) < 2e-3f;
    EXPECT_TRUE(found) << "corner " << c;
  }
  // The compressed data is the first view's 188 bytes, at the start of the BIN chunk.
  const size_t jsonLength = size_t(bytes[12]) | size_t(bytes[13]) << 8, bin = 20 + jsonLength + 8;
  for (size_t at = bin; at < bin + 188; at += 11) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0xA5;
    Read(damaged);  // refused or read, within bounds
  }
  std::vector<uint8_t> cut = bytes;
  std::fill(cut.begin() + std::ptrdiff_t(bin), cut.begin() + std::ptrdiff_t(bin + 188), 0);
  EXPECT_FALSE(Read(cut));
  EXPECT_EQ(Detail(), "mesh 0, primitive 0 (KHR_draco_mesh_compression) cannot be decoded: it does not start as Draco data");
  // Counts beyond what the input may hold are refused before the decoder runs (its work follows
  // them): the header "DRACO" 2.2, a mesh, sequential, no flags, then the faces as a varint.
  std::vector<uint8_t> huge = bytes;
  const uint8_t header[] = {'D', 'R', 'A', 'C', 'O', 2, 2, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1};
  std::copy(std::begin(header), std::end(header), huge.begin() + std::ptrdiff_t(bin));
  EXPECT_FALSE(Read(huge));
  EXPECT_EQ(Detail().find("mesh 0, primitive 0 (KHR_draco_mesh_compression) declares 4294967295 faces and 1 points"), 0u)
      << Detail();
}

// gltfpack's output with -mi -c: four instances of one quantised cube of side 2, at (0, 0, 0),
// (3, 0, 0), (0, 0, 3) and (3, 0, 3), in views compressed with EXT_meshopt_compression. Made from
// a cube drawn by four nodes with `gltfpack -i stanchions.gltf -o out.glb -mi -c`, its one node
// then named "Stanchion" (gltfpack drops names without -kn).
TEST_F(ModelGltfTest, CompressedInstancedModelOfGltfpackIsRead) {
  std::ifstream in(std::string(LYX_TEST_DATA_DIR) + "/stanchions-gltfpack-mi-c.glb", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  CMwNodRef<CPlugModel> model = Read(bytes);
  ASSERT_TRUE(model) << Detail();
  const CPlugModelMesh* mesh = MeshOf(*model, "Stanchion");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetVertexCount(), 32u);
  EXPECT_EQ(mesh->GetPolyCount(), 48u);
  SVec3 lo{HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  for (const SVec3& p : mesh->m_Positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  EXPECT_NEAR((lo - SVec3{-1, -1, -1}).LengthSq(), 0.f, 1e-6f);
  EXPECT_NEAR((hi - SVec3{4, 1, 4}).LengthSq(), 0.f, 1e-6f);

  // A byte of the compressed data changed: refused as damaged or read within bounds, never more.
  for (size_t at = bytes.size() - 1; at > bytes.size() - 200; at -= 7) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0x5A;
    Read(damaged);
  }
}

// A mirroring placement stays the node's; its faces point outwards in the world all the same.
TEST_F(ModelGltfTest, MirroredNodeKeepsItsFacesOutside) {
  for (const char* placement : {"\"scale\":[-1,1,1]", "\"matrix\":[1,0,0,0, 0,-2,0,0, 0,0,1,0, 3,4,5,1]", ""}) {
    SCube cube;
    cube.m_Placement = placement;
    CMwNodRef<CPlugModel> model = Read(CubeGltf(cube));
    ASSERT_TRUE(model) << Detail();
    const CPlugModelTree* tree = model->FindNode(CMwId::FromName("Hull"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->m_Location.Determinant() < 0, *placement != 0) << placement;
    CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions()));
    ASSERT_TRUE(solid);
    EXPECT_EQ(InwardTriangles(*solid), 0u) << placement;
  }
}

// Translation, rotation and scale place a node as the matrix they make does; a node without a
// name takes its mesh's.
TEST_F(ModelGltfTest, TrsAndMatrixPlaceAlike) {
  SCube trs, matrix;
  // A quarter turn about z (x to y), scaled by 2 along the node's x, moved by (1, 2, 3).
  trs.m_Placement = "\"translation\":[1,2,3],\"rotation\":[0,0,0.70710678,0.70710678],\"scale\":[2,1,1]";
  matrix.m_Placement = "\"matrix\":[0,2,0,0, -1,0,0,0, 0,0,1,0, 1,2,3,1]";
  CMwNodRef<CPlugModel> a = Read(CubeGltf(trs));
  CMwNodRef<CPlugModel> b = Read(CubeGltf(matrix));
  ASSERT_TRUE(a && b) << Detail();
  const SIso4& la = a->FindNode(CMwId::FromName("Hull"))->m_Location;
  const SIso4& lb = b->FindNode(CMwId::FromName("Hull"))->m_Location;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(la.m_Rot[i], lb.m_Rot[i], 1e-6f) << i;
  EXPECT_EQ(la.m_Trans, (SVec3{1, 2, 3}));
  EXPECT_EQ(lb.m_Trans, (SVec3{1, 2, 3}));

  SCube unnamed;
  unnamed.m_NodeName = "";
  CMwNodRef<CPlugModel> model = Read(Replaced(CubeGltf(unnamed), "\"name\":\"\",", ""));
  ASSERT_TRUE(model) << Detail();
  EXPECT_NE(MeshOf(*model, "CubeMesh"), nullptr);
}

// Several triangle primitives make one mesh; a primitive without indices takes its vertices in
// threes; points and lines are left out.
TEST_F(ModelGltfTest, PrimitivesIndexedOrNotMakeOneMesh) {
  const std::string primitive = "{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":4}";
  const std::string text = Replaced(CubeGltf(SCube()), primitive,
                                    primitive + ",{\"attributes\":{\"POSITION\":0}}," +
                                        "{\"attributes\":{\"POSITION\":0},\"indices\":4,\"mode\":1}");
  CMwNodRef<CPlugModel> model = Read(text);
  ASSERT_TRUE(model) << Detail();
  const CPlugModelMesh* mesh = MeshOf(*model, "Hull");
  ASSERT_NE(mesh, nullptr);
  // 12 indexed triangles, and the unindexed 24 vertices taken in threes, less the two of those
  // that use one cube corner twice (where faces meet) and go as degenerate.
  EXPECT_EQ(mesh->GetPolyCount(), 12u + 8u - 2u);
  EXPECT_EQ(mesh->GetVertexCount(), 8u);
  // The coordinate set of the primitive without one is zeros.
  EXPECT_EQ(mesh->GetUvLayerCount(), 1u);
}

TEST_F(ModelGltfTest, LeftOutContentIsToldKindByKind) {
  struct SCase {
    const char* m_pExtra;
    SGltfLeftOut m_Expected;
  };
  const SCase cases[] = {
      {"\"skins\":[{\"joints\":[0]}]", {true, false, false, false, false, {}}},
      {"\"animations\":[{\"channels\":[],\"samplers\":[]}]", {false, false, true, false, false, {}}},
      {"\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":1,\"znear\":0.1}}]",
       {false, false, false, true, false, {}}},
      {"\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[{\"type\":\"point\"}]}}", {false, false, false, false, true, {}}},
  };
  for (const SCase& c : cases) {
    SCube cube;
    cube.m_Extra = c.m_pExtra;
    SGltfLeftOut leftOut;
    ASSERT_TRUE(Read(CubeGltf(cube), nullptr, &leftOut)) << c.m_pExtra << ": " << Detail();
    EXPECT_EQ(leftOut.m_Skins, c.m_Expected.m_Skins) << c.m_pExtra;
    EXPECT_EQ(leftOut.m_MorphTargets, c.m_Expected.m_MorphTargets) << c.m_pExtra;
    EXPECT_EQ(leftOut.m_Animations, c.m_Expected.m_Animations) << c.m_pExtra;
    EXPECT_EQ(leftOut.m_Cameras, c.m_Expected.m_Cameras) << c.m_pExtra;
    EXPECT_EQ(leftOut.m_Lights, c.m_Expected.m_Lights) << c.m_pExtra;
  }
  // Morph targets: a primitive's targets.
  const std::string text = Replaced(CubeGltf(SCube()), "\"indices\":4}", "\"indices\":4,\"targets\":[{\"POSITION\":1}]}");
  SGltfLeftOut leftOut;
  ASSERT_TRUE(Read(text, nullptr, &leftOut)) << Detail();
  EXPECT_TRUE(leftOut.m_MorphTargets);
  EXPECT_FALSE(leftOut.m_Skins || leftOut.m_Animations || leftOut.m_Cameras || leftOut.m_Lights);
  EXPECT_TRUE(leftOut.m_UnscaledUvMeshes.empty());
}

TEST_F(ModelGltfTest, BufferUrisResolveOnlyInsideTheModelsFolder) {
  struct SCase {
    const char* m_pUri;
    const char* m_pPath;     // null: refused
    const char* m_pRefusal;  // part of the refusal
  };
  const SCase cases[] = {
      {"Cube.bin", "Cube.bin", nullptr},
      {"bin/Cube%20one.bin", "bin/Cube one.bin", nullptr},
      {"bin\\\\Cube.bin", "bin/Cube.bin", nullptr},
      {"./Cube.bin", "./Cube.bin", nullptr},
      {"a..b/Cube.bin", "a..b/Cube.bin", nullptr},
      {"../Cube.bin", nullptr, "leads out of the model's folder"},
      {"bin/../../Cube.bin", nullptr, "leads out of the model's folder"},
      {"%2e%2e/Cube.bin", nullptr, "leads out of the model's folder"},
      {"..\\\\Cube.bin", nullptr, "leads out of the model's folder"},
      {"..", nullptr, "leads out of the model's folder"},
      {"/etc/passwd", nullptr, "is an absolute path"},
      {"%2Fetc/passwd", nullptr, "is an absolute path"},
      {"\\\\\\\\server\\\\share\\\\Cube.bin", nullptr, "is an absolute path"},
      {"C:/Cube.bin", nullptr, "names a drive or a URL"},
      {"c:Cube.bin", nullptr, "names a drive or a URL"},
      {"http://example.com/Cube.bin", nullptr, "names a drive or a URL"},
      {"file:///etc/passwd", nullptr, "names a drive or a URL"},
      {"data:text/html,hello", nullptr, "is a data URI of a kind that is not read"},
      {"data:;base64,AAAA", nullptr, "is a data URI of a kind that is not read"},
      {"Cube%00.bin", nullptr, "control character"},
      {"Cube%zz.bin", nullptr, "broken percent escape"},
      {"bin/", nullptr, "names a folder"},
  };
  for (const SCase& c : cases) {
    // The URIs above are JSON text; unescaped as the document's reader does.
    std::string uri;
    for (const char* p = c.m_pUri; *p; ++p) {
      if (*p == '\\' && p[1] == '\\') ++p;
      uri += *p;
    }
    std::string path, refusal;
    const bool resolved = ResolveGltfBufferUri(uri, path, refusal);
    EXPECT_EQ(resolved, c.m_pPath != nullptr) << uri << ": " << refusal;
    if (c.m_pPath) {
      EXPECT_EQ(path, c.m_pPath) << uri;
    }
    // The whole reader refuses it the same way, naming the URI, before asking for any file.
    CMemoryFiles files;
    files.m_Files[c.m_pPath ? c.m_pPath : "Cube.bin"] = CubeBuffer();
    SCube cube;
    cube.m_Uri = c.m_pUri;
    CMwNodRef<CPlugModel> model = Read(CubeGltf(cube), &files);
    EXPECT_EQ(bool(model), c.m_pPath != nullptr) << uri << ": " << Detail();
    if (c.m_pPath) continue;
    EXPECT_TRUE(files.m_Asked.empty()) << uri;
    EXPECT_NE(Detail().find("buffer URI \"" + uri + "\""), std::string::npos) << Detail();
    EXPECT_NE(Detail().find(c.m_pRefusal), std::string::npos) << Detail();
  }
  // A long URI is shown by its first 200 bytes, a control character as an escape.
  const std::string longUri = "bin/" + std::string(300000, 'a') + "/../../Cube.bin";
  std::string path, refusal;
  EXPECT_FALSE(ResolveGltfBufferUri(longUri, path, refusal));
  EXPECT_EQ(refusal, "buffer URI \"" + longUri.substr(0, 200) + "...\" leads out of the model's folder");
  EXPECT_FALSE(ResolveGltfBufferUri("bin/a\x01" "b", path, refusal));
  EXPECT_EQ(refusal, "buffer URI \"bin/a\\u0001b\" holds a control character");
}

// Images are never opened nor decoded: only the buffer file is asked for, and image bytes that
// no decoder could read do not matter, nor do images an exporter left without their data (one
// that could not find a texture writes an image with neither a URI nor a view).
TEST_F(ModelGltfTest, ImagesAreNeitherOpenedNorDecoded) {
  const char* const images[] = {
      ("{\"uri\":\"Cube.bin\"},{\"uri\":\"Secret.png\"},{\"uri\":\"../outside.png\"},"
       "{\"uri\":\"data:image/png;base64,AAAA\"},{\"bufferView\":4,\"mimeType\":\"image/png\"}"),
      "{}",
      "{\"name\":\"deck\",\"mimeType\":\"image/png\"}",
      "{\"uri\":\"Secret.png\",\"bufferView\":0}",
      "{\"bufferView\":99,\"mimeType\":\"image/png\"}",
      "{\"bufferView\":0,\"mimeType\":\"image/png\"}],\"images\":[{\"uri\":\"Secret.png\"}",
  };
  for (const char* image : images) {
    SCube cube;
    cube.m_Uri = "Cube.bin";
    cube.m_Extra = std::string("\"images\":[") + image +
                   "],\"textures\":[{\"source\":1}],"
                   "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}]";
    CMemoryFiles files;
    files.m_Files["Cube.bin"] = CubeBuffer();
    files.m_Files["Secret.png"] = {1, 2, 3};
    EXPECT_TRUE(Read(CubeGltf(cube), &files)) << image << ": " << Detail();
    EXPECT_EQ(files.m_Asked, (std::vector<std::string>{"Cube.bin"})) << image;
  }
}

// Each range is checked before it is read; the refusal says which part and why.
TEST_F(ModelGltfTest, DamagedDocumentsAreRefusedWithTheirReason) {
  const std::string cube = CubeGltf(SCube());
  std::vector<uint8_t> badIndex = CubeBuffer();
  badIndex[kIndices + 10] = 99;
  SCube badIndexCube;
  badIndexCube.m_Bytes = badIndex;
  std::vector<uint8_t> nan = CubeBuffer();
  std::memset(nan.data() + kPositions, 0xFF, 4);
  SCube nanCube;
  nanCube.m_Bytes = nan;
  std::vector<uint8_t> longJson = CubeGlb(SCube());
  longJson[15] = 0x70;  // the JSON chunk's length beyond the file
  std::vector<uint8_t> twoBins = CubeGlb(SCube());
  {
    const std::string json(twoBins.begin() + 20, twoBins.begin() + 20 + ReadU32(twoBins.data() + 12));
    twoBins = Glb(Replaced(json, "\"buffers\":[{\"byteLength\":1032}]", "\"buffers\":[{\"byteLength\":1032},{\"byteLength\":1032}]"),
                  CubeBuffer());
  }
  std::vector<uint8_t> cut = CubeGlb(SCube());
  cut.resize(cut.size() - 8);
  std::vector<uint8_t> glbVersion = CubeGlb(SCube());
  glbVersion[4] = 1;
  // A header whose length is shorter than its own chunk headers.
  std::vector<uint8_t> glbTiny = CubeGlb(SCube());
  std::memset(glbTiny.data() + 8, 0, 4);
  const std::string bigUri(kGltfMaxDataUriBytes + 1 - std::strlen("data:application/octet-stream;base64,"), 'A');

  struct SCase {
    const char* m_pName;
    std::string m_Text;
    const char* m_pReason;
  };
  const SCase cases[] = {
      {"not JSON", "{\"asset\":", "cannot be parsed"},
      {"accessor beyond its view",
       Replaced(cube, "\"componentType\":5126,\"count\":24,\"type\":\"VEC3\",\"min\"",
                "\"componentType\":5126,\"count\":25,\"type\":\"VEC3\",\"min\""),
       "POSITION accessor 0 (offset 0, 25 elements, stride 12) reaches beyond buffer view 0 of 288 bytes"},
      {"accessor offset beyond its view",
       Replaced(cube, "{\"bufferView\":4,", "{\"bufferView\":4,\"byteOffset\":2,"),
       "index accessor 4 (offset 2, 36 elements, stride 2) reaches beyond buffer view 4"},
      {"view beyond its buffer", Replaced(cube, "\"byteOffset\":960,\"byteLength\":72", "\"byteOffset\":964,\"byteLength\":72"),
       "buffer view 4 (offset 964, 72 bytes) reaches beyond its buffer of 1032 bytes"},
      {"view offset past its buffer",
       Replaced(cube, "\"byteOffset\":960,\"byteLength\":72", "\"byteOffset\":4294967296,\"byteLength\":72"),
       "reaches beyond its buffer"},
      {"stride below the element",
       Replaced(cube, "\"byteOffset\":0,\"byteLength\":288}", "\"byteOffset\":0,\"byteLength\":288,\"byteStride\":8}"),
       "buffer view 0 has the stride 8 for elements of 12 bytes"},
      {"huge count", Replaced(cube, "\"count\":36,", "\"count\":4611686018427387904,"), "reaches beyond buffer view 4"},
      {"index beyond the vertices", CubeGltf(badIndexCube), "uses vertex 99 of 24"},
      {"position not finite", CubeGltf(nanCube), "POSITION 0 is not a finite number"},
      {"no position", Replaced(cube, "\"POSITION\":0,", ""), "it has no POSITION"},
      {"positions of 32-bit integers", Replaced(cube, "\"componentType\":5126,\"count\":24,\"type\":\"VEC3\",\"min\"",
                                                "\"componentType\":5125,\"count\":24,\"type\":\"VEC3\",\"min\""),
       "POSITION accessor 0 has the component type 5125, which is not read"},
      {"quantized positions beyond their view",
       Replaced(cube, "\"componentType\":5126,\"count\":24,\"type\":\"VEC3\",\"min\"",
                "\"componentType\":5122,\"count\":49,\"type\":\"VEC3\",\"min\""),
       "POSITION accessor 0 (offset 0, 49 elements, stride 6) reaches beyond buffer view 0 of 288 bytes"},
      {"normals of bytes not normalized",
       Replaced(cube, "{\"bufferView\":1,\"componentType\":5126", "{\"bufferView\":1,\"componentType\":5120"),
       "NORMAL accessor 1 has the component type 5120 without being normalized"},
      {"normals of unsigned bytes",
       Replaced(cube, "{\"bufferView\":1,\"componentType\":5126", "{\"bufferView\":1,\"normalized\":true,\"componentType\":5121"),
       "NORMAL accessor 1 has the component type 5121, which is not read"},
      {"accessor missing", Replaced(cube, "\"NORMAL\":1", "\"NORMAL\":17"), "NORMAL accessor 17 does not exist"},
      {"normals fewer than positions",
       Replaced(cube, "{\"bufferView\":1,\"componentType\":5126,\"count\":24", "{\"bufferView\":1,\"componentType\":5126,\"count\":23"),
       "NORMAL has 23 elements for 24 positions"},
      {"sparse accessor",
       Replaced(cube, "{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\"}",
                "{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
                "\"indices\":{\"bufferView\":4,\"componentType\":5123},\"values\":{\"bufferView\":1}}}"),
       "NORMAL accessor 1 is sparse"},
      {"mesh missing", Replaced(cube, "\"mesh\":0", "\"mesh\":3"), "names mesh 3, which does not exist"},
      {"node holding itself", Replaced(cube, "\"mesh\":0", "\"mesh\":0,\"children\":[0]"), "node 0 is held twice"},
      {"scene missing", Replaced(cube, "\"scene\":0", "\"scene\":2"), "does not exist"},
      {"node placed at infinity", Replaced(cube, "\"mesh\":0", "\"mesh\":0,\"translation\":[1e39,0,0]"),
       "the placement of node 0 is not made of finite numbers"},
      {"data URI too long", Replaced(cube, "\"byteLength\":1032,\"uri\":\"" + DataUri(CubeBuffer()),
                                     "\"byteLength\":1032,\"uri\":\"data:application/octet-stream;base64," + bigUri),
       "a data URI of 67108865 bytes is longer than the 67108864 read"},
      {"buffer file without a file tree", CubeGltf([] { SCube c; c.m_Uri = "Cube.bin"; return c; }()),
       "buffer file \"Cube.bin\" cannot be read here"},
      {"binary JSON beyond the file", std::string(longJson.begin(), longJson.end()), "the JSON chunk of 1879049048 bytes reaches beyond the file"},
      {"two buffers in one BIN chunk", std::string(twoBins.begin(), twoBins.end()),
       "more than one buffer names the BIN chunk"},
      {"binary file cut short", std::string(cut.begin(), cut.end()), "the binary header gives"},
      {"binary version 1", std::string(glbVersion.begin(), glbVersion.end()), "binary glTF version 1 is not read"},
      {"binary length below its chunk headers", std::string(glbTiny.begin(), glbTiny.end()), "reaches beyond the file"},
  };
  for (const SCase& c : cases) {
    EXPECT_FALSE(Read(c.m_Text)) << c.m_pName;
    EXPECT_NE(Detail().find(c.m_pReason), std::string::npos) << c.m_pName << ": " << Detail();
  }
}

TEST_F(ModelGltfTest, HierarchiesAndCopiesBeyondTheLimitsAreRefused) {
  // A chain of nodes one level deeper than the conversion takes.
  auto chain = [](u32 levels) {
    std::string nodes = "{\"name\":\"n0\",\"mesh\":0";
    for (u32 i = 1; i < levels; ++i) nodes += ",\"children\":[" + std::to_string(i) + "]},{\"name\":\"n" + std::to_string(i) + "\"";
    return Replaced(CubeGltf(SCube()), "{\"name\":\"Hull\",\"mesh\":0}", nodes + "}");
  };
  EXPECT_TRUE(Read(chain(kGltfMaxLevels - 1))) << Detail();
  EXPECT_FALSE(Read(chain(kGltfMaxLevels)));
  EXPECT_NE(Detail().find("nested deeper than"), std::string::npos) << Detail();

  // Every node naming the mesh gets a copy. A mesh of ten primitives, each the cube's triangles
  // again (368 elements once welded), named by so many nodes that their elements pass eight per
  // byte of the input, and the floor.
  const std::string primitive = "{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":4}";
  std::string primitives = primitive;
  for (int i = 1; i < 10; ++i) primitives += "," + primitive;
  const u32 copies = 400;
  std::string nodes, roots;
  for (u32 i = 0; i < copies; ++i) {
    nodes += std::string(i ? "," : "") + "{\"mesh\":0}";
    roots += std::string(i ? "," : "") + std::to_string(i);
  }
  const std::string many =
      Replaced(Replaced(Replaced(CubeGltf(SCube()), "{\"name\":\"Hull\",\"mesh\":0}", nodes),
                        "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[" + roots + "]}]"),
               primitive, primitives);
  ASSERT_GT(u64(copies) * 368, std::max(kGltfElementsFloor, many.size() * kGltfElementsPerInputByte));
  EXPECT_FALSE(Read(many));
  EXPECT_NE(Detail().find("more vertices and corners than can be held"), std::string::npos) << Detail();

  // More nodes than read (each would take a tree and a name), counted and refused before the
  // document is built.
  std::string nodesBeyond = "{\"name\":\"Hull\",\"mesh\":0}";
  for (u64 i = 1; i <= kGltfMaxNodes; ++i) nodesBeyond += ",{\"name\":\"n" + std::to_string(i) + "\"}";
  EXPECT_FALSE(Read(Replaced(CubeGltf(SCube()), "{\"name\":\"Hull\",\"mesh\":0}", nodesBeyond)));
  EXPECT_EQ(Detail(), "the model holds 65537 nodes, more than the 65536 read");
}

// A mesh-less top node that only turns z-up axes into y-up ones (as exporters of z-up models add)
// is folded into the nodes below: the world stays, every frame below is y-up. A turn below a
// folded one stays a node of its own; one on a node with a mesh or an offset keeps the node (see
// TurnOnAMeshOrBelowAnEmptyIsFoldedToo).
TEST_F(ModelGltfTest, TopNodeTurningZUpToYUpIsFoldedAway) {
  const std::string turn = "\"matrix\":[1,0,0,0, 0,0,-1,0, 0,1,0,0, 0,0,0,1]";
  auto wrapped = [&](const std::string& wrapper) {
    return Replaced(Replaced(CubeGltf(SCube()), "{\"name\":\"Hull\",\"mesh\":0}",
                             "{\"name\":\"Hull\",\"mesh\":0,\"translation\":[0,0,5]}," + wrapper),
                    "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[1]}]");
  };
  CMwNodRef<CPlugModel> model = Read(wrapped("{\"name\":\"<3DSRoot>\"," + turn + ",\"children\":[0]}"));
  ASSERT_TRUE(model) << Detail();
  CPlugModelTree* root = model->m_pModelTree;
  ASSERT_EQ(root->m_Childs.GetCount(), 1u);
  const CPlugModelTree* hull = root->m_Childs[0];
  EXPECT_STREQ(hull->m_Id.GetNameText(), "Hull");
  // Up 5 in the file's z-up frame is up 5 in y.
  EXPECT_EQ(hull->m_Location.m_Trans, (SVec3{0, 5, 0}));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(hull->m_Location.m_Rot[i], SIso4().m_Rot[i], 1e-6f) << i;
  // The mesh turned with its frame: the file's +z normals are +y ones now, the -y ones -z.
  const CPlugModelMesh* mesh = hull->GetSingleMesh();
  ASSERT_NE(mesh, nullptr);
  u32 up = 0, back = 0;
  for (const SVec3& n : mesh->m_CornerNormals) {
    up += (n - SVec3{0, 1, 0}).LengthSq() < 1e-10f;
    back += (n - SVec3{0, 0, 1}).LengthSq() < 1e-10f;
  }
  EXPECT_EQ(up, 6u);
  EXPECT_EQ(back, 6u);

  // Two turns in a row: only the first is folded, the second stays a node of its own.
  model = Read(wrapped("{\"name\":\"<3DSRoot>\"," + turn + ",\"children\":[2]},{\"name\":\"Group\"," + turn +
                       ",\"children\":[0]}"));
  ASSERT_TRUE(model) << Detail();
  ASSERT_EQ(model->m_pModelTree->m_Childs.GetCount(), 1u);
  EXPECT_STREQ(model->m_pModelTree->m_Childs[0]->m_Id.GetNameText(), "Group");
  EXPECT_EQ(model->m_pModelTree->m_Childs[0]->m_Location, ZUpToYUpForTest());

  for (const std::string& kept : std::vector<std::string>{"{\"name\":\"Group\"," + turn + ",\"children\":[0],\"mesh\":0}",
                                  "{\"name\":\"Group\",\"matrix\":[1,0,0,0, 0,0,-1,0, 0,1,0,0, 0,0,1,1],\"children\":[0]}"}) {
    model = Read(wrapped(kept));
    ASSERT_TRUE(model) << Detail();
    ASSERT_EQ(model->m_pModelTree->m_Childs.GetCount(), 1u);
    EXPECT_STREQ(model->m_pModelTree->m_Childs[0]->m_Id.GetNameText(), "Group") << kept;
  }
}

namespace {

// One triangle (x, 0, 0), (0, y, 0), (0, 0, z) of raw values stored as componentType, normalized
// or not, its TEXCOORD_0 at each vertex (raw, raw) of the same type, and with normals its NORMAL
// equal to its position. Each attribute's view has a stride rounded up to 4 bytes, as glTF asks.
std::string QuantizedTriangle(int componentType, bool normalized, const int (&raw)[3], bool normals) {
  const size_t size = componentType == 5120 || componentType == 5121 ? 1 : 2;
  const size_t stride3 = (3 * size + 3) / 4 * 4, stride2 = (2 * size + 3) / 4 * 4;
  std::vector<uint8_t> bytes;
  auto element = [&](const std::vector<int>& values, size_t stride) {
    const size_t start = bytes.size();
    for (int v : values)
      for (size_t b = 0; b < size; ++b) bytes.push_back(uint8_t(unsigned(v) >> (8 * b)));
    bytes.resize(start + stride, 0);
  };
  for (int i = 0; i < 3; ++i) element({i == 0 ? raw[0] : 0, i == 1 ? raw[1] : 0, i == 2 ? raw[2] : 0}, stride3);
  for (int i = 0; i < 3; ++i) element({raw[i], raw[i]}, stride2);
  if (normals)
    for (int i = 0; i < 3; ++i) element({i == 0 ? raw[0] : 0, i == 1 ? raw[1] : 0, i == 2 ? raw[2] : 0}, stride3);
  const std::string type = std::to_string(componentType), norm = normalized ? "true" : "false";
  auto view = [&](size_t offset, size_t stride) {
    return "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" + std::to_string(3 * stride) +
           ",\"byteStride\":" + std::to_string(stride) + "}";
  };
  auto accessor = [&](int view, const char* kind) {
    return "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" + type + ",\"normalized\":" + norm +
           ",\"count\":3,\"type\":\"" + kind + "\"}";
  };
  return "{\"asset\":{\"version\":\"2.0\"},\"extensionsUsed\":[\"KHR_mesh_quantization\"],"
         "\"extensionsRequired\":[\"KHR_mesh_quantization\"],\"scenes\":[{\"nodes\":[0]}],"
         "\"nodes\":[{\"name\":\"Hull\",\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,"
         "\"TEXCOORD_0\":1" + std::string(normals ? ",\"NORMAL\":2" : "") + "}}]}],"
         "\"buffers\":[{\"byteLength\":" + std::to_string(bytes.size()) + ",\"uri\":\"" + DataUri(bytes) + "\"}],"
         "\"bufferViews\":[" + view(0, stride3) + "," + view(3 * stride3, stride2) +
         (normals ? "," + view(3 * stride3 + 3 * stride2, stride3) : "") + "],"
         "\"accessors\":[" + accessor(0, "VEC3") + "," + accessor(1, "VEC2") + (normals ? "," + accessor(2, "VEC3") : "") +
         "]}";
}

// The trees below the root as "Name" with "*" for a mesh and the children in parentheses.
std::string Layout(const CPlugModelTree& tree) {
  std::string out;
  for (u32 i = 0; i < tree.m_Childs.GetCount(); ++i) {
    const CPlugModelTree& child = *tree.m_Childs[i];
    if (i) out += ",";
    out += child.m_Id.GetNameText() ? child.m_Id.GetNameText() : "";
    if (child.GetSingleMesh()) out += "*";
    if (child.m_Childs.GetCount()) out += "(" + Layout(child) + ")";
  }
  return out;
}

// The cube document with other nodes, the scene holding node 0.
std::string CubeWithNodes(const std::string& nodes) {
  return Replaced(CubeGltf(SCube()), "\"nodes\":[{\"name\":\"Hull\",\"mesh\":0}]", "\"nodes\":[" + nodes + "]");
}

}  // namespace

// The turn where artists' tools leave it: on the hull itself (an object that carries it), on an
// empty with an offset, or below an empty that does not turn. Each such node keeps its tree with
// what is left of its placement (its offset), its mesh turned, every frame below y-up. Below a
// mesh or a turning node, a turn is the model's own and stays.
TEST_F(ModelGltfTest, TurnOnAMeshOrBelowAnEmptyIsFoldedToo) {
  const std::string turn = "\"matrix\":[1,0,0,0, 0,0,-1,0, 0,1,0,0, 0,0,0,1]";
  const std::string turnUp1 = "\"matrix\":[1,0,0,0, 0,0,-1,0, 0,1,0,0, 0,1,0,1]";
  // The cube's node 0 "Mast" at z 5 in the z-up frame, below the nodes given.
  auto model = [&](const std::string& nodes, int top) {
    return Replaced(Replaced(CubeGltf(SCube()), "{\"name\":\"Hull\",\"mesh\":0}",
                             "{\"name\":\"Mast\",\"mesh\":0,\"translation\":[0.9,0,5]}," + nodes),
                    "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[" + std::to_string(top) + "]}]");
  };
  struct SCase {
    const char* m_pWhat;
    std::string m_Nodes;
    int m_Top;
    const char* m_pLayout;
    SVec3 m_HullAt;
    bool m_MastYUp;
  };
  const SCase cases[] = {
      {"on the hull", "{\"name\":\"Hull\",\"mesh\":0," + turn + ",\"children\":[0]}", 1, "Hull*(Mast*)", {}, true},
      {"on the hull, lifted", "{\"name\":\"Hull\",\"mesh\":0," + turnUp1 + ",\"children\":[0]}", 1,
       "Hull*(Mast*)", {0, 1, 0}, true},
      {"below an empty", "{\"name\":\"Boat\",\"translation\":[2,0,0],\"children\":[2]},{\"name\":\"Hull\",\"mesh\":0," +
       turn + ",\"children\":[0]}", 1, "Boat(Hull*(Mast*))", {}, true},
      {"on an empty with an offset", "{\"name\":\"Root\"," + turnUp1 + ",\"children\":[2]},{\"name\":\"Hull\",\"mesh\":0,"
       "\"children\":[0]}", 1, "Root(Hull*(Mast*))", {}, true},
      {"below a mesh", "{\"name\":\"Deck\",\"mesh\":0,\"children\":[2]},{\"name\":\"Hull\",\"mesh\":0," + turn +
       ",\"children\":[0]}", 1, "Deck*(Hull*(Mast*))", {}, false},
      {"below an empty that turns", "{\"name\":\"Boat\",\"rotation\":[0,0.7071068,0,0.7071068],\"children\":[2]},"
       "{\"name\":\"Hull\",\"mesh\":0," + turn + ",\"children\":[0]}", 1, "Boat(Hull*(Mast*))", {}, false},
  };
  for (const SCase& c : cases) {
    CMwNodRef<CPlugModel> read = Read(model(c.m_Nodes, c.m_Top));
    ASSERT_TRUE(read) << c.m_pWhat << ": " << Detail();
    EXPECT_EQ(Layout(*read->m_pModelTree), c.m_pLayout) << c.m_pWhat;
    const CPlugModelTree* hull = read->FindNode(CMwId::FromName("Hull"));
    const CPlugModelTree* mast = read->FindNode(CMwId::FromName("Mast"));
    ASSERT_TRUE(hull && mast) << c.m_pWhat;
    if (!c.m_MastYUp) {
      // Left as the file has it: the hull's frame is z-up, the mast at z 5 in it.
      EXPECT_EQ(mast->m_Location.m_Trans, (SVec3{0.9f, 0, 5})) << c.m_pWhat;
      continue;
    }
    // The hull keeps its offset and no turn; its mesh turned into the world: the file's +z
    // normals point up.
    EXPECT_EQ(hull->m_Location.m_Trans, c.m_HullAt) << c.m_pWhat;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(hull->m_Location.m_Rot[i], SIso4().m_Rot[i], 1e-6f) << c.m_pWhat << " " << i;
    u32 up = 0;
    for (const SVec3& n : hull->GetSingleMesh()->m_CornerNormals) up += (n - SVec3{0, 1, 0}).LengthSq() < 1e-10f;
    EXPECT_EQ(up, 6u) << c.m_pWhat;
    // The mast's frame is y-up: 5 up is 5 in y.
    EXPECT_NEAR((mast->m_Location.m_Trans - SVec3{0.9f, 5, 0}).LengthSq(), 0.f, 1e-10f) << c.m_pWhat;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(mast->m_Location.m_Rot[i], SIso4().m_Rot[i], 1e-6f) << c.m_pWhat << " " << i;
  }
}

// Quantized attributes: bytes and shorts, signed or not, as they are or normalized (signed ones
// to [-1, 1], the lowest value clamped to -1; unsigned ones to [0, 1]); normals only normalized.
TEST_F(ModelGltfTest, QuantizedAttributesAreReadAsTheirTypeSays) {
  struct SCase {
    int m_Type;
    bool m_Normalized;
    int m_Raw[3];
    f32 m_Expected[3];
    bool m_Normals;
  };
  const SCase cases[] = {
      {5120, true, {-128, 127, -64}, {-1.f, 1.f, -64.f / 127.f}, true},
      {5120, false, {-128, 127, -5}, {-128.f, 127.f, -5.f}, false},
      {5121, true, {255, 51, 1}, {1.f, 0.2f, 1.f / 255.f}, false},
      {5121, false, {255, 51, 1}, {255.f, 51.f, 1.f}, false},
      {5122, true, {-32768, 32767, -16384}, {-1.f, 1.f, -16384.f / 32767.f}, true},
      {5122, false, {-32768, 32767, -3}, {-32768.f, 32767.f, -3.f}, false},
      {5123, true, {65535, 13107, 1}, {1.f, 0.2f, 1.f / 65535.f}, false},
      {5123, false, {65535, 13107, 1}, {65535.f, 13107.f, 1.f}, false},
  };
  for (const SCase& c : cases) {
    const std::string name = std::to_string(c.m_Type) + (c.m_Normalized ? " normalized" : "");
    CMwNodRef<CPlugModel> model = Read(QuantizedTriangle(c.m_Type, c.m_Normalized, c.m_Raw, c.m_Normals));
    ASSERT_TRUE(model) << name << ": " << Detail();
    const CPlugModelMesh* mesh = MeshOf(*model, "Hull");
    ASSERT_NE(mesh, nullptr) << name;
    ASSERT_EQ(mesh->GetCornerCount(), 3u) << name;
    u32 axes = 0;
    for (u32 corner = 0; corner < 3; ++corner) {
      const SVec3 p = mesh->m_Positions[mesh->m_CornerVertex[corner]];
      const u32 axis = p.x != 0 ? 0 : (p.y != 0 ? 1 : 2);
      axes |= 1u << axis;
      const f32 expected = c.m_Expected[axis], tolerance = 1e-6f * std::max(1.f, std::fabs(expected));
      EXPECT_NEAR((&p.x)[axis], expected, tolerance) << name << " corner " << corner;
      // v counted from the other edge of the texture than glTF's.
      EXPECT_NEAR(mesh->CornerUv(corner, 0).x, expected, tolerance) << name << " corner " << corner;
      EXPECT_NEAR(mesh->CornerUv(corner, 0).y, 1.f - expected, tolerance) << name << " corner " << corner;
      if (c.m_Normals) {
        EXPECT_EQ(mesh->m_CornerNormals[corner], p) << name << " corner " << corner;
      }
    }
    EXPECT_EQ(axes, 7u) << name;
  }
}

// A named node without a mesh takes the meshes of its unnamed, childless children (as tools that
// keep named nodes lay them out): each placed by its child's placement, normals by its inverse
// transpose back to unit length, a mirror's faces still outwards, all of them one mesh.
TEST_F(ModelGltfTest, UnnamedMeshChildrenGiveTheirMeshesToTheirNamedParent) {
  // A shear moved up 10, and a mirror moved along x by 10.
  CMwNodRef<CPlugModel> model = Read(CubeWithNodes(
      "{\"name\":\"Hull\",\"translation\":[0,0,5],\"children\":[1,2]},"
      "{\"mesh\":0,\"matrix\":[1,0,0,0, 1,1,0,0, 0,0,1,0, 0,10,0,1]},"
      "{\"mesh\":0,\"translation\":[10,0,0],\"scale\":[-1,1,1]}"));
  ASSERT_TRUE(model) << Detail();
  EXPECT_EQ(model->m_pModelTree->m_Childs.GetCount(), 1u);
  const CPlugModelTree* hull = model->FindNode(CMwId::FromName("Hull"));
  EXPECT_EQ(hull->m_Location.m_Trans, (SVec3{0, 0, 5}));
  const CPlugModelMesh* mesh = hull->GetSingleMesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetVertexCount(), 16u);
  ASSERT_EQ(mesh->GetPolyCount(), 24u);
  u32 sheared = 0;
  for (u32 t = 0; t < mesh->GetPolyCount(); ++t) {
    const u32 first = mesh->m_Polys[t].m_FirstCorner;
    const SVec3 a = mesh->m_Positions[mesh->m_CornerVertex[first]], b = mesh->m_Positions[mesh->m_CornerVertex[first + 1]],
                c = mesh->m_Positions[mesh->m_CornerVertex[first + 2]];
    const SVec3 middle = (a + b + c) * (1.f / 3);
    const SVec3 centre = middle.y > 5 ? SVec3{0, 10, 0} : SVec3{10, 0, 0};
    sheared += middle.y > 5;
    const SVec3 winding = (b - a).Cross(c - a);
    EXPECT_GT(winding.Dot(middle - centre), 0.f) << "triangle " << t;
    for (u32 k = 0; k < 3; ++k) {
      const SVec3 n = mesh->m_CornerNormals[first + k];
      EXPECT_NEAR(n.LengthSq(), 1.f, 1e-5f) << "triangle " << t;
      EXPECT_GT(n.Dot(winding) / std::sqrt(winding.LengthSq()), 0.9999f) << "triangle " << t;
    }
  }
  EXPECT_EQ(sheared, 12u);
}

// Only that layout is folded: a named child, a parent with a mesh of its own, a child with
// children, a parent without a name, or the axis turn folded away each keep their trees.
TEST_F(ModelGltfTest, MeshChildrenStayTreesOutsideThatLayout) {
  const std::string turn = "\"matrix\":[1,0,0,0, 0,0,-1,0, 0,1,0,0, 0,0,0,1]";
  struct SCase {
    std::string m_Nodes;
    const char* m_pLayout;
  };
  const SCase cases[] = {
      {"{\"name\":\"Hull\",\"children\":[1]},{\"mesh\":0}", "Hull*"},
      {"{\"name\":\"Hull\",\"children\":[1]},{\"name\":\"Deck\",\"mesh\":0}", "Hull(Deck*)"},
      {"{\"name\":\"Hull\",\"mesh\":0,\"children\":[1]},{\"mesh\":0}", "Hull*(CubeMesh*)"},
      {"{\"name\":\"Hull\",\"children\":[1]},{\"mesh\":0,\"children\":[2]},{\"name\":\"Deck\"}", "Hull(CubeMesh*(Deck))"},
      {"{\"children\":[1]},{\"mesh\":0}", "(CubeMesh*)"},
      {"{\"name\":\"<3DSRoot>\"," + turn + ",\"children\":[1]},{\"mesh\":0}", "CubeMesh*"},
  };
  for (const SCase& c : cases) {
    CMwNodRef<CPlugModel> model = Read(CubeWithNodes(c.m_Nodes));
    ASSERT_TRUE(model) << c.m_Nodes << ": " << Detail();
    EXPECT_EQ(Layout(*model->m_pModelTree), c.m_pLayout) << c.m_Nodes;
  }
}

// The base colour texture's KHR_texture_transform places the coordinate set it names, as
// quantized coordinates need: offset + rotation (scale * uv); the other set stays as it is.
TEST_F(ModelGltfTest, TextureTransformPlacesTheCoordinatesOfItsSet) {
  SCube cube;
  cube.m_UvSets = 2;
  cube.m_Extra =
      "\"textures\":[{}],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,"
      "\"extensions\":{\"KHR_texture_transform\":{\"offset\":[0.5,-1],\"rotation\":1.5707963267948966,"
      "\"scale\":[2,4]}}}}}]";
  const std::string primitive = "\"indices\":4}";
  SCube untransformed;
  untransformed.m_UvSets = 2;
  CMwNodRef<CPlugModel> plain = Read(CubeGltf(untransformed));
  CMwNodRef<CPlugModel> placed = Read(Replaced(CubeGltf(cube), primitive, "\"indices\":4,\"material\":0}"));
  ASSERT_TRUE(plain && placed) << Detail();
  const CPlugModelMesh *a = MeshOf(*plain, "Hull"), *b = MeshOf(*placed, "Hull");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->GetCornerCount(), b->GetCornerCount());
  for (u32 corner = 0; corner < a->GetCornerCount(); ++corner) {
    // A quarter turn: (u, v) to (v, -u) after the scale, in glTF's coordinates (v' = 1 - v on
    // both sides of the engine's).
    const SVec2 uv = {a->CornerUv(corner, 0).x, 1.f - a->CornerUv(corner, 0).y};
    EXPECT_NEAR(b->CornerUv(corner, 0).x, 0.5f + 4 * uv.y, 1e-6f) << corner;
    EXPECT_NEAR(1.f - b->CornerUv(corner, 0).y, -1.f - 2 * uv.x, 1e-6f) << corner;
    EXPECT_EQ(b->CornerUv(corner, 1).x, a->CornerUv(corner, 1).x) << corner;
    EXPECT_EQ(b->CornerUv(corner, 1).y, a->CornerUv(corner, 1).y) << corner;
  }
}

// Messages that say what is wrong: a document nested too deep for the reader, a mesh with its own
// second set beside a twin, a mesh of lines only; quantised coordinates that nothing scales back
// are told (a check warns).
TEST_F(ModelGltfTest, MessagesSayWhatIsWrong) {
  SCube deep;
  deep.m_Extra = "\"extras\":" + std::string(300, '[') + std::string(300, ']');
  EXPECT_FALSE(Read(CubeGltf(deep)));
  EXPECT_EQ(Detail(), "the JSON document nests values deeper than the 256 levels read");

  // TEXCOORD_1 and a separate twin.
  SCube twoSets;
  twoSets.m_UvSets = 2;
  CMwNodRef<CPlugModel> model =
      Read(Replaced(Replaced(CubeGltf(twoSets), "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[0,1]}]"),
                    "\"mesh\":0}]", "\"mesh\":0},{\"name\":\"HullUv\",\"mesh\":0}]"));
  ASSERT_TRUE(model) << Detail();
  SMwFailure failure;
  // The twin has two sets as well: it is told it lacks the one.
  EXPECT_EQ(PairAllMeshUvs(*model, failure, EUvTwinMatch::ByPosition), 0u);
  EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(failure.m_Message.GetData(), failure.m_Message.GetLength())),
            "No texcoords on mesh HullUv");
  const std::string oneSetTwin =
      Replaced(Replaced(Replaced(CubeGltf(twoSets), "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[0,1]}]"),
                        "\"mesh\":0}]", "\"mesh\":0},{\"name\":\"HullUv\",\"mesh\":1}]"),
               "}]}],\"buffers\":",
               "}]},{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":2},\"indices\":4}]}],\"buffers\":");
  model = Read(oneSetTwin);
  ASSERT_TRUE(model) << Detail();
  failure.Clear();
  EXPECT_EQ(PairAllMeshUvs(*model, failure, EUvTwinMatch::ByPosition), 0u);
  EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(failure.m_Message.GetData(), failure.m_Message.GetLength())),
            "Mesh Hull has a second coordinate set of its own and a twin HullUv: keep one of them");

  // A hull of lines only, beside its twin.
  model = Read(Replaced(oneSetTwin, "\"indices\":4}", "\"indices\":4,\"mode\":1}"));
  ASSERT_TRUE(model) << Detail();
  failure.Clear();
  EXPECT_EQ(PairAllMeshUvs(*model, failure, EUvTwinMatch::ByPosition), 0u);
  EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(failure.m_Message.GetData(), failure.m_Message.GetLength())),
            "Mesh Hull has no triangles (points and lines are left out)");

  // Integer coordinates without a texture transform.
  const int raw[3] = {65535, 13107, 1};
  SGltfLeftOut leftOut;
  ASSERT_TRUE(Read(QuantizedTriangle(5123, true, raw, false), nullptr, &leftOut)) << Detail();
  EXPECT_EQ(leftOut.m_UnscaledUvMeshes, std::vector<std::string>{"mesh 0"});
}
