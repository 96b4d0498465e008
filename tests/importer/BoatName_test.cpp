// The boat name names a zip that artists copy to Windows: a name Windows cannot create is refused
// on every system, by the import and by --check, and a name it can create is packed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "object_model/TempDir.h"

namespace {

class BoatName : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    std::error_code error;
    std::filesystem::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/sloop"),
                          Utf8Path(m_Start.m_Dir + "/GameData/WorkVehicle"), error);
    ASSERT_FALSE(error) << error.message();
    // The skin's textures, so that the check has nothing else to say.
    std::filesystem::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/textures"), Utf8Path(m_Start.m_Dir + "/GameData"),
                          std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
  }

  // The program in the start directory with args; its exit status, stdout and stderr.
  int Run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    const int status = testenv::RunProgram(LYX_IMPORTER_EXE, args, m_Start.m_Dir, "out.txt", "err.txt");
    out = m_Start.ReadFile("out.txt");
    err = m_Start.ReadFile("err.txt");
    return status;
  }

  CTempDir m_Start;
};

}  // namespace

TEST_F(BoatName, NamesWindowsCannotCreateAreRefusedByTheImportAndTheCheck) {
  const struct {
    const char* m_pName;  // first line of "Info.txt", UTF-8
    bool m_Usable;
  } cases[] = {
      // The characters Windows refuses in a name.
      {"A:B*?", false},
      {"Less<", false},
      {"More>", false},
      {"Say \"hi\"", false},
      {"Up/Down", false},
      {"Back\\slash", false},
      {"Pipe|Dream", false},
      {"Why?", false},
      {"Star*", false},
      // Control characters.
      {"Tab\there", false},
      {"Bell\x07", false},
      {"Del\x7F", false},
      // A trailing dot or space, which Windows drops.
      {"Sloop.", false},
      {"Sloop ", false},
      {".", false},
      {"..", false},
      // Device names, in any case, with or without an extension.
      {"CON", false},
      {"con", false},
      {"Prn", false},
      {"aux", false},
      {"NUL", false},
      {"COM1", false},
      {"com9", false},
      {"LPT1", false},
      {"Lpt9", false},
      {"CON.txt", false},
      {"nul.tar.gz", false},
      {"Aux .boat", false},
      // Names that only look like those.
      {"Sloop 36", true},
      {"Con Brio", true},
      {"CONSOLE", true},
      {"COM10", true},
      {"LPT", true},
      {"Boat.CON", true},
      {".Hidden", true},
      {"Caf\xC3\xA9 Cr\xC3\xA8me", true},
  };
  for (const auto& c : cases) {
    const std::string name = c.m_pName;
    SCOPED_TRACE("boat name \"" + name + "\"");
    m_Start.Remove("GameData/Temp");
    m_Start.Remove("GameData/Boats");
    m_Start.MakeDir("GameData/Temp");
    m_Start.MakeDir("GameData/Boats");
    m_Start.WriteFile("GameData/WorkVehicle/Info.txt", name + "\r\nA boat.\r\n");
    const std::string refusal = "The boat name \"" + name + "\" cannot be a file name";

    std::string out, err;
    const int imported = Run({}, out, err);
    std::string check, checkErr;
    const int checked = Run({"--check"}, check, checkErr);
    if (c.m_Usable) {
      EXPECT_EQ(imported, 0) << err;
      EXPECT_TRUE(m_Start.Exists("GameData/Boats/" + name + ".zip"));
      EXPECT_EQ(ListNames(m_Start.m_Dir + "/GameData/Boats").size(), 1u);
      EXPECT_EQ(checked, 0) << check;
      EXPECT_EQ(check.find("L402"), std::string::npos) << check;
    } else {
      EXPECT_EQ(imported, 1);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, refusal + "\n");
      EXPECT_EQ(ListNames(m_Start.m_Dir + "/GameData/Boats"), std::vector<std::string>{});
      EXPECT_EQ(checked, 1);
      EXPECT_EQ(check, "L402 error: " + refusal + "\n1 error, 0 warnings\n");
    }
  }
}
