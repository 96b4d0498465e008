// --check warns where the import would quietly give less than the artist expects: skin textures
// that are missing (the skin leaves them out), and meshes named like one of the mesh set or its
// twin but for letter case (they are not paired). The import itself still says one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "object_model/TempDir.h"

namespace {

constexpr char kImages[] = "GameData/Vehicles/Media/Texture/Image/";

class CheckWarnings : public ::testing::Test {
 public:  // the table's steps work on the fixture
  void SetUp() override { Fresh(); }

  // The sample boat and its textures in a new "GameData/".
  void Fresh() {
    m_Start.Remove("GameData");
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/sloop"), Utf8Path(m_Start.m_Dir + "/GameData/WorkVehicle"),
             error);
    ASSERT_FALSE(error) << error.message();
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/textures"), Utf8Path(m_Start.m_Dir + "/GameData"),
             fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
  }

  // The program in the start directory with args; its exit status, stdout and stderr.
  int Run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    const int status = testenv::RunProgram(LYX_IMPORTER_EXE, args, m_Start.m_Dir, "out.txt", "err.txt");
    out = m_Start.ReadFile("out.txt");
    err = m_Start.ReadFile("err.txt");
    return status;
  }

  // Renames meshes in the sample model: every name, as the 3DS file stores it (object and
  // keyframer node), replaced by one of the same length.
  void RenameMeshes(const std::vector<std::pair<std::string, std::string>>& renames) {
    std::string model = m_Start.ReadFile("GameData/WorkVehicle/Solid.3ds");
    for (const auto& [from, to] : renames) {
      ASSERT_EQ(from.size(), to.size());
      const std::string stored = from + '\0';
      u32 replaced = 0;
      for (size_t at = model.find(stored); at != std::string::npos; at = model.find(stored, at + 1), ++replaced)
        model.replace(at, stored.size(), to + '\0');
      ASSERT_EQ(replaced, 2u) << from;
    }
    m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", model);
  }

  std::string MissingTexture(const char* name) const {
    return "L104 warning: Skin texture " + std::string(name) + " not found in " + m_Start.Native(kImages) + "\n";
  }

  CTempDir m_Start;
};

}  // namespace

TEST_F(CheckWarnings, WarnsOfMissingSkinTexturesAndMeshNamesThatDifferOnlyInCase) {
  const std::string caseMiss = " only in case: it is not paired and stays a mesh of its own\n";
  const struct {
    const char* m_pWhat;
    std::function<void(CheckWarnings&)> m_Prepare;
    std::function<std::string(const CheckWarnings&)> m_Expected;  // the whole check report
  } cases[] = {
      {"the sample with its textures", [](CheckWarnings&) {},
       [](const CheckWarnings&) { return std::string("0 errors, 0 warnings\n"); }},
      {"no texture folder: every file of the skin, each once",
       [](CheckWarnings& t) { t.m_Start.Remove("GameData/Vehicles"); },
       [](const CheckWarnings& t) {
         return t.MissingTexture("Hull.dds") + t.MissingTexture("Sails.dds") + t.MissingTexture("Sails2.dds") +
                t.MissingTexture("Spi.dds") + t.MissingTexture("Spi2.dds") + t.MissingTexture("TeamMate.dds") +
                t.MissingTexture("NoIcon.tga") + "0 errors, 7 warnings\n";
       }},
      {"the file two skin entries share, and the icon",
       [](CheckWarnings& t) {
         t.m_Start.Remove(std::string(kImages) + "Sails2.dds");
         t.m_Start.Remove(std::string(kImages) + "NoIcon.tga");
       },
       [](const CheckWarnings& t) {
         return t.MissingTexture("Sails2.dds") + t.MissingTexture("NoIcon.tga") + "0 errors, 2 warnings\n";
       }},
      {"a twin and a mesh named but for case",
       [](CheckWarnings& t) { t.RenameMeshes({{"HullUv", "HullUV"}, {"Deck", "deck"}}); },
       [caseMiss](const CheckWarnings&) {
         return "L205 warning: Mesh deck differs from Deck" + caseMiss + "L205 warning: Mesh HullUV differs from HullUv" +
                caseMiss + "0 errors, 2 warnings\n";
       }},
      {"a mesh of another name", [](CheckWarnings& t) { t.RenameMeshes({{"Deck", "Dock"}}); },
       [](const CheckWarnings&) { return std::string("0 errors, 0 warnings\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    Fresh();
    c.m_Prepare(*this);
    if (HasFatalFailure()) return;
    std::string out, err;
    EXPECT_EQ(Run({"--check"}, out, err), 0);
    EXPECT_EQ(out, c.m_Expected(*this));
    EXPECT_EQ(err, "");
    // The import says its one line, whatever the check found.
    EXPECT_EQ(Run({}, out, err), 0) << err;
    EXPECT_EQ(out, "Successfully created : " + m_Start.Native("GameData/Boats/Sloop 36.zip") + "\n");
    EXPECT_EQ(err, "");
  }
}

TEST_F(CheckWarnings, JsonNamesTheTextureFileAndTheMesh) {
  m_Start.Remove(std::string(kImages) + "Spi.dds");
  RenameMeshes({{"HullUv", "HullUV"}});
  std::string out, err;
  EXPECT_EQ(Run({"--check", "--json"}, out, err), 0);
  const std::string folder = m_Start.Native(kImages);
  std::string jsonFolder;
  for (char c : folder) jsonFolder += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(out,
            "{\"problems\":["
            "{\"code\":\"L205\",\"severity\":\"warning\",\"file\":\"Solid.3ds\",\"mesh\":\"HullUV\",\"sail\":null,"
            "\"line\":null,\"message\":\"Mesh HullUV differs from HullUv only in case: it is not paired and stays a "
            "mesh of its own\"},"
            "{\"code\":\"L104\",\"severity\":\"warning\",\"file\":\"Spi.dds\",\"mesh\":null,\"sail\":null,"
            "\"line\":null,\"message\":\"Skin texture Spi.dds not found in " +
                jsonFolder +
                "\"}],\"errors\":0,\"warnings\":2}\n");
}
