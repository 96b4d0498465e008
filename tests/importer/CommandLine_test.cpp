// The command line: what is understood, the usage and exit status 2 for what is not, --help,
// --version, and --start running the tool as if started elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"

namespace {

struct SRun {
  int m_Status;
  std::string m_Out, m_Err;
};

SRun RunTool(std::vector<const char*> args) {
  args.insert(args.begin(), "lyx-boat-importer");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  SRun run;
  run.m_Status = RunImporterCommand(int(args.size()), args.data());
  run.m_Out = testing::internal::GetCapturedStdout();
  run.m_Err = testing::internal::GetCapturedStderr();
  return run;
}

}  // namespace

TEST(CommandLineTest, Parsing) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    const char* preview = "";
    const char* start = "";
    bool check = false, json = false;
  };
  const Case cases[] = {
      {{}, true, "", "", false, false},
      {{"--check"}, true, "", "", true, false},
      {{"--check", "--json"}, true, "", "", true, true},
      {{"--json", "--check"}, true, "", "", true, true},
      {{"--preview", "b.glb", "--start", "dir"}, true, "b.glb", "dir", false, false},
      {{"--preview=b.glb", "--start=dir", "--check"}, true, "b.glb", "dir", true, false},
      {{"--json"}, false, "", "", false, false},        // only with --check
      {{"--preview"}, false, "", "", false, false},     // value missing
      {{"--start="}, false, "", "", false, false},      // empty value
      {{"--frobnicate"}, false, "", "", false, false},  // unknown
      {{"check"}, false, "", "", false, false},
      {{"--check", "extra"}, false, "", "", false, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "lyx-boat-importer");
    SImporterCommand command;
    std::string error;
    SCOPED_TRACE(::testing::Message() << "arguments " << ::testing::PrintToString(std::vector<std::string>(c.args.begin(), c.args.end()))
                                      << (c.ok ? " understood: preview \"" : " refused") << (c.ok ? c.preview : "")
                                      << (c.ok ? "\", start \"" : "") << (c.ok ? c.start : "") << (c.ok ? "\"" : "")
                                      << (c.check ? ", check" : "") << (c.json ? ", json" : ""));
    const bool ok = ParseImporterCommand(int(args.size()), args.data(), command, error);
    EXPECT_EQ(ok, c.ok);
    if (!ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(command.m_PreviewPath, c.preview);
    EXPECT_EQ(command.m_StartDir, c.start);
    EXPECT_EQ(command.m_Check, c.check);
    EXPECT_EQ(command.m_Json, c.json);
  }
}

// Exit status 2, as the README gives it: the reason, a blank line and the usage of --help on
// standard error.
TEST(CommandLineTest, UnknownArgumentGivesTheUsageAndStatus2) {
  CTempStartDir start;
  const SRun help = RunTool({"--help"});
  const SRun run = RunTool({"--frobnicate"});
  EXPECT_EQ(run.m_Status, 2);
  EXPECT_TRUE(run.m_Out.empty());
  EXPECT_EQ(run.m_Err, "lyx-boat-importer: unknown argument: --frobnicate\n\n" + help.m_Out);
  EXPECT_EQ(ListNames(start.m_Dir), std::vector<std::string>{});
}

// What the README promises of --help (usage, folder layout, exit status) and of --version.
TEST(CommandLineTest, HelpAndVersion) {
  const SRun help = RunTool({"--help"});
  EXPECT_EQ(help.m_Status, 0);
  EXPECT_EQ(help.m_Err, "");
  EXPECT_EQ(help.m_Out.rfind("Usage: lyx-boat-importer ", 0), 0u) << help.m_Out;
  for (const char* part : {"--start DIR", "--check", "--json", "--preview", "--help", "--version", "WorkVehicle/",
                           "Temp/", "Boats/", "Exit status", "0 success", "1 failure", "2 the command line"})
    EXPECT_NE(help.m_Out.find(part), std::string::npos) << part << " is not in\n" << help.m_Out;
  const SRun version = RunTool({"--version"});
  EXPECT_EQ(version.m_Status, 0);
  EXPECT_TRUE(std::regex_match(version.m_Out, std::regex("lyx-boat-importer [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.m_Out;
}

// A check started from elsewhere looks at the folders of the directory it is given; the preview
// path is taken from where the tool was started.
TEST(CommandLineTest, StartDirectoryCheckAndPreview) {
  CTempStartDir from;
  CTempStartDir boat;  // the current directory now; the runs go back to "from"'s first
  for (const char* dir : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"}) boat.MakeDir(dir);
  for (const char* name : {"Solid.3ds", "BoatParam.xml", "Info.txt"}) {
    std::ifstream in(std::string(LYX_SAMPLES_DIR) + "/sloop/" + name, std::ios::binary);
    boat.WriteFile(std::string("GameData/WorkVehicle/") + name,
                   std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  std::error_code copied;  // the skin's textures, so that the check has no warning
  std::filesystem::copy(std::string(LYX_SAMPLES_DIR) + "/textures", boat.m_Dir + "/GameData",
                        std::filesystem::copy_options::recursive, copied);
  ASSERT_FALSE(copied) << copied.message();
  std::filesystem::current_path(from.m_Dir);
  const SRun clean = RunTool({"--start", boat.m_Dir.c_str(), "--check"});
  EXPECT_EQ(clean.m_Status, 0) << clean.m_Out << clean.m_Err;
  EXPECT_EQ(clean.m_Out, "0 errors, 0 warnings\n");

  // The preview's folder does not exist where the tool was started: that is the one problem.
  std::filesystem::current_path(from.m_Dir);
  const SRun noFolder = RunTool({"--start", boat.m_Dir.c_str(), "--check", "--preview", "out/boat.glb"});
  EXPECT_EQ(noFolder.m_Status, 1);
  EXPECT_EQ(noFolder.m_Out.rfind("L501 error: Failed to write preview ", 0), 0u) << noFolder.m_Out;
  EXPECT_NE(noFolder.m_Out.find("\n1 error, 0 warnings\n"), std::string::npos) << noFolder.m_Out;

  // A check with an error still writes the preview, where the tool was started, and nothing in
  // the boat's start directory.
  from.MakeDir("out");
  boat.WriteFile("GameData/WorkVehicle/Info.txt", "../x\r\n");
  const auto before = SnapshotTree(boat.m_Dir);
  std::filesystem::current_path(from.m_Dir);
  const SRun broken = RunTool({"--start", boat.m_Dir.c_str(), "--check", "--json", "--preview", "out/boat.glb"});
  EXPECT_EQ(broken.m_Status, 1);
  EXPECT_NE(broken.m_Out.find("\"code\":\"L402\""), std::string::npos) << broken.m_Out;
  EXPECT_EQ(broken.m_Out.find("L501"), std::string::npos) << broken.m_Out;
  EXPECT_TRUE(from.Exists("out/boat.glb"));
  EXPECT_EQ(TreeChanges(before, SnapshotTree(boat.m_Dir)), "");

  std::filesystem::current_path(from.m_Dir);
  const SRun help = RunTool({"--help"});
  const std::string nowhere = from.m_Dir + "/nowhere";
  const SRun missing = RunTool({"--start", nowhere.c_str(), "--check"});
  EXPECT_EQ(missing.m_Status, 2);
  EXPECT_EQ(missing.m_Out, "");
  EXPECT_EQ(missing.m_Err, "lyx-boat-importer: cannot start in " + nowhere + "\n\n" + help.m_Out);
}
