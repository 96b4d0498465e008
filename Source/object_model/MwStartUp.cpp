/*
 * Builds the identifier table, the class registry, the main engine and the command buffers, then
 * runs the steps in list order, each one's install before its engine. Teardown drops the command
 * buffers before it shuts the engine down.
 */
#include "object_model/MwStartUp.h"

#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwId.h"

CMwStartUp::CMwStartUp(std::span<const SMwStartStep> steps) {
  InitIdTable();
  BuildClassRegistry(&m_Failure);
  m_EngineMain = MwNew<CMwEngineMain>();
  m_CmdBufferCore = MwNew<CMwCmdBufferCore>();
  for (const SMwStartStep& step : steps) {
    if (step.m_pInstall) step.m_pInstall();
    // The byte becomes the engine id's top byte: 0x0A registers as 0x0A000000.
    if (step.m_pCreateEngine && !m_EngineMain->GetEngine(step.m_EngineByte))
      m_EngineMain->RegisterEngine(step.m_EngineByte << 24, step.m_pCreateEngine());
  }
}

CMwStartUp::~CMwStartUp() {
  m_CmdBufferCore.Reset();
  m_EngineMain->Shutdown();
}
