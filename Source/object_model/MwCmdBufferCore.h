#pragma once
// Scheduler of the command buffers; also brackets long operations so that the high-frequency
// buffer keeps running during large transfers.
#include <chrono>

#include "object_model/MwNodRef.h"

class CMwCmdBuffer;

class CMwCmdBufferCore : public CMwNod {
  MW_DECLARE_CLASS(CMwCmdBufferCore, 0x01020000u)
 public:
  CMwCmdBufferCore();
  ~CMwCmdBufferCore() override;
  static CMwCmdBufferCore* Get();

  void BeginLongOperation(u32 n);
  void EndLongOperation();
  void SetHighFrequencyMode(bool on) { m_HighFrequency = on; }

  static constexpr u32 kBufferCount = 34;
  static constexpr u32 kPeriodicCount = 18;  // one per periodic slot of the engine
  CMwCmdBuffer* GetBuffer(u32 i) const { return i < kBufferCount ? m_Buffers[i].Get() : nullptr; }
  CMwCmdBuffer* GetPeriodicBuffer(u32 i) const { return i < kPeriodicCount ? m_Periodic[i].Get() : nullptr; }
  CMwCmdBuffer* GetHighFrequencyBuffer() const { return m_HighFrequencyBuffer.Get(); }

  // Runs the high-frequency command buffer; by default its first sub-list.
  void (*m_pRunHighFrequency)(CMwCmdBufferCore&) = nullptr;

  u32 m_Depth = 0;
  u32 m_CallCounter = 0;
  u32 m_HighFrequencyRuns = 0;
  bool m_HighFrequency = false;
  bool m_TickRunning = false;
  std::chrono::steady_clock::time_point m_LastRun{};

 private:
  CMwNodRef<CMwCmdBuffer> m_Buffers[kBufferCount];
  CMwNodRef<CMwCmdBuffer> m_Periodic[kPeriodicCount];
  CMwNodRef<CMwCmdBuffer> m_HighFrequencyBuffer;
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
