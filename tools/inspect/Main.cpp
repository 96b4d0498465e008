// lyx-ksx-inspect: shows what an object file (".Ksx") holds, as the engine itself reads it.
// A file of another type the engine reads (the scrambled "Info.cry", a text, an image) is read
// through its file type and shown by its class (a text also by its content).
//
//   lyx-ksx-inspect [--json] [--strict] [--start <directory>] [--key <text>] <file.Ksx>
//
// The file may lie inside a zip archive or a pack, named as a path through it
// ("Boats/Sloop 36.zip/Solid.Ksx"): the container is installed in the tree and the entry read
// through it, as the game reads it, without unpacking; references between its entries resolve
// inside it. --key gives the text of a pack's key.
//
// The engine starts in the start directory (default: the current directory) exactly as the game
// does, so that references to other files resolve the same way. A file outside every drive of
// that start directory is read with its own folder as the start directory.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "file_system/SystemEngine.h"
#include "importer/ProgramStart.h"
#include "object_files/ObjectFileInspect.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugFileZip.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: lyx-ksx-inspect [--json] [--strict] [--start <directory>] [--key <text>] <file.Ksx>\n"
               "  --json     machine-readable output\n"
               "  --strict   fail on references that cannot be resolved, as the game does\n"
               "  --start    start directory of the engine (default: the current directory)\n"
               "  --key      key text of the pack the file lies in\n"
               "  <file.Ksx> may run through a zip or pack: \"Boats/Sloop 36.zip/Solid.Ksx\"\n");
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

// Paths are UTF-8 throughout; the separator is '/', and on Windows '\\' as well.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}
const char* const kSeparators = fs::path::preferred_separator == '/' ? "/" : "/\\";

bool HasExtension(const std::string& name, const char16_t* ext) {
  const std::u16string wide = Platform::Utf8ToUtf16(name);
  const std::u16string_view e(ext);
  return wide.size() > e.size() && Platform::EqualsNoCase(std::u16string_view(wide).substr(wide.size() - e.size()), e);
}

bool IsContainerName(const std::string& name) { return HasExtension(name, u".zip") || HasExtension(name, u".pak"); }

// Splits a path that does not exist as a whole at the first regular file on it, which must be a
// zip or pack: container gets that file, inner the rest. False when there is no such file.
bool SplitContainerPath(const std::string& path, std::string& container, std::string& inner) {
  for (size_t slash = path.find_first_of(kSeparators, 1); slash != std::string::npos;
       slash = path.find_first_of(kSeparators, slash + 1)) {
    const std::string head = path.substr(0, slash);
    std::error_code error;
    const fs::file_status st = fs::status(PathOf(head), error);
    if (error || !fs::exists(st)) return false;
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st) || !IsContainerName(head)) return false;
    container = head;
    inner = path.substr(slash + 1);
    while (!inner.empty() && std::strchr(kSeparators, inner.front())) inner.erase(0, 1);
    return !inner.empty();
  }
  return false;
}

// Loads the zip or pack at fid; null (with a message) when it does not load.
CMwNodRef<CPlugFileFidContainer> LoadContainer(CSystemFid& fid, const std::string& name, const std::string& keyText) {
  CMwNodRef<CPlugFileFidContainer> box;
  const bool zip = HasExtension(name, u".zip");
  if (zip) {
    box = MwNew<CPlugFileZip>();
  } else {
    CMwNodRef<CPlugFilePack> pack = MwNew<CPlugFilePack>();
    CFastStringInt text;
    FromUtf8(text, SStringParam(keyText.c_str()));
    pack->SetKeyString(text);
    box = CMwNodRef<CPlugFileFidContainer>(pack.Get());
  }
  AttachNod(&fid, box.Get());
  if (!box->LoadFromFid(fid)) {
    DetachNod(box.Get());
    std::fprintf(stderr, zip ? "lyx-ksx-inspect: %s is not a readable zip archive\n"
                             : "lyx-ksx-inspect: %s is not a readable pack (damaged, or another key)\n",
                 name.c_str());
    return {};
  }
  return box;
}

// A text's content, its bytes taken as Latin-1 like every 8-bit text of the engine.
std::string DescribeContent(CMwNod& nod) {
  if (!nod.IsKindOf(CPlugFileText::kClassId)) return {};
  const CFastString& text = static_cast<CPlugFileText&>(nod).m_Text;
  CFastStringInt wide;
  FromString(wide, SStringParam(text.GetData(), text.GetLength()));
  CFastString utf8;
  ToUtf8(utf8, wide, false);
  return std::string(utf8.GetData(), utf8.GetLength());
}

}  // namespace

int main(int argc, char** rawArgv) {
  std::vector<std::string> arguments = Platform::CommandLineArguments(argc, rawArgv);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  SInspectOptions options;
  options.m_pDescribeContent = &DescribeContent;
  std::string start;
  std::string file;
  std::string keyText;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0)
      options.m_Json = true;
    else if (std::strcmp(argv[i], "--strict") == 0)
      options.m_LoadMode = kLoadAll;
    else if (std::strcmp(argv[i], "--start") == 0 && i + 1 < argc)
      start = argv[++i];
    else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc)
      keyText = argv[++i];
    else if (argv[i][0] == '-' || !file.empty())
      return Usage();
    else
      file = argv[i];
  }
  if (file.empty()) return Usage();

  // A file inside a container: the container is what must exist on disk.
  std::string container, inner;
  std::error_code error;
  if (!fs::exists(PathOf(file), error) && SplitContainerPath(file, container, inner)) file = container;
  const fs::path resolved = fs::canonical(PathOf(file), error);
  // A trailing separator names a folder: Windows would find a file under that name as well.
  if (!error && (file.back() == '/' || file.back() == '\\') && !fs::is_directory(resolved, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    std::fprintf(stderr, "lyx-ksx-inspect: cannot find %s\n", file.c_str());
    return 1;
  }
  const std::string absolute = Utf8Of(resolved);
  if (!start.empty()) {
    fs::current_path(PathOf(start), error);
    if (error) {
      std::fprintf(stderr, "lyx-ksx-inspect: cannot enter %s\n", start.c_str());
      return 1;
    }
  }
  std::string current = Utf8Of(fs::current_path(error));
  if (current.empty() || current.back() != '/') current += '/';
  if (!StartsWith(absolute, current)) {
    const std::string folder = absolute.substr(0, absolute.find_last_of('/') + 1);
    fs::current_path(PathOf(folder), error);
    if (error) return 1;
  }

  int status = 1;
  {
    CProgramStart start;
    CSystemEngine* system = CSystemEngine::Get();
    if (system) system->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
    CSystemFid* fid = system ? FindFid(nullptr, EnginePath(absolute), true) : nullptr;
    if (!fid) {
      std::fprintf(stderr, "lyx-ksx-inspect: %s is not reachable through the file tree\n", absolute.c_str());
    } else if (container.empty()) {
      std::string out;
      status = InspectFile(*fid, options, out) ? 0 : 1;
      std::fwrite(out.data(), 1, out.size(), stdout);
    } else if (CMwNodRef<CPlugFileFidContainer> box = LoadContainer(*fid, container, keyText)) {
      // Installed in a folder named after the container, beside it ("Sloop 36.zip": "Sloop 36\\").
      CSystemFids* folder = fid->m_pParent;
      box->InstallFids(folder, true);
      const std::string stem = absolute.substr(absolute.find_last_of('/') + 1, absolute.size() - absolute.find_last_of('/') - 5);
      CSystemFid* entry = FindFid(folder, EnginePath(stem + "/" + inner), false);
      if (!entry || entry->GetLoader() != &box->GetContainerLoader()) {
        std::fprintf(stderr, "lyx-ksx-inspect: %s holds no file %s\n", container.c_str(), inner.c_str());
      } else {
        std::string out;
        status = InspectFile(*entry, options, out) ? 0 : 1;
        std::fwrite(out.data(), 1, out.size(), stdout);
      }
      box->UninstallFids();
      DetachNod(box.Get());
    }
  }
  return status;
}
