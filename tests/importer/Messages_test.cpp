// What the program says and stores is the artist's own text and the system's own paths: names
// as they were written (UTF-8, or bytes of a code page), paths in the system's form, and every
// failure with its reason. Run on the program as built.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "importer/ZipEntries.h"
#include "SampleText.h"
#include "object_model/TempDir.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) m_Start.MakeDir(dir);
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"})
      m_Start.WriteFile(std::string("GameData/WorkVehicle/") + name, Sample(name));
    std::error_code error;
    std::filesystem::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/textures"), Utf8Path(m_Start.m_Dir + "/GameData"),
                          std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
  }

  // The program in the start directory with args (as another user when asOther); its exit
  // status, standard output and error.
  int Run(const std::vector<std::string>& args, std::string& out, std::string& err, bool asOther = false) {
    std::string program = LYX_IMPORTER_EXE;
    std::vector<std::string> all = args;
    if (asOther && m_OtherUser) {
      program = "setpriv";
      all.insert(all.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", LYX_IMPORTER_EXE});
    }
    const int status = testenv::RunProgram(program, all, m_Start.m_Dir, m_Start.m_Dir + "/out.txt",
                                           m_Start.m_Dir + "/err.txt");
    out = m_Start.ReadFile("out.txt");
    err = m_Start.ReadFile("err.txt");
    return status;
  }

  // Whether a file's permissions can stop this program: not as root, unless it can run as
  // another user (setpriv), for whom the start directory is then opened up. The reason otherwise.
  std::string PermissionsApply() {
#ifdef _WIN32
    return "the permissions used here are those of POSIX";
#else
    if (::geteuid() != 0) return "";
    if (testenv::RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0)
      return "running as root, and setpriv cannot run the program as another user";
    m_OtherUser = true;
    namespace fs = std::filesystem;
    for (fs::path at = m_Start.m_Dir; at.has_relative_path(); at = at.parent_path())
      fs::permissions(at, fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(m_Start.m_Dir))
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms::others_read | fs::perms::others_write,
                      fs::perm_options::add);
    fs::permissions(m_Start.m_Dir, fs::perms::all, fs::perm_options::add);
    return "";
#endif
  }

  std::string Folder(const char* name) const { return m_Start.m_Dir + "/GameData/" + name; }

  CTempDir m_Start;
  bool m_OtherUser = false;
};

}  // namespace

// A sail id written in UTF-8 comes back as written in the import's line, in --check --json and
// in the report page's data, where its problem still finds its row.
TEST_F(Messages, ASailNameComesBackAsWritten) {
  m_Start.WriteFile("GameData/WorkVehicle/BoatParam.xml",
                    Replaced(Sample("BoatParam.xml"), "<SailId>Genoa</SailId>", "<SailId>G\xC3\xA9nois</SailId>"));
  const std::string message = "Sail G\xC3\xA9nois : Can't find tree G\xC3\xA9nois on solid";
  const std::string doubled = "G\xC3\x83\xC2\xA9nois";
  std::string out, err;
  EXPECT_EQ(Run({}, out, err), 1);
  EXPECT_EQ(err, message + "\n");
  EXPECT_EQ(Run({"--check", "--json"}, out, err), 1);
  EXPECT_EQ(out, "{\"problems\":[{\"code\":\"L304\",\"severity\":\"error\",\"file\":\"BoatParam.xml\",\"mesh\":null,"
                 "\"sail\":\"G\xC3\xA9nois\",\"line\":null,\"message\":\"" + message + "\"}],\"errors\":1,\"warnings\":0}\n");
  EXPECT_EQ(Run({"--check", "--report", m_Start.m_Dir + "/page.html"}, out, err), 1);
  const std::string page = m_Start.ReadFile("page.html");
  EXPECT_GE(Count(page, "\"sail\":\"G\xC3\xA9nois\""), 1u);
  EXPECT_GE(Count(page, message), 1u);
  EXPECT_EQ(Count(page, doubled), 0u);
}

// The catalogue entry names the boat with the first line's bytes as they are, UTF-8 or a code
// page alike (the archive's name is the line read as text, in UTF-8 on this system).
TEST_F(Messages, TheCatalogueEntryKeepsTheFirstLinesBytes) {
  const struct {
    const char* m_What;
    std::string m_Line;
    std::string m_Archive;
    std::string m_ReEncoded;  // what a conversion of the bytes would store; empty: none
  } cases[] = {
      {"Windows code page", "\xC9ole 36", "\xC3\x89ole 36.zip", "\xC3\x89ole 36"},
      {"UTF-8", "\xC3\x89ole 36", "\xC3\x89ole 36.zip", ""},
      {"ASCII", "Sloop 36", "Sloop 36.zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_What);
    m_Start.Remove("GameData/Boats");
    m_Start.MakeDir("GameData/Boats");
    m_Start.WriteFile("GameData/WorkVehicle/Info.txt", c.m_Line + "\r\nA boat.\r\n");
    std::string out, err;
    ASSERT_EQ(Run({}, out, err), 0) << err;
    EXPECT_EQ(ListNames(Folder("Boats")), std::vector<std::string>{c.m_Archive});
    std::vector<SZipEntry> entries;
    std::string archive = Folder("Boats") + "/" + c.m_Archive;
#ifdef _WIN32
    // minizip opens a narrow path in the ANSI code page: the test reads a copy under an ASCII name.
    std::filesystem::copy_file(Utf8Path(archive), Utf8Path(Folder("Boats") + "/copy.zip"));
    archive = Folder("Boats") + "/copy.zip";
#endif
    ASSERT_TRUE(ReadZipEntries(archive, entries));
    std::string vehicle;
    for (const SZipEntry& entry : entries)
      if (entry.m_Name == "Vehicle.Ksx") vehicle = entry.m_Bytes;
    ASSERT_FALSE(vehicle.empty());
    // The name as a text of the header: its length, then its bytes.
    const u32 n = u32(c.m_Line.size());
    const std::string stored = std::string({char(n), char(n >> 8), char(n >> 16), char(n >> 24)}) + c.m_Line;
    EXPECT_GE(Count(vehicle, stored), 1u);
    if (!c.m_ReEncoded.empty()) {
      EXPECT_EQ(Count(vehicle, c.m_ReEncoded), 0u);
    }
  }
}

// Every failure to read or write a file names it as the system does (no backslash on Linux) and
// says why: the check where it meets the same failure, and the import.
TEST_F(Messages, AFailureNamesItsPathAndItsReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the permissions used here are those of POSIX";
#else
  const std::string why = PermissionsApply();
  if (!why.empty()) GTEST_SKIP() << why;
  namespace fs = std::filesystem;
  const std::string refused = " (Permission denied)";
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  const struct {
    const char* m_What;
    std::string m_Path;
    fs::perms m_Perms;    // given to it for the runs
    std::string m_Line;   // of the import
    const char* m_Check;  // the check's problem; null: the check neither reads nor writes it
  } cases[] = {
      {"a leftover in Temp/ without read permission", Folder("Temp") + "/Notes.txt", fs::perms::none,
       "Failed to open " + Folder("Temp") + "/Notes.txt" + refused, nullptr},
      {"WorkVehicle/ without read permission", Folder("WorkVehicle"), fs::perms::none,
       Folder("WorkVehicle") + " directory cannot be read" + refused, "L101"},
      {"Info.txt without read permission", Folder("WorkVehicle") + "/Info.txt", fs::perms::none,
       "Failed to load Info.txt" + refused, "L401"},
      {"BoatParam.xml without read permission", Folder("WorkVehicle") + "/BoatParam.xml", fs::perms::none,
       "Could not open .xml : Permission denied", "L301"},
      {"Boats/ without write permission", Folder("Boats"), readOnly,
       "Unable to create zip " + Folder("Boats") + "/Sloop 36.zip" + refused, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_What);
    for (const std::string& name : ListNames(Folder("Temp"))) fs::remove(Folder("Temp") + "/" + name);
    m_Start.WriteFile("GameData/Temp/Notes.txt", "the artist's notes");
    const fs::perms before = fs::status(c.m_Path).permissions();
    fs::permissions(c.m_Path, c.m_Perms, fs::perm_options::replace);
    std::string out, err, check, checkErr;
    const int imported = Run({}, out, err, true);
    const int checked = Run({"--check"}, check, checkErr, true);
    fs::permissions(c.m_Path, before, fs::perm_options::replace);
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(err, c.m_Line + "\n");
    EXPECT_EQ(err.find('\\'), std::string::npos);
    if (c.m_Check) {
      EXPECT_EQ(checked, 1);
      EXPECT_NE(check.find(std::string(c.m_Check) + " error: " + c.m_Line + "\n"), std::string::npos) << check;
    } else {
      EXPECT_EQ(check.find(" error: "), std::string::npos) << check;
    }
    EXPECT_EQ(ListNames(Folder("Boats")), std::vector<std::string>{});
  }
#endif
}

// A leftover too large for an archive entry is named with the reason; a staged file left
// read-only is written again, in this run and the next, and the archive holds the new one.
TEST_F(Messages, LeftoversInTheStagingFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "a 5 GB sparse file is a file of 5 GB on Windows";
#else
  namespace fs = std::filesystem;
  std::string out, err;
  {
    std::ofstream(Folder("Temp") + "/Big.bin").put('x');
    std::error_code error;
    fs::resize_file(Folder("Temp") + "/Big.bin", 5ull << 30, error);
    if (error) GTEST_SKIP() << "no sparse file of 5 GB here: " << error.message();
    EXPECT_EQ(Run({}, out, err), 1);
    EXPECT_EQ(err, "Failed to raw read " + Folder("Temp") +
                       "/Big.bin (larger than the 4 GiB an archive entry can hold)\n");
    fs::remove(Folder("Temp") + "/Big.bin");
    for (const std::string& name : ListNames(Folder("Temp"))) fs::remove(Folder("Temp") + "/" + name);
  }
  m_Start.WriteFile("GameData/Temp/Boat.Ksx", "left by an earlier run");
  fs::permissions(Folder("Temp") + "/Boat.Ksx", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run ? "the next run" : "the run that meets the read-only file");
    ASSERT_EQ(Run({}, out, err), 0) << err;
    EXPECT_EQ(ListNames(Folder("Temp")), std::vector<std::string>{});
    std::vector<SZipEntry> entries;
    ASSERT_TRUE(ReadZipEntries(Folder("Boats") + "/Sloop 36.zip", entries));
    EXPECT_EQ(ZipEntryNames(entries).size(), 5u);
    for (const SZipEntry& entry : entries) {
      if (entry.m_Name == "Boat.Ksx") {
        EXPECT_EQ(entry.m_Bytes.compare(0, 3, "KSX"), 0);
      }
    }
  }
#endif
}
