/*
 * Holds one process-wide core, the first one constructed, which owns 34 general, 18 periodic and
 * one high-frequency command buffer. The long-operation bracket uses it to run the high-frequency
 * buffer now and then from inside long work.
 */
#include "object_model/MwCmdBufferCore.h"

#include "object_model/MwCmd.h"

MW_IMPLEMENT_CLASS(CMwCmdBufferCore, CMwNod);

namespace {
CMwCmdBufferCore* g_pCore = nullptr;
}

CMwCmdBufferCore::CMwCmdBufferCore() {
  if (!g_pCore) g_pCore = this;
  for (CMwNodRef<CMwCmdBuffer>& buffer : m_Buffers) buffer = MwNew<CMwCmdBuffer>();
  for (CMwNodRef<CMwCmdBuffer>& buffer : m_Periodic) buffer = MwNew<CMwCmdBuffer>();
  m_HighFrequencyBuffer = MwNew<CMwCmdBuffer>();
  m_pRunHighFrequency = [](CMwCmdBufferCore& core) { core.m_HighFrequencyBuffer->Run(0); };
}

CMwCmdBufferCore::~CMwCmdBufferCore() {
  if (g_pCore == this) g_pCore = nullptr;
}

CMwCmdBufferCore* CMwCmdBufferCore::Get() { return g_pCore; }

void CMwCmdBufferCore::BeginLongOperation(u32 n) {
  ++m_Depth;
  // Depth is counted whether or not anything runs, so each EndLongOperation stays paired with a
  // Begin.
  if (m_Depth < 1 || !m_HighFrequency || m_TickRunning) return;
  // With n = 4, only every fourth call goes on, and then only if 10 ms have passed since the last
  // run. The counter resets even when the time check stops it.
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
