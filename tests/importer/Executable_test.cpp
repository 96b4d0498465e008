// The tool as a user runs it: the built program started in a scratch start directory with its
// arguments, its exit status, its output and what it leaves on disk looked at from outside the
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "boat/BoatParam.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/Chunks3ds.h"
#include "importer/ImportBoat.h"
#include "importer/Lib3ds_helpers.h"
#include "importer/ZipEntries.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugTree.h"
#include "object_model/TempDir.h"
#include "xml/XmlReader.h"

namespace {

struct SRun {
  int m_Status = -1;
  std::string m_Out, m_Err;
};

using SEnv = std::vector<std::pair<std::string, std::string>>;

// A path as the program spells it: with the system's separators.
std::string Native(const std::string& path) { return std::filesystem::path(path).make_preferred().string(); }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string SampleFile(const char* name) { return ReadAll(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name); }

// The bytes of a valid object file that holds a tree, not a solid, made with the engine of this
// process in a start directory of its own.
std::string ObjectFileOfAnotherClass() {
  CTempDir scratch;
  scratch.MakeDir("GameData/WorkVehicle");
  {
    CImporterEngines engines;
    CMwNodRef<CPlugTree> tree = MwNew<CPlugTree>();
    CSystemFids* work = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"WorkVehicle\\", true, false);
    if (!work || !SaveNodAs(u"Tree.Ksx", tree.Get(), work, kSaveCompressed,
                            kLoadAll, false))
      return {};
  }
  return scratch.ReadFile("GameData/WorkVehicle/Tree.Ksx");
}

std::string AsText(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Triangles over consecutive points of a steep helix: no two of them that share a point lie
// near one plane, so a flat-shaded visual needs three vertices per triangle.
SMesh3ds Helix(const char* name, u16 triangles) {
  SMesh3ds mesh{name, {}, {}, false};
  for (u32 i = 0; i < u32(triangles) + 2; ++i) {
    const f32 angle = f32(i);  // a radian a step, rising 5 a step: neighbours differ by 28 degrees at least
    mesh.m_Points.push_back({10 * std::cos(angle), 10 * std::sin(angle), 5 * f32(i)});
  }
  for (u16 i = 0; i < triangles; ++i) mesh.m_Faces.push_back({i, u16(i + 1), u16(i + 2)});
  return mesh;
}

class ExecutableTest : public ::testing::Test {
 protected:
  // Runs the program with its arguments, start as its current directory and these variables set.
  SRun Run(const std::string& start, const SEnv& env, const std::vector<std::string>& args = {}) {
    const std::string out = m_Scratch.m_Dir + "/run.out", err = m_Scratch.m_Dir + "/run.err";
    testenv::CScopedEnv scoped;
    for (const auto& [name, value] : env) scoped.Set(name, value);
    SRun run;
    run.m_Status = testenv::RunProgram(LYX_IMPORTER_EXE, args, start, out, err);
    run.m_Out = ReadAll(out);
    run.m_Err = ReadAll(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
  }
  // The user's folders inside the start directory.
  static SEnv HomeIn(const std::string& start) {
    return {{"HOME", start + "/home"},
            {"XDG_CONFIG_HOME", start + "/home/.config"},
            {"LYX_DOCUMENTS_DIR", start + "/home/Documents"}};
  }

  // Writes relative (a folder when it ends with '/') below root.
  void Put(const std::string& root, const std::string& relative, const std::string& bytes = "x") {
    const std::string path = root.substr(m_Scratch.m_Dir.size() + 1) + "/" + relative;
    if (relative.back() == '/')
      m_Scratch.MakeDir(path);
    else
      m_Scratch.WriteFile(path, bytes);
  }

  // The sample boat in a new start directory "start", with the skin's textures.
  std::string SampleStart() {
    const std::string start = m_Scratch.m_Dir + "/start";
    m_Scratch.MakeDir("start");
    for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"})
      Put(start, std::string("GameData/WorkVehicle/") + name, SampleFile(name));
    Put(start, "GameData/Temp/");
    Put(start, "GameData/Boats/");
    std::filesystem::copy(std::string(LYX_SAMPLES_DIR) + "/textures/Vehicles", start + "/GameData/Vehicles",
                          std::filesystem::copy_options::recursive);
    return start;
  }

  CTempDir m_Scratch;
};

// The message for a model of one byte, as the file is named on disk.
std::string Unreadable(const std::string& name) {
  return "failed to import 3ds file (" + name + ": chunk 0x0000 at offset 0 holds 1 bytes, but its content asks for 2 more)";
}

// Where the bytes of a file of a case come from; worked out when the case runs.
enum class EBytes {
  Literal,
  SampleModel,
  SampleParams,
  SampleInfo,
  TreeFile,              // a valid object file holding a tree, not a solid
  Lib3dsTwinWithoutUv,   // "Hull" and a twin "HullUv" without texture coordinates, by lib3ds
  TwinOfOtherCount,      // "Hull" of 3 points and "HullUv" of 4, by hand
  MeshTooLarge,          // one mesh of 66000 vertices
};
const char* Name(EBytes bytes) {
  switch (bytes) {
    case EBytes::Literal: return "literal";
    case EBytes::SampleModel: return "sample Solid.3ds";
    case EBytes::SampleParams: return "sample BoatParam.xml";
    case EBytes::SampleInfo: return "sample Info.txt";
    case EBytes::TreeFile: return "object file of a tree";
    case EBytes::Lib3dsTwinWithoutUv: return "lib3ds: twin without coordinates";
    case EBytes::TwinOfOtherCount: return "twin of another vertex count";
    case EBytes::MeshTooLarge: return "mesh of 66000 vertices";
  }
  return "?";
}

// A file (a folder when its name ends in '/') below the start directory.
struct SFile {
  std::string m_Path;
  EBytes m_From = EBytes::Literal;
  std::string m_Literal = "x";
};

struct SFailureCase {
  const char* m_What;
  std::vector<SFile> m_Files;
  SEnv m_Env;              // variables for the run; "@" stands for the start directory
  std::string m_Expected;  // the whole line on standard error; "@" stands for the start directory
  std::string m_StartName = "start";
  // Names Windows cannot have (two that differ only in case, control characters, a colon, a
  // path past its limit), and the XDG settings of Linux desktops.
  bool m_LinuxOnly = false;
};
void PrintTo(const SFailureCase& c, std::ostream* out) {
  *out << c.m_What << " {start " << ::testing::PrintToString(c.m_StartName) << ", files:";
  for (const SFile& f : c.m_Files)
    *out << " " << f.m_Path << (f.m_Path.back() == '/' ? "" : std::string(" (") + (f.m_From == EBytes::Literal ? ::testing::PrintToString(f.m_Literal) : Name(f.m_From)) + ")");
  *out << ", env:";
  for (const auto& [name, value] : c.m_Env) *out << " " << name << "=" << value;
  *out << ", expected " << ::testing::PrintToString(c.m_Expected) << (c.m_LinuxOnly ? ", Linux only" : "") << "}";
}

const std::string kWork = "GameData/WorkVehicle/";
// The inputs besides the model, and the two other folders.
std::vector<SFile> With(std::vector<SFile> more) {
  std::vector<SFile> all = {{kWork + "BoatParam.xml", EBytes::SampleParams},
                            {kWork + "Info.txt", EBytes::SampleInfo},
                            {"GameData/Temp/"},
                            {"GameData/Boats/"}};
  all.insert(all.end(), more.begin(), more.end());
  return all;
}
const char kUnnamableStart[] =
    "cannot work in the start directory @: the file tree cannot name it (control characters, \" * < > | ? :, or more "
    "than 258 characters)";

const SFailureCase kFailureCases[] = {
    {"empty start directory", {}, {}, "WorkVehicle\\ directory not found"},
    {"no staging folder", {{kWork}}, {}, "Temp\\ directory not found"},
    {"the 3DS file wins over the prepared solid",
     With({{kWork + "Solid.3ds"}, {kWork + "Solid.ksx", EBytes::TreeFile}}), {}, Unreadable("Solid.3ds")},
    {"of two names differing in case the first in order is read",
     With({{kWork + "Solid.3ds", EBytes::Literal, "xyz"}, {kWork + "SOLID.3DS"}}), {}, Unreadable("SOLID.3DS"), "start",
     true},
    {"a valid object file of another class", With({{kWork + "Solid.ksx", EBytes::TreeFile}}), {},
     "failed to load solid.ksx (Solid.ksx holds no solid)"},
    // With a user sub-directory the home folder is in the documents folder the user set.
    {"documents folder from the user's settings",
     {{"Velmo.ini", EBytes::Literal, "[Tool]\n"},
      {"home/.config/user-dirs.dirs", EBytes::Literal, "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"},
      {"home/Papers/Tool/WorkVehicle/Solid.3ds"},
      {"home/Papers/Tool/WorkVehicle/BoatParam.xml"},
      {"home/Papers/Tool/WorkVehicle/Info.txt"},
      {"home/Papers/Tool/Temp/"},
      {"home/Papers/Tool/Boats/"},
      {"home/Documents/Tool/WorkVehicle/"}},
     {},
     Unreadable("Solid.3ds"),
     "start",
     true},
    // A documents folder that cannot be made (its parent is a file): the start directory.
    {"documents folder that cannot be made",
     {{"Velmo.ini", EBytes::Literal, "[Tool]\n"},
      {"blocked", EBytes::Literal, "a file"},
      {"Tool/WorkVehicle/Solid.3ds"},
      {"Tool/WorkVehicle/BoatParam.xml"},
      {"Tool/WorkVehicle/Info.txt"},
      {"Tool/Temp/"},
      {"Tool/Boats/"}},
     {{"HOME", "@/blocked/home"}, {"XDG_CONFIG_HOME", "@/blocked/config"}, {"LYX_DOCUMENTS_DIR", "@/blocked/home/Documents"}},
     Unreadable("Solid.3ds")},
    {"a mesh without its twin's coordinates (phase 5)", With({{kWork + "Solid.3ds", EBytes::Lib3dsTwinWithoutUv}}), {},
     "No texcoords on mesh HullUv"},
    // The same without lib3ds: a twin whose vertex count differs.
    {"a twin of another vertex count (phase 5)", With({{kWork + "Solid.3ds", EBytes::TwinOfOtherCount}}), {},
     "Mesh Hull (3 vertexs) doest not match Mesh HullUv (4 vertexs)"},
    {"a mesh too large for one visual (phase 7)", With({{kWork + "Solid.3ds", EBytes::MeshTooLarge}}), {},
     "failed to create solid (mesh Mast needs 66000 vertices, more than the 65536 of a visual)"},
    // Start directories whose names the file tree would change: said as such, not as a
    // missing work folder.
    {"a start directory whose name holds a line break", With({{kWork + "Solid.3ds"}}), {}, kUnnamableStart,
     "start\nhere", true},
    {"a start directory whose name holds a colon", With({{kWork + "Solid.3ds"}}), {}, kUnnamableStart, "start:here",
     true},
    {"a start directory longer than the file tree keeps", With({{kWork + "Solid.3ds"}}), {}, kUnnamableStart,
     std::string(250, 's'), true},
    // A line break inside a message (here from the parameter file) is flattened to a blank.
    {"a message holding a line break",
     With({{kWork + "Solid.3ds", EBytes::SampleModel},
           {kWork + "BoatParam.xml", EBytes::Literal,
            "<BoatParam><BoatWidth Conv=\"Knot&#13;&#10;ToMs\">1</BoatWidth></BoatParam>"}}),
     {}, "Unknown Conv attribute : Knot  ToMs"},
};

class ExecutableFailureTest : public ExecutableTest, public ::testing::WithParamInterface<SFailureCase> {};

}  // namespace

// Each failure: exit status 1, nothing on standard output, its one line on standard error.
TEST_P(ExecutableFailureTest, OneLineOnTheRightStreamWithTheExitStatus) {
  const SFailureCase& c = GetParam();
#ifdef _WIN32
  if (c.m_LinuxOnly) GTEST_SKIP() << "Windows cannot have these names or settings";
#endif
  const std::string start = m_Scratch.m_Dir + "/" + c.m_StartName;
  m_Scratch.MakeDir(c.m_StartName);
  for (const SFile& file : c.m_Files) {
    std::string bytes = file.m_Literal;
    switch (file.m_From) {
      case EBytes::Literal: break;
      case EBytes::SampleModel: bytes = SampleFile("Solid.3ds"); break;
      case EBytes::SampleParams: bytes = SampleFile("BoatParam.xml"); break;
      case EBytes::SampleInfo: bytes = SampleFile("Info.txt"); break;
      case EBytes::TreeFile:
        bytes = ObjectFileOfAnotherClass();
        ASSERT_FALSE(bytes.empty());
        break;
      case EBytes::Lib3dsTwinWithoutUv:
#ifdef _WIN32
        GTEST_SKIP() << Lib3dsMissing();
#else
        // Built against its headers: the library is meant to be there.
        ASSERT_TRUE(Lib3dsAvailable()) << Lib3dsMissing() << " (scripts/install-deps.sh installs it)";
#endif
        bytes = AsText(WriteWithLib3ds({MakeCube3ds("Hull", 1, true), MakeCube3ds("HullUv", 1, false)},
                                       {MakeNode3ds("Hull", 0), MakeNode3ds("HullUv", 1)}));
        ASSERT_FALSE(bytes.empty());
        break;
      case EBytes::TwinOfOtherCount:
        bytes = AsText(Meshes3ds({{"Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, true},
                                  {"HullUv", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, true}}));
        break;
      case EBytes::MeshTooLarge: bytes = AsText(Meshes3ds({Helix("Mast", 22000)})); break;
    }
    Put(start, file.m_Path, bytes);
  }
  SEnv env = c.m_Env.empty() ? HomeIn(start) : c.m_Env;
  for (auto& [name, value] : env)
    if (const size_t at = value.find('@'); at != std::string::npos) value.replace(at, 1, start);
  const SRun run = Run(start, env);
  std::string expected = c.m_Expected;
  std::string shownStart = Native(start);  // as the one line shows it
  for (char& ch : shownStart)
    if (ch == '\n') ch = ' ';
  if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, shownStart);
  EXPECT_EQ(run.m_Status, 1);
  EXPECT_EQ(run.m_Out, "");
  EXPECT_EQ(run.m_Err, expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecutableFailureTest, ::testing::ValuesIn(kFailureCases));

// The parameter file of the line-break case does give a message with a line break in it, so
// that the case above shows the flattening.
TEST_F(ExecutableTest, TheLineBreakCaseHasALineBreakInItsMessage) {
  m_Scratch.WriteFile("BoatParam.xml", "<BoatParam><BoatWidth Conv=\"Knot&#13;&#10;ToMs\">1</BoatWidth></BoatParam>");
  CImporterEngines engines;
  CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
  SMwFailure failure;
  EXPECT_FALSE(ReadXmlFile(m_Scratch.EnginePath("BoatParam.xml"), *params, failure));
  EXPECT_EQ(Wide(failure.m_Message), u"Unknown Conv attribute : Knot\r\nToMs");
}

// The sample boat imported end to end: the archive is made with the five files, the staging
// folder emptied, and the archive's native path reported on one line of standard output.
TEST_F(ExecutableTest, SampleBoatIsPackagedAndReportedOnOneLine) {
  const std::string start = SampleStart();
  const SRun run = Run(start, HomeIn(start));
  EXPECT_EQ(run.m_Status, 0) << run.m_Err;
  EXPECT_EQ(run.m_Err, "");
  EXPECT_EQ(run.m_Out, "Successfully created : " + Native(start + "/GameData/Boats/Sloop 36.zip") + "\n");
  EXPECT_EQ(ListNames(start + "/GameData/Temp"), std::vector<std::string>{});
  std::vector<SZipEntry> entries;
  ASSERT_TRUE(ReadZipEntries(start + "/GameData/Boats/Sloop 36.zip", entries));
  std::vector<std::string> names = ZipEntryNames(entries);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Boat.Ksx", "BoatParam.Ksx", "Info.cry", "Solid.Ksx", "Vehicle.Ksx"}));
}

namespace {

// The work folder of a command-line case.
enum class EFolder {
  Empty,        // the start directory holds nothing
  Sample,       // the sample boat with the skin's textures
  SolidUnused,  // the same with a "Solid.ksx" that the 3DS model makes unused: a warning
  NoInfo,       // the same without "Info.txt": an error
};

// What the program says to a command line. Statuses are the README's: 0 success (or a check
// without errors), 1 failure (or a check with errors), 2 a command line not understood, with
// the usage on standard error.
struct SCommandCase {
  const char* m_What;
  std::vector<std::string> m_Args;  // "@" stands for the start directory
  EFolder m_Folder;
  int m_Status;
  std::string m_Out = "";      // the whole standard output, when m_Status is not 2
  std::string m_Mention = "";  // with status 2: what the first line of standard error names
};
void PrintTo(const SCommandCase& c, std::ostream* out) {
  static const char* const kFolders[] = {"empty", "sample", "sample + unused Solid.ksx", "sample without Info.txt"};
  *out << c.m_What << " {args " << ::testing::PrintToString(c.m_Args) << ", folder " << kFolders[int(c.m_Folder)]
       << ", status " << c.m_Status << ", out " << ::testing::PrintToString(c.m_Out) << ", mention "
       << ::testing::PrintToString(c.m_Mention) << "}";
}

const SCommandCase kCommandCases[] = {
    {"an unknown argument", {"--frobnicate"}, EFolder::Sample, 2, "", "--frobnicate"},
    {"a word that is no option", {"check"}, EFolder::Sample, 2, "", "check"},
    {"a value missing", {"--preview"}, EFolder::Sample, 2, "", "--preview"},
    {"an empty value", {"--start="}, EFolder::Sample, 2, "", "--start"},
    {"--json without --check", {"--json"}, EFolder::Sample, 2, "", "--json"},
    {"a start directory that cannot be entered", {"--start", "@/nowhere"}, EFolder::Sample, 2, "", "@/nowhere"},
    {"a check of the sample", {"--check"}, EFolder::Sample, 0, "0 errors, 0 warnings\n"},
    {"a check of the sample as JSON", {"--check", "--json"}, EFolder::Sample, 0,
     "{\"problems\":[],\"errors\":0,\"warnings\":0}\n"},
    {"a check with a warning only", {"--check"}, EFolder::SolidUnused, 0,
     "L103 warning: Solid.ksx is not used: Solid.3ds is imported\n0 errors, 1 warning\n"},
    {"a check with a warning only, as JSON", {"--json", "--check"}, EFolder::SolidUnused, 0,
     "{\"problems\":[{\"code\":\"L103\",\"severity\":\"warning\",\"file\":\"Solid.ksx\",\"mesh\":null,\"sail\":null,"
     "\"line\":null,\"message\":\"Solid.ksx is not used: Solid.3ds is imported\"}],\"errors\":0,\"warnings\":1}\n"},
    {"a check with an error", {"--check"}, EFolder::NoInfo, 1, "L102 error: Info.txt file not found\n1 error, 0 warnings\n"},
    {"a check from elsewhere", {"--start", "@", "--check"}, EFolder::NoInfo, 1,
     "L102 error: Info.txt file not found\n1 error, 0 warnings\n"},
    {"a check of an empty start directory", {"--check"}, EFolder::Empty, 1,
     "L101 error: WorkVehicle\\ directory not found\nL101 error: Temp\\ directory not found\n"
     "L101 error: Boats\\ directory not found\n3 errors, 0 warnings\n"},
};

class ExecutableCommandTest : public ExecutableTest, public ::testing::WithParamInterface<SCommandCase> {
 protected:
  std::string Start(EFolder folder) {
    if (folder == EFolder::Empty) {
      m_Scratch.MakeDir("start");
      return m_Scratch.m_Dir + "/start";
    }
    const std::string start = SampleStart();
    if (folder == EFolder::SolidUnused) Put(start, "GameData/WorkVehicle/Solid.ksx", "unused");
    if (folder == EFolder::NoInfo) std::filesystem::remove(start + "/GameData/WorkVehicle/Info.txt");
    return start;
  }
};

}  // namespace

// A check or a command line not understood: the status and the output the README gives, and
// nothing written.
TEST_P(ExecutableCommandTest, StatusAndOutputAsTheReadmeSays) {
  const SCommandCase& c = GetParam();
  const std::string start = Start(c.m_Folder);
  std::vector<std::string> args = c.m_Args;
  std::string mention = c.m_Mention;
  for (std::string* text : {&mention})
    if (const size_t at = text->find('@'); at != std::string::npos) text->replace(at, 1, start);
  for (std::string& arg : args)
    if (const size_t at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, start);
  const SRun help = Run(start, HomeIn(start), {"--help"});
  ASSERT_EQ(help.m_Status, 0);
  const auto before = SnapshotTree(m_Scratch.m_Dir);
  const SRun run = Run(start, HomeIn(start), args);
  EXPECT_EQ(run.m_Status, c.m_Status);
  if (c.m_Status == 2) {
    // "lyx-boat-importer: <what is wrong>", a blank line, then the usage of --help.
    EXPECT_EQ(run.m_Out, "");
    const size_t line = run.m_Err.find('\n');
    const std::string first = run.m_Err.substr(0, line);
    EXPECT_EQ(first.rfind("lyx-boat-importer: ", 0), 0u) << run.m_Err;
    EXPECT_NE(first.find(mention), std::string::npos) << run.m_Err;
    EXPECT_EQ(line == std::string::npos ? "" : run.m_Err.substr(line), "\n\n" + help.m_Out);
  } else {
    EXPECT_EQ(run.m_Out, c.m_Out);
    EXPECT_EQ(run.m_Err, "");
  }
  EXPECT_EQ(TreeChanges(before, SnapshotTree(m_Scratch.m_Dir)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExecutableCommandTest, ::testing::ValuesIn(kCommandCases));

// --help: usage, folder layout and exit status on standard output; --version: the version.
TEST_F(ExecutableTest, HelpAndVersion) {
  const std::string start = m_Scratch.m_Dir + "/start";
  m_Scratch.MakeDir("start");
  const SRun help = Run(start, HomeIn(start), {"--help"});
  EXPECT_EQ(help.m_Status, 0);
  EXPECT_EQ(help.m_Err, "");
  EXPECT_EQ(help.m_Out.rfind("Usage: lyx-boat-importer ", 0), 0u) << help.m_Out;
  for (const char* part : {"--start DIR", "--check", "--json", "--preview", "--help", "--version", "WorkVehicle/",
                           "Temp/", "Boats/", "Exit status", "0 success", "1 failure", "2 the command line"})
    EXPECT_NE(help.m_Out.find(part), std::string::npos) << part << " is not in\n" << help.m_Out;
  const SRun version = Run(start, HomeIn(start), {"--version"});
  EXPECT_EQ(version.m_Status, 0);
  EXPECT_EQ(version.m_Err, "");
  EXPECT_TRUE(std::regex_match(version.m_Out, std::regex("lyx-boat-importer [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.m_Out;
  EXPECT_EQ(ListNames(start), std::vector<std::string>{});
}

// A preview asked for with an import is written once the import succeeds: a binary glTF 2.0
// file whose header gives its own length. The path is taken from where the tool was started.
TEST_F(ExecutableTest, APreviewIsWrittenWithTheImport) {
  const std::string start = SampleStart();
  const SRun run = Run(start, HomeIn(start), {"--preview", "boat.glb"});
  EXPECT_EQ(run.m_Status, 0) << run.m_Err;
  EXPECT_EQ(run.m_Out, "Successfully created : " + Native(start + "/GameData/Boats/Sloop 36.zip") + "\n");
  const std::string glb = ReadAll(start + "/boat.glb");
  ASSERT_GE(glb.size(), 12u);
  auto u32At = [&](size_t at) { return u32(u8(glb[at])) | u32(u8(glb[at + 1])) << 8 | u32(u8(glb[at + 2])) << 16 | u32(u8(glb[at + 3])) << 24; };
  EXPECT_EQ(glb.substr(0, 4), "glTF");
  EXPECT_EQ(u32At(4), 2u);
  EXPECT_EQ(u32At(8), glb.size());
  EXPECT_TRUE(std::filesystem::exists(start + "/GameData/Boats/Sloop 36.zip"));
}

// A preview that cannot be written ends the import with status 1 and that message, before
// anything is staged: the staging and boats folders are as they were.
TEST_F(ExecutableTest, AnUnwritablePreviewEndsTheImportBeforeAnythingIsStaged) {
  const std::string start = SampleStart();
  const auto before = SnapshotTree(start);
  const SRun run = Run(start, HomeIn(start), {"--preview", "missing/boat.glb"});
  EXPECT_EQ(run.m_Status, 1);
  EXPECT_EQ(run.m_Out, "");
  EXPECT_EQ(run.m_Err.rfind("Failed to write preview ", 0), 0u) << run.m_Err;
  EXPECT_EQ(std::count(run.m_Err.begin(), run.m_Err.end(), '\n'), 1) << run.m_Err;
  EXPECT_EQ(TreeChanges(before, SnapshotTree(start)), "");
}
