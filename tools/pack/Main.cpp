// lyx-pack: makes packs and looks inside them. Packs made here carry a header block with the
// header of every object file, so that installing them tells the files' classes at once.
//   lyx-pack create PACK FOLDER [--key TEXT] [--store]
//   lyx-pack list PACK [--key TEXT]
//   lyx-pack extract PACK FOLDER [--key TEXT]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFilePack.h"
#include "streams/ClassicBuffer.h"

namespace {

std::u16string Engine(const std::string& path) { return Platform::ToEnginePath(path); }

bool Collect(const std::string& dir, s32 folder, SPackSource& source) {
  std::vector<Platform::SDirEntry> entries;
  if (!Platform::ListDirectory(Engine(dir), entries)) return false;
  for (const Platform::SDirEntry& e : entries) {
    const std::string name = Platform::Utf16ToUtf8(e.m_Name);
    const CFastStringInt wide(SStringParamInt(e.m_Name.data(), u32(e.m_Name.size())));
    if (e.m_Info.m_IsDirectory) {
      SFolderDesc desc;
      desc.m_ParentIndex = folder;
      desc.m_Name = wide;
      source.m_Folders.push_back(desc);
      if (!Collect(dir + "/" + name, s32(source.m_Folders.size() - 1), source)) return false;
    } else if (e.m_Info.m_IsRegular) {
      std::string bytes;
      if (!Platform::ReadRegularFile(Engine(dir + "/" + name), bytes, 0xFFFFFFFEull)) return false;
      SPackSourceFile file;
      file.m_Folder = folder;
      file.m_Name = wide;
      file.m_Bytes.assign(bytes.begin(), bytes.end());
      source.m_Files.push_back(std::move(file));
    }
  }
  return true;
}

std::string PathOf(const SPackTables& tables, s32 folder, const CFastStringInt& name) {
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
  CFastString reason;
  if (!ReadPackTables(data, bytes.size(), key, tables, reason)) {
    std::fprintf(stderr, "lyx-pack: %s: %s\n", pack.c_str(), reason.c_str());
    return 1;
  }
  int status = 0;
  if (command == "list" && tables.m_HeaderBlockOffset && tables.m_HeaderBlockSize) {
    std::vector<u8> block;
    if (ReadPackHeaderBlock(data, bytes.size(), key, tables, block, reason)) {
      std::printf("header block of %u bytes\n", tables.m_HeaderBlockSize);
    } else {
      std::fprintf(stderr, "lyx-pack: %s: %s\n", pack.c_str(), reason.c_str());
      status = 1;
    }
  }
  for (const SFileDesc& file : tables.m_Files) {
    const std::string path = PathOf(tables, file.m_FolderIndex, file.m_Name);
    if (command == "list") {
      std::printf("%10u %s\n", file.m_Values[SFileDesc::EValue_Size], path.c_str());
      continue;
    }
    if (folder.empty()) return Usage();
    std::unique_ptr<CClassicBuffer> stream = OpenPackEntry(data, bytes.size(), key, tables.m_DataOffset, file);
    std::string content(file.m_Values[SFileDesc::EValue_Size], '\0');
    if (!stream || !stream->ReadExactly(content.data(), u32(content.size())) || stream->m_Error) {
      std::fprintf(stderr, "lyx-pack: %s: damaged entry %s\n", pack.c_str(), path.c_str());
      status = 1;
      continue;
    }
    const std::string target = folder + "/" + path;
    Platform::CreateOneDirectory(Engine(folder));
    for (size_t at = target.find('/', folder.size() + 1); at != std::string::npos; at = target.find('/', at + 1))
      Platform::CreateOneDirectory(Engine(target.substr(0, at)));
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "lyx-pack: cannot write %s\n", target.c_str());
      status = 1;
    }
  }
  return status;
}
