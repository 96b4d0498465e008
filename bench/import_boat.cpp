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
#include "GeneratedModel.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "platform/PlatformFiles.h"
#include "streams/Zip.h"

namespace {

namespace fs = std::filesystem;

// A start directory of its own with the work folder filled, made current; HOME and the data
// folders point inside it, as the tests do.
class CBenchStart {
 public:
  explicit CBenchStart(u32 triangles) {
    char dir[] = "/tmp/lyx_benchXXXXXX";
    if (!mkdtemp(dir)) std::abort();
    m_Dir = dir;
    m_Old = fs::current_path();
    fs::current_path(m_Dir);
    setenv("HOME", (m_Dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_Dir + "/home/.config").c_str(), 1);
    setenv("LYX_COMMON_APPDATA", (m_Dir + "/common").c_str(), 1);
    for (const char* folder : {"GameData/WorkVehicle", "GameData/Temp", "GameData/Boats"})
      fs::create_directories(m_Dir + "/" + folder);
    // The main sail is one of the generated pairs; the other trees the sample's parameters name follow.
    const std::vector<u8> model =
        bench::GenerateModel(triangles - 250000, {"MainSailFlat", "Boom", "BoomLow", "Genoa", "GenoaFlat"});
    std::ofstream(m_Dir + "/GameData/WorkVehicle/Solid.3ds", std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), std::streamsize(model.size()));
    for (const char* name : {"BoatParam.xml", "Info.txt"})
      fs::copy_file(fs::path(LYX_SAMPLES_DIR) / "sloop" / name, m_Dir + "/GameData/WorkVehicle/" + name);
  }
  ~CBenchStart() {
    fs::current_path(m_Old);
    fs::remove_all(m_Dir);
  }
  u64 ArchiveSize() const {
    std::error_code error;
    const u64 size = fs::file_size(m_Dir + "/GameData/Boats/Sloop 36.zip", error);
    return error ? 0 : size;
  }

 private:
  std::string m_Dir;
  fs::path m_Old;
};

void BM_WholeImport(benchmark::State& state) {
  CBenchStart start(1000000);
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
