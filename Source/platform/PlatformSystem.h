#pragma once
// Configuration files, special folders and machine facts of the operating system.
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Types.h"

namespace Platform {

// Limits of the ini reader: a larger file (or anything but a regular file) is read as missing.
constexpr u64 kIniMaxFileBytes = 1u << 20;

// Ini files with the lookup rules of the Windows profile functions: section and key names
// compared without regard to case, the first of duplicate keys wins, values trimmed and
// stripped of one pair of surrounding quotes, a missing file or key gives the default.
// Section names in file order (each once), each cut to fit a buffer of bufferUnits units.
std::vector<std::u16string> ReadIniSectionNames(std::u16string_view iniPath);
// The value cut to bufferUnits - 1 units, as a fixed-size buffer would return it.
std::u16string ReadIniString(std::u16string_view iniPath, std::u16string_view section, std::u16string_view key,
                             std::u16string_view defaultValue, u32 bufferUnits);

// The user's documents folder: on Windows %LYX_DOCUMENTS_DIR% when set, else the known folder Documents; on Linux
// XDG_DOCUMENTS_DIR of the user-dirs configuration, else $HOME/Documents; created when missing.
// Empty when it cannot be had.
std::u16string GetDocumentsFolder();
// The machine-wide application-data folder: $LYX_COMMON_APPDATA when set, else on Windows the
// known folder ProgramData, on Linux /var/lib/lyx-boat-importer; created when missing. Empty
// when it cannot be had.
std::u16string GetCommonAppDataFolder();

// The worker-thread count asked for in $LYX_THREADS (a positive number); 0 when not set.
u32 GetThreadCountOverride();

// A worker thread running body, started on another processor than the calling thread's when the
// process has one, then free to move: left to itself, the scheduler may keep a new thread queued
// on its creator's processor for milliseconds, which undoes the gain of sharing short work.
// Throws as std::thread does when no thread is to be had.
std::thread StartWorkerThread(std::function<void()> body);

// An interrupted run ends at once but cleanly: on Ctrl-C, SIGTERM or SIGHUP (on Windows Ctrl-C,
// Ctrl-Break, or the console closed or the session ending) every temporary file the process still
// has is removed (CreateTempFile, tracked), one line "Interrupted by <what>" goes to standard
// error, and the process exits with kInterruptedStatus + the signal's number (130 for Ctrl-C, 143
// for SIGTERM, 129 for SIGHUP; 130 for Ctrl-C and Ctrl-Break and 143 otherwise on Windows). Locks
// go with the process. A write past the process's file-size limit fails with "File too large"
// (GetFileErrorText) instead of ending the process. Worker threads (StartWorkerThread) leave the
// interrupts to the thread that starts them. Called once, first thing in main.
inline constexpr int kInterruptedStatus = 128;
void InstallInterruptHandlers();

// Gives the memory the allocator holds free back to the system, after a phase that freed much
// of it: what each thread's allocator keeps would otherwise stay in the process's footprint
// while the next phase allocates anew.
void ReleaseFreeMemory();

struct SMachineFacts {
  std::string m_OsText;         // "Linux" + release, or "Microsoft Windows " + version word
  u64 m_PhysicalMemoryBytes = 0;
  u32 m_ProcessorCount = 0;
  u32 m_ActiveProcessorBits = 0;
  bool m_IsX86 = false;
  std::string m_CpuVendor;      // "GenuineIntel", "AuthenticAMD", ...
  u32 m_BrandIndex = 0;
  u32 m_Family = 0;
  u32 m_ExtendedFamily = 0;
  bool m_HyperThreading = false;
  std::string m_BrandString;    // extended identification leaves, empty when absent
  u32 m_CpuMhz = 0;
};
// measureFrequency: time-stamp counter against the monotonic clock over 50 ms.
SMachineFacts ProbeMachine(bool measureFrequency);

}  // namespace Platform

namespace Platform {
// The local wall-clock time: month counted from 0, full year.
struct SLocalTime {
  u32 m_Second = 0, m_Minute = 0, m_Hour = 0, m_Day = 1, m_Month0 = 0, m_Year = 1980;
  u32 m_Millisecond = 0;
};
SLocalTime GetLocalTime();

// The program's arguments in UTF-8, the program's own name first (Windows passes the narrow
// ones in its ANSI code page, so they are taken from the wide command line there).
std::vector<std::string> CommandLineArguments(int argc, char** argv);
}  // namespace Platform
