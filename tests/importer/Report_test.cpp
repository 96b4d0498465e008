// The report page: its data (the check's problems as --check --json has them, the tables, the
// view's geometry as little-endian arrays in base64), the view's simplification of large solids,
// a page that carries everything inline and cannot be broken by a message, and the option on the
// program as built. The page in a browser is tested by ReportBrowser_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Edit3ds.h"
#include "file_system/TempStartDir.h"
#include "importer/CheckReport.h"
#include "importer/ImportBoat.h"
#include "importer/Report.h"
#include "object_model/MwNodRef.h"
#include "object_model/TempDir.h"
#include "resources/PlugSolid.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

namespace {

TEST(ReportBase64, Rfc4648Vectors) {
  const struct {
    const char* m_pIn;
    const char* m_pOut;
  } cases[] = {{"", ""},          {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x80", "//6A"}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.m_pIn, std::strlen(c.m_pIn)), c.m_pOut) << c.m_pIn;
}

// A tree named name holding a triangle visual of the given positions and triangles.
CMwNodRef<CPlugTree> MakeTree(const char* name, const std::vector<SVec3>& positions, const std::vector<u16>& indices) {
  CMwNodRef<CPlugTree> tree = MwNew<CPlugTree>();
  tree->m_Id = CMwId::FromName(name);
  CMwNodRef<CPlugVisualIndexedTriangles> visual = MwNew<CPlugVisualIndexedTriangles>();
  visual->SetVertexCount(u32(positions.size()));
  for (u32 i = 0; i < positions.size(); ++i) visual->m_Vertices[i].m_Pos = positions[i];
  CMwNodRef<CPlugIndexBuffer> buffer = MwNew<CPlugIndexBuffer>();
  buffer->m_Indices.SetCount(u32(indices.size()));
  for (u32 i = 0; i < indices.size(); ++i) buffer->m_Indices[i] = indices[i];
  visual->SetIndexBuffer(buffer.Get());
  tree->SetVisual(visual.Get(), nullptr, nullptr);
  return tree;
}

// A wavy grid of 2 * quads * quads triangles.
CMwNodRef<CPlugTree> MakeGrid(const char* name, u32 quads) {
  std::vector<SVec3> positions;
  for (u32 y = 0; y <= quads; ++y)
    for (u32 x = 0; x <= quads; ++x)
      positions.push_back({f32(x) * 0.01f, f32(y) * 0.01f, 0.05f * std::sin(f32(x) * 0.2f) * std::cos(f32(y) * 0.3f)});
  std::vector<u16> indices;
  for (u32 y = 0; y < quads; ++y)
    for (u32 x = 0; x < quads; ++x) {
      const u16 a = u16(y * (quads + 1) + x), b = u16(a + 1), c = u16(a + quads + 1), d = u16(c + 1);
      indices.insert(indices.end(), {a, b, d, a, d, c});
    }
  return MakeTree(name, positions, indices);
}

class ReportData : public ::testing::Test {
 protected:
  void SetUp() override { m_Engines = std::make_unique<CImporterEngines>(); }

  CMwNodRef<CPlugSolid> SolidOf(const std::vector<CMwNodRef<CPlugTree>>& children, const SIso4& rootPlace = SIso4()) {
    CMwNodRef<CPlugTree> root = MwNew<CPlugTree>();
    root->SetLocation(rootPlace);
    root->SetUseLocation(true);
    for (const CMwNodRef<CPlugTree>& child : children) root->AddChild(child.Get());
    CMwNodRef<CPlugSolid> solid = MwNew<CPlugSolid>();
    solid->SetTree(root.Get());
    return solid;
  }

  CTempStartDir m_Start;
  std::unique_ptr<CImporterEngines> m_Engines;
};

// Two triangles over six vertices of four positions: one quad, welded, placed by its parent.
TEST_F(ReportData, ViewMeshesAreWeldedInTheirWorldPlaceAndKnowWhatTheGameHides) {
  const std::vector<SVec3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<u16> two = {0, 1, 2, 3, 4, 5};
  SIso4 place;
  place.m_Trans = {10, 20, 30};
  CMwNodRef<CPlugSolid> solid = SolidOf({MakeTree("Hull", quad, two), MakeTree("HullUv", quad, two),
                                         MakeTree("HullLow", quad, two), MakeTree("MainSailFlat", quad, two),
                                         MakeTree("BoomLow", quad, two), MakeTree("Shroud", quad, two)},
                                        place);
  std::vector<SReportSail> sails(1);
  sails[0].m_Flat.m_Name = "MainSailFlat";
  const std::vector<SReportViewMesh> meshes = BuildReportViewMeshes(*solid, sails);
  const struct {
    const char* m_pName;
    const char* m_pKind;
  } expected[] = {{"Hull", "main"}, {"HullUv", "twin"}, {"HullLow", "low"}, {"MainSailFlat", "flat"},
                  {"BoomLow", "low"}, {"Shroud", "main"}};
  ASSERT_EQ(meshes.size(), std::size(expected));
  for (size_t i = 0; i < meshes.size(); ++i) {
    EXPECT_EQ(meshes[i].m_Name, expected[i].m_pName);
    EXPECT_EQ(meshes[i].m_Kind, expected[i].m_pKind) << meshes[i].m_Name;
  }
  const SReportViewMesh& hull = meshes[0];
  EXPECT_EQ(hull.m_Skin, "Hull");
  EXPECT_EQ(hull.m_SourceTriangles, 2u);
  EXPECT_EQ(hull.m_Positions, (std::vector<float>{10, 20, 30, 11, 20, 30, 11, 21, 30, 10, 21, 30}));
  EXPECT_EQ(hull.m_Indices, (std::vector<u32>{0, 1, 2, 0, 2, 3}));
  // The game's visual keeps all its vertices.
  EXPECT_EQ(solid->GetTree()->GetSubTree(0)->GetVisual()->GetVertexCount(), 6u);
}

// Both coordinate sets reach the view, vertex by vertex, and split a weld where they differ; a
// mirroring placement turns the winding, as the game's transform does.
TEST_F(ReportData, ViewMeshesCarryBothCoordinateSetsAndTheGamesWinding) {
  const std::vector<SVec3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  CMwNodRef<CPlugTree> tree = MakeTree("Hull", quad, {0, 1, 2, 3, 4, 5});
  auto* visual = static_cast<CPlugVisualIndexedTriangles*>(tree->GetVisual());
  visual->m_TexCoordSets.SetCount(2);
  // Set 0 the same at the shared corners (they weld); set 1 apart at corner 0/3 (a seam).
  const f32 set0[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  const f32 set1[] = {0.5f, 0.5f, 1, 0, 1, 1, 0.25f, 0.5f, 1, 1, 0, 1};
  for (u32 s = 0; s < 2; ++s) {
    visual->m_TexCoordSets[s].m_Format = 0;
    visual->m_TexCoordSets[s].m_Values.SetCount(12);
    for (u32 i = 0; i < 12; ++i) visual->m_TexCoordSets[s].m_Values[i] = (s ? set1 : set0)[i];
  }
  SIso4 mirror;
  mirror.m_Rot[0] = -1;
  const std::vector<SReportViewMesh> meshes = BuildReportViewMeshes(*SolidOf({tree}, mirror), {});
  ASSERT_EQ(meshes.size(), 1u);
  const SReportViewMesh& hull = meshes[0];
  // Five vertices: corners 2 and 4 weld, corners 0 and 3 differ in set 1.
  EXPECT_EQ(hull.m_Positions.size(), 5u * 3);
  // Corner by corner: the mirrored position and both sets of the visual's corner, the second and
  // third corner of each triangle swapped.
  ASSERT_EQ(hull.m_Indices.size(), 6u);
  const u32 corners[] = {0, 2, 1, 3, 5, 4};
  for (u32 k = 0; k < 6; ++k) {
    const u32 v = hull.m_Indices[k], c = corners[k];
    EXPECT_EQ(hull.m_Positions[v * 3], -quad[c].x) << k;
    EXPECT_EQ(hull.m_Positions[v * 3 + 1], quad[c].y) << k;
    EXPECT_EQ(hull.m_Uv[0][v * 2], set0[c * 2]) << k;
    EXPECT_EQ(hull.m_Uv[0][v * 2 + 1], set0[c * 2 + 1]) << k;
    EXPECT_EQ(hull.m_Uv[1][v * 2], set1[c * 2]) << k;
    EXPECT_EQ(hull.m_Uv[1][v * 2 + 1], set1[c * 2 + 1]) << k;
  }
}

// Positions as float32 and indices as uint16, little-endian, in base64: bytes written by hand.
TEST_F(ReportData, GeometryBytesInThePageData) {
  CMwNodRef<CPlugSolid> solid = SolidOf({MakeTree("Keel", {{1, 0, 0}, {0, 2, 0}, {0, 0, -1}}, {0, 1, 2})});
  CReportCollector collected;
  collected.SetSolid(solid.Get());
  const std::string json = BuildReportJson(CCheckReport(), collected);
  // 1.0f = 00 00 80 3F, 2.0f = 00 00 00 40, -1.0f = 00 00 80 BF; the indices 00 00 01 00 02 00.
  EXPECT_NE(json.find("{\"id\":0,\"name\":\"Keel\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"ok\",\"far\":false,"
                      "\"sourceTriangles\":1,"
                      "\"triangles\":1,\"vertices\":3,"
                      "\"positions\":\"AACAPwAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAIC/\",\"uv0\":null,\"uv1\":null,"
                      "\"index32\":false,"
                      "\"indices\":\"AAABAAIA\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"reason\":null"), std::string::npos);
  // The outliner's trees: the unnamed root, and the keel below it with its mesh.
  EXPECT_NE(json.find("\"trees\":[[\"\",-1,-1],[\"Keel\",0,0]],"), std::string::npos) << json;
  // A prepared solid's mesh set comes from its trees: no twins to tell of.
  EXPECT_NE(json.find("\"source\":\"solid\""), std::string::npos);
  EXPECT_NE(json.find("{\"id\":\"mesh:7\",\"name\":\"Keel\",\"view\":\"Keel\",\"found\":true,\"vertices\":3,"
                      "\"triangles\":1,\"twin\":null,\"low\":{\"name\":\"KeelLow\",\"found\":false},"
                      "\"caseMisses\":[],\"status\":\"ok\",\"meshes\":[0]}"),
            std::string::npos)
      << json;
}

// A large solid is drawn with about the budget's triangles; small meshes stay whole, none vanishes,
// and the game's own geometry is untouched.
TEST_F(ReportData, LargeSolidsAreSimplifiedForTheViewOnly) {
  CMwNodRef<CPlugTree> big = MakeGrid("Hull", 150);  // 45,000 triangles
  CMwNodRef<CPlugTree> other = MakeGrid("Deck", 100);  // 20,000
  CMwNodRef<CPlugTree> small = MakeGrid("Keel", 3);  // 18
  CMwNodRef<CPlugSolid> solid = SolidOf({big, other, small});
  const u32 budget = 6000;
  const std::vector<SReportViewMesh> meshes = BuildReportViewMeshes(*solid, {}, budget);
  ASSERT_EQ(meshes.size(), 3u);
  size_t total = 0;
  for (const SReportViewMesh& mesh : meshes) {
    total += mesh.m_Indices.size() / 3;
    EXPECT_GT(mesh.m_Indices.size(), 0u) << mesh.m_Name;
    for (const u32 index : mesh.m_Indices) ASSERT_LT(index, mesh.m_Positions.size() / 3) << mesh.m_Name;
  }
  EXPECT_LE(total, budget + budget / 2);
  EXPECT_EQ(meshes[0].m_SourceTriangles, 45000u);
  EXPECT_LT(meshes[0].m_Indices.size() / 3, 45000u / 4);
  EXPECT_EQ(meshes[2].m_Indices.size(), 18u * 3);
  EXPECT_EQ(static_cast<const CPlugVisualIndexed*>(big->GetVisual())->GetIndexBuffer()->GetIndexCount(), 45000u * 3);
}

// The smallest meshes keep all their triangles before the large ones share the rest: a hull of a
// few thousand triangles stays whole beside sails of many more.
TEST_F(ReportData, SmallMeshesKeepAllTheirTrianglesFirst) {
  CMwNodRef<CPlugSolid> solid =
      SolidOf({MakeGrid("Sail", 150), MakeGrid("Hull", 35), MakeGrid("Keel", 3), MakeGrid("Genoa", 100)});
  const std::vector<SReportViewMesh> meshes = BuildReportViewMeshes(*solid, {}, 12000);
  ASSERT_EQ(meshes.size(), 4u);
  EXPECT_EQ(meshes[1].m_Indices.size() / 3, 2450u);  // Hull, whole
  EXPECT_EQ(meshes[2].m_Indices.size() / 3, 18u);    // Keel, whole
  size_t total = 0;
  for (const SReportViewMesh& mesh : meshes) total += mesh.m_Indices.size() / 3;
  EXPECT_LE(total, 12000u + 6000u);
  // The two large ones share what is left, neither starved.
  for (const size_t large : {0, 3}) {
    EXPECT_LT(meshes[large].m_Indices.size() / 3, meshes[large].m_SourceTriangles) << meshes[large].m_Name;
    EXPECT_GT(meshes[large].m_Indices.size() / 3, 2000u) << meshes[large].m_Name;
  }
}

// A missing skin texture marks the meshes drawn with its skin: "Sails2.dds" the sails, and a
// texture no mesh is drawn with none.
TEST_F(ReportData, AMissingSkinTextureMarksItsMeshes) {
  const std::vector<SVec3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  CMwNodRef<CPlugSolid> solid = SolidOf({MakeTree("Hull", tri, {0, 1, 2}), MakeTree("MainSail", tri, {0, 1, 2}),
                                         MakeTree("Genoa", tri, {0, 1, 2}), MakeTree("Spi", tri, {0, 1, 2})});
  CCheckReport report;
  for (const char* file : {"Sails2.dds", "TeamMate.dds"}) {
    SCheckProblem p;
    p.m_Code = ECheckCode::SkinTextureMissing;
    p.m_Severity = ECheckSeverity::Warning;
    p.m_File = file;
    p.m_Message = std::string("Skin texture ") + file + " not found";
    report.Add(p);
  }
  CReportCollector collected;
  collected.SetSolid(solid.Get());
  const std::string json = BuildReportJson(report, collected);
  EXPECT_NE(json.find("\"links\":[{\"rows\":[],\"meshes\":[1,2]},{\"rows\":[],\"meshes\":[]}]"), std::string::npos) << json;
  for (const char* mesh : {"\"name\":\"MainSail\",\"kind\":\"main\",\"skin\":\"Sails\",\"status\":\"warning\"",
                           "\"name\":\"Genoa\",\"kind\":\"main\",\"skin\":\"Sails\",\"status\":\"warning\"",
                           "\"name\":\"Hull\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"ok\"",
                           "\"name\":\"Spi\",\"kind\":\"main\",\"skin\":\"Spi\",\"status\":\"ok\""})
    EXPECT_NE(json.find(mesh), std::string::npos) << mesh;
}

// A simplified view says so, with how many triangles of how many it draws; a whole one says all.
TEST_F(ReportData, TheViewSaysHowManyTrianglesItDraws) {
  CReportCollector collected;
  CMwNodRef<CPlugSolid> small = SolidOf({MakeGrid("Hull", 20)});
  collected.SetSolid(small.Get());
  EXPECT_NE(BuildReportHtml(CCheckReport(), collected).find("<div id=\"drawn\">All 800 triangles drawn</div>"),
            std::string::npos);
  CMwNodRef<CPlugSolid> large = SolidOf({MakeGrid("Hull", 250), MakeGrid("Keel", 10)});  // 125,000 and 200
  collected.SetSolid(large.Get());
  const std::string html = BuildReportHtml(CCheckReport(), collected);
  const std::string tail = " of 125,200 triangles drawn (simplified for the page; the boat keeps them all)</div>";
  const size_t end = html.find(tail);
  ASSERT_NE(end, std::string::npos);
  const size_t start = html.rfind('>', end) + 1;
  std::string drawn = html.substr(start, end - start);
  drawn.erase(std::remove(drawn.begin(), drawn.end(), ','), drawn.end());
  EXPECT_LE(std::stoul(drawn), kReportViewTriangleBudget * 3 / 2) << drawn;
  EXPECT_GT(std::stoul(drawn), kReportViewTriangleBudget / 2) << drawn;
  // The keel, small, is whole.
  EXPECT_NE(html.find("\"name\":\"Keel\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"ok\",\"far\":false,"
                      "\"sourceTriangles\":200,\"triangles\":200,"),
            std::string::npos);
}

// A flat triangle along x from x0 to x0 + length.
CMwNodRef<CPlugTree> Span(const char* name, f32 x0, f32 length) {
  return MakeTree(name, {{x0, 0, 0}, {x0 + length, 0, 0}, {x0, length / 4, 0}}, {0, 1, 2});
}

// A mesh far from all the others: found however far it is, whatever the others' count and size,
// by the same rule in the check and in the view's framing.
TEST_F(ReportData, FarMeshesAreFoundByTheBoatsMiddleAndReach) {
  const struct {
    const char* m_pCase;
    std::vector<std::pair<const char*, std::pair<f32, f32>>> m_Spans;  // name, x0, length
    std::vector<std::string> m_Far;
  } cases[] = {
      {"keel a million away", {{"Hull", {-5, 10}}, {"Deck", {-4.5f, 9}}, {"Mast", {0, 1}}, {"Keel", {1e6f, 2}}}, {"Keel"}},
      {"keel 100 away", {{"Hull", {-5, 10}}, {"Deck", {-4.5f, 9}}, {"Mast", {0, 1}}, {"Keel", {100, 2}}}, {"Keel"}},
      {"spinnaker ahead of the bow", {{"Hull", {-5, 10}}, {"Deck", {-4.5f, 9}}, {"Mast", {0, 1}}, {"Spi", {6, 6}}}, {}},
      {"two meshes, nothing to tell", {{"Hull", {-5, 10}}, {"Keel", {1e6f, 2}}}, {}},
      {"a far pair", {{"Hull", {-5, 10}}, {"Deck", {-4.5f, 9}}, {"Mast", {0, 1}}, {"Boom", {0, 3}}, {"Keel", {1e6f, 2}},
                      {"KeelLow", {1e6f, 2}}}, {"Keel", "KeelLow"}},
      {"one huge mesh across the boat", {{"Hull", {-5, 10}}, {"Deck", {-4.5f, 9}}, {"Mast", {0, 1}}, {"Sea", {-1e6f, 2e6f}}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<CMwNodRef<CPlugTree>> trees;
    for (const auto& [name, span] : c.m_Spans) trees.push_back(Span(name, span.first, span.second));
    CMwNodRef<CPlugSolid> solid = SolidOf(trees);
    std::vector<std::string> far;
    for (const SFarMesh& mesh : FindFarMeshes(*solid)) {
      far.push_back(mesh.m_Name);
      EXPECT_GT(mesh.m_Distance, 50.0) << c.m_pCase;
    }
    EXPECT_EQ(far, c.m_Far) << c.m_pCase;
    std::vector<std::string> farInView;
    for (const SReportViewMesh& mesh : BuildReportViewMeshes(*solid, {}))
      if (mesh.m_Far) farInView.push_back(mesh.m_Name);
    EXPECT_EQ(farInView, c.m_Far) << c.m_pCase;
  }
}

// Without a model: the problems as --check --json has them, the rows they make red or amber,
// and the view's reason, the first error that kept the model away (not a missing staging folder
// or info text, which a check goes past).
TEST(ReportJson, ProblemsRowsAndTheViewsReasonWithoutAModel) {
  CCheckReport report;
  auto add = [&](ECheckCode code, ECheckSeverity severity, const char* file, const char* mesh, const char* sail,
                 const char* message) {
    SCheckProblem p;
    p.m_Code = code;
    p.m_Severity = severity;
    p.m_File = file;
    p.m_Mesh = mesh;
    p.m_Sail = sail;
    p.m_Message = message;
    report.Add(p);
  };
  add(ECheckCode::FolderMissing, ECheckSeverity::Error, "Temp\\", "", "", "Temp\\ directory not found");
  add(ECheckCode::InputFileMissing, ECheckSeverity::Error, "Info.txt", "", "", "Info.txt file not found");
  add(ECheckCode::SolidFileIgnored, ECheckSeverity::Warning, "Solid.ksx", "", "", "Solid.ksx is not used");
  add(ECheckCode::MeshNameCase, ECheckSeverity::Warning, "Solid.3ds", "StaySAcc", "", "case");
  add(ECheckCode::ModelUnreadable, ECheckSeverity::Error, "Solid.3ds", "", "", "failed to import 3ds file (x)");
  add(ECheckCode::MeshPair, ECheckSeverity::Error, "Solid.3ds", "MainSAcc", "", "Mesh MainSAcc doest not match");
  add(ECheckCode::SailCheck, ECheckSeverity::Error, "BoatParam.xml", "", "Genoa", "on sail Genoa, undefined sail type");
  const std::string json = BuildReportJson(report, CReportCollector());
  std::string check = report.FormatJson();
  check.pop_back();
  EXPECT_NE(json.find("\"check\":" + check + ","), std::string::npos) << json;
  EXPECT_NE(json.find("\"run\":{\"kind\":\"check\"}"), std::string::npos);
  EXPECT_NE(json.find("\"view\":{\"reason\":\"failed to import 3ds file (x)\",\"triangles\":0,\"sourceTriangles\":0,"
                      "\"trees\":[],\"meshes\":[]}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"source\":\"none\""), std::string::npos);
  // MainSAcc (row 18) has an error, StaySAcc (row 19) a warning; of every other row nothing is
  // known, since no model was read.
  EXPECT_NE(json.find("\"id\":\"mesh:18\",\"name\":\"MainSAcc\",\"view\":\"MainSailAcc\",\"found\":false,"
                      "\"twin\":null,\"low\":null,\"caseMisses\":[],\"status\":\"error\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"id\":\"mesh:19\",\"name\":\"StaySAcc\",\"view\":\"StaySailAcc\",\"found\":false,"
                      "\"twin\":null,\"low\":null,\"caseMisses\":[],\"status\":\"warning\""),
            std::string::npos);
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = json.find(what); at != std::string::npos; at = json.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"status\":\"unknown\""), 18u);
  EXPECT_EQ(count("\"status\":\"ok\""), 0u);
  // The sail of L303 is not a row: the parameters were not read into the collector.
  EXPECT_NE(json.find("\"sails\":{\"known\":false,\"rows\":[]}"), std::string::npos);
  EXPECT_NE(json.find("\"links\":[{\"rows\":[],\"meshes\":[]},{\"rows\":[],\"meshes\":[]},"
                      "{\"rows\":[],\"meshes\":[]},{\"rows\":[\"mesh:19\"],\"meshes\":[]},"
                      "{\"rows\":[],\"meshes\":[]},{\"rows\":[\"mesh:18\"],\"meshes\":[]},{\"rows\":[],\"meshes\":[]}]"),
            std::string::npos)
      << json;
}

// Every script and style inline, nothing fetched; a message cannot end the data's element.
TEST(ReportHtml, SelfContainedAndAMessageCannotBreakIt) {
  CCheckReport report;
  SCheckProblem p;
  p.m_Code = ECheckCode::XmlParam;
  p.m_File = "BoatParam.xml";
  p.m_Line = 3;
  p.m_Message = "refused </script><script>alert(1)</script> <!-- here";
  report.Add(p);
  const std::string html = BuildReportHtml(report, CReportCollector());
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(html.find("<!-- here"), std::string::npos);
  EXPECT_NE(html.find("refused \\u003c/script>\\u003cscript>alert(1)\\u003c/script> \\u003c!-- here"), std::string::npos);
  // Four script elements: the data, three.js, its orbit controls, the page's own; none loads a file.
  size_t scripts = 0;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 4u);
  EXPECT_EQ(html.find("<script src"), std::string::npos);
  EXPECT_EQ(html.find("stylesheet"), std::string::npos);
  EXPECT_NE(html.find("THREE.OrbitControls"), std::string::npos);
  EXPECT_NE(html.find("window.lyxReport"), std::string::npos);
  EXPECT_NE(html.find(GetReportAssets().m_pThreeJs), std::string::npos);
}

// The page reads without scripts: the summary, every problem and both tables are HTML, names
// and messages as text; what a run could not know is not shown as found or ok.
TEST(ReportHtml, ReadsWithoutScripts) {
  CCheckReport report;
  SCheckProblem hostile;
  hostile.m_Code = ECheckCode::MeshPair;
  hostile.m_File = "Solid.3ds";
  hostile.m_Mesh = "<img src=x onerror=alert(1)>";
  hostile.m_Message = "Mesh <img src=x onerror=alert(1)> doest not match & \"so\"";
  report.Add(hostile);
  SCheckProblem model;
  model.m_Code = ECheckCode::ModelUnreadable;
  model.m_File = "Solid.3ds";
  model.m_Message = "failed to import 3ds file (Solid.3ds: damaged)";
  report.Add(model);
  std::vector<SReportSail> sails(1);
  sails[0].m_Name = "G\xC3\xA9nois";
  sails[0].m_Type = "Genoa";
  sails[0].m_Sail.m_Name = sails[0].m_Name;
  CReportCollector collected;
  collected.SetSailRows(sails);
  const std::string html = BuildReportHtml(report, collected);
  const std::string body = html.substr(0, html.find("<script"));
  EXPECT_EQ(body.find("<img"), std::string::npos);
  EXPECT_NE(body.find("<span class=\"counts\">2 errors, 0 warnings</span>"), std::string::npos);
  EXPECT_NE(body.find("<li class=\"problem error\" data-index=\"0\" data-code=\"L202\" data-severity=\"error\" "
                      "tabindex=\"0\"><span class=\"code\">L202</span><span class=\"severity\">error</span>"
                      "<span class=\"where\">[mesh &lt;img src=x onerror=alert(1)&gt;]</span><span class=\"message\">"
                      "Mesh &lt;img src=x onerror=alert(1)&gt; doest not match &amp; &quot;so&quot;</span></li>"),
            std::string::npos)
      << body;
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<li class=\"problem"), 2u);
  EXPECT_EQ(count("<tr id=\"mesh:"), 20u);
  // Of the unread model nothing is found, missing or ok.
  EXPECT_EQ(count("<td class=\"missing\">not known: the model could not be read</td>"), 20u);
  EXPECT_EQ(count("data-status=\"unknown\""), 20u + 1u);
  EXPECT_EQ(count(">ok<"), 0u);
  EXPECT_EQ(count(">no<"), 0u);
  EXPECT_NE(body.find("<tr id=\"sail:0\" class=\"status-unknown\" data-name=\"G\xC3\xA9nois\""), std::string::npos);
  EXPECT_NE(body.find("G\xC3\xA9nois \xE2\x80\x94 not known: no solid"), std::string::npos);
  // Only an import that failed stops at its first error.
  EXPECT_NE(body.find("Check: <span class=\"counts\">"), std::string::npos);
  for (const bool ok : {true, false}) {
    CReportCollector run;
    run.SetOutcome(ok ? "Successfully created : Boats/Sloop.zip" : "Info.txt file not found", ok);
    const std::string page = BuildReportHtml(CCheckReport(), run);
    EXPECT_EQ(page.find("stops at the first error") != std::string::npos, !ok) << ok;
  }
}

// --report on the program as built: with an import and with a check, and a page that cannot be
// written.
class ReportOption : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"}) {
      std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name, std::ios::binary);
      m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  int Run(const std::vector<std::string>& args) {
    const int status = testenv::RunProgram(LYX_IMPORTER_EXE, args, m_Start.m_Dir, "out.txt", "err.txt");
    m_Out = m_Start.ReadFile("out.txt");
    m_Err = m_Start.ReadFile("err.txt");
    return status;
  }
  CTempDir m_Start;
  std::string m_Out, m_Err;
};

TEST_F(ReportOption, ImportAndCheckWriteThePage) {
  ASSERT_EQ(Run({"--report", "import.html"}), 0) << m_Err;
  EXPECT_EQ(m_Out.rfind("Successfully created : ", 0), 0u) << m_Out;
  const std::string imported = m_Start.ReadFile("import.html");
  EXPECT_NE(imported.find("\"run\":{\"kind\":\"import\",\"outcome\":\"Successfully created : "), std::string::npos);
  EXPECT_NE(imported.find("\"ok\":true}"), std::string::npos);
  // The sample's skin textures are not in this start directory: the import's page warns of them.
  EXPECT_NE(imported.find("\"code\":\"L104\""), std::string::npos);

  ASSERT_EQ(Run({"--check", "--report=check.html"}), 0) << m_Err;
  const std::string checked = m_Start.ReadFile("check.html");
  EXPECT_NE(checked.find("\"run\":{\"kind\":\"check\"}"), std::string::npos);
  EXPECT_LE(checked.size(), 1500000u);
  EXPECT_GT(checked.size(), 100000u);
}

// The part of the page's data from key to the next of the keys after it.
std::string DataBetween(const std::string& html, const std::string& key, const std::string& next) {
  const size_t from = html.find("\"" + key + "\":");
  const size_t to = html.find("\"" + next + "\":", from);
  return from == std::string::npos || to == std::string::npos ? std::string() : html.substr(from, to - from);
}

// The same boat as a glTF model (the sample exported by another tool) gives the page the same
// mesh set, the same sails and a view of as many meshes as its 3DS model.
TEST_F(ReportOption, AGltfModelGivesTheSameTablesAndView) {
  ASSERT_EQ(Run({"--check", "--report", "3ds.html"}), 0) << m_Err;
  const std::string from3ds = m_Start.ReadFile("3ds.html");
  std::ifstream in(std::string(LYX_TEST_DATA_DIR) + "/sloop-assimp.glb", std::ios::binary);
  m_Start.WriteFile("GameData/WorkVehicle/Solid.glb", std::string(std::istreambuf_iterator<char>(in), {}));
  m_Start.Remove("GameData/WorkVehicle/Solid.3ds");
  ASSERT_EQ(Run({"--check", "--report", "glb.html"}), 0) << m_Err << m_Out;
  const std::string fromGlb = m_Start.ReadFile("glb.html");
  // The mesh set's rows, after the name of the model they come from.
  const std::string meshSet = DataBetween(from3ds, "rows", "sails");
  ASSERT_NE(meshSet.find("\"found\":true"), std::string::npos) << meshSet;
  EXPECT_EQ(DataBetween(fromGlb, "rows", "sails"), meshSet);
  EXPECT_EQ(DataBetween(fromGlb, "sails", "view"), DataBetween(from3ds, "sails", "view"));
  const auto countMeshes = [](const std::string& html) {
    size_t n = 0;
    for (size_t at = html.find("\"positions\":"); at != std::string::npos; at = html.find("\"positions\":", at + 1)) ++n;
    return n;
  };
  EXPECT_GT(countMeshes(fromGlb), 5u);
  EXPECT_EQ(countMeshes(fromGlb), countMeshes(from3ds));
  EXPECT_NE(fromGlb.find("\"reason\":null"), std::string::npos);
}

// A keel a thousand units away (a million would merge its float positions): the check warns of it
// (L224, naming the mesh), and the page's view leaves it out of its framing.
TEST_F(ReportOption, AFarMeshIsWarnedOfAndLeftOutOfTheFraming) {
  edit3ds::SEdit edit;
  edit.m_Moved = "Keel";
  edit.m_Dx = 1000;
  m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", edit3ds::Edit(m_Start.ReadFile("GameData/WorkVehicle/Solid.3ds"), edit));
  ASSERT_EQ(Run({"--check", "--report", "far.html"}), 0) << m_Err;
  EXPECT_NE(m_Out.find("L224 warning: Mesh Keel lies 99"), std::string::npos) << m_Out;
  EXPECT_NE(m_Out.find(" units from the middle of the boat, far from all the others: the game shows it there too\n"),
            std::string::npos)
      << m_Out;
  EXPECT_NE(m_Out.find("\n0 errors, "), std::string::npos) << m_Out;
  const std::string page = m_Start.ReadFile("far.html");
  EXPECT_NE(page.find("\"name\":\"Keel\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"warning\",\"far\":true"),
            std::string::npos);
  size_t far = 0;
  for (size_t at = page.find("\"far\":true"); at != std::string::npos; at = page.find("\"far\":true", at + 1)) ++far;
  EXPECT_EQ(far, 1u);
}

// An import stopped by a mesh pair still shows the boat, the pair's meshes in red.
TEST_F(ReportOption, AFailedImportsPageDrawsTheBoat) {
  edit3ds::SEdit edit;
  edit.m_Renames = {{"KeelUv", "KeelUV"}, {"DeckUv", "KeelUv"}};
  m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", edit3ds::Edit(m_Start.ReadFile("GameData/WorkVehicle/Solid.3ds"), edit));
  ASSERT_EQ(Run({"--report", "failed.html"}), 1);
  EXPECT_NE(m_Err.find("Mesh Keel (144 vertexs) doest not match Mesh KeelUv (343 vertexs)"), std::string::npos) << m_Err;
  const std::string page = m_Start.ReadFile("failed.html");
  EXPECT_NE(page.find("\"reason\":null"), std::string::npos);
  EXPECT_NE(page.find("\"name\":\"Keel\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"error\""), std::string::npos);
  EXPECT_NE(page.find("\"name\":\"Hull\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"ok\""), std::string::npos);
  EXPECT_NE(page.find("stops at the first error"), std::string::npos);
  // Nothing of it was staged.
  EXPECT_FALSE(m_Start.Exists("GameData/Temp/Solid.Ksx"));
}

TEST_F(ReportOption, APageThatCannotBeWrittenFailsTheRun) {
  EXPECT_EQ(Run({"--check", "--report", "no/such/folder/r.html"}), 1);
  EXPECT_NE(m_Out.find("L502 error: Failed to write report "), std::string::npos) << m_Out;
  EXPECT_EQ(Run({"--report", "no/such/folder/r.html"}), 1);
  EXPECT_NE(m_Err.find("Successfully created : "), std::string::npos) << m_Err;
  // One line: the import's, then why the page is missing.
  EXPECT_NE(m_Err.find(".zip; Failed to write report " + m_Start.Native("no/such/folder/r.html") +
                       " (the file could not be written)\n"),
            std::string::npos)
      << m_Err;
  EXPECT_EQ(Run({"--report"}), kExitUsage);
  EXPECT_NE(m_Err.find("--report needs a value"), std::string::npos) << m_Err;
}

}  // namespace
