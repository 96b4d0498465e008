// Every entry of an archive the importer wrote reads in full through lyx-ksx-inspect, straight
// out of the zip, with and without --strict: the compressed bodies come from a stream that cannot
// seek, and the entries' references to each other resolve inside the archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "object_model/TempDir.h"
#include "streams/Zip.h"

namespace {

constexpr char kArchive[] = "GameData/Boats/Sloop 36.zip";

class InspectArchive : public ::testing::Test {
 protected:
  // One import of the sample boat, textures included, by the program as built.
  static void SetUpTestSuite() {
    s_pStart = new CTempDir;
    for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) s_pStart->MakeDir(dir);
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/sloop"), Utf8Path(s_pStart->m_Dir + "/GameData/WorkVehicle"),
             error);
    fs::copy(Utf8Path(std::string(LYX_SAMPLES_DIR) + "/textures"), Utf8Path(s_pStart->m_Dir + "/GameData"),
             fs::copy_options::recursive, error);
    s_ImportStatus = testenv::RunProgram(LYX_IMPORTER_EXE, {}, s_pStart->m_Dir, "import-out.txt", "import-err.txt");
  }
  static void TearDownTestSuite() {
    delete s_pStart;
    s_pStart = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(s_ImportStatus, 0) << s_pStart->ReadFile("import-err.txt");
    ASSERT_TRUE(s_pStart->Exists(kArchive));
  }

  // Runs the inspector in folder (relative to the start directory); exit status, stdout, stderr.
  static int Inspect(const std::string& folder, const std::vector<std::string>& args, std::string& out,
                     std::string& err) {
    const int status = testenv::RunProgram(LYX_INSPECT_TOOL, args, s_pStart->m_Dir + "/" + folder,
                                           s_pStart->m_Dir + "/inspect-out.txt", s_pStart->m_Dir + "/inspect-err.txt");
    out = s_pStart->ReadFile("inspect-out.txt");
    err = s_pStart->ReadFile("inspect-err.txt");
#ifdef _WIN32
    // Standard output is text there: each line feed was written as a carriage return and a line feed.
    for (size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos;) out.erase(at, 1);
#endif
    return status;
  }

  static inline CTempDir* s_pStart = nullptr;
  static inline int s_ImportStatus = -1;
};

struct SEntry {
  const char* m_pName;
  const char* m_pClass;
  const char* m_pMustShow;  // a line the description holds
};

// What the archive holds, and what each entry is read as.
const SEntry kEntries[] = {
    {"Solid.Ksx", "Class: 0x09005000 CPlugSolid", "bytes LZO for"},
    {"BoatParam.Ksx", "Class: 0x0A10E000 CBoatParam", "bytes LZO for"},
    {"Boat.Ksx", "Class: 0x0A100000 CSceneToyBoat", "\"BoatParam.Ksx\" in folder 0, its node\n"},
    {"Vehicle.Ksx", "Class: 0x2403E000 CConstructionCollectorVehicle", "\"Boat.Ksx\" in folder 0, its node\n"},
    {"Info.cry", "Class: 0x09041000 CPlugFileText", "Content:\nSloop 36\r\n"},
};

}  // namespace

TEST_F(InspectArchive, TheTableNamesEveryEntryOfTheArchive) {
  const std::string bytes = s_pStart->ReadFile(kArchive);
  CClassicBufferMemory archive;
  archive.Attach(bytes.data(), u32(bytes.size()));
  archive.m_Mode = CClassicBuffer::EMode_Read;
  std::vector<SZipEntryInfo> entries;
  ASSERT_TRUE(ListZipEntries(archive, entries));
  std::vector<std::string> names, expected;
  for (const SZipEntryInfo& entry : entries) names.emplace_back(entry.m_Name.GetData(), entry.m_Name.GetLength());
  for (const SEntry& entry : kEntries) expected.emplace_back(entry.m_pName);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(InspectArchive, EveryEntryReadsInFullWithAndWithoutStrict) {
  // From the start directory, and from the boats folder: there the archive lies outside the home
  // folder of the start directory the inspector takes, and only the archive can resolve.
  const struct {
    const char* m_pFolder;
    const char* m_pPrefix;
  } places[] = {
      {"", "GameData/Boats/Sloop 36.zip/"},
      {"GameData/Boats", "Sloop 36.zip/"},
  };
  const std::vector<std::vector<std::string>> modes = {{}, {"--strict"}};
  for (const auto& place : places) {
    for (const auto& mode : modes) {
      for (const SEntry& entry : kEntries) {
        std::vector<std::string> args = mode;
        args.push_back(std::string(place.m_pPrefix) + entry.m_pName);
        SCOPED_TRACE(std::string("in \"") + place.m_pFolder + "\": " + (mode.empty() ? "" : "--strict ") + args.back());
        std::string out, err;
        EXPECT_EQ(Inspect(place.m_pFolder, args, out, err), 0) << out << err;
        EXPECT_NE(out.find(entry.m_pClass), std::string::npos) << out;
        EXPECT_NE(out.find(entry.m_pMustShow), std::string::npos) << out;
        EXPECT_EQ(out.find("READING FAILED"), std::string::npos) << out;
        EXPECT_EQ(out.find("UNRESOLVED"), std::string::npos) << out;
        EXPECT_EQ(out.find("Log:"), std::string::npos) << out;
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST_F(InspectArchive, JsonSaysEveryEntryReadAndEveryReferenceResolved) {
  for (const SEntry& entry : kEntries) {
    SCOPED_TRACE(entry.m_pName);
    std::string out, err;
    EXPECT_EQ(Inspect("GameData/Boats", {"--json", "--strict", std::string("Sloop 36.zip/") + entry.m_pName}, out, err),
              0)
        << out << err;
    EXPECT_NE(out.find("\"ok\":true"), std::string::npos) << out;
    EXPECT_EQ(out.find("\"resolved\":false"), std::string::npos) << out;
    EXPECT_NE(out.find("\"log\":\"\""), std::string::npos) << out;
  }
}
