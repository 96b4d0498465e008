#pragma once
// The one start-up of every program (the importer, the tools, the benchmarks, the test kits). It
// builds the identifier table and the class registry, creates the main engine and the command
// buffers, then runs one explicit list in its order: the formats and hooks each library installs
// and the engines to create. Classes register themselves (MW_IMPLEMENT_CLASS); nothing else is
// installed at static initialisation. The program's list is GetProgramStartSteps (importer); a
// test of a lower library lists that library's steps and those below it.
#include <span>

#include "object_model/MwEngine.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

class CMwCmdBufferCore;

// One line of a start-up list: what one library installs, or one engine.
struct SMwStartStep {
  const char* m_pName = "";
  // Formats and hooks of a library; may run again in a later start-up (tests), so it replaces.
  void (*m_pInstall)() = nullptr;
  // An engine: its byte and how to make it; created only when no engine has that byte yet.
  u32 m_EngineByte = 0;
  CMwEngine* (*m_pCreateEngine)() = nullptr;
};

constexpr SMwStartStep MwInstallStep(const char* name, void (*install)()) { return {name, install, 0, nullptr}; }
template <class Engine>
constexpr SMwStartStep MwEngineStep(const char* name, u32 engineByte) {
  return {name, nullptr, engineByte, []() -> CMwEngine* { return new Engine; }};
}

// The started engine for the life of the object; shut down in reverse order when it goes.
class CMwStartUp {
 public:
  explicit CMwStartUp(std::span<const SMwStartStep> steps);
  ~CMwStartUp();
  CMwStartUp(const CMwStartUp&) = delete;
  CMwStartUp& operator=(const CMwStartUp&) = delete;

  // Set when the class registry could not be built (two classes with one id): nothing can run.
  const SMwFailure& GetFailure() const { return m_Failure; }

 private:
  SMwFailure m_Failure;
  CMwNodRef<CMwEngineMain> m_EngineMain;
  CMwNodRef<CMwCmdBufferCore> m_CmdBufferCore;
};
