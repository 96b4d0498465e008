/*
 * Registers the scene and game engine classes, both deriving from CMwEngine.
 */
#include "boat/BoatEngines.h"

MW_IMPLEMENT_CLASS(CSceneEngine, CMwEngine);
MW_IMPLEMENT_CLASS(CGameEngine, CMwEngine);
