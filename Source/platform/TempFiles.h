#pragma once
// The temporary files a process has made and not yet committed or dropped, kept where a signal
// handler can reach them without allocating: an interrupted or crashing run removes them before
// it ends. Shared by the systems' file code, the interrupt handlers and the crash exit.
#include "platform/Types.h"

namespace Platform {

#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// Keeps the native path (zero-terminated) of a temporary file just made; returns its token for
// ForgetTempFile (PlatformFiles.h), or 0 when the path is too long or every place is taken: such
// a file is only left to the next run's clean-up.
u32 TrackTempFile(const NativeChar* path);
// Removes every file still tracked. Safe inside a signal handler; runs once per process.
void RemoveTrackedTempFiles();

// Holds off the interrupt signals of this thread while it lives, so that a file is never made
// without being tracked, nor tracked half-way. Nothing on Windows, whose console handler runs on
// a thread of its own.
class CInterruptsHeld {
 public:
  CInterruptsHeld();
  ~CInterruptsHeld();
  CInterruptsHeld(const CInterruptsHeld&) = delete;
  CInterruptsHeld& operator=(const CInterruptsHeld&) = delete;

 private:
  alignas(8) unsigned char m_Saved[128];  // the thread's signal mask before
};

}  // namespace Platform
