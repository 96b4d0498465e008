// lyx-pack: makes packs and looks inside them. Packs made here carry a header block with the
// header of every object file, so that installing them tells the files' classes at once.
//   lyx-pack create PACK FOLDER [--key TEXT] [--store]
//   lyx-pack list PACK [--key TEXT]
//   lyx-pack extract PACK FOLDER [--key TEXT]
// create then extract gives back the folder's tree, empty folders included. What a pack cannot
// hold (links to files, pipes, devices, a name the file tree would change, a second name equal
// but for case) is left out, and create says so.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "importer/ProgramStart.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFilePack.h"
#include "streams/ClassicBuffer.h"

namespace fs = std::filesystem;

namespace {

std::u16string Engine(const std::string& path) { return Platform::ToEnginePath(path); }

// Paths are UTF-8 here; the file system wants them in its own form.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8Of(const fs::path& name) {
  const std::u8string text = name.u8string();
  return std::string(text.begin(), text.end());
}

void LeaveOut(const std::string& path, const char* why) {
  std::fprintf(stderr, "lyx-pack: leaves out %s: %s\n", path.c_str(), why);
}

bool Collect(const std::string& dir, s32 folder, SPackSource& source) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(PathOf(dir), error), end; !error && it != end; it.increment(error))
    names.push_back(Utf8Of(it->path().filename()));
  if (error) return false;
  std::sort(names.begin(), names.end());  // of names equal but for case, the first bytewise stays
  std::vector<std::u16string> kept;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const std::u16string wideName = Platform::Utf8ToUtf16(name);
    const CFastStringInt wide(SStringParamInt(wideName.data(), u32(wideName.size())));
    // The pack's reader makes every name a plain name of the file tree.
    const CFastStringInt safe = CPlugFileFidContainer::SafeFolderName(wide);
    if (!safe.Equals(wide)) {
      LeaveOut(path, "the file tree cannot hold its name");
      continue;
    }
    const auto same = [&](const std::u16string& other) { return Platform::EqualsNoCase(other, wideName); };
    if (std::find_if(kept.begin(), kept.end(), same) != kept.end()) {
      LeaveOut(path, "another name of its folder differs from it only in case");
      continue;
    }
    const fs::file_status target = fs::status(PathOf(path), error);
    const fs::file_status own = fs::symlink_status(PathOf(path), error);
    if (fs::is_directory(target)) {
      SFolderDesc desc;
      desc.m_ParentIndex = folder;
      desc.m_Name = wide;
      source.m_Folders.push_back(desc);
      kept.push_back(wideName);
      if (!Collect(path, s32(source.m_Folders.size() - 1), source)) return false;
    } else if (fs::is_regular_file(own)) {
      std::string bytes;
      if (!Platform::ReadRegularFile(Engine(path), bytes, 0xFFFFFFFEull)) return false;
      SPackSourceFile file;
      file.m_Folder = folder;
      file.m_Name = wide;
      file.m_Bytes.assign(bytes.begin(), bytes.end());
      source.m_Files.push_back(std::move(file));
      kept.push_back(wideName);
    } else {
      LeaveOut(path, fs::is_symlink(own) ? "a link to something that is not a folder" : "not a regular file or folder");
    }
  }
  return true;
}

// The path of a name in a folder of the pack (-1: its root), '/'-separated UTF-8.
std::string PackPath(const SPackTables& tables, s32 folder, const CFastStringInt& name) {
  std::string path;
  for (s32 at = folder; at >= 0; at = tables.m_Folders[u32(at)].m_ParentIndex) {
    CFastString part;
    ToUtf8(part, tables.m_Folders[u32(at)].m_Name, false);
    path = std::string(part.GetData(), part.GetLength()) + "/" + path;
  }
  CFastString leaf;
  ToUtf8(leaf, name, false);
  return path + std::string(leaf.GetData(), leaf.GetLength());
}

int Usage() {
  std::fprintf(stderr, "usage: lyx-pack create PACK FOLDER [--key TEXT] [--store]\n"
                       "       lyx-pack list PACK [--key TEXT]\n"
                       "       lyx-pack extract PACK FOLDER [--key TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1], pack = argv[2];
  std::string folder, keyText;
  bool compress = true;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--key") && i + 1 < argc)
      keyText = argv[++i];
    else if (!std::strcmp(argv[i], "--store"))
      compress = false;
    else if (folder.empty())
      folder = argv[i];
    else
      return Usage();
  }
  // The engine as every program of the tree starts it; packs need no drive, so none is configured.
  CProgramStart start;
  u8 key[16];
  CFastStringInt wideKey;
  FromString(wideKey, SStringParam(keyText.data(), u32(keyText.size())));
  DerivePackKey(wideKey, key);

  if (command == "create") {
    if (folder.empty()) return Usage();
    SPackSource source;
    if (!Collect(folder, -1, source)) {
      std::fprintf(stderr, "lyx-pack: cannot read the folder %s\n", folder.c_str());
      return 1;
    }
    source.m_HeaderBlock = true;
    const std::vector<u8> bytes = BuildPack(source, key, compress);
    std::ofstream out(pack, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "lyx-pack: cannot write %s\n", pack.c_str());
      return 1;
    }
    return 0;
  }
  if (command != "list" && command != "extract") return Usage();
  std::string bytes;
  if (!Platform::ReadRegularFile(Engine(pack), bytes, 0xFFFFFFFFull)) {
    std::fprintf(stderr, "lyx-pack: cannot read %s\n", pack.c_str());
    return 1;
  }
  const u8* data = reinterpret_cast<const u8*>(bytes.data());
  SPackTables tables;
  SMwFailure failure;
  if (!ReadPackTables(data, bytes.size(), key, tables, failure)) {
    std::fprintf(stderr, "lyx-pack: %s: %s\n", pack.c_str(), failure.m_Detail.c_str());
    return 1;
  }
  int status = 0;
  if (command == "extract") {
    if (folder.empty()) return Usage();
    // Every folder of the pack, the empty ones too, then the files into them.
    std::error_code error;
    fs::create_directories(PathOf(folder), error);
    for (u32 i = 0; i < tables.m_Folders.size(); ++i) {
      const SFolderDesc& desc = tables.m_Folders[i];
      const std::string target = folder + "/" + PackPath(tables, desc.m_ParentIndex, desc.m_Name);
      if (!fs::create_directories(PathOf(target), error) && !fs::is_directory(PathOf(target))) {
        std::fprintf(stderr, "lyx-pack: cannot make the folder %s\n", target.c_str());
        status = 1;
      }
    }
  }
  if (command == "list" && tables.m_HeaderBlockOffset && tables.m_HeaderBlockSize) {
    std::vector<u8> block;
    if (ReadPackHeaderBlock(data, bytes.size(), key, tables, block, failure)) {
      std::printf("header block of %u bytes\n", tables.m_HeaderBlockSize);
    } else {
      std::fprintf(stderr, "lyx-pack: %s: %s\n", pack.c_str(), failure.m_Detail.c_str());
      status = 1;
    }
  }
  for (const SFileDesc& file : tables.m_Files) {
    const std::string path = PackPath(tables, file.m_FolderIndex, file.m_Name);
    if (command == "list") {
      std::printf("%10u %s\n", file.m_Values[SFileDesc::EValue_Size], path.c_str());
      continue;
    }
    std::unique_ptr<CClassicBuffer> stream = OpenPackEntry(data, bytes.size(), key, tables.m_DataOffset, file);
    std::string content(file.m_Values[SFileDesc::EValue_Size], '\0');
    if (!stream || !stream->ReadExactly(content.data(), u32(content.size())) || stream->m_Error) {
      std::fprintf(stderr, "lyx-pack: %s: damaged entry %s\n", pack.c_str(), path.c_str());
      status = 1;
      continue;
    }
    const std::string target = folder + "/" + path;
    std::ofstream out(PathOf(target), std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "lyx-pack: cannot write %s\n", target.c_str());
      status = 1;
    }
  }
  return status;
}
