// The report page in a real browser: headless Chromium opens the page the program wrote for the
// sample, for a boat with problems in every file and for a boat whose model cannot be read, and
// scripts/report-browser.py checks it as a reader sees it (no console error, a drawn canvas, the
// problems and rows of --check --json, a click on a problem that highlights its mesh). Skipped
// when Chromium is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "object_model/TempDir.h"

namespace {

constexpr int kSkipped = 77;  // the driver's status when there is no browser

class ReportBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    std::error_code error;
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/sloop"), Utf8Path(m_Start.m_Dir + "/GameData/WorkVehicle"), error);
    ASSERT_FALSE(error) << error.message();
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/textures"), Utf8Path(m_Start.m_Dir + "/GameData"),
             fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
  }

  std::string Work(const std::string& name) const { return "GameData/WorkVehicle/" + name; }

  // Every occurrence of name as the 3DS file stores it (object and keyframer node) renamed.
  void RenameMesh(const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string model = m_Start.ReadFile(Work("Solid.3ds"));
    u32 replaced = 0;
    for (size_t at = model.find(from + '\0'); at != std::string::npos; at = model.find(from + '\0', at + 1), ++replaced)
      model.replace(at, from.size(), to);
    ASSERT_GT(replaced, 0u) << from;
    m_Start.WriteFile(Work("Solid.3ds"), model);
  }
  void EditParams(const std::string& what, const std::string& by) {
    std::string xml = m_Start.ReadFile(Work("BoatParam.xml"));
    const size_t at = xml.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    m_Start.WriteFile(Work("BoatParam.xml"), xml.replace(at, what.size(), by));
  }

  // The check with its page, then the page in the browser; the JSON report is returned.
  std::string CheckInBrowser(const std::vector<std::string>& driverOptions = {}) {
    const int status = testenv::RunProgram(LYX_IMPORTER_EXE, {"--check", "--json", "--report", "report.html"},
                                           m_Start.m_Dir, "check.json", "check.err");
    EXPECT_TRUE(status == 0 || status == 1) << m_Start.ReadFile("check.err");
#ifdef _WIN32
    // The driver is the build machine's Python and Chromium; under Wine there are neither.
    m_DriverStatus = kSkipped;
    m_DriverOutput = "the browser tests run on Linux, where Chromium and the driver are";
    return m_Start.ReadFile("check.json");
#endif
    std::string command = "python3 '" LYX_REPORT_BROWSER "' '" + m_Start.m_Dir + "/report.html' '" + m_Start.m_Dir +
                          "/check.json' '" + m_Start.m_Dir + "/" + Work("BoatParam.xml") + "'";
    for (const std::string& option : driverOptions) command += " " + option;
    command += " > '" + m_Start.m_Dir + "/browser.out' 2>&1";
    m_DriverStatus = testenv::RunCommand(command);
    m_DriverOutput = m_Start.ReadFile("browser.out");
    return m_Start.ReadFile("check.json");
  }

  CTempDir m_Start;
  int m_DriverStatus = -1;
  std::string m_DriverOutput;
};

#define EXPECT_PAGE_HOLDS()                                                  \
  do {                                                                      \
    if (m_DriverStatus == kSkipped) GTEST_SKIP() << m_DriverOutput;         \
    EXPECT_EQ(m_DriverStatus, 0) << m_DriverOutput;                         \
  } while (0)

TEST_F(ReportBrowser, Sample) {
  EXPECT_EQ(CheckInBrowser(), "{\"problems\":[],\"errors\":0,\"warnings\":0}\n");
  EXPECT_PAGE_HOLDS();
}

// Problems in every file: a mesh pair that does not match, a twin named but for case, a refused
// parameter, an inconsistent sail, a flat sail that is not there, a missing skin texture.
TEST_F(ReportBrowser, BoatWithSeveralProblems) {
  RenameMesh("KeelUv", "KeelUV");
  RenameMesh("DeckUv", "KeelUv");
  EditParams("  <BoatWidth>3.6</BoatWidth>\n", "  <BoatWidth>3.6</BoatWidth>\n  <NoSuchParam>1</NoSuchParam>\n");
  EditParams("<SailFlatId>GenoaFlat</SailFlatId>", "<SailFlatId>GenoaFlattened</SailFlatId>");
  EditParams("<SailType>MainSail</SailType>", "<SailType>None</SailType>");
  m_Start.Remove("GameData/Vehicles/Media/Texture/Image/Hull.dds");
  const std::string json = CheckInBrowser();
  for (const char* code : {"L202", "L205", "L302", "L303", "L304", "L104"})
    EXPECT_NE(json.find(std::string("\"code\":\"") + code + "\""), std::string::npos) << code << " in " << json;
  EXPECT_PAGE_HOLDS();
}

TEST_F(ReportBrowser, ModelThatCannotBeRead) {
  m_Start.WriteFile(Work("Solid.3ds"), "not a model");
  const std::string json = CheckInBrowser({"--no-model"});
  EXPECT_NE(json.find("\"code\":\"L201\""), std::string::npos) << json;
  EXPECT_PAGE_HOLDS();
}

}  // namespace
