#pragma once
// The program's start-up list, the one every program of this tree starts from: the importer, the
// tools, the benchmarks and the test kits that run whole imports.
#include <span>

#include "object_model/MwStartUp.h"

// Each library's formats and hooks, bottom up, then the engines in the start-up order 0x01, 0x09,
// 0x0B, 0x08, 0x05, 0x06, 0x0A, 0x03.
std::span<const SMwStartStep> GetProgramStartSteps();

// The engine started from the program's list, shut down when it goes. The system engine is not
// configured yet: the drives come from the start directory (CImporterEngines).
class CProgramStart : public CMwStartUp {
 public:
  CProgramStart() : CMwStartUp(GetProgramStartSteps()) {}
};
