#pragma once
// The engines of the game side. The import path needs them registered at start-up (the program's
// start-up list names them); what they keep in their lists belongs to the simulation and the
// game, which this tool does not run.
#include "object_model/MwEngine.h"

class CMotionEngine : public CMwEngine {};
class CFunctionEngine : public CMwEngine {};
class CHmsEngine : public CMwEngine {};

class CSceneEngine : public CMwEngine {
  MW_DECLARE_CLASS(CSceneEngine, 0x0A000000u)
};

class CGameEngine : public CMwEngine {
  MW_DECLARE_CLASS(CGameEngine, 0x03000000u)
};
