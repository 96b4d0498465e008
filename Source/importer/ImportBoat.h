#pragma once
// The import driver: runs the phases of one import in order and stops at the first failure.
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

class CMwEngineMain;
class CPlugSolid;
class CSystemFid;
class CSystemFids;
class CMwCmdBufferCore;

// Returns 1 on success, 0 on failure; resultText receives the one message of the run.
u32 ImportBoat(CFastStringInt& resultText);

// Registers every file format other than object files, in a fixed order; run once at start-up.
void RegisterFileFormats();

// Phase 9: the boat with its own instance of solid, its parameters read from paramFile and
// prepared, its sails bound; "BoatParam.Ksx" and "Boat.Ksx" saved into tempFolder. False with the
// message in failure on the first failure.
bool BuildBoat(CPlugSolid& solid, CSystemFid& paramFile, CSystemFids& tempFolder, SMwFailure& failure);

// The engine as the entry brings it up for one import: identifier table, class registry,
// main engine, command buffers, the engines of the start-up order, and the system engine
// configured from "Velmo.ini" in the current directory. Shut down in reverse when it goes.
class CImporterEngines {
 public:
  CImporterEngines();
  ~CImporterEngines();
  CImporterEngines(const CImporterEngines&) = delete;
  CImporterEngines& operator=(const CImporterEngines&) = delete;

  // Set when the class registry could not be built (two classes with one id): nothing can run.
  const CFastString& GetStartFailure() const { return m_StartFailure; }

 private:
  CFastString m_StartFailure;
  CMwNodRef<CMwEngineMain> m_EngineMain;
  CMwNodRef<CMwCmdBufferCore> m_CmdBufferCore;
};

// The program's entry without the process boundary: start-up, import, report, shutdown.
// Returns the process exit status (0 success, 1 failure).
int RunImporter();
