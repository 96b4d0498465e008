// The check run on work folders with several problems at once: every problem is listed with its
// code and place, the first error is the message the import stops with, and nothing is written.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "importer/CheckReport.h"
#include "importer/ImportBoat.h"
#include "GltfFixtures.h"
#include "Lib3ds_helpers.h"
#include "SampleText.h"

namespace {

// What a test expects of one problem.
struct SExpected {
  const char* m_Code;
  const char* m_Place;  // file, mesh or sail, whichever the problem names last
  u32 m_Line = 0;
};

class CheckTest : public ::testing::Test {
 protected:
  // The skin's textures where the check looks for them, as the sample run has them.
  void SetUp() override {
    std::error_code error;
    std::filesystem::copy(std::string(LYX_SAMPLES_DIR) + "/textures", m_Start.m_Dir + "/GameData",
                          std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
  }
  void MakeFolders() {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
  }
  void Work(const std::string& name, const std::string& bytes) { m_Start.WriteFile("GameData/WorkVehicle/" + name, bytes); }
  void SampleFolder() {
    MakeFolders();
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"}) Work(name, Sample(name));
  }

  // One check with the engines up as the entry brings them; asserts that the start directory
  // is byte for byte as it was.
  CCheckReport Check() {
    const auto before = SnapshotTree(m_Start.m_Dir);
    CCheckReport report;
    {
      CImporterEngines engines;
      EXPECT_FALSE(engines.GetStartFailure().IsSet());
      CheckBoat(report);
    }
    EXPECT_EQ(TreeChanges(before, SnapshotTree(m_Start.m_Dir)), "") << "the check wrote or changed a file";
    return report;
  }

  // The import's one message for the same folder (it may write: run it after the check).
  std::string ImportMessage() {
    CImporterEngines engines;
    CFastStringInt result;
    EXPECT_EQ(ImportBoat(result), 0u);
    std::string utf8;
    for (u32 i = 0; i < result.GetLength(); ++i) utf8 += char(result[i]);  // the messages here are ASCII
    return utf8;
  }

  // The problems' codes and places in report order, and the first error equal to the import's.
  void Expect(const CCheckReport& report, const std::vector<SExpected>& expected) {
    ASSERT_EQ(report.GetProblems().size(), expected.size()) << report.FormatText();
    for (size_t i = 0; i < expected.size(); ++i) {
      const SCheckProblem& p = report.GetProblems()[i];
      EXPECT_EQ(CheckCodeName(p.m_Code), expected[i].m_Code) << report.FormatText();
      const std::string place = !p.m_Sail.empty() ? p.m_Sail : !p.m_Mesh.empty() ? p.m_Mesh : p.m_File;
      EXPECT_EQ(place, expected[i].m_Place) << report.FormatText();
      EXPECT_EQ(p.m_Line, expected[i].m_Line) << report.FormatText();
      EXPECT_FALSE(p.m_Message.empty());
    }
    for (const SCheckProblem& p : report.GetProblems())
      if (p.m_Severity == ECheckSeverity::Error) {
        EXPECT_EQ(p.m_Message, ImportMessage()) << "the first error is what the import stops with";
        break;
      }
  }

  CTempStartDir m_Start;
};

}  // namespace

TEST_F(CheckTest, SampleHasNoProblem) {
  SampleFolder();
  const CCheckReport report = Check();
  EXPECT_TRUE(report.GetProblems().empty()) << report.FormatText();
  EXPECT_EQ(report.FormatText(), "0 errors, 0 warnings\n");
  EXPECT_EQ(report.FormatJson(), "{\"problems\":[],\"errors\":0,\"warnings\":0}\n");
}

TEST_F(CheckTest, EveryMissingFolderAndFile) {
  Expect(Check(), {{"L101", "WorkVehicle\\"}, {"L101", "Temp\\"}, {"L101", "Boats\\"}});
  m_Start.MakeDir("GameData/WorkVehicle");
  m_Start.MakeDir("GameData/Boats");
  Expect(Check(), {{"L101", "Temp\\"}, {"L102", "Solid.3ds"}, {"L102", "BoatParam.xml"}, {"L102", "Info.txt"}});
}

// A model that cannot be read stops the mesh and sail checks, not those of the parameters and
// the info text. The boat name is checked first, before any conversion, by the import too.
TEST_F(CheckTest, UnreadableModelLeavesTheOtherChecks) {
  MakeFolders();
  Work("Solid.3ds", "x");
  Work("BoatParam.xml", Replaced(Sample("BoatParam.xml"), "<SailType>MainSail</SailType>", "<SailType>None</SailType>"));
  Work("Info.txt", "a/b\r\n");
  Expect(Check(), {{"L402", "Info.txt"}, {"L201", "Solid.3ds"}, {"L303", "MainSail"}});
}

TEST_F(CheckTest, EveryBrokenSailAndParameterWithItsLine) {
  SampleFolder();
  std::string xml = Sample("BoatParam.xml");
  xml = Replaced(xml, "  <BoatWidth>3.6</BoatWidth>\n", "  <BoatWidth>3.6</BoatWidth>\n  <NoSuchParam>1</NoSuchParam>\n");
  xml = Replaced(xml, "  <Surf>8</Surf>\n", "  <Surf>8</Surf>\n  <AlsoNoSuchParam/>\n");
  xml = Replaced(xml, "<SailFlatId>MainSailFlat</SailFlatId>", "<SailFlatId>MainSailFlattened</SailFlatId>");
  xml = Replaced(xml, "<SailFlatId>GenoaFlat</SailFlatId>", "<SailFlatId>GenoaFlattened</SailFlatId>");
  Work("BoatParam.xml", xml);
  Work("Solid.ksx", "not used");
  const CCheckReport report = Check();
  Expect(report, {{"L103", "Solid.ksx"},
                  {"L302", "BoatParam.xml", 6},
                  {"L302", "BoatParam.xml", 14},
                  {"L304", "MainSail"},
                  {"L304", "Genoa"}});
  EXPECT_EQ(report.GetErrorCount(), 4u);
  EXPECT_EQ(report.GetWarningCount(), 1u);
}

TEST_F(CheckTest, XmlThatDoesNotParseGivesItsLine) {
  SampleFolder();
  Work("BoatParam.xml", "<?xml version=\"1.0\"?>\n<BoatParam>\n  <BoatWidth>3.6</BoatWidht>\n</BoatParam>\n");
  Expect(Check(), {{"L301", "BoatParam.xml", 3}});
}

TEST_F(CheckTest, EveryMismatchedMeshPair) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  SampleFolder();
  STestMesh3ds hullUv = MakeCube3ds("HullUv", 1, true);
  hullUv.m_Points.pop_back();
  for (auto& face : hullUv.m_Faces)
    for (u16& v : face) v = v == 7 ? 6 : v;
  hullUv.m_Texels.pop_back();
  const std::vector<STestMesh3ds> meshes = {MakeCube3ds("Hull", 1, true), hullUv, MakeCube3ds("Genoa", 1, true),
                                            MakeCube3ds("GenoaUv", 1, false)};
  std::vector<STestNode3ds> nodes;
  for (u16 i = 0; i < meshes.size(); ++i) nodes.push_back(MakeNode3ds(meshes[i].m_Name, i));
  const std::vector<u8> bytes = WriteWithLib3ds(meshes, nodes);
  ASSERT_FALSE(bytes.empty());
  Work("Solid.3ds", std::string(bytes.begin(), bytes.end()));
  // The sample's parameters name sails this model lacks: each is reported on its own.
  const CCheckReport report = Check();
  ASSERT_GE(report.GetProblems().size(), 2u) << report.FormatText();
  EXPECT_EQ(CheckCodeName(report.GetProblems()[0].m_Code), "L202");
  EXPECT_EQ(report.GetProblems()[0].m_Mesh, "Hull");
  EXPECT_EQ(report.GetProblems()[0].m_Message, "Mesh Hull (8 vertexs) doest not match Mesh HullUv (7 vertexs)");
  EXPECT_EQ(CheckCodeName(report.GetProblems()[1].m_Code), "L202");
  EXPECT_EQ(report.GetProblems()[1].m_Mesh, "Genoa");
  EXPECT_EQ(report.GetProblems()[1].m_Message, "No texcoords on mesh GenoaUv");
  for (size_t i = 2; i < report.GetProblems().size(); ++i)
    EXPECT_EQ(CheckCodeName(report.GetProblems()[i].m_Code), "L304") << report.FormatText();
  EXPECT_EQ(report.GetProblems()[0].m_Message, ImportMessage());
}

// Two meshes with one name are never merged silently. Where the import looks meshes up by name
// (the mesh set and its twins) one would be taken for the other: an error, and the import stops
// with the same message; elsewhere a warning. Two 3DS objects with one name that a keyframer node
// names would give it the first one's mesh: the reader refuses the file.
TEST_F(CheckTest, MeshesThatShareANameAreNamedWithBothPlaces) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  MakeFolders();
  std::string xml = Sample("BoatParam.xml");
  xml.erase(xml.find("  <Sails>"), xml.find("</Sails>\n") + 9 - xml.find("  <Sails>"));  // no sail to bind
  Work("BoatParam.xml", xml);
  Work("Info.txt", Sample("Info.txt"));
  // The names in the order the file keeps its objects (lib3ds writes them sorted by name).
  auto model3ds = [](const std::vector<std::string>& names, bool keyframer) {
    std::vector<STestMesh3ds> meshes;
    std::vector<STestNode3ds> nodes;
    for (u16 i = 0; i < names.size(); ++i) {
      meshes.push_back(MakeCube3ds(names[i], 1, true));
      meshes.back().m_Points[0][0] += float(i);  // each its own shape
      if (keyframer) nodes.push_back(MakeNode3ds(names[i], i));
    }
    const std::vector<u8> bytes = WriteWithLib3ds(meshes, nodes);
    return std::string(bytes.begin(), bytes.end());
  };
  // Two nodes holding one glTF mesh, as an exporter writes copies of a part.
  auto gltfCopies = [](const std::string& name) {
    gltf_fixture::SCube cube;
    cube.m_NodeName = name;
    std::string json = gltf_fixture::CubeGltf(cube);
    json = Replaced(json, "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[{\"nodes\":[0,1]}]");
    json = Replaced(json, "\"mesh\":0}]", "\"mesh\":0},{\"name\":\"" + name + "\",\"mesh\":0,\"translation\":[3,0,0]}]");
    return json;
  };
  const struct {
    const char* m_What;
    const char* m_File;
    std::string m_Bytes;
    const char* m_Code;
    bool m_Error;
    const char* m_Message;
  } cases[] = {
      {"3DS objects Hull and Keel, the mast renamed Keel, with a keyframer", "Solid.3ds",
       model3ds({"Hull", "Keel", "Keel"}, true), "L201", true,
       "failed to import 3ds file (Solid.3ds: objects 2 and 3 are both named \"Keel\", which keyframer node 2 names: "
       "one mesh would be taken for the other)"},
      {"3DS objects without a keyframer, a name of the mesh set", "Solid.3ds", model3ds({"Hull", "Keel", "Keel"}, false),
       "L211", true, "Two meshes are named Keel, node 2 (Keel) and node 3 (Keel): one would be taken for the other"},
      {"3DS objects without a keyframer, a name of a twin", "Solid.3ds", model3ds({"HullUv", "HullUv"}, false), "L211",
       true, "Two meshes are named HullUv, node 1 (HullUv) and node 2 (HullUv): one would be taken for the other"},
      {"3DS objects without a keyframer, another name", "Solid.3ds", model3ds({"Cleat", "Cleat", "Hull"}, false), "L211",
       false, "Two meshes are named Cleat, node 1 (Cleat) and node 2 (Cleat): each stays a mesh of its own"},
      {"glTF nodes, a name of the mesh set", "Solid.gltf", gltfCopies("Keel"), "L211", true,
       "Two meshes are named Keel, node 1 (Keel) and node 2 (Keel): one would be taken for the other"},
      {"glTF nodes, another name", "Solid.gltf", gltfCopies("Cleat"), "L211", false,
       "Two meshes are named Cleat, node 1 (Cleat) and node 2 (Cleat): each stays a mesh of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_What);
    m_Start.Remove("GameData/WorkVehicle/Solid.3ds");
    m_Start.Remove("GameData/WorkVehicle/Solid.gltf");
    Work(c.m_File, c.m_Bytes);
    const CCheckReport report = Check();
    ASSERT_FALSE(report.GetProblems().empty()) << report.FormatText();
    const SCheckProblem& problem = report.GetProblems()[0];
    EXPECT_EQ(CheckCodeName(problem.m_Code), c.m_Code) << report.FormatText();
    EXPECT_EQ(problem.m_Severity, c.m_Error ? ECheckSeverity::Error : ECheckSeverity::Warning);
    EXPECT_EQ(problem.m_Message, c.m_Message);
    if (c.m_Error) {
      EXPECT_EQ(ImportMessage(), c.m_Message) << "the import stops where the check says it will";
    } else {
      EXPECT_EQ(report.GetErrorCount(), 0u) << report.FormatText();
      CImporterEngines engines;
      CFastStringInt result;
      EXPECT_EQ(ImportBoat(result), 1u);
    }
  }
}

// A sail takes its trees by name: a flat twin that two meshes share is refused where the sail
// is bound, after the model's warning about the name.
TEST_F(CheckTest, ASailNamingASharedMeshIsRefused) {
  if (!Lib3dsAvailable()) GTEST_SKIP() << Lib3dsMissing();
  MakeFolders();
  std::string xml = Sample("BoatParam.xml");
  const size_t mainSail = xml.find("    <Sail>");
  xml.erase(mainSail, xml.find("    <Sail>", mainSail + 1) - mainSail);  // the genoa alone
  Work("BoatParam.xml", xml);
  Work("Info.txt", Sample("Info.txt"));
  std::vector<STestMesh3ds> meshes;
  for (const char* name : {"Genoa", "GenoaFlat", "GenoaFlat"}) {
    meshes.push_back(MakeCube3ds(name, 1, true));
    meshes.back().m_Points[0][0] += float(meshes.size());
  }
  const std::vector<u8> bytes = WriteWithLib3ds(meshes, {});
  Work("Solid.3ds", std::string(bytes.begin(), bytes.end()));
  const CCheckReport report = Check();
  Expect(report, {{"L211", "GenoaFlat"}, {"L211", "Genoa"}});
  EXPECT_EQ(report.GetProblems()[0].m_Severity, ECheckSeverity::Warning);
  EXPECT_EQ(report.GetProblems()[1].m_Message,
            "Two meshes are named GenoaFlat, node 2 (GenoaFlat) and node 3 (GenoaFlat): sail Genoa would take one for "
            "the other");
}

TEST(CheckReportTest, TextAndJsonForms) {
  CCheckReport report;
  SCheckProblem xml;
  xml.m_Code = ECheckCode::XmlParam;
  xml.m_File = "BoatParam.xml";
  xml.m_Line = 12;
  xml.m_Message = "Unknown Action attribute : \"Drop\"\\";
  report.Add(xml);
  SCheckProblem ignored;
  ignored.m_Code = ECheckCode::SolidFileIgnored;
  ignored.m_Severity = ECheckSeverity::Warning;
  ignored.m_File = "Solid.ksx";
  ignored.m_Message = "two\nlines";
  report.Add(ignored);
  EXPECT_EQ(report.FormatText(),
            "L302 error: Unknown Action attribute : \"Drop\"\\ [BoatParam.xml line 12]\n"
            "L103 warning: two lines\n"
            "1 error, 1 warning\n");
  EXPECT_EQ(report.FormatJson(),
            "{\"problems\":[{\"code\":\"L302\",\"severity\":\"error\",\"file\":\"BoatParam.xml\",\"mesh\":null,"
            "\"sail\":null,\"line\":12,\"message\":\"Unknown Action attribute : \\\"Drop\\\"\\\\\"},"
            "{\"code\":\"L103\",\"severity\":\"warning\",\"file\":\"Solid.ksx\",\"mesh\":null,\"sail\":null,"
            "\"line\":null,\"message\":\"two\\nlines\"}],\"errors\":1,\"warnings\":1}\n");
}

TEST(CheckReportTest, LinesOfOffsets) {
  const std::string text = "a\nbc\r\n\nd";
  const CLineIndex lines(text.data(), text.size());
  const std::pair<size_t, u32> cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 2}, {6, 3}, {7, 4}, {8, 4}, {100, 4}};
  for (const auto& [offset, line] : cases) EXPECT_EQ(lines.LineOf(offset), line) << offset;
}
