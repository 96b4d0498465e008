// The whole import from end to end on a large generated model: "Solid.3ds" of 1 000 000
// triangles (five meshes of them the sails and the boom) with the sample's parameters and info text, through every phase to the boat's zip
// archive. Argument: deflate workers (0: the default pool, 1: one thread).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "BenchMemory.h"
#include "BenchStartDir.h"
#include "GeneratedModel.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "platform/PlatformFiles.h"
#include "streams/Zip.h"

namespace {

void BM_WholeImport(benchmark::State& state) {
  bench::CBenchStart start(1000000);
  SetZipDeflateThreadCount(u32(state.range(0)));
  for (auto _ : state) {
    CImporterEngines engines;
    CFastStringInt result;
    if (ImportBoat(result) != 1) {
      static std::string s_Message;
      s_Message = "the import failed: " + Platform::Utf16ToUtf8(std::u16string_view(result.GetData(), result.GetLength()));
      state.SkipWithError(s_Message.c_str());
      break;
    }
  }
  SetZipDeflateThreadCount(0);
  state.counters["zip_MB"] = f64(start.ArchiveSize()) / 1e6;
  SetPeakMemory(state);
}
BENCHMARK(BM_WholeImport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
