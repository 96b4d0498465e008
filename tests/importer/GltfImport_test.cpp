// A glTF model in the work folder, through the phases of the import: the sample boat exported to
// glTF gives the solid and the sail bindings of its 3DS import; the order of choice between the
// model files and what a check says about the others and about left-out content; a preview read
// back as the model; buffer files beside the model, and the one line that refuses one elsewhere.
//
// tools/gltf-fixtures/make-fixtures.sh makes the fixtures below again; each one:
// sloop-assimp.gltf (.bin) is `assimp export Solid.3ds sloop-assimp.gltf -f gltf2` (assimp 5.2.5).
// sloop-blender*.glb and sloop-blender-separate.gltf (.bin) are sloop-assimp.glb imported into
// Debian's Blender 3.4.1 and exported by its glTF exporter at default settings
// (tools/gltf-fixtures/blender_export.py): GLB, separate files, with a second material on the
// hull's faces ahead of the mast (the hull then two primitives in material order, "HullUv" one in
// modelling order), and with the top empty removed so that the turn to y-up axes sits on the
// hull's node and the frames below it are z-up ones. sloop-gltfpack-meshopt.glb and
// -meshopt-cc.glb are sloop-blender.glb, each material given a base colour texture
// (tools/gltf-fixtures/add_base_textures.py), through `gltfpack -kn -c` and `-kn -cc`
// (EXT_meshopt_compression, octahedral normals with -cc). sloop-draco.glb is sloop-blender.glb
// through Debian's `draco_transcoder -qp 16 -qt 14 -qn 12` (KHR_draco_mesh_compression; Debian's
// Blender lacks its Draco library, so its own compression option writes no Draco file).
// tests/importer/data/sloop-assimp.glb is samples/sloop/Solid.3ds exported by Debian's
// assimp-utils (assimp 5.2.0): `assimp export Solid.3ds sloop-assimp.glb -f glb2`. Its top node
// "<3DSRoot>" turns the 3DS file's z-up axes into glTF's y-up ones; the reader folds it away.
// sloop-gltfpack.glb and sloop-gltfpack-quantized.glb are that file through Debian's gltfpack
// 0.18, `gltfpack -i in.glb -o sloop-gltfpack.glb -kn -noq` and the same without -noq, where in.glb
// is sloop-assimp.glb with {"index":0} as the base colour texture of each material that had none
// (gltfpack drops the coordinate sets of untextured meshes, and "KeelUv" then has none to give).
// They hang each mesh on an unnamed node of its own below its named node; the quantized one
// keeps positions as 16-bit integers scaled back by that node's placement, normals as bytes and
// coordinates as 16-bit fractions scaled back by the material's KHR_texture_transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "GltfFixtures.h"
#include "Lib3ds_helpers.h"
#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "importer/CheckReport.h"
#include "importer/ImportBoat.h"
#include "importer/MeshPairs.h"
#include "importer/PreviewGltf.h"
#include "object_files/FileFormat.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"
#include "xml/XmlReader.h"

namespace {

using namespace gltf_fixture;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string SampleFile(const char* name) { return ReadFile(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name); }
std::string TestData(const char* name) { return ReadFile(std::string(LYX_TEST_DATA_DIR) + "/" + name); }
std::string SampleGlb() { return TestData("sloop-assimp.glb"); }

// A visual of the solid as the game sees it: where it is in the world, how many vertices and
// triangles it has, and the range of each coordinate set.
// One vertex in the world: position, unit normal, both coordinate sets ((0, 0) for a set the
// visual lacks).
struct SWorldVertex {
  SVec3 m_Pos, m_Normal;
  SVec2 m_Uv[2];
};

struct SVisualFacts {
  SVec3 m_Min{HUGE_VALF, HUGE_VALF, HUGE_VALF}, m_Max{-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  u32 m_Vertices = 0;
  u32 m_Triangles = 0;
  std::vector<std::pair<f32, f32>> m_SetRanges;
  std::vector<SWorldVertex> m_VertexList;
};

// Trees by their path of names from the root, and the visual each carries.
struct SSolidFacts {
  std::vector<std::string> m_Paths;  // pre-order
  std::map<std::string, SVisualFacts> m_Visuals;
};

void Collect(const CPlugTree& tree, const SIso4& world, const std::string& path, SSolidFacts& out) {
  const char* name = tree.m_Id.GetNameText() ? tree.m_Id.GetNameText() : "";
  const std::string here = path + "/" + name;
  out.m_Paths.push_back(here);
  if (const CPlugVisual* visual = tree.GetVisual(); visual && visual->IsKindOf(CPlugVisualIndexedTriangles::kClassId)) {
    const auto& triangles = static_cast<const CPlugVisualIndexedTriangles&>(*visual);
    SVisualFacts facts;
    facts.m_Vertices = triangles.m_Vertices.GetCount();
    facts.m_Triangles = triangles.GetIndexBuffer() ? triangles.GetIndexBuffer()->GetIndexCount() / 3 : 0;
    const SIso4 normalMatrix = world.NormalMatrix();
    for (u32 i = 0; i < triangles.m_Vertices.GetCount(); ++i) {
      const SPlugVertex& v = triangles.m_Vertices[i];
      const SVec3 p = world.TransformPoint(v.m_Pos);
      facts.m_Min = {std::min(facts.m_Min.x, p.x), std::min(facts.m_Min.y, p.y), std::min(facts.m_Min.z, p.z)};
      facts.m_Max = {std::max(facts.m_Max.x, p.x), std::max(facts.m_Max.y, p.y), std::max(facts.m_Max.z, p.z)};
      SWorldVertex vertex;
      vertex.m_Pos = p;
      vertex.m_Normal = normalMatrix.RotateVector(v.m_Normal).NormalizedIfLonger(1e-10f);
      for (u32 s = 0; s < std::min<u32>(2, triangles.m_TexCoordSets.GetCount()); ++s) {
        const SPlugTexCoordSet& set = triangles.m_TexCoordSets[s];
        const u32 components = SPlugTexCoordSet::ComponentsOf(set.m_Format);
        if (set.m_Values.GetCount() >= (i + 1) * components)
          vertex.m_Uv[s] = {set.m_Values[i * components], set.m_Values[i * components + 1]};
      }
      facts.m_VertexList.push_back(vertex);
    }
    for (const SPlugTexCoordSet& set : triangles.m_TexCoordSets) {
      std::pair<f32, f32> range{HUGE_VALF, -HUGE_VALF};
      for (f32 value : set.m_Values) range = {std::min(range.first, value), std::max(range.second, value)};
      facts.m_SetRanges.push_back(range);
    }
    out.m_Visuals[here] = facts;
  }
  for (u32 i = 0; i < tree.GetSubTreeCount(); ++i)
    if (const CPlugTree* child = tree.GetSubTree(i)) Collect(*child, Combine(world, child->GetUsedLocation()), here, out);
}

// What binding a sail found in the boat's solid.
struct SSailFacts {
  std::string m_SailTree, m_BoomTree;
  u32 m_BaseVertices = 0, m_FlatVertices = 0, m_FrontIndices = 0, m_BackIndices = 0;
  f32 m_BaseLocation[12] = {};
  SVec3 m_Clew;
};

const char* NameOf(const CPlugTree* tree) {
  return tree && tree->m_Id.GetNameText() ? tree->m_Id.GetNameText() : "";
}

class GltfImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    m_Start.WriteFile("GameData/WorkVehicle/BoatParam.xml", SampleFile("BoatParam.xml"));
    m_Start.WriteFile("GameData/WorkVehicle/Info.txt", SampleFile("Info.txt"));
    // The skin's textures, so that a check has nothing to say about them.
    std::filesystem::copy(std::string(LYX_SAMPLES_DIR) + "/textures/Vehicles", m_Start.m_Dir + "/GameData/Vehicles",
                          std::filesystem::copy_options::recursive);
  }

  void Put(const std::string& name, const std::string& bytes) { m_Start.WriteFile("GameData/WorkVehicle/" + name, bytes); }
  void Drop(const std::string& name) { m_Start.Remove("GameData/WorkVehicle/" + name); }

  // The model file through the file tree, its pairs and names, the solid; the sails of the
  // sample's parameters bound to it, as the import does.
  CMwNodRef<CPlugSolid> Convert(const char16_t* modelName, SSolidFacts& facts, std::vector<SSailFacts>* sails = nullptr) {
    CImporterEngines engines;
    CSystemFids* work = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"WorkVehicle\\", true, false);
    CSystemFid* file = work ? FindFid(work, modelName, true) : nullptr;
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    SMwFailure failure;
    CMwNodRef<CMwNod> loaded = LoadNod(file, kLoadAll, &failure);
    EXPECT_TRUE(loaded && loaded->IsKindOf(CPlugModel::kClassId)) << failure.m_Detail.GetData();
    if (!loaded) return {};
    CMwNodRef<CPlugModel> model(static_cast<CPlugModel*>(loaded.Get()));
    loaded.Reset();
    const bool is3ds = std::u16string_view(modelName).ends_with(u".3ds");
    EXPECT_EQ(PairAllMeshUvs(*model, failure, is3ds ? EUvTwinMatch::ByOrder : EUvTwinMatch::ByPosition), 1u)
        << Platform::Utf16ToUtf8(Wide(failure.m_Message));
    RenameSailAccessoryNodes(*model);
    CMwNodRef<CPlugSolid> solid = CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions()));
    EXPECT_TRUE(solid && solid->GetTree());
    if (!solid || !solid->GetTree()) return {};
    Collect(*solid->GetTree(), solid->GetTree()->GetUsedLocation(), "", facts);
    if (sails) BindSails(*solid, *sails);
    return solid;
  }

  void BindSails(CPlugSolid& solid, std::vector<SSailFacts>& out) {
    CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
    SMwFailure failure;
    CFastStringInt path;
    FromUtf8(path, SStringParam((m_Start.m_Dir + "/GameData/WorkVehicle/BoatParam.xml").c_str()));
    ASSERT_TRUE(ReadXmlFile(path, *params, failure));
    ASSERT_TRUE(params->PrepareSails(failure));
    CMwNodRef<CPlugSolid> boatSolid = MwNew<CPlugSolid>();
    boatSolid->SetModel(&solid);
    for (CBoatSail* sail : params->GetSails()) {
      CMwNodRef<CBoatSailState> state = MwNew<CBoatSailState>();
      state->SetSail(sail);
      ASSERT_TRUE(ImportSail(*state, *boatSolid, failure)) << failure.m_Detail.GetData();
      SSailFacts facts;
      facts.m_SailTree = NameOf(state->m_pSailTree);
      facts.m_BoomTree = NameOf(state->m_pBoomTree);
      if (state->m_pSailVisualBase) {
        facts.m_BaseVertices = state->m_pSailVisualBase->m_Vertices.GetCount();
        if (state->m_ClewVertex >= 0 && u32(state->m_ClewVertex) < facts.m_BaseVertices)
          facts.m_Clew = state->m_pSailVisualBase->m_Vertices[u32(state->m_ClewVertex)].m_Pos;
      }
      if (state->m_pSailVisualFlat) facts.m_FlatVertices = state->m_pSailVisualFlat->m_Vertices.GetCount();
      if (state->m_pFrontIndices) facts.m_FrontIndices = state->m_pFrontIndices->GetIndexCount();
      if (state->m_pBackIndices) facts.m_BackIndices = state->m_pBackIndices->GetIndexCount();
      std::copy(std::begin(state->m_BaseLocation), std::end(state->m_BaseLocation), facts.m_BaseLocation);
      out.push_back(facts);
    }
  }

  CCheckReport Check(const SImportOptions& options = {}) {
    CImporterEngines engines;
    CCheckReport report;
    CheckBoat(report, options);
    return report;
  }

  CTempStartDir m_Start;
};

void ExpectSameVisuals(const SSolidFacts& a, const SSolidFacts& b, f32 tolerance) {
  ASSERT_EQ(a.m_Visuals.size(), b.m_Visuals.size());
  for (const auto& [path, x] : a.m_Visuals) {
    const auto found = b.m_Visuals.find(path);
    ASSERT_NE(found, b.m_Visuals.end()) << path;
    const SVisualFacts& y = found->second;
    EXPECT_EQ(x.m_Vertices, y.m_Vertices) << path;
    EXPECT_EQ(x.m_Triangles, y.m_Triangles) << path;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR((&x.m_Min.x)[i], (&y.m_Min.x)[i], tolerance) << path;
      EXPECT_NEAR((&x.m_Max.x)[i], (&y.m_Max.x)[i], tolerance) << path;
    }
  }
}

// Tolerances of a vertex-by-vertex comparison.
struct SVertexTolerance {
  f32 m_Position;
  f32 m_NormalDegrees;
  f32 m_Uv;
};

// Every vertex of each visual of a has a vertex in the same visual of b at the same place with
// both coordinate sets within the tolerance, and the other way round: the welded vertices of the
// two solids are the same set, whatever their order. Among those, the nearest normal is within
// the angle. Returns the largest such angle met, in degrees.
f32 ExpectSameVertices(const SSolidFacts& a, const SSolidFacts& b, const SVertexTolerance& tolerance,
                       const char* aName = "a", const char* bName = "b") {
  f32 worstCos = 1.f;
  auto samePlace = [&](const SWorldVertex& x, const SWorldVertex& y) {
    if ((x.m_Pos - y.m_Pos).LengthSq() > tolerance.m_Position * tolerance.m_Position) return false;
    for (int s = 0; s < 2; ++s)
      if (std::fabs(x.m_Uv[s].x - y.m_Uv[s].x) > tolerance.m_Uv || std::fabs(x.m_Uv[s].y - y.m_Uv[s].y) > tolerance.m_Uv)
        return false;
    return true;
  };
  // The vertices of "from" without a match in "to"; "to" sorted by x to look in a window.
  auto unmatched = [&](const std::vector<SWorldVertex>& from, std::vector<SWorldVertex> to, std::string& first) {
    std::sort(to.begin(), to.end(), [](const SWorldVertex& x, const SWorldVertex& y) { return x.m_Pos.x < y.m_Pos.x; });
    u32 misses = 0;
    for (const SWorldVertex& x : from) {
      auto it = std::lower_bound(to.begin(), to.end(), x.m_Pos.x - tolerance.m_Position,
                                 [](const SWorldVertex& v, f32 at) { return v.m_Pos.x < at; });
      f32 bestCos = -2.f;
      for (; it != to.end() && it->m_Pos.x <= x.m_Pos.x + tolerance.m_Position; ++it)
        if (samePlace(x, *it)) bestCos = std::max(bestCos, x.m_Normal.Dot(it->m_Normal));
      if (bestCos > -2.f) {
        worstCos = std::min(worstCos, bestCos);
        continue;
      }
      if (!misses++) {
        std::ostringstream text;
        text << "(" << x.m_Pos.x << ", " << x.m_Pos.y << ", " << x.m_Pos.z << ") uv0 (" << x.m_Uv[0].x << ", "
             << x.m_Uv[0].y << ") uv1 (" << x.m_Uv[1].x << ", " << x.m_Uv[1].y << ")";
        first = text.str();
      }
    }
    return misses;
  };
  EXPECT_EQ(a.m_Visuals.size(), b.m_Visuals.size());
  for (const auto& [path, x] : a.m_Visuals) {
    const auto found = b.m_Visuals.find(path);
    if (found == b.m_Visuals.end()) {
      ADD_FAILURE() << path << " is missing from " << bName;
      continue;
    }
    const SVisualFacts& y = found->second;
    EXPECT_EQ(x.m_VertexList.size(), y.m_VertexList.size()) << path;
    std::string first;
    EXPECT_EQ(unmatched(x.m_VertexList, y.m_VertexList, first), 0u)
        << path << ": vertices of " << aName << " not in " << bName << ", the first " << first;
    EXPECT_EQ(unmatched(y.m_VertexList, x.m_VertexList, first), 0u)
        << path << ": vertices of " << bName << " not in " << aName << ", the first " << first;
  }
  const f32 worst = std::acos(std::clamp(worstCos, -1.f, 1.f)) * 180.f / 3.14159265f;
  EXPECT_LE(worst, tolerance.m_NormalDegrees) << "the largest angle between the normals of " << aName << " and "
                                               << bName;
  return worst;
}

// The cube as "Hull" and again as "Hull.001".
std::string CubeWithCopy() {
  return Replaced(Replaced(CubeGltf(SCube()), "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[0,1]}]"),
                  "\"mesh\":0}]", "\"mesh\":0},{\"name\":\"Hull.001\",\"mesh\":0,\"translation\":[5,0,0]}]");
}

// The visuals keyed by their tree's name alone.
SSolidFacts ByName(const SSolidFacts& facts) {
  SSolidFacts out;
  for (const auto& [path, visual] : facts.m_Visuals) out.m_Visuals[path.substr(path.rfind('/') + 1)] = visual;
  return out;
}

std::vector<std::string> Codes(const CCheckReport& report) {
  std::vector<std::string> codes;
  for (const SCheckProblem& p : report.GetProblems()) codes.push_back(CheckCodeName(p.m_Code));
  return codes;
}

}  // namespace

TEST_F(GltfImportTest, SampleGivesTheSameBoatAsEitherFormat) {
  Put("Solid.3ds", SampleFile("Solid.3ds"));
  SSolidFacts from3ds;
  std::vector<SSailFacts> sails3ds;
  Convert(u"Solid.3ds", from3ds, &sails3ds);
  Drop("Solid.3ds");

  // Positions within float rounding, or within half a step of gltfpack's 14-bit positions over
  // the boat's 9 m (0.27 mm); coordinates within half a step of its 12-bit ones over 16 repeats.
  // Every fixture's normals are those of assimp's 3DS reader, which smooths by its own rule, up to
  // 79 degrees away from this reader's at the keel's and the mast's sharp edges: against the 3DS
  // import they are held within 80 degrees, against assimp's own export within the angle given
  // (float rounding; Blender's 16-bit normals; gltfpack's 8-bit ones).
  struct SCase {
    const char* m_pFile;
    f32 m_Position;
    f32 m_Uv;
    f32 m_NormalDegrees;
    const char* m_pBuffer = nullptr;  // the buffer file beside a JSON model
  };
  const SCase cases[] = {
      {"sloop-assimp.glb", 1e-4f, 1e-5f, 0.1f},
      {"sloop-assimp.gltf", 1e-4f, 1e-5f, 0.1f, "sloop-assimp.bin"},
      {"sloop-gltfpack.glb", 1e-4f, 1e-5f, 0.1f},
      {"sloop-gltfpack-quantized.glb", 1e-3f, 3e-3f, 1.f},
      {"sloop-blender.glb", 1e-4f, 1e-5f, 0.5f},
      {"sloop-blender-separate.gltf", 1e-4f, 1e-5f, 0.5f, "sloop-blender-separate.bin"},
      {"sloop-blender-two-materials.glb", 1e-4f, 1e-5f, 0.5f},
      {"sloop-blender-turned.glb", 1e-4f, 1e-5f, 0.5f},
      {"sloop-gltfpack-meshopt.glb", 1e-3f, 3e-3f, 1.f},
      {"sloop-gltfpack-meshopt-cc.glb", 1e-3f, 3e-3f, 1.f},
      {"sloop-draco.glb", 1e-3f, 1e-3f, 1.f},
  };
  SSolidFacts fromAssimp;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_pFile);
#ifndef LYX_GLTF_DRACO
    if (std::string_view(c.m_pFile).find("draco") != std::string_view::npos) continue;  // refused by name
#endif
    const bool binary = std::string_view(c.m_pFile).ends_with(".glb");
    const char16_t* model = binary ? u"Solid.glb" : u"Solid.gltf";
    Put(binary ? "Solid.glb" : "Solid.gltf", TestData(c.m_pFile));
    if (c.m_pBuffer) Put(c.m_pBuffer, TestData(c.m_pBuffer));
    SSolidFacts fromGlb;
    std::vector<SSailFacts> sailsGlb;
    Convert(model, fromGlb, &sailsGlb);

    // The same trees in the same hierarchy, the same visuals where they were, mesh pairs included:
    // each visual with as many coordinate sets over the same ranges.
    EXPECT_EQ(from3ds.m_Paths, fromGlb.m_Paths);
    ExpectSameVisuals(from3ds, fromGlb, c.m_Position);
    for (const auto& [path, x] : from3ds.m_Visuals) {
      const auto& y = fromGlb.m_Visuals[path];
      ASSERT_EQ(x.m_SetRanges.size(), y.m_SetRanges.size()) << path;
      for (size_t s = 0; s < x.m_SetRanges.size(); ++s) {
        EXPECT_NEAR(x.m_SetRanges[s].first, y.m_SetRanges[s].first, c.m_Uv) << path << " set " << s;
        EXPECT_NEAR(x.m_SetRanges[s].second, y.m_SetRanges[s].second, c.m_Uv) << path << " set " << s;
      }
    }
    // Vertex by vertex: positions, normals and both coordinate sets, v counted alike.
    ExpectSameVertices(from3ds, fromGlb, {c.m_Position, 80.f, c.m_Uv}, "Solid.3ds", c.m_pFile);
    if (fromAssimp.m_Visuals.empty()) fromAssimp = fromGlb;  // the first case
    ExpectSameVertices(fromAssimp, fromGlb, {c.m_Position, c.m_NormalDegrees, c.m_Uv}, "sloop-assimp.glb", c.m_pFile);
    // Each sail bound to the same trees and visuals.
    ASSERT_EQ(sails3ds.size(), sailsGlb.size());
    ASSERT_FALSE(sails3ds.empty());
    for (size_t i = 0; i < sails3ds.size(); ++i) {
      const SSailFacts &x = sails3ds[i], &y = sailsGlb[i];
      EXPECT_EQ(x.m_SailTree, y.m_SailTree);
      EXPECT_EQ(x.m_BoomTree, y.m_BoomTree) << x.m_SailTree;
      EXPECT_EQ(x.m_BaseVertices, y.m_BaseVertices) << x.m_SailTree;
      EXPECT_EQ(x.m_FlatVertices, y.m_FlatVertices) << x.m_SailTree;
      EXPECT_EQ(x.m_FrontIndices, y.m_FrontIndices) << x.m_SailTree;
      EXPECT_EQ(x.m_BackIndices, y.m_BackIndices) << x.m_SailTree;
      for (int k = 0; k < 12; ++k)
        EXPECT_NEAR(x.m_BaseLocation[k], y.m_BaseLocation[k], c.m_Position) << x.m_SailTree << " " << k;
      EXPECT_NEAR(std::sqrt((x.m_Clew - y.m_Clew).LengthSq()), 0.f, c.m_Position) << x.m_SailTree;
    }
    // The check finds nothing to say about any.
    EXPECT_EQ(Check().FormatText(), "0 errors, 0 warnings\n");
    Drop(binary ? "Solid.glb" : "Solid.gltf");
    if (c.m_pBuffer) Drop(c.m_pBuffer);
  }
}

// The preview of a solid read back as the model gives that solid again: every visual by its
// tree's name (the preview's nodes hang flat under one root) with its box, vertices and triangles.
TEST_F(GltfImportTest, PreviewReadBackAsTheModelGivesTheSameSolid) {
  Put("Solid.glb", SampleGlb());
  SSolidFacts original, readBack;
  CMwNodRef<CPlugSolid> solid = Convert(u"Solid.glb", original);
  ASSERT_TRUE(solid);
  const std::string preview = m_Start.m_Dir + "/preview.glb";
  {
    SImportOptions options;
    options.m_PreviewPath = Wide(m_Start.EnginePath("preview.glb"));
    EXPECT_EQ(Check(options).FormatText(), "0 errors, 0 warnings\n");
  }
  Drop("Solid.glb");
  Put("Solid.glb", ReadFile(preview));
  Convert(u"Solid.glb", readBack);
  ExpectSameVisuals(ByName(original), ByName(readBack), 1e-4f);
  ExpectSameVertices(ByName(original), ByName(readBack), {1e-4f, 0.1f, 1e-6f}, "the solid", "its preview");
}

// The first model of the order of choice is imported; a check names each model and the solid
// file it leaves unused, and each kind of content a glTF model holds that is left out.
TEST_F(GltfImportTest, CheckNamesUnusedModelsAndLeftOutContent) {
  Put("Solid.glb", SampleGlb());
  Put("Solid.gltf", CubeGltf(SCube()));
  Put("Solid.ksx", "not read");
  CCheckReport report = Check();
  EXPECT_EQ(report.FormatText(),
            "L105 warning: Solid.gltf is not used: Solid.glb is imported\n"
            "L103 warning: Solid.ksx is not used: Solid.glb is imported\n"
            "0 errors, 2 warnings\n");

  Put("Solid.3ds", SampleFile("Solid.3ds"));
  report = Check();
  EXPECT_EQ(Codes(report), (std::vector<std::string>{"L105", "L105", "L103"}));
  EXPECT_EQ(report.GetProblems().at(0).m_Message, "Solid.glb is not used: Solid.3ds is imported");
  EXPECT_EQ(report.GetProblems().at(0).m_File, "Solid.glb");

  for (const char* name : {"Solid.3ds", "Solid.glb", "Solid.ksx"}) Drop(name);
  SCube cube;
  cube.m_Extra =
      "\"skins\":[{\"joints\":[0]}],\"animations\":[{\"channels\":[],\"samplers\":[]}],"
      "\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":1,\"znear\":0.1}}],"
      "\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[{\"type\":\"point\"}]}}";
  Put("Solid.gltf", Replaced(CubeGltf(cube), "\"indices\":4}", "\"indices\":4,\"targets\":[{\"POSITION\":1}]}"));
  report = Check();
  std::vector<std::string> codes = Codes(report);
  codes.resize(std::min<size_t>(codes.size(), 5));
  EXPECT_EQ(codes, (std::vector<std::string>{"L206", "L207", "L208", "L209", "L210"}));
  EXPECT_EQ(report.GetProblems().at(0).m_Message, "Solid.gltf holds skins: they are left out");
  EXPECT_EQ(report.GetProblems().at(4).m_Message, "Solid.gltf holds lights: they are left out");
}

// Buffer files beside the model are read through the file tree, from sub-folders too; one
// elsewhere ends the import with a line naming the URI.
TEST_F(GltfImportTest, BufferFilesAreReadOnlyInsideTheWorkFolder) {
  const std::vector<uint8_t> bytes = CubeBuffer();
  m_Start.WriteFile("GameData/WorkVehicle/bin/Cube.bin", std::string(bytes.begin(), bytes.end()));
  m_Start.WriteFile("GameData/Cube.bin", std::string(bytes.begin(), bytes.end()));
  SCube cube;
  cube.m_Uri = "bin/Cube.bin";
  Put("Solid.gltf", CubeGltf(cube));
  SSolidFacts facts;
  Convert(u"Solid.gltf", facts);
  ASSERT_EQ(ByName(facts).m_Visuals.count("Hull"), 1u);
  EXPECT_EQ(ByName(facts).m_Visuals["Hull"].m_Triangles, 12u);

  cube.m_Uri = "../Cube.bin";
  Put("Solid.gltf", CubeGltf(cube));
  CFastStringInt result;
  {
    CImporterEngines engines;
    EXPECT_EQ(ImportBoat(result), 0u);
  }
  const std::u16string line(result.GetData(), result.GetLength());
  EXPECT_EQ(line, u"failed to import gltf file (Solid.gltf: buffer URI \"../Cube.bin\" leads out of the model's folder)");
}

// Links are followed to where they lead: a buffer whose real path is outside the work folder, by
// a link to the file or to a folder on its way, is refused without a word about its target; a
// link that stays inside is read.
TEST_F(GltfImportTest, BufferLinksLeadingOutOfTheWorkFolderAreRefused) {
  const std::vector<uint8_t> bytes = CubeBuffer();
  m_Start.WriteFile("GameData/WorkVehicle/bin/Cube.bin", std::string(bytes.begin(), bytes.end()));
  m_Start.WriteFile("GameData/Outside/Cube.bin", std::string(bytes.begin(), bytes.end()) + "more");
  const std::string work = m_Start.m_Dir + "/GameData/WorkVehicle";
  std::error_code error;
  std::filesystem::create_directory_symlink(m_Start.m_Dir + "/GameData/Outside", work + "/away", error);
  if (!error) std::filesystem::create_symlink(m_Start.m_Dir + "/GameData/Outside/Cube.bin", work + "/Away.bin", error);
  if (!error) std::filesystem::create_symlink(work + "/bin/Cube.bin", work + "/Here.bin", error);
  if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
  struct SCase {
    const char* m_pUri;
    bool m_Read;
  };
  for (const SCase& c : {SCase{"Here.bin", true}, SCase{"away/Cube.bin", false}, SCase{"Away.bin", false}}) {
    SCube cube;
    cube.m_Uri = c.m_pUri;
    Put("Solid.gltf", CubeGltf(cube));
    CFastStringInt result;
    {
      CImporterEngines engines;
      ImportBoat(result);
    }
    const std::string line = Platform::Utf16ToUtf8(std::u16string(result.GetData(), result.GetLength()));
    if (c.m_Read) {
      // The model was read: the import goes on to the sails, which a cube has not.
      EXPECT_EQ(line, "Sail MainSail : Can't find tree MainSail on solid");
      continue;
    }
    EXPECT_EQ(line, "failed to import gltf file (Solid.gltf: buffer file \"" + std::string(c.m_pUri) +
                        "\" leads out of the model's folder through a link)");
  }
}

// A mesh beyond the 16-bit visuals ends the import with the message a 3DS model gets: a flat grid
// of 280 x 250 vertices, one normal, so that none of them is split or welded.
TEST_F(GltfImportTest, MeshTooLargeForOneVisualGetsTheMessageOfAnyModel) {
  const u32 columns = 280, rows = 250;
  std::vector<uint8_t> bin;
  for (u32 r = 0; r < rows; ++r)
    for (u32 c = 0; c < columns; ++c)
      for (float v : {f32(c), 0.f, f32(r)}) AppendFloat(bin, v);
  const size_t indexStart = bin.size();
  u32 indexCount = 0;
  auto index = [&](u32 i) {
    for (int b = 0; b < 4; ++b) bin.push_back(uint8_t(i >> (8 * b)));
    ++indexCount;
  };
  for (u32 r = 0; r + 1 < rows; ++r)
    for (u32 c = 0; c + 1 < columns; ++c) {
      const u32 a = r * columns + c;
      for (u32 i : {a, a + columns, a + 1, a + 1, a + columns, a + columns + 1}) index(i);
    }
  const std::string json =
      "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"name\":\"Hull\",\"mesh\":0}],"
      "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}],"
      "\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}],"
      "\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + std::to_string(indexStart) + "},"
      "{\"buffer\":0,\"byteOffset\":" + std::to_string(indexStart) + ",\"byteLength\":" +
      std::to_string(bin.size() - indexStart) + "}],"
      "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(columns * rows) +
      ",\"type\":\"VEC3\"},{\"bufferView\":1,\"componentType\":5125,\"count\":" + std::to_string(indexCount) +
      ",\"type\":\"SCALAR\"}]}";
  const std::vector<uint8_t> glb = Glb(json, bin);
  Put("Solid.glb", std::string(glb.begin(), glb.end()));
  CFastStringInt result;
  {
    CImporterEngines engines;
    EXPECT_EQ(ImportBoat(result), 0u);
  }
  EXPECT_EQ(std::u16string(result.GetData(), result.GetLength()),
            u"failed to create solid (mesh Hull needs 70000 vertices, more than the 65536 of a visual)");
}

namespace {

// The JSON document and the BIN chunk of a binary file.
void SplitGlb(const std::string& glb, std::string& json, std::vector<uint8_t>& bin) {
  auto u32le = [&](size_t at) {
    return uint32_t(uint8_t(glb[at])) | uint32_t(uint8_t(glb[at + 1])) << 8 | uint32_t(uint8_t(glb[at + 2])) << 16 |
           uint32_t(uint8_t(glb[at + 3])) << 24;
  };
  const uint32_t jsonLength = u32le(12);
  json = glb.substr(20, jsonLength);
  const size_t binAt = 20 + jsonLength;
  bin.assign(glb.begin() + std::ptrdiff_t(binAt + 8), glb.begin() + std::ptrdiff_t(binAt + 8 + u32le(binAt)));
}

std::vector<std::string> Messages(const CCheckReport& report, const char* code) {
  std::vector<std::string> messages;
  for (const SCheckProblem& p : report.GetProblems())
    if (CheckCodeName(p.m_Code) == code) messages.push_back(p.m_Message);
  return messages;
}

}  // namespace

// What a check warns about in models as exporters write them: a copy named "Hull.001", a sail
// whose parent frame is not y-up (the turn left on the mast, below the hull's mesh), coordinates
// quantised with nothing to scale them back, and a 3DS twin whose corners are elsewhere.
TEST_F(GltfImportTest, CheckWarnsWhereTheBoatWouldLookWrong) {
  // Blender's name for a duplicate.
  Put("Solid.gltf", CubeWithCopy());
  EXPECT_EQ(Messages(Check(), "L222"),
            std::vector<std::string>{"Mesh Hull.001 looks like a copy of Hull: it is not paired and shows as a mesh of its own"});
  Drop("Solid.gltf");

  // The turn on the mast: the main sail hangs below it.
  std::string json;
  std::vector<uint8_t> bin;
  SplitGlb(TestData("sloop-blender.glb"), json, bin);
  ASSERT_NE(json.find("\"name\":\"Mast\","), std::string::npos);
  const std::vector<uint8_t> turned =
      Glb(Replaced(json, "\"name\":\"Mast\",", "\"name\":\"Mast\",\"rotation\":[-0.7071068,0,0,0.7071068],"), bin);
  Put("Solid.glb", std::string(turned.begin(), turned.end()));
  const std::vector<std::string> frames = Messages(Check(), "L221");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], "Sail MainSail turns about the y axis of Mast, which does not point up: it would turn about "
                       "another axis");
  Drop("Solid.glb");

  // Quantised coordinates without a texture transform.
  Put("Solid.gltf", Replaced(CubeGltf(SCube()), "\"componentType\":5126,\"count\":24,\"type\":\"VEC2\"},{\"bufferView\":3",
                             "\"componentType\":5123,\"normalized\":true,\"count\":24,\"type\":\"VEC2\"},{\"bufferView\":3"));
  EXPECT_EQ(Messages(Check(), "L223"),
            std::vector<std::string>{"Mesh CubeMesh stores its texture coordinates as integers and nothing scales them "
                                     "back: its textures would be misplaced (export them as floats, or with a texture "
                                     "on its material)"});
  Drop("Solid.gltf");

  // A 3DS twin whose faces start at other corners than the mesh's.
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  STestMesh3ds hull = MakeCube3ds("Hull", 1, true), twin = MakeCube3ds("HullUv", 1, true);
  for (size_t i = 0; i < 5; ++i) std::rotate(twin.m_Faces[i].begin(), twin.m_Faces[i].begin() + 1, twin.m_Faces[i].end());
  const std::vector<u8> file = WriteWithLib3ds({hull, twin}, {MakeNode3ds("Hull", 0), MakeNode3ds("HullUv", 1)});
  ASSERT_FALSE(file.empty());
  Put("Solid.3ds", std::string(file.begin(), file.end()));
  EXPECT_EQ(Messages(Check(), "L220"),
            std::vector<std::string>{"5 of the 12 polys of Mesh HullUv have corners elsewhere than Mesh Hull: their "
                                     "coordinates land on other corners"});
}
