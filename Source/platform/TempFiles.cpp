/*
 * Records the paths of temporary files in a fixed table of slots, so that a signal or crash exit
 * can delete them without allocating, and recognizes the names those files are given. A caller
 * claims a slot with compare-and-swap, which moves it from free to filling. The slot becomes
 * tracked once the path is copied, and returns to free when the file is forgotten.
 * RemoveTrackedTempFiles deletes only tracked slots, so it never reads a path still being copied.
 * On POSIX, CInterruptsHeld blocks SIGINT, SIGTERM and SIGHUP on the current thread while it
 * lives.
 */
#include "platform/TempFiles.h"

#include <atomic>
#include <cstring>

#include "platform/PlatformFiles.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace Platform {

namespace {

// A run has a handful of temporary files at once (one save, the archive, a preview, a report).
constexpr u32 kSlots = 16;
// Room for a path of up to 4095 units plus its terminator.
constexpr u32 kPathUnits = 4096;

enum : u32 { kFree, kFilling, kTracked };
struct STempSlot {
  std::atomic<u32> m_State{kFree};
  NativeChar m_Path[kPathUnits];
};
STempSlot g_Slots[kSlots];
std::atomic<bool> g_Removed{false};

size_t Length(const NativeChar* path) {
  size_t n = 0;
  while (path[n]) ++n;
  return n;
}

bool IsWordChar(char16_t c) { return c >= u'a' && c <= u'z'; }
bool IsRandomChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}
// prefix, then exactly six random characters, then ".tmp".
bool IsPrefixedTemp(std::u16string_view name, std::u16string_view prefix) {
  constexpr std::u16string_view kTail = u".tmp";
  // The length must match exactly: a prefix of 5 units accepts only names of 15 units.
  if (name.size() != prefix.size() + 6 + kTail.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char16_t c : name.substr(prefix.size(), 6))
    if (!IsRandomChar(c)) return false;
  return name.substr(prefix.size() + 6) == kTail;
}

}  // namespace

std::u16string TempFilePrefix(std::u16string_view kind) {
  std::u16string prefix(kTempFileMark);
  prefix += kind;
  prefix += u'-';
  return prefix;
}

bool IsProgramTempFileName(std::u16string_view name) {
  // "lyx-" + kind + "-": the kind is one lower-case word.
  if (name.substr(0, kTempFileMark.size()) == kTempFileMark) {
    size_t end = kTempFileMark.size();
    while (end < name.size() && IsWordChar(name[end])) ++end;
    // The kind needs at least one letter and must be followed by '-'; that whole beginning then
    // serves as the prefix that is checked.
    if (end > kTempFileMark.size() && end < name.size() && name[end] == u'-' &&
        IsPrefixedTemp(name, name.substr(0, end + 1)))
      return true;
  }
  // The names that earlier versions gave their staged saves and archives.
  return IsPrefixedTemp(name, u"Fbx") || IsPrefixedTemp(name, u".package");
}

u32 TrackTempFile(const NativeChar* path) {
  const size_t length = Length(path);
  if (length >= kPathUnits) return 0;
  for (u32 i = 0; i < kSlots; ++i) {
    u32 expected = kFree;
    if (!g_Slots[i].m_State.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(g_Slots[i].m_Path, path, (length + 1) * sizeof(NativeChar));
    g_Slots[i].m_State.store(kTracked);
    // The token is the slot index plus one, so 0 stays free to mean not tracked.
    return i + 1;
  }
  return 0;
}

void ForgetTempFile(u32 tracked) {
  if (tracked == 0 || tracked > kSlots) return;
  CInterruptsHeld held;
  g_Slots[tracked - 1].m_State.store(kFree);
}

void RemoveTrackedTempFiles() {
  // Only the first call deletes anything; a later call, from another handler, returns at once.
  if (g_Removed.exchange(true)) return;
  for (STempSlot& slot : g_Slots) {
    if (slot.m_State.load() != kTracked) continue;
#ifdef _WIN32
    ::DeleteFileW(slot.m_Path);
#else
    ::unlink(slot.m_Path);
#endif
  }
}

#ifdef _WIN32
CInterruptsHeld::CInterruptsHeld() {}
CInterruptsHeld::~CInterruptsHeld() {}
#else
CInterruptsHeld::CInterruptsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof(m_Saved));
  sigset_t held;
  sigemptyset(&held);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(m_Saved));
}
CInterruptsHeld::~CInterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(m_Saved), nullptr); }
#endif

}  // namespace Platform
