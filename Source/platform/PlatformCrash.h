#pragma once
// Fault trapping and the operating-system facts a crash report needs. Everything here may run
// inside a signal handler: nothing allocates, nothing takes a lock the faulting code could hold.
#include "platform/PlatformSystem.h"
#include "platform/Types.h"

namespace Platform {

// Codes of the fault kinds, in the numbering the report's texts are keyed by.
enum : u32 {
  ECrashCode_Misalignment = 0x80000002u,
  ECrashCode_Breakpoint = 0x80000003u,
  ECrashCode_SingleStep = 0x80000004u,
  ECrashCode_AccessViolation = 0xC0000005u,
  ECrashCode_PageError = 0xC0000006u,
  ECrashCode_IllegalInstruction = 0xC000001Du,
  ECrashCode_ArrayBounds = 0xC000008Cu,
  ECrashCode_FloatDivideByZero = 0xC000008Eu,
  ECrashCode_FloatInexact = 0xC000008Fu,
  ECrashCode_FloatInvalid = 0xC0000090u,
  ECrashCode_FloatOverflow = 0xC0000091u,
  ECrashCode_FloatUnderflow = 0xC0000093u,
  ECrashCode_IntDivideByZero = 0xC0000094u,
  ECrashCode_IntOverflow = 0xC0000095u,
  ECrashCode_PrivilegedInstruction = 0xC0000096u,
  ECrashCode_StackOverflow = 0xC00000FDu,
};

struct SCrashRegisters {
  u64 m_Rax = 0, m_Rbx = 0, m_Rcx = 0, m_Rdx = 0, m_Rdi = 0, m_Rsi = 0, m_Rbp = 0, m_Rsp = 0, m_Rip = 0;
};

struct SCrashInfo {
  u32 m_Code = 0;
  u64 m_Address = 0;  // the faulting instruction
  u32 m_ParamCount = 0;
  u64 m_Params[2] = {};  // access violations: 1 for a write, 0 for a read; the data address
  SCrashRegisters m_Registers;
  int m_Signal = 0;
};

// Never returns.
using CrashCallback = void (*)(SCrashInfo& info);
// Extra run-time hooks: a pure virtual call, an abort (fortified-function failures and the like).
using CrashHook = void (*)();

// Reserves the alternate signal stack of the calling thread and its stack bounds, and routes the
// processor faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, stack overflow) to the callback; SIGABRT and
// pure virtual calls go to their hooks. A second fault while the callback runs ends the process.
void InstallFaultHandlers(CrashCallback callback, CrashHook onPureCall, CrashHook onAbort);
// For a thread other than the installing one: its own alternate stack and stack bounds.
// Returns a token for LeaveThreadFaultHandling.
void* EnterThreadFaultHandling();
void LeaveThreadFaultHandling(void* token);

// The process status after a crash: 128 + the signal, as a shell reports a killed process.
[[noreturn]] void ExitAfterCrash(int signal);
// Ends the process when the report itself does not finish in time (a lock the fault held).
void ArmCrashWatchdog(u32 seconds);

// Copies n bytes without faulting; false when any of them cannot be read.
bool ReadMemory(u64 address, void* dst, u64 n);
// As many whole bytes from the start as can be read.
u64 ReadMemoryPrefix(u64 address, void* dst, u64 n);

// Mapped stack of the calling thread [low, high); false when unknown.
bool GetThreadStack(u64& low, u64& high);
u64 CurrentThreadId();

struct SModuleInfo {
  char m_Name[128];  // base name
  u64 m_Base;
  u64 m_End;
  bool m_IsExecutable;  // the program itself
};
// Fills up to max modules, in the loader's order; returns the count.
u32 ListModules(SModuleInfo* out, u32 max);


bool IsDebuggerAttached();
void RaiseBreakpoint();
// Text for a person watching: standard error.
void WriteDebugOutput(const char* text, u64 length);
// Deliberately writes to address 0.
void WriteToAddressZero();

}  // namespace Platform
