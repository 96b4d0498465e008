#pragma once
// Peak memory of a benchmark program, reported next to its times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "platform/Types.h"

// The process's peak resident set so far, as the counter "peak_rss_MB".
inline void SetPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = f64(usage.ru_maxrss) / 1024.0;
}
