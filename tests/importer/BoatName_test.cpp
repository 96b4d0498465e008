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

// A name the file system cannot hold is refused as surely as one Windows cannot create, before
// any conversion: a name of 251 bytes (UTF-8) still names "<name>.zip" in one file name of 255
// bytes, one byte more does not; where the archive's whole path would be longer than the system
// allows, the name is refused too. A first line of 100 MB is refused as quickly, and the message
// shows its first characters, marked as cut.
TEST_F(BoatName, NamesTooLongForOneFileNameAreRefusedEarly) {
  const std::string e = "\xC3\xA9";  // two bytes
  const std::string shown47 = std::string(47, 'a') + "\xE2\x80\xA6";
  const struct {
    const char* m_What;
    std::string m_Name;
    bool m_Usable;
    std::string m_Shown;  // the name as the refusal shows it
  } cases[] = {
      {"251 ASCII letters", std::string(251, 'a'), true, ""},
      {"252 ASCII letters", std::string(252, 'a'), false, shown47},
      {"125 two-byte letters and one", [&] { std::string n; for (int i = 0; i < 125; ++i) n += e; return n + "c"; }(),
       true, ""},
      {"126 two-byte letters", [&] { std::string n; for (int i = 0; i < 126; ++i) n += e; return n; }(), false,
       [&] { std::string n; for (int i = 0; i < 47; ++i) n += e; return n + "\xE2\x80\xA6"; }()},
      {"a line of 100 MB", std::string(100u << 20, 'a'), false, shown47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_What);
    m_Start.Remove("GameData/Temp");
    m_Start.Remove("GameData/Boats");
    m_Start.MakeDir("GameData/Temp");
    m_Start.MakeDir("GameData/Boats");
    m_Start.WriteFile("GameData/WorkVehicle/Info.txt", c.m_Name + "\r\nA boat.\r\n");
    // A model that cannot be read: the name is refused before the model is looked at.
    if (!c.m_Usable) m_Start.WriteFile("GameData/WorkVehicle/Solid.3ds", "not a model");
    const std::string refusal =
        "The boat name \"" + c.m_Shown + "\" is too long to be a file name (more than 251 bytes)";
    std::string out, err, check, checkErr;
    const int imported = Run({}, out, err);
    const int checked = Run({"--check"}, check, checkErr);
#ifdef _WIN32
    // Without long paths, the archive's whole path holds at most 259 characters there.
    const bool fits = std::filesystem::path(Utf8Path(m_Start.m_Dir + "/GameData/Boats/" + c.m_Name + ".zip")).wstring().size() < 260;
#else
    const bool fits = true;  // the file tree's home folder is far shorter than a path may be
#endif
    if (c.m_Usable && !fits) {
      EXPECT_EQ(imported, 1);
      size_t cut = 0;  // the first 47 characters
      for (int n = 0; n < 47 && cut < c.m_Name.size(); ++n)
        for (++cut; cut < c.m_Name.size() && (u8(c.m_Name[cut]) & 0xC0) == 0x80;) ++cut;
      const std::string start =
          "The boat name \"" + c.m_Name.substr(0, cut) + "\xE2\x80\xA6\" is too long for the archive in ";
      EXPECT_EQ(err.substr(0, start.size()), start) << err;
      EXPECT_NE(err.find("(a path holds at most 259 characters)\n"), std::string::npos) << err;
      EXPECT_EQ(checked, 1);
      EXPECT_EQ(check.substr(0, 12 + start.size()), "L402 error: " + start) << check;
    } else if (c.m_Usable) {
      EXPECT_EQ(imported, 0) << err;
      EXPECT_TRUE(m_Start.Exists("GameData/Boats/" + c.m_Name + ".zip"));
      EXPECT_EQ(checked, 0) << check;
    } else {
      EXPECT_EQ(imported, 1);
      EXPECT_EQ(err, refusal + "\n");
      EXPECT_EQ(ListNames(m_Start.m_Dir + "/GameData/Boats"), std::vector<std::string>{});
      EXPECT_EQ(ListNames(m_Start.m_Dir + "/GameData/Temp"), std::vector<std::string>{});
      EXPECT_EQ(checked, 1);
      EXPECT_EQ(check, "L402 error: " + refusal + "\nL201 error: failed to import 3ds file (Solid.3ds: chunk 0x6F6E at offset 0 reaches beyond its parent)\n2 errors, 0 warnings\n");
      std::error_code error;
      std::filesystem::copy_file(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/sloop/Solid.3ds"),
                                 Utf8Path(m_Start.m_Dir + "/GameData/WorkVehicle/Solid.3ds"),
                                 std::filesystem::copy_options::overwrite_existing, error);
      ASSERT_FALSE(error) << error.message();
    }
  }
}
