/*
 * Writes a crash report and ends the process, on a fault, on the invalid-argument, pure-call or
 * terminate handler, or when memory runs out outside a CMemoryDepletionThrows scope.
 * InstallCrashHandlers registers the handlers, reserves emergency memory, pre-sizes the line
 * buffers and takes its own thread as the main one; the report then writes through static buffers.
 * HandleCrash repairs the frame pointer, copies the stack, picks the faulting and main modules,
 * and opens a crash file named after an address in the main module. It then writes the
 * description, call stack, code bytes, annotated stack words and the module list.
 */
#include "text/CrashReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "object_model/MwLog.h"
#include "platform/PlatformFiles.h"
#include "text/ClassicLog.h"
#include "text/SystemCrashDump.h"

namespace {

using Platform::SCrashInfo;
using Platform::SModuleInfo;

// Bounds the stack copy at 2048 words, of which the Stack section prints at most kMaxStackLines.
constexpr u32 kStackCopyBytes = 16384;
constexpr u32 kMaxModules = 256;
constexpr u32 kMaxStackLines = 1024;
constexpr u32 kSeenSlots = 4096;  // a power of two above twice the line count
constexpr u64 kWord = sizeof(u64);
constexpr u32 kEmergencyReserveBytes = 512 * 1024;
constexpr u32 kWatchdogSeconds = 30;

// Everything the report writes with is reserved at installation: a crash inside the allocator
// must not need it again.
u64 s_MainThread = 0;
char s_Line[8192];
char s_Description[2048];
u8 s_StackCopy[kStackCopyBytes];
// Start and readable length of s_StackCopy; the Stack section reads words only inside this range.
u64 s_StackCopyStart = 0;
u64 s_StackCopySize = 0;
u64 s_Seen[kSeenSlots];
bool s_SeenUsed[kSeenSlots];
SModuleInfo s_Modules[kMaxModules];
char16_t s_WideName[512];
CFastString* s_pDumpLine = nullptr;
std::atomic<void*> s_pEmergencyReserve{nullptr};
// Number of open CMemoryDepletionThrows scopes across all threads; while nonzero, depletion throws
// instead of reporting.
std::atomic<u32> s_DepletionThrows{0};
bool s_WalkingStack = false;
bool s_InRuntimeError = false;

CClassicLog& Log() { return CClassicLog::Get(); }

void WriteRaw(const char* text, u32 length, bool toLog, bool toDebugger) {
  if (toLog) Log().WriteLogLine(text, length);
  if (toDebugger) Platform::WriteDebugOutput(text, length);
}

__attribute__((format(printf, 3, 4))) void Line(bool toLog, bool toDebugger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Two bytes are held back for CR LF. vsnprintf returns the untruncated length, so n is clamped
  // to the 8189 characters that fit; CR and LF then take positions 8189 and 8190, and the line is
  // written by length, without a terminator.
  int n = std::vsnprintf(s_Line, sizeof(s_Line) - 2, format, args);
  va_end(args);
  if (n < 0) n = 0;
  if (n > int(sizeof(s_Line) - 3)) n = int(sizeof(s_Line) - 3);
  s_Line[n++] = '\r';
  s_Line[n++] = '\n';
  WriteRaw(s_Line, u32(n), toLog, toDebugger);
}

void Flush() { Log().FlushLog(true); }

bool ReadWord(u64 address, u64& value) { return Platform::ReadMemory(address, &value, sizeof(value)); }

// A frame pointer is trusted when the caller's saved one lies above it, and not far.
bool IsValidFrame(u64 frame) {
  u64 saved = 0;
  return ReadWord(frame, saved) && saved > frame && saved - frame < 65536;
}

// Codes not listed give nullptr, and Describe then prints the code as a signed decimal.
const char* CodeText(u32 code) {
  switch (code) {
    case 0x80000002u: return "Datatype misalignment";
    case 0x80000003u: return "Breakpoint was encountered";
    case 0x80000004u: return "Single step";
    case 0xC0000005u: return "Access violation";
    case 0xC0000006u: return "Page error";
    case 0xC000001Du: return "Illegal instruction";
    case 0xC0000025u: return "Noncontinuable exception";
    case 0xC0000026u: return "Invalid disposition";
    case 0xC000008Cu: return "Array bounds exceeded";
    case 0xC000008Du: return "Float: Denormal operand";
    case 0xC000008Eu: return "Float: Divide by zero";
    case 0xC000008Fu: return "Float: Inexact result";
    case 0xC0000090u: return "Float: Invalid operation";
    case 0xC0000091u: return "Float: Overflow";
    case 0xC0000092u: return "Float: Stack check";
    case 0xC0000093u: return "Float: Underflow";
    case 0xC0000094u: return "Integer: Divide by zero";
    case 0xC0000095u: return "Integer: Overflow";
    case 0xC0000096u: return "Private Instruction";
    case 0xC00000FDu: return "Stack overflow";
    default: return nullptr;
  }
}

u32 Describe(const SCrashInfo& info, char* out, u32 size) {
  int n;
  if (const char* text = CodeText(info.m_Code))
    n = std::snprintf(out, size, "Win32 Exception : %s", text);
  else
    n = std::snprintf(out, size, "Win32 Exception : Unknown exception code: %d", s32(info.m_Code));
  // snprintf returns what would have been written, so once n reaches size each later add is
  // skipped, and the end clamps the length to size - 1: with size 2048 and n 2100, 2047.
  auto add = [&](const char* format, auto... values) {
    if (n >= 0 && u32(n) < size) n += std::snprintf(out + n, size - u32(n), format, values...);
  };
  add("\r\n\t=>Occured at address 0x%016llX", static_cast<unsigned long long>(info.m_Address));
  // For an access violation, a nonzero first parameter is printed as a write and zero as a read;
  // the second parameter is the address.
  if (info.m_Code == Platform::ECrashCode_AccessViolation && info.m_ParamCount >= 2)
    add("\r\n\tThe thread tried to %s the invalid address (data) 0x%016llX", info.m_Params[0] ? "write to" : "read from",
        static_cast<unsigned long long>(info.m_Params[1]));
  const Platform::SCrashRegisters& r = info.m_Registers;
  using ull = unsigned long long;
  add("\r\n\trax=0x%016llX   rbx=0x%016llX   rcx=0x%016llX   rdx=0x%016llX", ull(r.m_Rax), ull(r.m_Rbx), ull(r.m_Rcx),
      ull(r.m_Rdx));
  add("\r\n\trdi=0x%016llX   rsi=0x%016llX   rbp=0x%016llX   rsp=0x%016llX   rip=0x%016llX", ull(r.m_Rdi),
      ull(r.m_Rsi), ull(r.m_Rbp), ull(r.m_Rsp), ull(r.m_Rip));
  if (n < 0) n = 0;
  return u32(n) < size ? u32(n) : size - 1;
}

bool EqualsAsciiNoCase(const char* a, const char* b) {
  // ORing 0x20 folds ASCII capitals onto lower case; the strings match only when both end
  // together.
  for (; *a && *b; ++a, ++b)
    if ((*a | 0x20) != (*b | 0x20)) return false;
  return *a == *b;
}

bool WasSeen(u64 value) {
  // A set in static arrays, never emptied: the top 12 bits of the product pick a slot, then linear
  // probing follows. It returns true for a value met before and inserts a new one; at most 1024
  // stack lines reach it, so a free slot remains among the 4096.
  u32 slot = u32((value * 0x9E3779B97F4A7C15ull) >> 52) & (kSeenSlots - 1);
  while (s_SeenUsed[slot]) {
    if (s_Seen[slot] == value) return true;
    slot = (slot + 1) & (kSeenSlots - 1);
  }
  s_SeenUsed[slot] = true;
  s_Seen[slot] = value;
  return false;
}

void OpenCrashFileAscii(const char* name) {
  u32 i = 0;
  // Widens byte by byte into the static buffer, at most 511 units, so the name is built without
  // allocating.
  for (; name[i] && i + 1 < sizeof(s_WideName) / sizeof(s_WideName[0]); ++i) s_WideName[i] = char16_t(u8(name[i]));
  OpenCrashFile(SStringParamInt(s_WideName, i));
}

// The invalid-argument, pure-call and memory handlers: a block of lines, then a write to address
// 0 whose fault the full report describes.
[[noreturn]] void ReportRuntimeError(const char* crashFile, const char* title) {
  // A runtime error raised while one is being reported skips the block and goes straight to the
  // write to address 0.
  if (!s_InRuntimeError) {
    s_InRuntimeError = true;
    if (crashFile) OpenCrashFileAscii(crashFile);
    Line(true, false, "!!!!!!!!!!!!!!!!!!!");
    Line(true, false, "%s", title);
    // The call stack is only walked when a log file is open to take it.
    if (Log().IsEnabled()) WriteCallStack(reinterpret_cast<u64>(__builtin_frame_address(0)), true, false);
    Line(true, false, "!!!!!!!!!!!!!!!!!!!");
    Flush();
    if (Platform::IsDebuggerAttached()) Platform::RaiseBreakpoint();
  }
  Platform::WriteToAddressZero();
  Platform::ExitAfterCrash(11);
}

void OnInvalidArgument() { ReportRuntimeError("Crash_00000001.txt", "CRT Invalid Parameter catched:"); }
void OnPureCall() { ReportRuntimeError("Crash_00000002.txt", "PureVirtualFunction call catched:"); }
void OnMemoryDepletion() {
  // Give the allocator room for what comes next: the unwinding and the one message, or the
  // report's file handling. Any thread may get here.
  std::free(s_pEmergencyReserve.exchange(nullptr));
  // Inside a CMemoryDepletionThrows scope on any thread, the failure becomes std::bad_alloc for
  // the caller to handle; the freed reserve is taken again when the last scope ends.
  if (s_DepletionThrows.load() != 0) throw std::bad_alloc();
  ReportRuntimeError(nullptr, "ProgramMemoryDepletion catched:");
}

void OnFault(SCrashInfo& info) { HandleCrash(info); }

void SortModulesByBaseDescending(u32 count) {
  // Insertion sort in place on the static array, highest base first, so sorting needs no memory.
  for (u32 i = 1; i < count; ++i) {
    const SModuleInfo m = s_Modules[i];
    u32 j = i;
    for (; j > 0 && s_Modules[j - 1].m_Base < m.m_Base; --j) s_Modules[j] = s_Modules[j - 1];
    s_Modules[j] = m;
  }
}

}  // namespace

u32 FormatGroupedDecimal(u64 value, char* out, u32 size) {
  char digits[32];
  u32 n = 0;
  // Digits are gathered in reverse, then copied out with a space before each group of three:
  // 1234567 gives "1 234 567". The do loop makes 0 give "0"; copying stops while two bytes remain
  // for a space and the terminator.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  u32 length = 0;
  for (u32 i = n; i-- > 0;) {
    if (length + 2 >= size) break;
    out[length++] = digits[i];
    if (i && i % 3 == 0) out[length++] = ' ';
  }
  out[length] = 0;
  return length;
}

void InstallCrashHandlers() {
  // The installing thread is the one HandleCrash treats as the main thread.
  s_MainThread = Platform::CurrentThreadId();
  // Capacity kept by the shared log line and the dump line, so that writing them allocates nothing.
  CFastString& logLine = GetLogLine();
  // Growing the length to 4096 and clearing keeps the capacity while emptying the text.
  if (logLine.GetCapacity() < 4096) {
    logLine.SetLength(4096);
    logLine.Clear();
  }
  static CFastString s_DumpLine;
  s_DumpLine.SetLength(16384);
  s_DumpLine.Clear();
  s_pDumpLine = &s_DumpLine;
  // Allocated only when none is held, so a second install keeps the first block.
  if (!s_pEmergencyReserve.load()) s_pEmergencyReserve = std::malloc(kEmergencyReserveBytes);
  Platform::InstallFaultHandlers(OnFault, OnPureCall, OnInvalidArgument);
  std::set_new_handler(OnMemoryDepletion);
  // An uncaught exception then reports like an invalid argument, under the same crash file name.
  std::set_terminate(OnInvalidArgument);
}

// Scopes nest and are counted across threads, so one open scope makes depletion throw on every
// thread.
CMemoryDepletionThrows::CMemoryDepletionThrows() { ++s_DepletionThrows; }

CMemoryDepletionThrows::~CMemoryDepletionThrows() {
  // Only the last scope to close, and only when the reserve was spent, allocates it again; if
  // another thread refilled it first, the new block is freed.
  if (--s_DepletionThrows != 0 || s_pEmergencyReserve.load()) return;
  // Taken again for a crash that may still come; without the memory, none.
  void* reserve = std::malloc(kEmergencyReserveBytes);
  void* none = nullptr;
  if (!s_pEmergencyReserve.compare_exchange_strong(none, reserve)) std::free(reserve);
}

u32 RunProtected(u32 (*function)(void*), void* argument) {
  void* token = Platform::EnterThreadFaultHandling();
  // SLeave ends the thread's fault handling on every exit, the rethrow below included.
  struct SLeave {
    void* m_Token;
    ~SLeave() { Platform::LeaveThreadFaultHandling(m_Token); }
  } leave{token};
  try {
    function(argument);
  } catch (...) {
    Line(true, false, "WinMain() Unhandled structured exception");
    Flush();
    throw;
  }
  return 0;
}

void OpenCrashFile(SStringParamInt name) {
  CClassicLog& log = Log();
  // An open log file is kept: the report is then written into it, and HandleCrash later copies it
  // under the crash file's name.
  if (log.IsEnabled()) return;
  const CFastStringInt& folder = log.GetFolder();
  log.OpenLogFile(SStringParamInt(folder.GetData(), folder.GetLength()), name, true);
  Line(true, false, "Tarnwel");
  Flush();
}

void WriteCallStack(u64 frame, bool toLog, bool toDebugger) {
  if (s_WalkingStack) return;
  s_WalkingStack = true;
  // At most 12 frames are followed; the walk ends early where a frame can't be read.
  for (u32 i = 0; i < 12; ++i) {
    u64 pair[2];  // saved frame pointer, return address
    if (!Platform::ReadMemory(frame, pair, sizeof(pair))) {
      Line(toLog, toDebugger, "End of stack...");
      break;
    }
    Line(toLog, toDebugger, "\tCalled from address 0x%016llX", static_cast<unsigned long long>(pair[1]));
    frame = pair[0];
  }
  if (toLog) {
    const Platform::SLocalTime t = Platform::GetLocalTime();
    Line(true, false, "[Sys] Time is %uh %umn %us %ums", t.m_Hour, t.m_Minute, t.m_Second, t.m_Millisecond);
  }
  s_WalkingStack = false;
}

void HandleCrash(SCrashInfo& info) {
  Platform::ArmCrashWatchdog(kWatchdogSeconds);
  using ull = unsigned long long;
  CSystemCrashDump* listener = GetCrashListener();

  // 1. The frame pointer, repaired from the first plausible frame near the stack pointer.
  const u64 sp = info.m_Registers.m_Rsp;
  const u64 oldFrame = info.m_Registers.m_Rbp;
  const bool frameValid = IsValidFrame(oldFrame);
  bool frameFixed = false;
  if (!frameValid) {
    // The search starts 16 words below the aligned stack pointer and tries 272 words: with sp
    // 0x1000, from 0xF80 up to 0x17F8.
    const u64 from = (sp & ~(kWord - 1)) - 16 * kWord;
    for (u32 i = 0; i < 272; ++i)
      if (IsValidFrame(from + i * kWord)) {
        info.m_Registers.m_Rbp = from + i * kWord;
        frameFixed = true;
        break;
      }
  }
  const u64 frame = info.m_Registers.m_Rbp;

  // 2. The stack as it was, within the thread's mapped stack.
  {
    // 128 bytes below the lower of sp and frame, word aligned, clipped to the thread's stack when
    // its bounds are known; ReadMemoryPrefix gives how many bytes could be read.
    u64 start = ((sp < frame ? sp : frame) - 128) & ~(kWord - 1);
    u64 size = kStackCopyBytes;
    u64 low = 0, high = 0;
    if (Platform::GetThreadStack(low, high)) {
      if (start < low) start = low;
      if (start >= high) size = 0;
      else if (high - start < size) size = high - start;
    }
    s_StackCopyStart = start;
    s_StackCopySize = Platform::ReadMemoryPrefix(start, s_StackCopy, size);
  }

  // 3. The description.
  u32 descLength = Describe(info, s_Description, sizeof(s_Description));
  // On a line of its own, after the registers.
  if (Platform::CurrentThreadId() != s_MainThread)
    descLength += u32(std::snprintf(s_Description + descLength, sizeof(s_Description) - descLength,
                                    "\r\nFollowing exception occured in another Thread than main one !!\r\n"));
  // snprintf reports the full length even when the text was cut, so the sum is clamped to the
  // buffer.
  if (descLength >= sizeof(s_Description)) descLength = sizeof(s_Description) - 1;
  WriteRaw(s_Description, descLength, false, true);
  WriteRaw("\r\n", 2, false, true);

  // 4.-6. Modules, the faulting one and the program's own.
  u32 moduleCount = Platform::ListModules(s_Modules, kMaxModules);
  SortModulesByBaseDescending(moduleCount);
  const SModuleInfo* faulting = nullptr;
  // Modules are sorted highest base first, and the first whose range holds the address, both ends
  // included, is taken.
  for (u32 i = 0; i < moduleCount && !faulting; ++i)
    if (s_Modules[i].m_Base <= info.m_Address && info.m_Address <= s_Modules[i].m_End) faulting = &s_Modules[i];
  const SModuleInfo* mainModule = nullptr;
  // Scanning from the end takes the executable module with the lowest base.
  for (u32 i = moduleCount; i-- > 0 && !mainModule;)
    if (s_Modules[i].m_IsExecutable) mainModule = &s_Modules[i];
  if (!mainModule && moduleCount) {
    Line(true, false, "Search for main module failed => assuming 1st one is the main");
    mainModule = &s_Modules[moduleCount - 1];
  }
  u64 mainAddress = info.m_Address;
  auto inMain = [&](u64 a) { return mainModule && mainModule->m_Base <= a && a <= mainModule->m_End; };
  // Outside the main module, up to 10 frames are walked for the first return address inside it; if
  // none is found, the last address read is kept.
  if (mainModule && !inMain(mainAddress)) {
    u64 walk = frame;
    for (u32 step = 0; step < 10; ++step) {
      u64 pair[2];
      if (!Platform::ReadMemory(walk, pair, sizeof(pair))) break;
      mainAddress = pair[1];
      if (inMain(mainAddress)) break;
      walk = pair[0];
    }
  }

  // 7.-8. The crash file, the description and the call stack.
  char crashName[64];
  std::snprintf(crashName, sizeof(crashName), "LogCrash_%016llX.txt", ull(mainAddress));
  OpenCrashFileAscii(crashName);
  WriteRaw(s_Description, descLength, true, false);
  WriteRaw("\r\n", 2, true, false);
  Flush();
  WriteCallStack(frame, true, true);
  Flush();

  // 9. What the engine knows.
  Line(true, false, "%s", "");
  // A fault in the module with this name is reported as a corrupt video file, and the listener is
  // told.
  if (faulting && EqualsAsciiNoCase(faulting->m_Name, "BINKW32.DLL")) {
    Line(true, false, "Crash in BinkW32.dll detected => playing video file must be corrupted");
    if (listener) listener->OnVideoCrash();
  }
  if (listener) listener->OnCrash();
  Line(true, false, "%s", "");
  Flush();

  // 10.-11.
  if (!frameValid) {
    if (frameFixed)
      Line(true, false, "Ebp was corrupted (0x%016llX)and fixed to :0x%016llX", ull(oldFrame), ull(frame));
    else
      Line(true, false, "Ebp was corrupted and could not be fixed.");
  }
  char grouped[32];
  FormatGroupedDecimal(s_StackCopySize, grouped, sizeof(grouped));
  Line(true, false, "Stack was copied from 0x%016llX, %s bytes", ull(s_StackCopyStart), grouped);
  Flush();

  // 12. The code around the main address.
  Line(true, false, "\r\nByteCode:");
  {
    // Eight rows of 16 bytes, from 64 bytes before the main address to 64 after it; the dump stops
    // at the first unreadable row.
    const u64 start = mainAddress - 64;
    for (u32 row = 0; row < 8; ++row) {
      const u64 at = start + row * 16;
      u8 bytes[16];
      if (!Platform::ReadMemory(at, bytes, sizeof(bytes))) {
        Line(true, false, "End of bytecode");
        break;
      }
      int n = std::snprintf(s_Line, sizeof(s_Line), "%016llX:", ull(at));
      for (u32 i = 0; i < 16; ++i) {
        n += std::snprintf(s_Line + n, sizeof(s_Line) - u32(n), " %02X", bytes[i]);
        if (i == 7) n += std::snprintf(s_Line + n, sizeof(s_Line) - u32(n), " -");
      }
      s_Line[n++] = '\r';
      s_Line[n++] = '\n';
      WriteRaw(s_Line, u32(n), true, false);
    }
  }
  Flush();

  // 13. The stack words, from the copy.
  Line(true, false, "\r\nStack:");
  {
    // The dump starts at sp, at 32 bytes below the frame when the frame lies below sp, or at 256
    // below the frame when sp is further down than that.
    u64 at = sp;
    if (frame < sp)
      at = frame - 32;
    else if (sp < frame - 256)
      at = frame - 256;
    at &= ~(kWord - 1);
    u64 currentFrame = frame;
    u64 lastFrameCopy = 0;
    bool haveFrameCopy = false;
    u64 printAddress = info.m_Address;
    CFastString& line = *s_pDumpLine;
    for (u32 count = 0; count < kMaxStackLines; ++count, at += kWord) {
      // Words come from the copy taken in step 2, so no live memory is read here.
      if (at < s_StackCopyStart || at + kWord > s_StackCopyStart + s_StackCopySize) {
        Line(true, false, "End of stack");
        break;
      }
      u64 value;
      __builtin_memcpy(&value, s_StackCopy + (at - s_StackCopyStart), sizeof(value));
      char head[64];
      const int n = std::snprintf(head, sizeof(head), "%016llX: %016llX ", ull(at), ull(value));
      line.Clear();
      line.Append(SStringParam(head, u32(n)));
      // A word at the frame being followed is a saved frame pointer, and its value is the next
      // frame to follow; a value outside at..at+4096 is flagged.
      if (at == currentFrame) {
        line.Append("Ebp copy");
        lastFrameCopy = at;
        haveFrameCopy = true;
        currentFrame = value;
        if (value < at || value > at + 4096) line.Append(" (seems to be wrong : FramePointer has been omitted ?)");
      } else if (haveFrameCopy && at == lastFrameCopy + kWord) {
        // The word after a saved frame pointer is a return address. Its line prints the address
        // kept from the frame before, the fault address first, and then keeps this word for the
        // next frame.
        const int m = std::snprintf(head, sizeof(head),
                                    printAddress == info.m_Address ? "Occured at address 0x%016llX"
                                                                   : "Called from address 0x%016llX",
                                    ull(printAddress));
        line.Append(SStringParam(head, u32(m)));
        printAddress = value;
      } else {
        // Other words go to the listener only the first time a value appears.
        if (listener && !WasSeen(value)) {
          listener->Indent();
          listener->DescribeValue(value, line);
          listener->Unindent();
        }
        // The second and third words past a saved frame pointer are labelled as the first two
        // parameters.
        if (haveFrameCopy && at == lastFrameCopy + 2 * kWord) line.Append(" (1st Parameter)");
        if (haveFrameCopy && at == lastFrameCopy + 3 * kWord) line.Append(" (2nd Parameter)");
      }
      line.Append("\r\n");
      WriteRaw(line.GetData(), line.GetLength(), true, false);
      if (count % 16 == 15) Flush();
    }
  }
  Flush();

  // 14. Modules.
  Line(true, false, "\r\nModules:");
  for (u32 i = 0; i < moduleCount; ++i)
    Line(true, false, "%016llX-%016llX: %s", ull(s_Modules[i].m_Base), ull(s_Modules[i].m_End), s_Modules[i].m_Name);
  Flush();

  // 15. A log that was open before the crash is kept under the crash file's name too.
  CClassicLog& log = Log();
  const CFastStringInt& fileName = log.GetFileName();
  // A log opened before the crash has a name without "Crash"; it is closed and copied into the log
  // folder under crashName. A file opened by OpenCrashFile has that word in its name and is left
  // as it is.
  if (log.IsEnabled() && fileName.Find(u"Crash") < 0) {
    log.CloseLogFile();
    const CFastStringInt& folder = log.GetFolder();
    u32 n = 0;
    // The folder is cut so that 64 units stay for the name; crashName holds at most 63 characters.
    for (u32 i = 0; i < folder.GetLength() && n + 64 < sizeof(s_WideName) / 2; ++i) s_WideName[n++] = folder[i];
    for (const char* c = crashName; *c; ++c) s_WideName[n++] = char16_t(*c);
    Platform::CopyFileReplacing(std::u16string_view(fileName.GetData(), fileName.GetLength()),
                                std::u16string_view(s_WideName, n));
  }

  Platform::ExitAfterCrash(info.m_Signal);
}
