/*
 * Keeps one armed fault per kind in a global table. InjectFileFault sets which call fails and
 * resets the count of that kind. TakeFileFault counts each call.
 */
#include "platform/FileFaults.h"

namespace Platform {

namespace {

constexpr u32 kKinds = u32(EFileFault::Delete) + 1;

struct SFaults {
  u32 m_Nth[kKinds] = {};
  u32 m_Count[kKinds] = {};
  EFileError m_Error[kKinds] = {};
};
SFaults g_Faults;

}  // namespace

bool TakeFileFault(EFileFault kind, EFileError& error) {
  const u32 k = u32(kind);
  ++g_Faults.m_Count[k];
  // An nth of 0 means disarmed. With nth 3, only the third call fails; later calls pass as the
  // count moves past it.
  if (g_Faults.m_Nth[k] == 0 || g_Faults.m_Count[k] != g_Faults.m_Nth[k]) return false;
  error = g_Faults.m_Error[k];
  return true;
}

void InjectFileFault(EFileFault kind, u32 nth, EFileError error) {
  g_Faults.m_Nth[u32(kind)] = nth;
  g_Faults.m_Count[u32(kind)] = 0;
  g_Faults.m_Error[u32(kind)] = error;
}

u32 GetFileOperationCount(EFileFault kind) { return g_Faults.m_Count[u32(kind)]; }

void ResetFileFaults() { g_Faults = SFaults(); }

}  // namespace Platform
