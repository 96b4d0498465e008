#pragma once
// Turns any fatal error into a crash report file and ends the process. The report goes through
// the process-wide log into "LogCrash_<address>.txt" (or the file a runtime-error handler opened
// first). After a crash the process exits with 128 + the signal number.
#include "object_model/FastString.h"
#include "platform/PlatformCrash.h"

// Records the calling thread as the main thread and installs the handlers: processor faults,
// stack overflow, std::terminate and aborts ("Crash_00000001.txt"), pure virtual calls
// ("Crash_00000002.txt") and memory exhaustion. The buffers the report needs are reserved here.
void InstallCrashHandlers();

// While one lives, running out of memory throws std::bad_alloc to the code that asked for the
// memory, on any thread, instead of ending the process with a crash report: the import holds one
// and reports the exhaustion in its one line. Without the handlers installed, an allocation that
// fails throws anyway.
class CMemoryDepletionThrows {
 public:
  CMemoryDepletionThrows();
  ~CMemoryDepletionThrows();
  CMemoryDepletionThrows(const CMemoryDepletionThrows&) = delete;
  CMemoryDepletionThrows& operator=(const CMemoryDepletionThrows&) = delete;
};

// Runs the body of a thread other than the main one under the same fault handling. An exception
// that escapes the function is logged and thrown on.
u32 RunProtected(u32 (*function)(void* argument), void* argument);

// Opens name in the log folder as the log file and writes "Tarnwel", unless a log file is open.
void OpenCrashFile(SStringParamInt name);

// Writes the report of a fault and ends the process.
[[noreturn]] void HandleCrash(Platform::SCrashInfo& info);

// The frame chain from frame: up to 12 "Called from address" lines, then the local time on the
// log. Writes nothing when asked while a walk is under way.
void WriteCallStack(u64 frame, bool toLog, bool toDebugger);

// "16 384": decimal with a blank between groups of three digits; returns the length.
u32 FormatGroupedDecimal(u64 value, char* out, u32 size);
