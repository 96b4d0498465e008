#pragma once
// The crash listener: what the engine knows about a crash (the file being loaded, what a stack
// value points to). The crash report asks the one installed listener; with none, it asks nothing.
#include "object_model/FastString.h"

class CSystemFid;

class CSystemCrashDump {
 public:
  CSystemCrashDump();
  CSystemCrashDump(const CSystemCrashDump&) = delete;
  CSystemCrashDump& operator=(const CSystemCrashDump&) = delete;

  // Marks the file that was being loaded and logs the loading stack.
  virtual void OnCrash() {}
  // Marks the video file that was playing.
  virtual void OnVideoCrash() {}
  // Appends what value points to: a live node (with its file), an 8-bit or a 16-bit text.
  // Every probe is a guarded read; false when nothing is recognised.
  virtual bool DescribeValue(u64 value, CFastString& line);
  virtual void DescribeFid(CSystemFid* fid, CFastString& line);
  virtual const CFastString& GetPrefix() const { return m_Prefix; }
  virtual void Indent();
  virtual void Unindent();
  virtual CFastString& WritePrefix(CFastString& line);

 protected:
  // Lives as a static of its owner; never deleted through this type.
  ~CSystemCrashDump() = default;

 private:
  static constexpr u32 kMaxDepth = 16;
  CFastString m_Prefix;
  u32 m_IndentLengths[kMaxDepth] = {};
  u32 m_IndentDepth = 0;
};

// The process-wide listener; null until the system engine starts.
void SetCrashListener(CSystemCrashDump* listener);
CSystemCrashDump* GetCrashListener();
