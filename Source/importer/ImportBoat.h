#pragma once
// The import driver: runs the phases of one import in order and stops at the first failure.
#include "object_model/FastString.h"

// Returns 1 on success, 0 on failure; resultText receives the one message of the run.
u32 ImportBoat(CFastStringInt& resultText);

// The program's entry without the process boundary: start-up, import, report, shutdown.
// Returns the process exit status (0 success, 1 failure).
int RunImporter();
