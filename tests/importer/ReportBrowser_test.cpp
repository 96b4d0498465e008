// The report page in a real browser: headless Chromium opens the pages the program wrote for the
// sample and for boats with each defect a reader met, and scripts/report-browser.py checks each
// as a reader sees it, through real clicks read back from the page: no console error, a drawn
// canvas with the boat filling it, the problems and rows of --check --json, every problem about
// a mesh of the model linked to it and highlighting it when clicked, a click in the view that
// selects the row without moving the view, far meshes framed on demand, meshes that share a name
// each their own, the filters, the boxes, the layout at 1400x900 and 800x600 and the page with
// scripts off. One browser serves every page. Skipped when Chromium is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Edit3ds.h"
#include "file_system/TempStartDir.h"
#include "importer/CheckReport.h"
#include "importer/ImportBoat.h"
#include "importer/Report.h"
#include "object_model/Json.h"

namespace {

constexpr int kSkipped = 77;  // the driver's status when there is no browser

// One boat in a start directory of its own below the test's.
class CBoat {
 public:
  CBoat(CTempDir& root, const std::string& name) : m_Root(root), m_Name(name), m_Dir(name.empty() ? "" : name + "/") {
    namespace fs = std::filesystem;
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Root.MakeDir(m_Dir + dir);
    std::error_code error;
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/sloop"), Utf8Path(Path(Work(""))), error);
    EXPECT_FALSE(error) << error.message();
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/textures"), Utf8Path(Path("GameData")),
             fs::copy_options::recursive, error);
    EXPECT_FALSE(error) << error.message();
  }

  std::string Work(const std::string& file) const { return "GameData/WorkVehicle/" + file; }
  std::string Path(const std::string& relative) const { return m_Root.m_Dir + "/" + m_Dir + relative; }

  void EditModel(const edit3ds::SEdit& edit) {
    m_Root.WriteFile(m_Dir + Work("Solid.3ds"), edit3ds::Edit(m_Root.ReadFile(m_Dir + Work("Solid.3ds")), edit));
  }
  void EditParams(const std::string& what, const std::string& by) {
    std::string xml = m_Root.ReadFile(m_Dir + Work("BoatParam.xml"));
    const size_t at = xml.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    m_Root.WriteFile(m_Dir + Work("BoatParam.xml"), xml.replace(at, what.size(), by));
  }

  // The check (or the import) with its page; the case for the driver as one JSON object.
  std::string Run(const std::string& options, bool import = false) {
    std::vector<std::string> args = {"--report", "report.html"};
    if (!import) args.insert(args.begin(), {"--check", "--json"});
    const int status = testenv::RunProgram(LYX_IMPORTER_EXE, args, Path(""), "check.json", "check.err");
    EXPECT_TRUE(status == 0 || status == 1) << m_Root.ReadFile(m_Dir + "check.err");
    return Case(options, import ? "" : Path("check.json"));
  }
  std::string Case(const std::string& options, const std::string& check) const {
    std::string out = "{\"name\":";
    AppendJsonString(out, m_Name.empty() ? "root" : m_Name);
    out += ",\"report\":";
    AppendJsonString(out, Path("report.html"));
    out += ",\"params\":";
    AppendJsonString(out, Path(Work("BoatParam.xml")));
    if (!check.empty()) {
      out += ",\"check\":";
      AppendJsonString(out, check);
    }
    return out + (options.empty() ? "" : "," + options) + "}";
  }
  std::string Read(const std::string& relative) const { return m_Root.ReadFile(m_Dir + relative); }

  CTempDir& m_Root;
  std::string m_Name, m_Dir;
};

// "Ã©" for "é": UTF-8 read as Latin-1 and written as UTF-8 again, undone. A name that is not so
// is returned as it is.
std::string Utf8Once(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += char(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      bytes += char(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return text;
    }
  }
  // The result must be UTF-8 itself, or the text was right as it was.
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > bytes.size()) return text;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return text;
    i += n;
  }
  return bytes;
}

TEST(ReportBrowser, PagesOfCleanAndBrokenBoats) {
#ifdef _WIN32
  GTEST_SKIP() << "the browser tests run on Linux, where Chromium and the driver are";
#endif
  CTempStartDir root;
  std::vector<std::string> cases;

  CBoat sample(root, "sample");
  cases.push_back(sample.Run("\"noScript\":true,\"modes\":true,\"outliner\":\"Mast\""));

  // Problems in every file: a mesh pair that does not match, a twin named but for case, a
  // refused parameter, an inconsistent sail, a flat sail that is not there, a missing texture.
  CBoat several(root, "several");
  several.EditModel({{{"KeelUv", "KeelUV"}, {"DeckUv", "KeelUv"}}, "", 0});
  several.EditParams("  <BoatWidth>3.6</BoatWidth>\n", "  <BoatWidth>3.6</BoatWidth>\n  <NoSuchParam>1</NoSuchParam>\n");
  several.EditParams("<SailFlatId>GenoaFlat</SailFlatId>", "<SailFlatId>GenoaFlattened</SailFlatId>");
  several.EditParams("<SailType>MainSail</SailType>", "<SailType>None</SailType>");
  root.Remove("several/GameData/Vehicles/Media/Texture/Image/Hull.dds");
  cases.push_back(several.Run("\"noScript\":true,\"requireLinks\":3"));
  for (const char* code : {"L202", "L205", "L302", "L303", "L304", "L104"})
    EXPECT_NE(several.Read("check.json").find(std::string("\"code\":\"") + code + "\""), std::string::npos) << code;

  CBoat unreadable(root, "unreadable");
  root.WriteFile("unreadable/" + unreadable.Work("Solid.3ds"), "not a model");
  cases.push_back(unreadable.Run("\"noModel\":true,\"noScript\":true"));

  // The keel a million units away, which once blanked the view.
  CBoat far(root, "far");
  far.EditModel({{}, "Keel", 1e6f});
  cases.push_back(far.Run("\"requireLinks\":1"));
  EXPECT_NE(far.Read("check.json").find("\"code\":\"L224\",\"severity\":\"warning\",\"file\":\"Solid.3ds\",\"mesh\":\"Keel\""),
            std::string::npos)
      << far.Read("check.json");

  // Names that are names of JavaScript's own properties, and two meshes of one name.
  CBoat odd(root, "odd");
  // Two meshes of one name cannot stand in a 3DS model whose keyframer names them (the reader
  // refuses it), so the shared-name rows are left to the unit tests of the page data.
  odd.EditModel({{{"MainSail", "toString"}, {"GenoaFlat", "constructor"}, {"Mast", "__proto__"}}, "", 0});
  odd.EditParams("<SailId>MainSail</SailId>", "<SailId>toString</SailId>");
  odd.EditParams("<SailType>MainSail</SailType>", "<SailType>None</SailType>");
  odd.EditParams("<SailFlatId>GenoaFlat</SailFlatId>", "<SailFlatId>constructor</SailFlatId>");
  cases.push_back(odd.Run("\"requireLinks\":1"));

  // 500 problems and a sail id of 309 characters, whose problem comes last.
  CBoat many(root, "many");
  std::string refused;
  for (int i = 0; i < 500; ++i) refused += "  <NoSuchParam>1</NoSuchParam>\n";
  many.EditParams("  <BoatWidth>3.6</BoatWidth>\n", "  <BoatWidth>3.6</BoatWidth>\n" + refused);
  const std::string longId = "Genoa" + std::string(304, 'W');
  many.EditModel({{{"Genoa", longId}}, "", 0});
  many.EditParams("<SailId>Genoa</SailId>", "<SailId>" + longId + "</SailId>");
  many.EditParams("<SailType>Genoa</SailType>", "<SailType>None</SailType>");
  cases.push_back(many.Run("\"requireLinks\":1"));

  // An import stopped by a mesh pair: the page draws the boat with the pair in red.
  CBoat failed(root, "failed");
  failed.EditModel({{{"KeelUv", "KeelUV"}, {"DeckUv", "KeelUv"}}, "", 0});
  cases.push_back(failed.Run("\"import\":true,\"requireLinks\":1", true));

  // A sail named "Génois" with a problem: its link to its row and mesh, in a page whose data holds
  // the name in UTF-8 (what a run's message held is repaired first, should it be encoded twice).
  {
    CBoat genois(root, "");
    genois.EditModel({{{"Genoa", "G\xC3\xA9nois"}, {"GenoaFlat", "G\xC3\xA9noisFlat"}}, "", 0});
    genois.EditParams("<SailId>Genoa</SailId>", "<SailId>G\xC3\xA9nois</SailId>");
    genois.EditParams("<SailFlatId>GenoaFlat</SailFlatId>", "<SailFlatId>G\xC3\xA9noisFlat</SailFlatId>");
    genois.EditParams("<SailType>Genoa</SailType>", "<SailType>None</SailType>");
    auto engines = std::make_unique<CImporterEngines>();
    CReportCollector collector;
    SImportOptions options;
    options.m_pReport = &collector;
    CCheckReport checked;
    CheckBoat(checked, options);
    CCheckReport report;
    for (SCheckProblem problem : checked.GetProblems()) {
      problem.m_Sail = Utf8Once(problem.m_Sail);
      problem.m_Message = Utf8Once(problem.m_Message);
      report.Add(problem);
    }
    ASSERT_EQ(report.GetProblems().size(), 1u) << report.FormatJson();
    EXPECT_EQ(report.GetProblems()[0].m_Sail, "G\xC3\xA9nois");
    root.WriteFile("report.html", BuildReportHtml(report, collector));
    root.WriteFile("check.json", report.FormatJson());
    cases.push_back(genois.Case("\"requireLinks\":1", genois.Path("check.json")));
  }

  std::string manifest = "[";
  for (const std::string& c : cases) manifest += (manifest.size() > 1 ? "," : "") + c;
  root.WriteFile("cases.json", manifest + "]");
  // Eight pages, each read at two sizes and clicked through: well within the test's time on a
  // loaded machine, but more than a single command's usual limit.
  const int status = testenv::RunCommand("python3 '" LYX_REPORT_BROWSER "' '" + root.m_Dir + "/cases.json' > '" +
                                             root.m_Dir + "/browser.out' 2>&1",
                                         std::chrono::seconds(150));
  const std::string output = root.ReadFile("browser.out");
  if (status == kSkipped) GTEST_SKIP() << output;
  EXPECT_EQ(status, 0) << output;
  for (const char* name : {"sample", "several", "unreadable", "far", "odd", "many", "failed", "root"})
    EXPECT_NE(output.find(std::string("DONE ") + name + " ok\n"), std::string::npos) << name << ":\n" << output;
}

}  // namespace
