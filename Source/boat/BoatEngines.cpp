#include "boat/BoatEngines.h"

MW_IMPLEMENT_CLASS(CSceneEngine, CMwEngine);
MW_IMPLEMENT_CLASS(CGameEngine, CMwEngine);

namespace {
const SMwEngineFactory s_Motion(0x08, []() -> CMwEngine* { return new CMotionEngine; });
const SMwEngineFactory s_Function(0x05, []() -> CMwEngine* { return new CFunctionEngine; });
const SMwEngineFactory s_Hms(0x06, []() -> CMwEngine* { return new CHmsEngine; });
const SMwEngineFactory s_Scene(0x0A, []() -> CMwEngine* { return new CSceneEngine; });
const SMwEngineFactory s_Game(0x03, []() -> CMwEngine* { return new CGameEngine; });
}  // namespace
