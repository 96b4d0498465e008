#pragma once
// Scheduler of the command buffers; also brackets long operations so that the high-frequency
// buffer keeps running during large transfers.
#include <chrono>

#include "object_model/MwNod.h"

class CMwCmdBufferCore : public CMwNod {
  MW_DECLARE_CLASS(CMwCmdBufferCore)
 public:
  CMwCmdBufferCore();
  ~CMwCmdBufferCore() override;
  static CMwCmdBufferCore* Get();

  void BeginLongOperation(u32 n);
  void EndLongOperation();
  void SetHighFrequencyMode(bool on) { m_HighFrequency = on; }

  // Runs the high-frequency command buffer; set by the command code.
  void (*m_pRunHighFrequency)(CMwCmdBufferCore&) = nullptr;

  u32 m_Depth = 0;
  u32 m_CallCounter = 0;
  u32 m_HighFrequencyRuns = 0;
  bool m_HighFrequency = false;
  bool m_TickRunning = false;
  std::chrono::steady_clock::time_point m_LastRun{};
};

// Brackets a long operation for its scope.
class CMwLongOperation {
 public:
  explicit CMwLongOperation(u32 n) {
    if (CMwCmdBufferCore* core = CMwCmdBufferCore::Get()) core->BeginLongOperation(n);
  }
  ~CMwLongOperation() {
    if (CMwCmdBufferCore* core = CMwCmdBufferCore::Get()) core->EndLongOperation();
  }
  CMwLongOperation(const CMwLongOperation&) = delete;
  CMwLongOperation& operator=(const CMwLongOperation&) = delete;
};
