#pragma once
// A start directory of its own, made current, with the work folder filled: a generated
// "Solid.3ds" of the given triangle count (five of its meshes the sails and the boom the sample's
// parameters name) and the sample's parameters and info text. HOME and the data folders point
// inside it, as the tests do. Removed at the end.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "GeneratedModel.h"

namespace bench {

class CBenchStart {
 public:
  explicit CBenchStart(u32 triangles) {
    namespace fs = std::filesystem;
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
    const std::vector<u8> model =
        GenerateModel(triangles - 250000, {"MainSailFlat", "Boom", "BoomLow", "Genoa", "GenoaFlat"});
    std::ofstream(m_Dir + "/GameData/WorkVehicle/Solid.3ds", std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), std::streamsize(model.size()));
    for (const char* name : {"BoatParam.xml", "Info.txt"})
      fs::copy_file(fs::path(LYX_SAMPLES_DIR) / "sloop" / name, m_Dir + "/GameData/WorkVehicle/" + name);
  }
  ~CBenchStart() {
    std::filesystem::current_path(m_Old);
    std::filesystem::remove_all(m_Dir);
  }
  CBenchStart(const CBenchStart&) = delete;
  CBenchStart& operator=(const CBenchStart&) = delete;

  u64 ArchiveSize() const {
    std::error_code error;
    const u64 size = std::filesystem::file_size(m_Dir + "/GameData/Boats/Sloop 36.zip", error);
    return error ? 0 : size;
  }

 private:
  std::string m_Dir;
  std::filesystem::path m_Old;
};

}  // namespace bench
