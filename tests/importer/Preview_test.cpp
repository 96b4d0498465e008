// The preview of the converted boat: a binary glTF file that an independent reader loads with
// the solid's world boxes, that keeps faces outside under a mirroring placement, and that the
// Khronos validator accepts (when the test script could install it; skipped, saying so, when not).
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/MeshPairs.h"
#include "importer/PreviewGltf.h"
#include "object_files/FileFormat.h"
#include "object_model/MwNodRef.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

namespace {

// The world-space axis-aligned box of one triangle visual, with the name of the tree that holds
// it. CheckPreview compares each child node of the preview's root against one of these.
struct SWorldBox {
  std::string m_Name;
  SVec3 m_Min, m_Max;
};

// The boxes of the solid's triangle visuals in world space, in pre-order.
void CollectBoxes(const CPlugTree& tree, const SIso4& world, std::vector<SWorldBox>& out) {
  // Only indexed-triangle visuals give a box. Trees with other visuals, or none, are still walked
  // for their subtrees.
  if (const CPlugVisual* visual = tree.GetVisual(); visual && visual->IsKindOf(CPlugVisualIndexedTriangles::kClassId)) {
    const auto& triangles = static_cast<const CPlugVisualIndexedTriangles&>(*visual);
    // Visuals with no vertices, no index buffer or fewer than three indices give no box. Because
    // CheckPreview requires one root child per box, the preview must leave such visuals out too.
    if (triangles.m_Vertices.GetCount() && triangles.GetIndexBuffer() && triangles.GetIndexBuffer()->GetIndexCount() >= 3) {
      // An unnamed tree gets an empty name. The bounds start inverted at +inf and -inf, so the
      // first vertex sets both: a single vertex at (1,2,3) gives min = max = (1,2,3).
      SWorldBox box{tree.m_Id.GetNameText() ? tree.m_Id.GetNameText() : "", {HUGE_VALF, HUGE_VALF, HUGE_VALF},
                    {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF}};
      for (u32 i = 0; i < triangles.m_Vertices.GetCount(); ++i) {
        // Each vertex is transformed before the min and max are taken. Under a rotation the result
        // is the box of the moved points, not the moved local box.
        const SVec3 p = world.TransformPoint(triangles.m_Vertices[i].m_Pos);
        box.m_Min = {std::min(box.m_Min.x, p.x), std::min(box.m_Min.y, p.y), std::min(box.m_Min.z, p.z)};
        box.m_Max = {std::max(box.m_Max.x, p.x), std::max(box.m_Max.y, p.y), std::max(box.m_Max.z, p.z)};
      }
      // The box is pushed before the subtrees are visited. This gives the pre-order that
      // root.children is matched against, index by index.
      out.push_back(box);
    }
  }
  // A child's world is its parent's world combined with the child's used location. Null children
  // are skipped.
  for (u32 i = 0; i < tree.GetSubTreeCount(); ++i)
    if (const CPlugTree* child = tree.GetSubTree(i)) CollectBoxes(*child, Combine(world, child->GetUsedLocation()), out);
}

// Returns a pointer to the first float of an accessor and sets count to its element count. The
// start is the buffer's data plus the view's and the accessor's byte offsets. byteStride is not
// consulted, so callers read three consecutive floats per vertex.
const f32* Floats(const tinygltf::Model& model, int accessorIndex, size_t& count) {
  const tinygltf::Accessor& accessor = model.accessors[size_t(accessorIndex)];
  const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
  count = accessor.count;
  return reinterpret_cast<const f32*>(model.buffers[size_t(view.buffer)].data.data() + view.byteOffset +
                                      accessor.byteOffset);
}

// The Khronos validator's verdict, or a reason to skip when it is not installed.
bool Validate(const std::string& glbPath, std::string& output, bool& available) {
  // Both the validator and the script are found relative to the parent of the samples directory.
  const std::string root = std::string(LYX_SAMPLES_DIR) + "/..";
  const std::string validator = root + "/build/gltf-validator";
  std::ifstream probe(validator + "/node_modules/gltf-validator/package.json");
  // The validator counts as available only when its package manifest exists and node runs with
  // status 0. Otherwise nothing is run and the caller skips.
  available = probe.good() && testenv::RunCommand("node --version >/dev/null 2>&1") == 0;
  if (!available) return false;
  const std::string report = glbPath + ".report";
  // Both output streams go to a report beside the glb. The report is read back whatever the
  // status, so a rejection's text reaches the assertion message, while the verdict rests on the
  // exit status alone.
  const int status = testenv::RunCommand("node '" + root + "/tests/importer/validate-gltf.js' '" + validator + "' '" +
                                          glbPath + "' > '" + report + "' 2>&1");
  std::ifstream in(report);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return status == 0;
}

// Mirrors x, doubles y, halves z and moves the boat.
SIso4 MirrorPlacement() {
  SIso4 mirror;
  // The diagonal has determinant -1 × 2 × 0.5 = -1, so handedness flips and a plain copy of the
  // triangles would turn their winding inside out. The scale is also uneven, so normals cannot
  // simply be rotated.
  const f32 rot[9] = {-1, 0, 0, 0, 2, 0, 0, 0, 0.5f};
  std::memcpy(mirror.m_Rot, rot, sizeof(rot));
  // The translation (3, -1, 7) makes the file's positions differ from the solid's local ones,
  // which the box comparison then checks.
  mirror.m_Trans = {3, -1, 7};
  return mirror;
}

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample's model, read through the file tree as the import reads it.
    std::ifstream sample(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds", std::ios::binary);
    // The sample is copied into the temporary start directory before the engines exist and before
    // FindFid looks under the home folder.
    m_Start.WriteFile("GameData/Solid.3ds", std::string(std::istreambuf_iterator<char>(sample), {}));
    m_Engines = std::make_unique<CImporterEngines>();
    SMwFailure failure;
    CSystemFid* file = FindFid(CSystemEngine::Get()->GetHomeFolder(), u"Solid.3ds", true);
    ASSERT_NE(file, nullptr);
    CMwNodRef<CMwNod> loaded = LoadNod(file, kLoadAll, &failure);
    ASSERT_TRUE(loaded && loaded->IsKindOf(CPlugModel::kClassId));
    // model takes the pointer before loaded is reset, so the object is still held once loaded lets
    // go.
    CMwNodRef<CPlugModel> model(static_cast<CPlugModel*>(loaded.Get()));
    loaded.Reset();
    // This sample must give exactly one pairing; any other count fails setup, and with it every
    // test.
    ASSERT_EQ(PairAllMeshUvs(*model, failure), 1u);
    RenameSailAccessoryNodes(*model);
    // The solid is built only after the pairing and the renaming, so the tree names that the
    // preview uses as node names are the renamed ones.
    m_Solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions()));
    ASSERT_TRUE(m_Solid && m_Solid->GetTree());
  }

  // Writes, reads back with tinygltf, compares every node's box with the solid's, validates.
  void CheckPreview(const CPlugSolid& solid, tinygltf::Model& model) {
    std::string glb;
    SMwFailure error;
    ASSERT_TRUE(BuildPreviewGlb(solid, glb, error)) << error.m_Detail.GetData();
    tinygltf::TinyGLTF reader;
    std::string err, warn;
    ASSERT_TRUE(reader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(glb.data()),
                                            unsigned(glb.size())))
        << err;
    std::vector<SWorldBox> boxes;
    // The walk starts from the root's used location rather than the identity, so a placement on
    // the root, as in Mirrored, counts toward the expected boxes.
    CollectBoxes(*solid.GetTree(), solid.GetTree()->GetUsedLocation(), boxes);
    ASSERT_FALSE(boxes.empty());
    ASSERT_EQ(model.scenes.size(), 1u);
    // Only the first node of the single scene is examined. Its children must map one to one, in
    // order, to the collected boxes.
    const tinygltf::Node& root = model.nodes[size_t(model.scenes[0].nodes[0])];
    ASSERT_EQ(root.children.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const tinygltf::Node& node = model.nodes[size_t(root.children[i])];
      EXPECT_EQ(node.name, boxes[i].m_Name);
      // With no node matrix or translation, the file's positions must already be in world space.
      // That is why raw POSITION bounds are compared against world boxes.
      EXPECT_TRUE(node.matrix.empty() && node.translation.empty());
      const tinygltf::Primitive& primitive = model.meshes[size_t(node.mesh)].primitives.at(0);
      size_t count = 0;
      const f32* p = Floats(model, primitive.attributes.at("POSITION"), count);
      SVec3 lo{HUGE_VALF, HUGE_VALF, HUGE_VALF}, hi{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
      for (size_t v = 0; v < count; ++v) {
        lo = {std::min(lo.x, p[3 * v]), std::min(lo.y, p[3 * v + 1]), std::min(lo.z, p[3 * v + 2])};
        hi = {std::max(hi.x, p[3 * v]), std::max(hi.y, p[3 * v + 1]), std::max(hi.z, p[3 * v + 2])};
      }
      // An absolute tolerance is used, so it is loose for small coordinates and tight for large
      // ones.
      const f32 tolerance = 1e-4f;
      EXPECT_NEAR(lo.x, boxes[i].m_Min.x, tolerance) << node.name;
      EXPECT_NEAR(lo.y, boxes[i].m_Min.y, tolerance) << node.name;
      EXPECT_NEAR(lo.z, boxes[i].m_Min.z, tolerance) << node.name;
      EXPECT_NEAR(hi.x, boxes[i].m_Max.x, tolerance) << node.name;
      EXPECT_NEAR(hi.y, boxes[i].m_Max.y, tolerance) << node.name;
      EXPECT_NEAR(hi.z, boxes[i].m_Max.z, tolerance) << node.name;
    }
    std::set<std::string> materials;
    for (const tinygltf::Material& m : model.materials) {
      // Each material name must be one of the three skins, and none may appear twice.
      EXPECT_TRUE(m.name == "Hull" || m.name == "Sails" || m.name == "Spi") << m.name;
      EXPECT_TRUE(materials.insert(m.name).second) << "two materials named " << m.name;
    }
  }

  // The sample's solid under a placement that mirrors and scales unevenly.
  CMwNodRef<CPlugSolid> Mirrored(const SIso4& placement) {
    // The new root carries the placement with its location in use. Both CollectBoxes and the
    // preview therefore apply it above every location below.
    CMwNodRef<CPlugTree> root = MwNew<CPlugTree>();
    root->SetLocation(placement);
    root->SetUseLocation(true);
    root->AddChild(m_Solid->GetTree());
    CMwNodRef<CPlugSolid> mirrored = MwNew<CPlugSolid>();
    mirrored->SetTree(root.Get());
    return mirrored;
  }

  // Files of the start directory that a write left behind.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> names;
    // Only names longer than four characters ending in ".tmp" count, so a file named exactly
    // ".tmp" is not reported.
    for (const std::string& name : ListNames(m_Start.m_Dir))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
    return names;
  }

  CTempStartDir m_Start;
  std::unique_ptr<CImporterEngines> m_Engines;
  CMwNodRef<CPlugSolid> m_Solid;
};

}  // namespace

TEST_F(PreviewTest, SampleHasTheSolidsWorldBoxes) {
  tinygltf::Model model;
  CheckPreview(*m_Solid, model);
  std::set<std::string> materials;
  for (const tinygltf::Material& m : model.materials) materials.insert(m.name);
  // The sample uses only the hull and sail skins. A "Spi" material here would mean a tree was
  // given the wrong skin.
  EXPECT_EQ(materials, (std::set<std::string>{"Hull", "Sails"}));
  // Normals and the first texture-coordinate set come along.
  const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
  // Only the first primitive of the first mesh is checked for these attributes.
  EXPECT_TRUE(primitive.attributes.count("NORMAL"));
  EXPECT_TRUE(primitive.attributes.count("TEXCOORD_0"));
}

// Under a mirroring, non-uniformly scaling placement the faces keep pointing outwards: each
// triangle's winding in the file agrees with the solid's face turned by the normal matrix.
TEST_F(PreviewTest, MirroredAndScaledModelKeepsItsFacesOutside) {
  const SIso4 mirror = MirrorPlacement();
  CMwNodRef<CPlugSolid> mirrored = Mirrored(mirror);
  const CPlugTree* root = mirrored->GetTree();

  tinygltf::Model model;
  CheckPreview(*mirrored, model);

  // The first visual: its triangles against the solid's.
  std::vector<const CPlugTree*> stack = {root};
  const CPlugVisualIndexedTriangles* visual = nullptr;
  SIso4 world;
  // worlds runs in parallel with stack. It starts at the mirror because the root's own location is
  // that placement.
  std::vector<SIso4> worlds = {mirror};
  while (!stack.empty() && !visual) {
    const CPlugTree* t = stack.back();
    const SIso4 w = worlds.back();
    stack.pop_back();
    worlds.pop_back();
    if (t->GetVisual() && t->GetVisual()->IsKindOf(CPlugVisualIndexedTriangles::kClassId)) {
      visual = static_cast<const CPlugVisualIndexedTriangles*>(t->GetVisual());
      world = w;
      break;
    }
    for (u32 i = t->GetSubTreeCount(); i-- > 0;) {
      stack.push_back(t->GetSubTree(i));
      worlds.push_back(Combine(w, t->GetSubTree(i)->GetUsedLocation()));
    }
  }
  ASSERT_NE(visual, nullptr);
  const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
  size_t count = 0;
  const f32* p = Floats(model, primitive.attributes.at("POSITION"), count);
  const tinygltf::Accessor& indexAccessor = model.accessors[size_t(primitive.indices)];
  const tinygltf::BufferView& view = model.bufferViews[size_t(indexAccessor.bufferView)];
  // Indices are read as 16-bit values from buffer 0, starting at the index view's offset.
  const u16* indices = reinterpret_cast<const u16*>(model.buffers[0].data.data() + view.byteOffset);
  const auto& source = visual->GetIndexBuffer()->m_Indices;
  // The file must hold the source indices rounded down to whole triangles, e.g. 10 indices give 9.
  // Triangles then correspond one for one.
  ASSERT_EQ(indexAccessor.count, source.GetCount() / 3 * 3);
  const SIso4 normalMatrix = world.NormalMatrix();
  u32 compared = 0;
  for (size_t t = 0; t + 2 < indexAccessor.count; t += 3) {
    auto at = [&](u16 i) { return SVec3{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; };
    const SVec3 fileFace = (at(indices[t + 1]) - at(indices[t])).Cross(at(indices[t + 2]) - at(indices[t]));
    const SVec3 a = visual->m_Vertices[source[u32(t)]].m_Pos, b = visual->m_Vertices[source[u32(t + 1)]].m_Pos,
                c = visual->m_Vertices[source[u32(t + 2)]].m_Pos;
    // The solid's face, turned by the normal matrix, is compared with the file triangle's cross
    // product. A positive dot product means both face the same side.
    const SVec3 solidFace = normalMatrix.RotateVector((b - a).Cross(c - a));
    // Triangles whose squared cross product is below 1e-12 have no reliable direction and are
    // skipped.
    if (fileFace.LengthSq() < 1e-12f || solidFace.LengthSq() < 1e-12f) continue;
    EXPECT_GT(fileFace.Dot(solidFace), 0.f) << "triangle " << t / 3;
    ++compared;
  }
  // Requires at least one compared triangle, so a run where every triangle is skipped cannot pass.
  EXPECT_GT(compared, 0u);
}

TEST_F(PreviewTest, GeometryNoFileCanCarryIsRefusedWithItsReason) {
  CPlugTree* tree = m_Solid->GetTree();
  std::vector<CPlugTree*> stack = {tree};
  CPlugVisualIndexedTriangles* visual = nullptr;
  // The loop stops at the first triangle visual popped, which is any visual in the tree, not
  // necessarily the first in pre-order.
  while (!stack.empty() && !visual) {
    CPlugTree* t = stack.back();
    stack.pop_back();
    if (t->GetVisual() && t->GetVisual()->IsKindOf(CPlugVisualIndexedTriangles::kClassId))
      visual = static_cast<CPlugVisualIndexedTriangles*>(t->GetVisual());
    for (u32 i = 0; i < t->GetSubTreeCount(); ++i) stack.push_back(t->GetSubTree(i));
  }
  ASSERT_TRUE(visual && visual->GetIndexBuffer());
  // Sets the second index to the vertex count, one past the last vertex: with 100 vertices it
  // becomes 100. This changes the fixture's solid, which gtest rebuilds for every test.
  visual->GetIndexBuffer()->m_Indices[1] = u16(visual->m_Vertices.GetCount());
  std::string glb;
  SMwFailure error;
  EXPECT_FALSE(BuildPreviewGlb(*m_Solid, glb, error));
  EXPECT_NE(std::string(error.m_Detail.GetData()).find("indexes vertex"), std::string::npos) << error.m_Detail.GetData();

  // Written through the import's message, nothing left behind.
  SMwFailure failure;
  const CFastStringInt target = m_Start.EnginePath("preview.glb");
  // The write path must refuse the same geometry, report it in the import's message format, and
  // leave neither the target nor a .tmp file.
  EXPECT_FALSE(WritePreviewGlb(*m_Solid, target, failure));
  const std::u16string message(failure.m_Message.GetData(), failure.m_Message.GetLength());
  EXPECT_EQ(message.rfind(u"Failed to write preview ", 0), 0u);
  EXPECT_FALSE(m_Start.Exists("preview.glb"));
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

TEST_F(PreviewTest, UnwritableTargetIsReportedAndLeavesNothing) {
  SMwFailure failure;
  const CFastStringInt missing = m_Start.EnginePath("missing/preview.glb");
  EXPECT_FALSE(WritePreviewGlb(*m_Solid, missing, failure));
  // Named as the system names it, with the system's reason.
  const std::string message = Platform::Utf16ToUtf8(Wide(failure.m_Message));
  // The message names the resolved path followed by " (" and the system's reason.
  const std::string start = "Failed to write preview " + Platform::ResolvePath(Wide(missing)) + " (";
  EXPECT_EQ(message.substr(0, start.size()), start) << message;
#ifndef _WIN32
  EXPECT_EQ(message, "Failed to write preview " + m_Start.m_Dir + "/missing/preview.glb (No such file or directory)");
#endif
  // A successful write after a failure must leave the target and no temporary file, reusing the
  // same failure object.
  EXPECT_TRUE(WritePreviewGlb(*m_Solid, m_Start.EnginePath("preview.glb"), failure));
  EXPECT_TRUE(m_Start.Exists("preview.glb"));
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
  // A disk that fills up, or refuses the rename, keeps the earlier preview whole.
  const std::string earlier = m_Start.ReadFile("preview.glb");
  for (const Platform::EFileFault kind : {Platform::EFileFault::Write, Platform::EFileFault::Rename}) {
    SCOPED_TRACE(int(kind));
    // Faults are reset right after the call, so the ReadFile below is not hit by them. Both kinds
    // are expected to report the no-space reason.
    Platform::InjectFileFault(kind, 1);
    SMwFailure full;
    EXPECT_FALSE(WritePreviewGlb(*m_Solid, m_Start.EnginePath("preview.glb"), full));
    Platform::ResetFileFaults();
    EXPECT_NE(Wide(full.m_Message).find(u"(No space left on device)"), std::u16string::npos);
    // The earlier preview must be byte-for-byte unchanged after a failed write or rename.
    EXPECT_EQ(m_Start.ReadFile("preview.glb"), earlier);
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
  }
}

// The skin comes from the parent tree's name: the child is always "Mesh_0", so only the parent
// decides. Deck and Keel give "Hull", accessory names give "Sails", and both spinnaker names give
// "Spi".
TEST_F(PreviewTest, TreesTakeTheTextureOfTheirSail) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hull", "Hull"},   {"Deck", "Hull"},       {"MainSail", "Sails"}, {"MainSailAcc", "Sails"},
      {"Genoa", "Sails"}, {"GenoaFlat", "Sails"}, {"Code0", "Sails"},    {"StaySailAcc", "Sails"},
      {"Spi", "Spi"},     {"SpiAsym", "Spi"},     {"Keel", "Hull"},
  };
  for (const auto& [name, skin] : cases) {
    CMwNodRef<CPlugTree> parent = MwNew<CPlugTree>();
    parent->m_Id = CMwId::FromName(name);
    CMwNodRef<CPlugTree> child = MwNew<CPlugTree>();
    child->m_Id = CMwId::FromName("Mesh_0");
    parent->AddChild(child.Get());
    EXPECT_STREQ(PreviewSkinTextureName(*child), skin) << name;
  }
}

// The Khronos validator accepts the previews of the sample, plain and mirrored. It is installed by
// scripts/test.sh where npm is at hand; without it the test says so and is skipped.
TEST_F(PreviewTest, TheKhronosValidatorAcceptsThePreviews) {
  const std::pair<const char*, CMwNodRef<CPlugSolid>> previews[] = {{"sample", m_Solid},
                                                                    {"mirrored", Mirrored(MirrorPlacement())}};
  for (const auto& [name, solid] : previews) {
    SCOPED_TRACE(name);
    std::string glb;
    SMwFailure error;
    ASSERT_TRUE(BuildPreviewGlb(*solid, glb, error)) << error.m_Detail.GetData();
    const std::string path = m_Start.m_Dir + "/" + name + ".glb";
    // The temporary stream is flushed and closed at the end of this statement, before the
    // validator reads the file.
    std::ofstream(path, std::ios::binary) << glb;
    std::string output;
    bool available = false;
    const bool valid = Validate(path, output, available);
    // GTEST_SKIP leaves the whole test. If the validator is missing on the first preview, the
    // mirrored one is never checked.
    if (!available) GTEST_SKIP() << "the glTF validator is not installed (scripts/test.sh installs it with npm)";
    EXPECT_TRUE(valid) << output;
  }
}
