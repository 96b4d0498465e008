// One libFuzzer target; LYX_FUZZ_TARGET names the reader (see fuzz/targets).
#include <cstdio>
#include <cstdlib>

#include "importer/FuzzEntries.h"

namespace {
// Set once by LLVMFuzzerInitialize before any input runs; LLVMFuzzerTestOneInput uses it without a
// null check.
const SFuzzTarget* g_pTarget = nullptr;
}

// Aborts at start-up when no entry matches the compiled-in name, so inputs never reach a missing
// reader.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_pTarget = FindFuzzTarget(LYX_FUZZ_TARGET);
  if (!g_pTarget) {
    std::fprintf(stderr, "no fuzz entry named %s\n", LYX_FUZZ_TARGET);
    std::abort();
  }
  FuzzSetUp();
  std::atexit(FuzzRemoveStartDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_pTarget->m_pRun(data, size);
  return 0;
}
