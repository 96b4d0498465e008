// What the report page costs on a large boat: the check of a generated "Solid.3ds" of 1 000 000
// triangles (with the sample's parameters and info text) without and with --report's page, and
// the page alone (the view's simplification, the base64 geometry, the HTML). Counters: the
// page's size in MB and the triangles its view draws; a page above 15 MB is an error.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchMemory.h"
#include "BenchStartDir.h"
#include "GeneratedModel.h"
#include "importer/CheckReport.h"
#include "importer/ImportBoat.h"
#include "importer/Report.h"

namespace {

// The triangles the view draws, as the page's data totals them.
u64 ViewTriangles(const std::string& html) {
  const std::string key = "\"view\":{\"reason\":null,\"triangles\":";
  const size_t at = html.find(key);
  return at == std::string::npos ? 0 : std::strtoull(html.c_str() + at + key.size(), nullptr, 10);
}

// The page of a boat of 1 000 000 triangles stays below this, so that it opens quickly anywhere.
constexpr size_t kLargePageLimit = 15000000;

// Argument 1: with the page (collected during the check, then built); 0: the check alone.
void BM_CheckLargeBoat(benchmark::State& state) {
  bench::CBenchStart start(1000000);
  const bool withReport = state.range(0) != 0;
  size_t pageBytes = 0;
  u64 viewTriangles = 0;
  for (auto _ : state) {
    CImporterEngines engines;
    CReportCollector collector;
    SImportOptions options;
    if (withReport) options.m_pReport = &collector;
    CCheckReport report;
    CheckBoat(report, options);
    if (withReport) {
      const std::string html = BuildReportHtml(report, collector);
      pageBytes = html.size();
      viewTriangles = ViewTriangles(html);
    }
    benchmark::DoNotOptimize(report);
  }
  if (withReport && pageBytes > kLargePageLimit) state.SkipWithError("the page is larger than 15 MB");
  if (withReport) {
    state.counters["page_MB"] = f64(pageBytes) / 1e6;
    state.counters["view_triangles"] = f64(viewTriangles);
  }
  SetPeakMemory(state);
}
BENCHMARK(BM_CheckLargeBoat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The page alone, from what a check collected once.
void BM_ReportPageOfLargeBoat(benchmark::State& state) {
  bench::CBenchStart start(1000000);
  CImporterEngines engines;
  CReportCollector collector;
  SImportOptions options;
  options.m_pReport = &collector;
  CCheckReport report;
  CheckBoat(report, options);
  size_t pageBytes = 0;
  for (auto _ : state) {
    const std::string html = BuildReportHtml(report, collector);
    pageBytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  if (pageBytes > kLargePageLimit) state.SkipWithError("the page is larger than 15 MB");
  state.counters["page_MB"] = f64(pageBytes) / 1e6;
}
BENCHMARK(BM_ReportPageOfLargeBoat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
