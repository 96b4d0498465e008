#include "platform/PlatformCrash.h"
#include "platform/TempFiles.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

// Structured exceptions reach the unhandled-exception filter; the run-time's invalid-parameter
// and pure-call handlers and abort() reach their hooks. The process status after a crash is the
// one the Linux build gives (128 + the matching signal number), so scripts see the same.
namespace Platform {

namespace {

constexpr u64 kPage = 4096;
constexpr ULONG kStackReserveForReport = 64 * 1024;

CrashCallback s_Callback = nullptr;
CrashHook s_OnPureCall = nullptr;
CrashHook s_OnAbort = nullptr;
volatile LONG s_InCallback = 0;
SCrashInfo s_Info;

struct SThreadStack {
  u64 m_Low = 0, m_High = 0;
  bool m_Entered = false;
};
thread_local SThreadStack t_Stack;

// The process-status functions, taken when the handlers are installed: at crash time nothing
// may be loaded.
using EnumModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);
using ModuleNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
using ModuleInfoFn = BOOL(WINAPI*)(HANDLE, HMODULE, LPMODULEINFO, DWORD);
EnumModulesFn s_EnumModules = nullptr;
ModuleNameFn s_ModuleName = nullptr;
ModuleInfoFn s_ModuleInfo = nullptr;

template <typename T>
T Resolve(HMODULE module, const char* name) {
  return module ? reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

void LoadProcessStatus() {
  if (s_EnumModules) return;
  HMODULE psapi = ::LoadLibraryW(L"psapi.dll");
  if (!psapi || !::GetProcAddress(psapi, "EnumProcesses")) return;
  s_EnumModules = Resolve<EnumModulesFn>(psapi, "EnumProcessModules");
  s_ModuleName = Resolve<ModuleNameFn>(psapi, "GetModuleBaseNameA");
  s_ModuleInfo = Resolve<ModuleInfoFn>(psapi, "GetModuleInformation");
  if (!s_EnumModules || !s_ModuleName || !s_ModuleInfo) s_EnumModules = nullptr;
}

void RecordStackBounds() {
  using LimitsFn = VOID(WINAPI*)(PULONG_PTR, PULONG_PTR);
  static const LimitsFn s_Limits = Resolve<LimitsFn>(::GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits");
  ULONG_PTR low = 0, high = 0;
  if (s_Limits) {
    s_Limits(&low, &high);
  } else {
    // The reservation that holds a local of this frame.
    MEMORY_BASIC_INFORMATION m;
    if (::VirtualQuery(&m, &m, sizeof(m))) {
      low = reinterpret_cast<ULONG_PTR>(m.AllocationBase);
      high = reinterpret_cast<ULONG_PTR>(m.BaseAddress) + m.RegionSize;
    }
  }
  t_Stack.m_Low = low;
  t_Stack.m_High = high;
}

// The signal number a Linux build reports for the same fault.
int SignalOf(DWORD code) {
  switch (code) {
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return 4;  // SIGILL
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP: return 5;  // SIGTRAP
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR: return 7;  // SIGBUS
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: return 8;  // SIGFPE
    default: return 11;  // SIGSEGV
  }
}

LONG WINAPI OnException(EXCEPTION_POINTERS* pointers) {
  if (::InterlockedExchange(&s_InCallback, 1)) ExitAfterCrash(11);  // a fault inside the report
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const CONTEXT* context = pointers->ContextRecord;
  SCrashInfo& info = s_Info;
  info.m_Code = record->ExceptionCode;
  info.m_Address = reinterpret_cast<u64>(record->ExceptionAddress);
  info.m_Signal = SignalOf(record->ExceptionCode);
  info.m_ParamCount = record->NumberParameters < 2 ? record->NumberParameters : 2;
  for (u32 i = 0; i < info.m_ParamCount; ++i) info.m_Params[i] = record->ExceptionInformation[i];
  // A data-execution fault (8) is reported as the read it was.
  if (info.m_Code == ECrashCode_AccessViolation && info.m_ParamCount >= 1 && info.m_Params[0] > 1) info.m_Params[0] = 0;
  SCrashRegisters& r = info.m_Registers;
  r.m_Rax = context->Rax, r.m_Rbx = context->Rbx, r.m_Rcx = context->Rcx, r.m_Rdx = context->Rdx;
  r.m_Rdi = context->Rdi, r.m_Rsi = context->Rsi, r.m_Rbp = context->Rbp, r.m_Rsp = context->Rsp;
  r.m_Rip = context->Rip;
  if (!s_Callback) ExitAfterCrash(info.m_Signal);
  s_Callback(info);
  ExitAfterCrash(info.m_Signal);
}

void OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
  if (s_OnAbort) s_OnAbort();
  ExitAfterCrash(6);
}

void OnRuntimePureCall() {
  if (s_OnPureCall) s_OnPureCall();
  ExitAfterCrash(6);
}

void OnAbortSignal(int) {
  if (s_InCallback || !s_OnAbort) ExitAfterCrash(6);
  s_OnAbort();
  ExitAfterCrash(6);
}

}  // namespace

}  // namespace Platform

namespace Platform {

void InstallFaultHandlers(CrashCallback callback, CrashHook onPureCall, CrashHook onAbort) {
  s_Callback = callback;
  s_OnPureCall = onPureCall;
  s_OnAbort = onAbort;
  LoadProcessStatus();
  // No dialog from the system for a crash: the report is the answer.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  EnterThreadFaultHandling();
  ::SetUnhandledExceptionFilter(OnException);
  _set_invalid_parameter_handler(OnInvalidParameter);
  _set_purecall_handler(OnRuntimePureCall);
  std::signal(SIGABRT, OnAbortSignal);
}

void* EnterThreadFaultHandling() {
  // Room left on the stack after an overflow, for the report to run.
  ULONG reserve = kStackReserveForReport;
  ::SetThreadStackGuarantee(&reserve);
  RecordStackBounds();
  t_Stack.m_Entered = true;
  return &t_Stack;
}

void LeaveThreadFaultHandling(void* token) {
  if (token == &t_Stack) t_Stack.m_Entered = false;
}

void ExitAfterCrash(int signal) {
  RemoveTrackedTempFiles();
  ::TerminateProcess(::GetCurrentProcess(), UINT(128 + (signal > 0 ? signal : 11)));
  ::ExitProcess(UINT(128 + (signal > 0 ? signal : 11)));
}

namespace {

// Runs on a thread of its own while the program goes on: the files are removed, then the whole
// process ends, the program's threads with it.
BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool ctrlC = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  RemoveTrackedTempFiles();
  const char* line = event == CTRL_C_EVENT ? "Interrupted by Ctrl-C\n"
                     : event == CTRL_BREAK_EVENT ? "Interrupted by Ctrl-Break\n"
                                                 : "Interrupted: the console or the session closed\n";
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    ::WriteFile(error, line, DWORD(std::strlen(line)), &put, nullptr);
  }
  ::TerminateProcess(::GetCurrentProcess(), UINT(kInterruptedStatus + (ctrlC ? 2 : 15)));
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void ArmCrashWatchdog(u32 seconds) {
  static DWORD s_Milliseconds = 0;
  s_Milliseconds = seconds * 1000;
  HANDLE thread = ::CreateThread(
      nullptr, 64 * 1024,
      [](void* ms) -> DWORD {
        ::Sleep(*static_cast<DWORD*>(ms));
        ::TerminateProcess(::GetCurrentProcess(), 128 + 14);  // as SIGALRM would end it
        return 0;
      },
      &s_Milliseconds, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread) ::CloseHandle(thread);
}

bool ReadMemory(u64 address, void* dst, u64 n) {
  if (n == 0) return true;
  if (address == 0 || address + n < address) return false;
  SIZE_T got = 0;
  return ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(address), dst, SIZE_T(n), &got) &&
         got == n;
}

u64 ReadMemoryPrefix(u64 address, void* dst, u64 n) {
  u8* out = static_cast<u8*>(dst);
  u64 done = 0;
  while (done < n) {
    const u64 at = address + done;
    u64 chunk = kPage - (at % kPage);
    if (chunk > n - done) chunk = n - done;
    if (!ReadMemory(at, out + done, chunk)) break;
    done += chunk;
  }
  return done;
}

bool GetThreadStack(u64& low, u64& high) {
  low = t_Stack.m_Low;
  high = t_Stack.m_High;
  return low != 0;
}

u64 CurrentThreadId() { return ::GetCurrentThreadId(); }

u32 ListModules(SModuleInfo* out, u32 max) {
  if (!s_EnumModules) return 0;
  HMODULE modules[512];
  DWORD bytes = 0;
  HANDLE process = ::GetCurrentProcess();
  if (!s_EnumModules(process, modules, sizeof(modules), &bytes)) return 0;
  const u32 total = u32(bytes / sizeof(HMODULE));
  const HMODULE program = ::GetModuleHandleW(nullptr);
  u32 count = 0;
  for (u32 i = 0; i < total && i < 512 && count < max; ++i) {
    MODULEINFO info{};
    if (!s_ModuleInfo(process, modules[i], &info, sizeof(info))) continue;
    SModuleInfo& m = out[count];
    m.m_Name[0] = 0;
    const DWORD length = s_ModuleName(process, modules[i], m.m_Name, sizeof(m.m_Name) - 1);
    m.m_Name[length < sizeof(m.m_Name) ? length : sizeof(m.m_Name) - 1] = 0;
    if (!m.m_Name[0]) continue;
    m.m_Base = reinterpret_cast<u64>(info.lpBaseOfDll);
    m.m_End = m.m_Base + info.SizeOfImage;
    m.m_IsExecutable = modules[i] == program;
    ++count;
  }
  return count;
}

bool IsDebuggerAttached() { return ::IsDebuggerPresent() != 0; }

void RaiseBreakpoint() { ::DebugBreak(); }

void WriteDebugOutput(const char* text, u64 length) {
  // The debugger's channel wants zero-ended pieces; standard error gets the text too, when there
  // is one, as on the other systems.
  char piece[512];
  for (u64 at = 0; at < length; at += sizeof(piece) - 1) {
    const u64 n = length - at < sizeof(piece) - 1 ? length - at : sizeof(piece) - 1;
    std::memcpy(piece, text + at, n);
    piece[n] = 0;
    ::OutputDebugStringA(piece);
  }
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (length) {
    DWORD put = 0;
    if (!::WriteFile(err, text, DWORD(length), &put, nullptr) || put == 0) return;
    text += put;
    length -= put;
  }
}

#if defined(__clang__) || defined(__GNUC__)
__attribute__((noinline))
#endif
void WriteToAddressZero() {
  volatile uintptr_t zero = 0;
  *reinterpret_cast<volatile int*>(zero) = 0;
}

}  // namespace Platform

// The C++ run-time's target for a call through an unfinished virtual table.
extern "C" void __cxa_pure_virtual() {
  if (Platform::s_OnPureCall) Platform::s_OnPureCall();
  Platform::ExitAfterCrash(6);
}
