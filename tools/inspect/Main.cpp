// lyx-ksx-inspect: shows what an object file (".Ksx") holds, as the engine itself reads it.
//
//   lyx-ksx-inspect [--json] [--strict] [--start <directory>] <file.Ksx>
//
// The engine starts in the start directory (default: the current directory) exactly as the game
// does, so that references to other files resolve the same way. A file outside every drive of
// that start directory is read with its own folder as the start directory.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_system/SystemEngine.h"
#include "object_files/ObjectFileInspect.h"
#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwEngine.h"
#include "object_model/MwId.h"
#include "object_model/StringConvert.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lyx-ksx-inspect [--json] [--strict] [--start <directory>] <file.Ksx>\n"
               "  --json     machine-readable output\n"
               "  --strict   fail on references that cannot be resolved, as the game does\n"
               "  --start    start directory of the engine (default: the current directory)\n");
  return 2;
}

// The file tree takes its paths in the engine's form: UTF-8 decoded, backslash separators.
CFastStringInt EnginePath(const std::string& path) {
  CFastStringInt out;
  FromUtf8(out, SStringParam(path.c_str()));
  out.ReplaceChar(u'/', u'\\');
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  SInspectOptions options;
  std::string start;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0)
      options.m_Json = true;
    else if (std::strcmp(argv[i], "--strict") == 0)
      options.m_LoadMode = CSystemArchiveNod::kLoadAll;
    else if (std::strcmp(argv[i], "--start") == 0 && i + 1 < argc)
      start = argv[++i];
    else if (argv[i][0] == '-' || !file.empty())
      return Usage();
    else
      file = argv[i];
  }
  if (file.empty()) return Usage();

  char resolved[PATH_MAX];
  if (!realpath(file.c_str(), resolved)) {
    std::fprintf(stderr, "lyx-ksx-inspect: cannot find %s\n", file.c_str());
    return 1;
  }
  const std::string absolute = resolved;
  if (!start.empty() && chdir(start.c_str()) != 0) {
    std::fprintf(stderr, "lyx-ksx-inspect: cannot enter %s\n", start.c_str());
    return 1;
  }
  char cwd[PATH_MAX];
  const std::string current = getcwd(cwd, sizeof cwd) ? cwd : "/";
  if (!StartsWith(absolute, current == "/" ? current : current + "/")) {
    const std::string folder = absolute.substr(0, absolute.find_last_of('/') + 1);
    if (chdir(folder.c_str()) != 0) return 1;
  }

  InitIdTable();
  BuildClassRegistry();
  int status = 1;
  {
    CMwNodRef<CMwEngineMain> engineMain = MwNew<CMwEngineMain>();
    CMwNodRef<CMwCmdBufferCore> cmdBufferCore = MwNew<CMwCmdBufferCore>();
    CreateAndRegisterEngines(*engineMain);
    CSystemEngine* system = CSystemEngine::Get();
    if (system) system->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
    CSystemFid* fid = system ? FindFid(nullptr, EnginePath(absolute), true) : nullptr;
    if (!fid) {
      std::fprintf(stderr, "lyx-ksx-inspect: %s is not reachable through the file tree\n", absolute.c_str());
    } else {
      std::string out;
      status = InspectObjectFile(*fid, options, out) ? 0 : 1;
      std::fwrite(out.data(), 1, out.size(), stdout);
    }
    cmdBufferCore.Reset();
    engineMain->Shutdown();
  }
  return status;
}
