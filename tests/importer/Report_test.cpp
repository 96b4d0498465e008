// The report page: its data (the check's problems as --check --json has them, the tables, the
// view's geometry as little-endian arrays in base64), the view's simplification of large solids,
// a page that carries everything inline and cannot be broken by a message, and the option on the
// program as built. The page in a browser is tested by ReportBrowser_test.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// Positions as float32 and indices as uint16, little-endian, in base64: bytes written by hand.
TEST_F(ReportData, GeometryBytesInThePageData) {
  CMwNodRef<CPlugSolid> solid = SolidOf({MakeTree("Keel", {{1, 0, 0}, {0, 2, 0}, {0, 0, -1}}, {0, 1, 2})});
  CReportCollector collected;
  collected.SetSolid(solid.Get());
  const std::string json = BuildReportJson(CCheckReport(), collected);
  // 1.0f = 00 00 80 3F, 2.0f = 00 00 00 40, -1.0f = 00 00 80 BF; the indices 00 00 01 00 02 00.
  EXPECT_NE(json.find("{\"name\":\"Keel\",\"kind\":\"main\",\"skin\":\"Hull\",\"status\":\"ok\",\"sourceTriangles\":1,"
                      "\"triangles\":1,\"vertices\":3,"
                      "\"positions\":\"AACAPwAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAIC/\",\"index32\":false,"
                      "\"indices\":\"AAABAAIA\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"reason\":null"), std::string::npos);
  // A prepared solid's mesh set comes from its trees: no twins to tell of.
  EXPECT_NE(json.find("\"source\":\"solid\""), std::string::npos);
  EXPECT_NE(json.find("{\"id\":\"mesh:7\",\"name\":\"Keel\",\"view\":\"Keel\",\"found\":true,\"vertices\":3,"
                      "\"triangles\":1,\"twin\":null,\"low\":{\"name\":\"KeelLow\",\"found\":false},"
                      "\"caseMisses\":[],\"status\":\"ok\",\"meshes\":[\"Keel\"]}"),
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
  EXPECT_NE(json.find("\"view\":{\"reason\":\"failed to import 3ds file (x)\",\"meshes\":[]}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"source\":\"none\""), std::string::npos);
  // MainSAcc (row 18) has an error, StaySAcc (row 19) a warning; every other row is ok.
  EXPECT_NE(json.find("\"id\":\"mesh:18\",\"name\":\"MainSAcc\",\"view\":\"MainSailAcc\",\"found\":false,"
                      "\"twin\":null,\"low\":null,\"caseMisses\":[],\"status\":\"error\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"id\":\"mesh:19\",\"name\":\"StaySAcc\",\"view\":\"StaySailAcc\",\"found\":false,"
                      "\"twin\":null,\"low\":null,\"caseMisses\":[],\"status\":\"warning\""),
            std::string::npos);
  size_t oks = 0;
  for (size_t at = json.find("\"status\":\"ok\""); at != std::string::npos; at = json.find("\"status\":\"ok\"", at + 1))
    ++oks;
  EXPECT_EQ(oks, 18u);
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
