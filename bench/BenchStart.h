#pragma once
// The program's start-up, once for the whole benchmark program; shut down at exit.
#include "importer/ProgramStart.h"

inline void StartProgramOnce() { static CProgramStart s_Start; }
