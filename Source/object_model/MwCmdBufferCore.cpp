#include "object_model/MwCmdBufferCore.h"

#include "object_model/MwCmd.h"

MW_IMPLEMENT_CLASS(CMwCmdBufferCore, CMwNod, 0x01020000);

namespace {
CMwCmdBufferCore* g_pCore = nullptr;
}

CMwCmdBufferCore::CMwCmdBufferCore() {
  if (!g_pCore) g_pCore = this;
  for (CMwCmdBuffer*& buffer : m_pBuffers) {
    buffer = new CMwCmdBuffer;
    buffer->AddRef();
  }
  for (CMwCmdBuffer*& buffer : m_pPeriodic) {
    buffer = new CMwCmdBuffer;
    buffer->AddRef();
  }
  m_pHighFrequencyBuffer = new CMwCmdBuffer;
  m_pHighFrequencyBuffer->AddRef();
  m_pRunHighFrequency = [](CMwCmdBufferCore& core) { core.m_pHighFrequencyBuffer->Run(0); };
}

CMwCmdBufferCore::~CMwCmdBufferCore() {
  if (g_pCore == this) g_pCore = nullptr;
  for (CMwCmdBuffer* buffer : m_pBuffers) buffer->Release();
  for (CMwCmdBuffer* buffer : m_pPeriodic) buffer->Release();
  m_pHighFrequencyBuffer->Release();
}

CMwCmdBufferCore* CMwCmdBufferCore::Get() { return g_pCore; }

void CMwCmdBufferCore::BeginLongOperation(u32 n) {
  ++m_Depth;
  if (m_Depth < 1 || !m_HighFrequency || m_TickRunning) return;
  if (++m_CallCounter < n) return;
  m_CallCounter = 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_LastRun < std::chrono::milliseconds(10)) return;
  m_LastRun = now;
  m_TickRunning = true;  // no re-entry while the buffer runs
  ++m_HighFrequencyRuns;
  if (m_pRunHighFrequency) m_pRunHighFrequency(*this);
  m_TickRunning = false;
}

void CMwCmdBufferCore::EndLongOperation() {
  if (m_Depth) --m_Depth;
}
