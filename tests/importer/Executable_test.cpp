// The tool as a user runs it: the built program started in a scratch start directory, its exit
// status and its one line of output looked at from outside the process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "boat/BoatParam.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "importer/Chunks3ds.h"
#include "importer/ImportBoat.h"
#include "importer/Lib3ds_helpers.h"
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
    if (!work || !SaveNodAs(u"Tree.Ksx", tree.Get(), work, CSystemArchiveNod::kSaveCompressed,
                            CSystemArchiveNod::kLoadAll, false))
      return {};
  }
  return scratch.ReadFile("GameData/WorkVehicle/Tree.Ksx");
}

std::string AsText(const std::vector<u8>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A 3DS file of meshes without keyframer, written by hand: per mesh its points, its flat
// triangles and, when withUv, one texture coordinate per point.
struct SMesh3ds {
  const char* m_Name;
  std::vector<std::array<f32, 3>> m_Points;
  std::vector<std::array<u16, 3>> m_Faces;
  bool m_WithUv;
};
std::string Hand3ds(const std::vector<SMesh3ds>& meshes) {
  C3dsChunkWriter w;
  w.Begin(0x4D4D);
  w.Begin(0x3D3D);
  for (const SMesh3ds& mesh : meshes) {
    w.Begin(0x4000);
    w.String(mesh.m_Name);
    w.Begin(0x4100);
    w.Begin(0x4110);
    w.U16(u16(mesh.m_Points.size()));
    for (const auto& p : mesh.m_Points)
      for (f32 v : p) w.Real(v);
    w.End();
    if (mesh.m_WithUv) {
      w.Begin(0x4140);
      w.U16(u16(mesh.m_Points.size()));
      for (size_t i = 0; i < mesh.m_Points.size(); ++i) w.Real(f32(i % 2)), w.Real(f32(i / 2 % 2));
      w.End();
    }
    w.Begin(0x4120);
    w.U16(u16(mesh.m_Faces.size()));
    for (const auto& f : mesh.m_Faces) w.U16(f[0]), w.U16(f[1]), w.U16(f[2]), w.U16(0);
    w.Begin(0x4150);  // no smoothing group: every triangle flat
    for (size_t i = 0; i < mesh.m_Faces.size(); ++i) w.U32(0);
    w.End();
    w.End();
    w.End();
    w.End();
  }
  w.End();
  w.End();
  return AsText(w.m_Bytes);
}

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
  // Runs the program with start as its current directory and these variables set.
  SRun Run(const std::string& start, const SEnv& env) {
    const std::string out = m_Scratch.m_Dir + "/run.out", err = m_Scratch.m_Dir + "/run.err";
    testenv::CScopedEnv scoped;
    for (const auto& [name, value] : env) scoped.Set(name, value);
    SRun run;
    run.m_Status = testenv::RunProgram(LYX_IMPORTER_EXE, {}, start, out, err);
    run.m_Out = ReadAll(out);
    run.m_Err = ReadAll(err);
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

  CTempDir m_Scratch;
};

// The message for a model of one byte, as the file is named on disk.
std::string Unreadable(const std::string& name) {
  return "failed to import 3ds file (" + name + ": chunk 0x0000 at offset 0 holds 1 bytes, but its content asks for 2 more)";
}

}  // namespace

TEST_F(ExecutableTest, OneLineOnTheRightStreamWithTheExitStatus) {
  const bool lib3ds = Lib3dsAvailable();
  const std::string treeFile = ObjectFileOfAnotherClass();
  ASSERT_FALSE(treeFile.empty());
  const std::string work = "GameData/WorkVehicle/";
  const std::vector<std::string> folders = {"GameData/Temp/", "GameData/Boats/"};

  struct SCase {
    const char* m_What;
    // Files below the start directory (a name ending in '/' is a folder), with their bytes.
    std::vector<std::pair<std::string, std::string>> m_Files;
    SEnv m_Env;              // variables for the run; "@" stands for the start directory
    std::string m_Expected;  // the whole line on standard error; "@" stands for the start directory
    bool m_NeedsLib3ds;
    std::string m_StartName = "start";
    // Names Windows cannot have (two that differ only in case, control characters, a colon, a
    // path past its limit), and the XDG settings of Linux desktops.
    bool m_LinuxOnly = false;
  };
  std::vector<std::pair<std::string, std::string>> inputs = {{work + "BoatParam.xml", SampleFile("BoatParam.xml")},
                                                             {work + "Info.txt", SampleFile("Info.txt")},
                                                             {"GameData/Temp/", ""},
                                                             {"GameData/Boats/", ""}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    std::vector<std::pair<std::string, std::string>> all = inputs;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::string userDirs = "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";

  const std::vector<SCase> cases = {
      {"empty start directory", {}, {}, "WorkVehicle\\ directory not found", false},
      {"no staging folder", {{work, ""}}, {}, "Temp\\ directory not found", false},
      {"the 3DS file wins over the prepared solid",
       with({{work + "Solid.3ds", "x"}, {work + "Solid.ksx", treeFile}}), {}, Unreadable("Solid.3ds"), false},
      {"of two names differing in case the first in order is read",
       with({{work + "Solid.3ds", "xyz"}, {work + "SOLID.3DS", "x"}}), {}, Unreadable("SOLID.3DS"), false, "start",
       true},
      {"a valid object file of another class", with({{work + "Solid.ksx", treeFile}}), {},
       "failed to load solid.ksx (Solid.ksx holds no solid)", false},
      // With a user sub-directory the home folder is in the documents folder the user set.
      {"documents folder from the user's settings",
       {{"Velmo.ini", "[Tool]\n"},
        {"home/.config/user-dirs.dirs", userDirs},
        {"home/Papers/Tool/WorkVehicle/Solid.3ds", "x"},
        {"home/Papers/Tool/WorkVehicle/BoatParam.xml", "x"},
        {"home/Papers/Tool/WorkVehicle/Info.txt", "x"},
        {"home/Papers/Tool/Temp/", ""},
        {"home/Papers/Tool/Boats/", ""},
        {"home/Documents/Tool/WorkVehicle/", ""}},
       {},
       Unreadable("Solid.3ds"),
       false,
       "start",
       true},
      // A documents folder that cannot be made (its parent is a file): the start directory.
      {"documents folder that cannot be made",
       {{"Velmo.ini", "[Tool]\n"},
        {"blocked", "a file"},
        {"Tool/WorkVehicle/Solid.3ds", "x"},
        {"Tool/WorkVehicle/BoatParam.xml", "x"},
        {"Tool/WorkVehicle/Info.txt", "x"},
        {"Tool/Temp/", ""},
        {"Tool/Boats/", ""}},
       {{"HOME", "@/blocked/home"}, {"XDG_CONFIG_HOME", "@/blocked/config"}, {"LYX_DOCUMENTS_DIR", "@/blocked/home/Documents"}},
       Unreadable("Solid.3ds"),
       false},
      {"a mesh without its twin's coordinates (phase 5)",
       with({{work + "Solid.3ds",
              lib3ds ? AsText(WriteWithLib3ds({MakeCube3ds("Hull", 1, true), MakeCube3ds("HullUv", 1, false)},
                                              {MakeNode3ds("Hull", 0), MakeNode3ds("HullUv", 1)}))
                     : ""}}),
       {}, "No texcoords on mesh HullUv", true},
      // The same without lib3ds: a twin whose vertex count differs.
      {"a twin of another vertex count (phase 5)",
       with({{work + "Solid.3ds",
              Hand3ds({{"Hull", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, true},
                       {"HullUv", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}, true}})}}),
       {}, "Mesh Hull (3 vertexs) doest not match Mesh HullUv (4 vertexs)", false},
      {"a mesh too large for one visual (phase 7)", with({{work + "Solid.3ds", Hand3ds({Helix("Mast", 22000)})}}), {},
       "failed to create solid (mesh Mast needs 66000 vertices, more than the 65536 of a visual)", false},
      // Start directories whose names the file tree would change: said as such, not as a
      // missing work folder.
      {"a start directory whose name holds a line break", with({{work + "Solid.3ds", "x"}}), {},
       "cannot work in the start directory @: the file tree cannot name it (control characters, \" * < > | ? :, or "
       "more than 258 characters)",
       false, "start\nhere", true},
      {"a start directory whose name holds a colon", with({{work + "Solid.3ds", "x"}}), {},
       "cannot work in the start directory @: the file tree cannot name it (control characters, \" * < > | ? :, or "
       "more than 258 characters)",
       false, "start:here", true},
      {"a start directory longer than the file tree keeps", with({{work + "Solid.3ds", "x"}}), {},
       "cannot work in the start directory @: the file tree cannot name it (control characters, \" * < > | ? :, or "
       "more than 258 characters)",
       false, std::string(250, 's'), true},
      // A line break inside a message (here from the parameter file) is flattened to a blank.
      {"a message holding a line break",
       with({{work + "Solid.3ds", SampleFile("Solid.3ds")},
             {work + "BoatParam.xml", "<BoatParam><BoatWidth Conv=\"Knot&#13;&#10;ToMs\">1</BoatWidth></BoatParam>"}}),
       {}, "Unknown Conv attribute : Knot  ToMs", false},
  };

  for (const SCase& c : cases) {
    if (c.m_NeedsLib3ds && !lib3ds) continue;
#ifdef _WIN32
    if (c.m_LinuxOnly) continue;
#endif
    SCOPED_TRACE(c.m_What);
    const std::string start = m_Scratch.m_Dir + "/" + c.m_StartName;
    m_Scratch.Remove(c.m_StartName);
    m_Scratch.MakeDir(c.m_StartName);
    for (const auto& [name, bytes] : c.m_Files) Put(start, name, bytes);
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
    m_Scratch.Remove(c.m_StartName);
  }
}

// The parameter file of the line-break case does give a message with a line break in it, so
// that the case above shows the flattening.
TEST_F(ExecutableTest, TheLineBreakCaseHasALineBreakInItsMessage) {
  m_Scratch.WriteFile("BoatParam.xml", "<BoatParam><BoatWidth Conv=\"Knot&#13;&#10;ToMs\">1</BoatWidth></BoatParam>");
  CImporterEngines engines;
  CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
  CFastStringInt message;
  EXPECT_FALSE(ReadXmlFile(m_Scratch.EnginePath("BoatParam.xml"), *params, message));
  EXPECT_EQ(Wide(message), u"Unknown Conv attribute : Knot\r\nToMs");
}

// The sample boat imported end to end: the archive is made, the staging folder emptied, and the
// archive's native path reported on one line of standard output.
TEST_F(ExecutableTest, SampleBoatIsPackagedAndReportedOnOneLine) {
  const std::string start = m_Scratch.m_Dir + "/start";
  m_Scratch.MakeDir("start");
  for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"})
    Put(start, std::string("GameData/WorkVehicle/") + name, SampleFile(name));
  Put(start, "GameData/Temp/");
  Put(start, "GameData/Boats/");
  std::filesystem::copy(std::string(LYX_SAMPLES_DIR) + "/textures/Vehicles", start + "/GameData/Vehicles",
                        std::filesystem::copy_options::recursive);

  const SRun run = Run(start, HomeIn(start));
  EXPECT_EQ(run.m_Status, 0) << run.m_Err;
  EXPECT_EQ(run.m_Err, "");
  EXPECT_EQ(run.m_Out, "Successfully created : " + Native(start + "/GameData/Boats/Sloop 36.zip") + "\n");
  EXPECT_TRUE(m_Scratch.Exists("start/GameData/Boats/Sloop 36.zip"));
  for (const char* staged : {"Solid.Ksx", "BoatParam.Ksx", "Boat.Ksx", "Vehicle.Ksx", "Info.cry"})
    EXPECT_FALSE(m_Scratch.Exists(std::string("start/GameData/Temp/") + staged)) << staged;
}
