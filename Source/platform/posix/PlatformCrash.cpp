/*
 * Turns fatal signals into a crash report followed by an exit, and lets the report code inspect
 * the process without faulting again. InstallFaultHandlers stores the hooks, prepares a pipe and
 * probes process_vm_readv. It also gives the calling thread an alternate stack and records its
 * stack bounds; other threads use EnterThreadFaultHandling and LeaveThreadFaultHandling. OnFault
 * fills the static s_Info from the signal context and passes it to the callback. The handlers end
 * the process through ExitAfterCrash or _exit.
 */
#include "platform/PlatformCrash.h"
#include "platform/TempFiles.h"

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace Platform {

namespace {

// The mapping adds one guard page, 256 KiB + 4 KiB in all; LeaveThreadFaultHandling unmaps that
// same total.
constexpr u64 kAltStackBytes = 256 * 1024;
constexpr u64 kPage = 4096;

CrashCallback s_Callback = nullptr;
CrashHook s_OnPureCall = nullptr;
CrashHook s_OnAbort = nullptr;
// Set once a fault report starts; a later fault or abort then exits at once instead of reporting
// again.
volatile sig_atomic_t s_InCallback = 0;
bool s_UseVmRead = true;
// Read end at index 0, write end at index 1; -1 when no pipe could be made, and the pipe fallback
// of ReadMemory then fails.
int s_Pipe[2] = {-1, -1};
SCrashInfo s_Info;

struct SThreadStack {
  u64 m_Low = 0, m_High = 0;
  void* m_pAltStack = nullptr;
};
// Per thread. A low bound of 0 means the bounds are unknown, and IsStackOverflow then answers no.
thread_local SThreadStack t_Stack;

// Returns the base of the whole mapping, guard page included, which serves as the token to unmap;
// returns nullptr when mmap fails.
void* ReserveAltStack() {
  // One guard page below, so an overflow of the handler itself faults instead of corrupting.
  void* block = ::mmap(nullptr, kAltStackBytes + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  ::mprotect(block, kPage, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(block) + kPage;
  ss.ss_size = kAltStackBytes;
  ss.ss_flags = 0;
  ::sigaltstack(&ss, nullptr);
  return block;
}

void RecordStackBounds() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* addr = nullptr;
  size_t size = 0;
  if (::pthread_attr_getstack(&attr, &addr, &size) == 0) {
    t_Stack.m_Low = reinterpret_cast<u64>(addr);
    t_Stack.m_High = t_Stack.m_Low + size;
  }
  ::pthread_attr_destroy(&attr);
}

bool IsStackOverflow(u64 address, u64 sp) {
  if (!t_Stack.m_Low) return false;
  const u64 low = t_Stack.m_Low;
  // The fault lies in the guard area just below the stack, or the stack pointer already ran off it.
  const bool nearLowEnd = address + 1024 * 1024 >= low && address < low + 64 * 1024;
  // With low bound L, a fault from L − 1 MiB up to L + 64 KiB counts as overflow. So does a stack
  // pointer below L + 4 KiB and above L − 1 MiB; for example, sp = L + 100 counts wherever the
  // fault lies.
  return nearLowEnd || (sp < low + 4096 && sp + 1024 * 1024 > low);
}

// Off x86-64, r keeps its earlier values (zero before any fault).
void FillRegisters(const ucontext_t* uc, SCrashRegisters& r) {
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  r.m_Rax = u64(g[REG_RAX]);
  r.m_Rbx = u64(g[REG_RBX]);
  r.m_Rcx = u64(g[REG_RCX]);
  r.m_Rdx = u64(g[REG_RDX]);
  r.m_Rdi = u64(g[REG_RDI]);
  r.m_Rsi = u64(g[REG_RSI]);
  r.m_Rbp = u64(g[REG_RBP]);
  r.m_Rsp = u64(g[REG_RSP]);
  r.m_Rip = u64(g[REG_RIP]);
#else
  (void)uc;
  (void)r;
#endif
}

bool IsWriteFault(const ucontext_t* uc) {
#if defined(__x86_64__)
  // Page-fault error code: bit 1 set for a write access.
  return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
  (void)uc;
  return false;
#endif
}

// Maps the signal and its si_code to an ECrashCode; signals not listed give 0.
u32 MapCode(int sig, const siginfo_t* si, u64 sp) {
  switch (sig) {
    case SIGSEGV:
      return IsStackOverflow(reinterpret_cast<u64>(si->si_addr), sp) ? ECrashCode_StackOverflow : ECrashCode_AccessViolation;
    case SIGBUS:
      return si->si_code == BUS_ADRALN ? ECrashCode_Misalignment : ECrashCode_PageError;
    case SIGILL:
      return (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG) ? ECrashCode_PrivilegedInstruction
                                                                      : ECrashCode_IllegalInstruction;
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV: return ECrashCode_IntDivideByZero;
        case FPE_INTOVF: return ECrashCode_IntOverflow;
        case FPE_FLTDIV: return ECrashCode_FloatDivideByZero;
        case FPE_FLTOVF: return ECrashCode_FloatOverflow;
        case FPE_FLTUND: return ECrashCode_FloatUnderflow;
        case FPE_FLTRES: return ECrashCode_FloatInexact;
        case FPE_FLTINV: return ECrashCode_FloatInvalid;
        case FPE_FLTSUB: return ECrashCode_ArrayBounds;
        default: return ECrashCode_IntDivideByZero;
      }
    case SIGTRAP:
      return si->si_code == TRAP_TRACE ? ECrashCode_SingleStep : ECrashCode_Breakpoint;
    default:
      return 0;
  }
}

void OnFault(int sig, siginfo_t* si, void* context) {
  if (s_InCallback) ExitAfterCrash(sig);  // a fault inside the report
  s_InCallback = 1;
  const auto* uc = static_cast<const ucontext_t*>(context);
  SCrashInfo& info = s_Info;
  FillRegisters(uc, info.m_Registers);
  info.m_Signal = sig;
  info.m_Address = info.m_Registers.m_Rip;
  info.m_Code = MapCode(sig, si, info.m_Registers.m_Rsp);
  info.m_ParamCount = 0;
  // Only an access violation carries parameters: 1 for a write or 0 for a read, then the faulting
  // address.
  if (info.m_Code == ECrashCode_AccessViolation) {
    info.m_ParamCount = 2;
    info.m_Params[0] = IsWriteFault(uc) ? 1 : 0;
    info.m_Params[1] = reinterpret_cast<u64>(si->si_addr);
  }
  if (!s_Callback) ExitAfterCrash(sig);
  // The callback runs with s_InCallback set; with SA_NODEFER, a fault inside it re-enters OnFault,
  // which then exits.
  s_Callback(info);
  ExitAfterCrash(sig);
}

void OnAbortSignal(int sig) {
  // An abort while a fault is being reported, or with no hook installed, ends the process without
  // calling the hook.
  if (s_InCallback || !s_OnAbort) ExitAfterCrash(sig);
  s_OnAbort();
  ExitAfterCrash(sig);
}

bool VmRead(u64 address, void* dst, u64 n) {
  iovec local{dst, n};
  iovec remote{reinterpret_cast<void*>(address), n};
  // Reads from this same process, so an unreadable range fails with an error instead of a signal;
  // only a full-length read counts as success.
  const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  return got == ssize_t(n);
}

// Without process_vm_readv: the kernel copies through a pipe and answers EFAULT instead of faulting.
bool PipeRead(u64 address, void* dst, u64 n) {
  u8* out = static_cast<u8*>(dst);
  while (n) {
    // At most one page per round, and each round's bytes are drained before the next write; for
    // example, n = 5000 takes 4096, then 904.
    const u64 chunk = n < kPage ? n : kPage;
    const ssize_t put = ::write(s_Pipe[1], reinterpret_cast<const void*>(address), chunk);
    if (put <= 0) return false;
    u64 done = 0;
    while (done < u64(put)) {
      const ssize_t got = ::read(s_Pipe[0], out + done, u64(put) - done);
      if (got <= 0) return false;
      done += u64(got);
    }
    if (u64(put) != chunk) return false;
    out += chunk;
    address += chunk;
    n -= chunk;
  }
  return true;
}

}  // namespace

void InstallFaultHandlers(CrashCallback callback, CrashHook onPureCall, CrashHook onAbort) {
  s_Callback = callback;
  s_OnPureCall = onPureCall;
  s_OnAbort = onAbort;
  ::tzset();  // so that the local time needs no file at crash time
  if (s_Pipe[0] < 0 && ::pipe2(s_Pipe, O_CLOEXEC) != 0) s_Pipe[0] = s_Pipe[1] = -1;
  static const u64 s_Probe = 0x1234;
  u64 copy = 0;
  // Copying a known static value proves that process_vm_readv works here; otherwise reads fall
  // back to the pipe.
  s_UseVmRead = VmRead(reinterpret_cast<u64>(&s_Probe), &copy, sizeof(copy)) && copy == s_Probe;
  if (!t_Stack.m_pAltStack) t_Stack.m_pAltStack = ReserveAltStack();
  RecordStackBounds();

  struct sigaction sa{};
  sa.sa_sigaction = OnFault;
  // NODEFER: a fault inside the handler re-enters it and ends the process instead of hanging.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  // SA_ONSTACK runs the handler on the alternate stack, which is still usable after a stack
  // overflow.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &sa, nullptr);

  struct sigaction ab{};
  ab.sa_handler = OnAbortSignal;
  ab.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&ab.sa_mask);
  ::sigaction(SIGABRT, &ab, nullptr);
}

// For threads other than the installing one; returns the token for LeaveThreadFaultHandling, or
// nullptr if no stack could be mapped.
void* EnterThreadFaultHandling() {
  if (!t_Stack.m_pAltStack) t_Stack.m_pAltStack = ReserveAltStack();
  RecordStackBounds();
  return t_Stack.m_pAltStack;
}

void LeaveThreadFaultHandling(void* token) {
  if (!token || token != t_Stack.m_pAltStack) return;
  // The alternate stack is disabled before it is unmapped, so no signal is delivered onto freed
  // memory.
  stack_t ss{};
  ss.ss_flags = SS_DISABLE;
  ::sigaltstack(&ss, nullptr);
  ::munmap(token, kAltStackBytes + kPage);
  t_Stack.m_pAltStack = nullptr;
}

// The exit status is 128 plus the signal, for example 139 for SIGSEGV (11); a signal of 0 or less
// is reported as SIGSEGV.
void ExitAfterCrash(int signal) {
  RemoveTrackedTempFiles();
  ::_exit(128 + (signal > 0 ? signal : SIGSEGV));
}

namespace {

void OnInterrupt(int sig) {
  // A second interrupt while the first is handled waits for the end: the handler blocks them all.
  RemoveTrackedTempFiles();
  // The message goes out through write on descriptor 2, which is async-signal-safe, unlike stdio.
  const char* line = sig == SIGINT ? "Interrupted by SIGINT\n" : sig == SIGTERM ? "Interrupted by SIGTERM\n"
                                                                                 : "Interrupted by SIGHUP\n";
  const ssize_t written = ::write(2, line, std::strlen(line));
  (void)written;
  ::_exit(kInterruptedStatus + sig);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction sa{};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A run started with an interrupt ignored (in the background of a shell) keeps it ignored.
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  // Past the file-size limit a write then fails with EFBIG, which the caller reports.
  ::signal(SIGXFSZ, SIG_IGN);
}

void ArmCrashWatchdog(u32 seconds) {
  // SIGALRM keeps its default action: it ends the process.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(seconds);
}

bool ReadMemory(u64 address, void* dst, u64 n) {
  if (n == 0) return true;
  // Address 0 fails without reading, and so does a range that wraps past the top, such as
  // 0xFFFFFFFFFFFFFFF0 with n = 32.
  if (address == 0 || address + n < address) return false;
  if (s_UseVmRead) return VmRead(address, dst, n);
  return s_Pipe[0] >= 0 && PipeRead(address, dst, n);
}

// Returns how many leading bytes could be read. For address 0x1FF0 and n = 0x30, it reads 0x10
// bytes up to the page edge at 0x2000, then 0x20; if the second page is unreadable, the result is
// 0x10.
u64 ReadMemoryPrefix(u64 address, void* dst, u64 n) {
  u8* out = static_cast<u8*>(dst);
  u64 done = 0;
  while (done < n) {
    // Page by page: readability changes only at page edges.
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

u64 CurrentThreadId() { return u64(::syscall(SYS_gettid)); }

namespace {
struct SModuleScan {
  SModuleInfo* m_pOut;
  u32 m_Max;
  u32 m_Count;
};

// Copies the part after the last '/', cut to size − 1 bytes and always terminated.
void CopyBaseName(const char* path, char* out, u32 size) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  u32 i = 0;
  for (; name[i] && i + 1 < size; ++i) out[i] = name[i];
  out[i] = 0;
}

int OnModule(dl_phdr_info* info, size_t, void* data) {
  auto* scan = static_cast<SModuleScan*>(data);
  if (scan->m_Count >= scan->m_Max) return 1;
  // The module spans from its lowest to its highest loadable segment, plus the load address.
  // Segments at 0 (0x1000 bytes) and 0x2000 (0x500 bytes) loaded at 0x400000 give the range
  // 0x400000 to 0x402500.
  u64 low = ~u64(0), high = 0;
  for (u32 i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < low) low = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > high) high = ph.p_vaddr + ph.p_memsz;
  }
  if (high == 0) return 0;
  SModuleInfo& m = scan->m_pOut[scan->m_Count];
  m.m_Base = info->dlpi_addr + low;
  m.m_End = info->dlpi_addr + high;
  // The program itself comes first and has no name of its own.
  m.m_IsExecutable = scan->m_Count == 0 && (!info->dlpi_name || !info->dlpi_name[0]);
  if (m.m_IsExecutable) {
    char path[512];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink does not terminate its result; on failure the name stays empty, and the entry is
    // skipped below.
    path[n > 0 ? n : 0] = 0;
    CopyBaseName(path, m.m_Name, sizeof(m.m_Name));
  } else {
    CopyBaseName(info->dlpi_name ? info->dlpi_name : "", m.m_Name, sizeof(m.m_Name));
  }
  if (!m.m_Name[0]) return 0;  // the kernel's vdso and other nameless mappings
  ++scan->m_Count;
  return 0;
}
}  // namespace

u32 ListModules(SModuleInfo* out, u32 max) {
  SModuleScan scan{out, max, 0};
  ::dl_iterate_phdr(OnModule, &scan);
  return scan.m_Count;
}

bool IsDebuggerAttached() {
  char buffer[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
  ::close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  const char* tracer = std::strstr(buffer, "TracerPid:");
  if (!tracer) return false;
  tracer += 10;
  while (*tracer == ' ' || *tracer == '\t') ++tracer;
  // Any tracer id other than 0 means the process is being traced.
  return *tracer && *tracer != '0';
}

void RaiseBreakpoint() { ::raise(SIGTRAP); }

void WriteDebugOutput(const char* text, u64 length) {
  while (length) {
    const ssize_t n = ::write(2, text, length);
    if (n <= 0) return;
    text += n;
    length -= u64(n);
  }
}

#if defined(__clang__) || defined(__GNUC__)
// Kept out of line and out of the undefined-behavior sanitizer, so that the null store really
// executes.
__attribute__((no_sanitize("undefined"), noinline))
#endif
void WriteToAddressZero() {
  // Through a volatile value, so the compiler cannot see the null and replace the store by a trap.
  volatile uintptr_t zero = 0;
  *reinterpret_cast<volatile int*>(zero) = 0;
}

}  // namespace Platform

// The run-time's target for a call through an unfinished virtual table.
extern "C" void __cxa_pure_virtual() {
  // Calls the hook if one is installed, then exits with status 128 + SIGABRT without going through
  // OnFault.
  if (Platform::s_OnPureCall) Platform::s_OnPureCall();
  Platform::ExitAfterCrash(SIGABRT);
}
