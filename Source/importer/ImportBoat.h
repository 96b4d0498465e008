#pragma once
// The import driver: runs the phases of one import in order and stops at the first failure; or,
// for a check, runs the same phases without writing anything and collects every problem.
#include <string>

#include "importer/ProgramStart.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

class CPlugSolid;
class CSystemFid;
class CSystemFids;
class CCheckReport;
class CReportCollector;

// What a run does besides the phases themselves.
struct SImportOptions {
  // Engine path of a preview (binary glTF) written once the solid exists; empty: none.
  std::u16string m_PreviewPath;
  // Gathers what the report page shows (Report.h) as the phases go; null: no report.
  CReportCollector* m_pReport = nullptr;
};

// Returns 1 on success, 0 on failure; resultText receives the one message of the run. A success
// that could not remove a staged file afterwards adds a second line (after "\n") naming it.
u32 ImportBoat(CFastStringInt& resultText);
u32 ImportBoat(CFastStringInt& resultText, const SImportOptions& options);

// Every check of the import, nothing written (no staged file, no archive; only a preview when
// options ask for one): each problem goes into report and the checks that do not need what
// failed go on.
void CheckBoat(CCheckReport& report, const SImportOptions& options = {});

// Phase 9: the boat with its own instance of solid, its parameters read from paramFile and
// prepared, its sails bound; "BoatParam.Ksx" and "Boat.Ksx" saved into tempFolder. False with the
// message in failure on the first failure.
bool BuildBoat(CPlugSolid& solid, CSystemFid& paramFile, CSystemFids& tempFolder, SMwFailure& failure);

// The engine as the entry brings it up for one import: the program's start-up (ProgramStart.h)
// and the system engine configured from "Velmo.ini" in the current directory. Shut down in
// reverse when it goes.
class CImporterEngines {
 public:
  CImporterEngines();
  CImporterEngines(const CImporterEngines&) = delete;
  CImporterEngines& operator=(const CImporterEngines&) = delete;

  // Set when the class registry could not be built (two classes with one id), or the start
  // directory cannot be named by the file tree: nothing can run.
  const SMwFailure& GetStartFailure() const { return m_StartFailure; }

 private:
  CProgramStart m_Start;
  SMwFailure m_StartFailure;
};

// The program's entry without the process boundary: start-up, import, report, shutdown.
// Returns the process exit status (0 success, 1 failure).
int RunImporter();

// The command line. Without arguments the tool imports the boat and prints its one line.
struct SImporterCommand {
  bool m_Help = false;
  bool m_Version = false;
  bool m_Check = false;
  bool m_Json = false;
  std::string m_PreviewPath;  // as given
  std::string m_ReportPath;   // as given
  std::string m_StartDir;     // as given; empty: the current directory
};
// False with the reason in error for an unknown argument or a missing or misplaced value.
bool ParseImporterCommand(int argc, const char* const* argv, SImporterCommand& command, std::string& error);
// The text of --help: usage, the folder layout, the exit status.
std::string ImporterUsage();
extern const char kImporterVersion[];

// Exit status 2: the command line was not understood (the usage goes to standard error).
constexpr int kExitUsage = 2;
// The entry with its arguments: --help, --version, --start, then a check or an import.
int RunImporterCommand(int argc, const char* const* argv);
