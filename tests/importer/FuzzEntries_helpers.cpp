#include "FuzzEntries.h"

#include <md5.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>


#include "Chunks3ds.h"
#include "GltfFixtures.h"
#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "file_system/TempStartDir.h"
#include "importer/ImportBoat.h"
#include "importer/PackageBoat.h"
#include "importer/MeshPairs.h"
#include "importer/Model3ds.h"
#include "importer/ModelGltfFormat.h"
#include "object_files/ClassicArchive.h"
#include "streams/ClassicBuffer.h"
#include "streams/ClassicBufferCrypted.h"
#include "streams/Zip.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwChunk.h"
#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"
#include "resources/PlugFile.h"
#include "resources/PlugFileImg.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugFileTypes.h"
#include "resources/PlugFileZip.h"
#include "resources/PlugModel.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidFromModel.h"
#include "resources/TestJpeg.h"
#include "boat/BoatParam.h"
#include "xml/XmlReader.h"

// The node classes the XML entry reads into.
#include "xml/XmlTestNods.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The process's surroundings.

struct SFuzzWorld {
  std::unique_ptr<CTempStartDir> m_Start;
  std::unique_ptr<CImporterEngines> m_Engines;
  CSystemFids* m_pFolder = nullptr;  // GameData\Fuzz\ .
  CSystemFids* m_pStaged = nullptr;  // GameData\Fuzz\Staged\, where the info text is staged.
};
SFuzzWorld* g_pWorld = nullptr;

SStringParamInt Param(const std::u16string& text) { return SStringParamInt(text.data(), u32(text.size())); }

// Writes the input into the fuzz folder; returns its engine path.
std::u16string Put(const char* name, const uint8_t* data, size_t size) {
  // Straight into the folder made at set-up: a helper that spawns a shell would cost more than
  // most readers.
  const std::string relative = std::string("GameData/Fuzz/") + name;
  std::ofstream(g_pWorld->m_Start->m_Dir + "/" + relative, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return Wide(g_pWorld->m_Start->EnginePath(relative));
}

// ---------------------------------------------------------------------------------------------
// 3DS bytes written chunk by chunk.

using CChunks = C3dsChunkWriter;

void CubeObject(CChunks& w, const char* name, bool smooth, bool uv, f32 dx) {
  static const f32 kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  static const u16 kFaces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                    {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  w.Begin(0x4000);
  w.String(name);
  w.Begin(0x4100);
  w.Begin(0x4110);
  w.U16(8);
  for (const auto& c : kCorners) {
    w.Real(c[0] + dx);
    w.Real(c[1]);
    w.Real(c[2]);
  }
  w.End();
  if (uv) {
    w.Begin(0x4140);
    w.U16(8);
    for (const auto& c : kCorners) {
      w.Real(c[0]);
      w.Real(c[1]);
    }
    w.End();
  }
  w.Begin(0x4160);
  const f32 matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, dx, 0, 0};
  for (f32 v : matrix) w.Real(v);
  w.End();
  w.Begin(0x4120);
  w.U16(12);
  for (const auto& f : kFaces) {
    w.U16(f[0]);
    w.U16(f[1]);
    w.U16(f[2]);
    w.U16(7);
  }
  w.Begin(0x4130);
  w.String("Paint");
  w.U16(2);
  w.U16(0);
  w.U16(1);
  w.End();
  if (smooth) {
    w.Begin(0x4150);
    for (int i = 0; i < 12; ++i) w.U32(1);
    w.End();
  }
  w.End();
  w.End();
  w.End();
}

void Track(CChunks& w, u16 id, u32 values, u16 splineFlags) {
  w.Begin(id);
  w.U16(0);
  w.U32(0);
  w.U32(0);
  w.U32(2);
  for (u32 key = 0; key < 2; ++key) {
    w.U32(key * 10);
    w.U16(splineFlags);
    for (u32 bit = 0; bit < 5; ++bit)
      if (splineFlags & (1u << bit)) w.Real(0.5f);
    for (u32 i = 0; i < values; ++i) w.Real(i == 0 && values == 4 ? 0.3f : f32(key + i));
  }
  w.End();
}

void Node(CChunks& w, const char* name, const char* instance, u16 id, u16 parent) {
  w.Begin(0xB002);
  w.Begin(0xB030);
  w.U16(id);
  w.End();
  w.Begin(0xB010);
  w.String(name);
  w.U16(0x4000);
  w.U16(0);
  w.U16(parent);
  w.End();
  if (instance) {
    w.Begin(0xB011);
    w.String(instance);
    w.End();
  }
  w.Begin(0xB013);
  w.Real(0.5f);
  w.Real(0);
  w.Real(0);
  w.End();
  w.Begin(0xB014);
  for (int i = 0; i < 6; ++i) w.Real(f32(i));
  w.End();
  Track(w, 0xB020, 3, 0x01);
  Track(w, 0xB021, 4, 0x18);
  Track(w, 0xB022, 3, 0);
  w.End();
}

std::vector<u8> Hand3ds(u16 mainId, bool keyframer, bool smooth) {
  CChunks w;
  w.Begin(mainId);
  w.Begin(0x0002);
  w.U32(3);
  w.End();
  w.Begin(0x3D3D);
  w.Begin(0x3D3E);
  w.U32(3);
  w.End();
  w.Begin(0xAFFF);
  w.Begin(0xA000);
  w.String("Paint");
  w.End();
  w.End();
  CubeObject(w, "Hull", smooth, true, 0);
  CubeObject(w, "HullUv", false, true, 0);
  CubeObject(w, "Mast", smooth, false, 2);
  w.Begin(0x4000);  // a light: no mesh
  w.String("Sun");
  w.Begin(0x4600);
  w.Real(0);
  w.Real(0);
  w.Real(5);
  w.End();
  w.End();
  w.End();
  if (keyframer) {
    w.Begin(0xB000);
    w.Begin(0xB00A);
    w.U16(5);
    w.String("MAXSCENE");
    w.U32(100);
    w.End();
    Node(w, "Hull", nullptr, 0, 0xFFFF);
    Node(w, "$$$DUMMY", "Rig", 1, 0);
    Node(w, "Mast", nullptr, 2, 1);
    Node(w, "HullUv", nullptr, 3, 0xFFFF);
    Node(w, "Hull", nullptr, 4, 2);
    w.End();
  }
  w.End();
  return w.m_Bytes;
}

std::vector<u8> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteSeed(const std::string& dir, const char* target, const std::string& name, const void* data, size_t size,
               size_t& count) {
  const std::filesystem::path folder = std::filesystem::path(dir) / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
  ++count;
}
void WriteSeed(const std::string& dir, const char* target, const std::string& name, const std::string& text,
               size_t& count) {
  WriteSeed(dir, target, name, text.data(), text.size(), count);
}

// The solid of the hand-made model, as the import would build it.
CMwNodRef<CPlugSolid> HandSolid() {
  const std::vector<u8> bytes = Hand3ds(0x4D4D, true, true);
  CClassicBufferMemory stream;
  stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  CMwNodRef<CPlugModel> model = CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions()));
  if (!model) std::abort();
  CMwNodRef<CPlugSolid> solid =
      CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions()));
  if (!solid) std::abort();
  return solid;
}

// ---------------------------------------------------------------------------------------------
// The entries.

bool Run3ds(const uint8_t* data, size_t size) {
  Put("Solid.3ds", data, size);
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, u"Solid.3ds", true);
  if (!fid) return false;
  RefreshFid(*fid);
  SMwFailure failure;
  CMwNodRef<CMwNod> model = LoadNod(fid, kLoadAll, &failure);
  return model && model->IsKindOf(CPlugModel::kClassId);
}

// A glTF model, binary or JSON by its first bytes, beside the buffer file "Buffer.bin" that URIs
// may name; what the reader accepts goes on through the mesh pairs and the solid conversion.
bool RunGltf(const uint8_t* data, size_t size) {
  const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
  Put(binary ? "Solid.glb" : "Solid.gltf", data, size);
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, binary ? u"Solid.glb" : u"Solid.gltf", true);
  if (!fid) return false;
  RefreshFid(*fid);
  SMwFailure failure;
  SGltfLeftOut leftOut;
  CMwNodRef<CPlugModel> model = LoadModelGltf(*fid, &failure, &leftOut);
  if (!model) return false;
  if (PairAllMeshUvs(*model, failure)) {
    RenameSailAccessoryNodes(*model);
    CMwNodRef<CPlugSolid> solid =
        CMwNodRef<CPlugSolid>::Adopt(CreateSolidFromModel(*model, SPlugSolidFromModelOptions(), &failure));
  }
  return true;
}

bool RunObjectFile(const uint8_t* data, size_t size) {
  Put("Input.Ksx", data, size);
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, u"Input.Ksx", true);
  if (!fid) return false;
  RefreshFid(*fid);
  CMwNodRef<CMwNod> nod = LoadNod(fid, kLoadAll);
  return bool(nod);
}

bool RunXml(const uint8_t* data, size_t size) {
  const std::u16string path = Put("BoatParam.xml", data, size);
  CMwNodRef<CBoatNod> boat = MwNew<CBoatNod>();
  SMwFailure error;
  return ReadXmlFile(Param(path), *boat, error);
}

// The boat parameters as the import reads them: the file into a CBoatParam, then the sails checked
// and prepared (curves cut, speed tables built, heel curve made).
bool RunBoatParam(const uint8_t* data, size_t size) {
  const std::u16string path = Put("BoatParam.xml", data, size);
  CMwNodRef<CBoatParam> params = MwNew<CBoatParam>();
  SMwFailure failure;
  return ReadXmlFile(Param(path), *params, failure) && params->PrepareSails(failure);
}

bool RunIni(const uint8_t* data, size_t size) {
  const std::u16string path = Put("Velmo.ini", data, size);
  const std::vector<std::u16string> sections = Platform::ReadIniSectionNames(path);
  const std::u16string first = sections.empty() ? std::u16string() : sections.front();
  bool found = false;
  for (const char16_t* key : {u"Version", u"UserSubDir", u"Distro"})
    for (u32 units : {1u, 32u, 2048u}) found |= Platform::ReadIniString(path, first, key, u"?", units) != u"?";
  return found;
}

bool RunLzo(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return false;
  CClassicBufferMemory stream;
  if (size) stream.Attach(data, u32(size));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  // A memory stream throws when read past its end, as every byte stream may; the readers that
  // use LZO blocks catch it.
  try {
    return bool(stream.ReadLzo());
  } catch (const CClassicBufferException&) {
    return false;
  }
}


// The scrambled text form, read as the loader reads "Info.cry".
bool RunCry(const uint8_t* data, size_t size) {
  Put("Input.cry", data, size);
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, u"Input.cry", true);
  if (!fid) return false;
  RefreshFid(*fid);
  CMwNodRef<CPlugFileText> text = MwNew<CPlugFileText>();
  return text->LoadFromFid(*fid);
}

// The information text as the packaging takes it: "Info.txt" loaded as a text, its first line
// made the boat name and judged, and the text staged scrambled as "Info.cry", which must read back
// the same. A name that cannot name an archive is the packaging's verdict, not a refused text.
bool RunInfo(const uint8_t* data, size_t size) {
  Put("Info.txt", data, size);
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, u"Info.txt", true);
  if (!fid) return false;
  RefreshFid(*fid);
  CMwNodRef<CMwNod> nod = LoadNod(fid);
  if (!nod || !nod->IsKindOf(CPlugFileText::kClassId)) return false;
  CMwNodRef<CPlugFileText> text(static_cast<CPlugFileText*>(nod.Get()));
  DetachNod(text.Get());
  const CFastStringInt boatName = GetBoatName(text->m_Text);
  (void)IsUsableBoatName(boatName);
  if (!SaveNodAs(u"Info.txt", text.Get(), g_pWorld->m_pStaged, kSaveDefault,
                 kLoadAll, true))
    return false;
  DetachNod(text.Get());
  CSystemFid* staged = FindFid(g_pWorld->m_pStaged, u"Info.cry", true);
  CMwNodRef<CPlugFileText> back = MwNew<CPlugFileText>();
  if (!staged || !back->LoadFromFid(*staged) || !back->m_Text.Equals(text->m_Text)) std::abort();
  return true;
}

// An image codec on memory bytes, pixels forced; whatever it reads must survive being written
// out and read back by the same codec.
template <class TImage>
bool RunImage(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return false;
  CForcePixelLoad force;
  CClassicBufferMemory stream;
  if (size) stream.Attach(data, u32(size));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  CMwNodRef<TImage> image = MwNew<TImage>();
  bool ok = false;
  try {
    ok = image->ReadFromStream(stream);
  } catch (const CClassicBufferException&) {
    return false;
  }
  if (!ok) return false;
  CClassicBufferMemory written;
  written.m_Mode = CClassicBuffer::EMode_Write;
  if (!image->WriteToStream(written)) return true;
  CClassicBufferMemory again;
  again.Attach(written.GetData(), written.GetSize());
  again.m_Mode = CClassicBuffer::EMode_Read;
  CMwNodRef<TImage> back = MwNew<TImage>();
  bool readBack = false;
  try {
    readBack = back->ReadFromStream(again);
  } catch (const CClassicBufferException&) {
  }
  // What our writer writes, our reader reads.
  if (!readBack || back->m_Width != image->m_Width || back->m_Height != image->m_Height) std::abort();
  return true;
}

// A sound is kept whole: what the reader takes, the writer gives back byte for byte.
bool RunWav(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return false;
  CClassicBufferMemory stream;
  if (size) stream.Attach(data, u32(size));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  CMwNodRef<CPlugFileWav> sound = MwNew<CPlugFileWav>();
  bool ok = false;
  try {
    ok = sound->ReadFromStream(stream);
  } catch (const CClassicBufferException&) {
    return false;
  }
  if (!ok) return false;
  CClassicBufferMemory written;
  written.m_Mode = CClassicBuffer::EMode_Write;
  if (!sound->WriteToStream(written) || written.GetSize() != size || std::memcmp(written.GetData(), data, size) != 0)
    std::abort();
  return true;
}

bool RunJpeg(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return false;
  CMwNodRef<CPlugFileJpg> jpeg = MwNew<CPlugFileJpg>();
  return jpeg->DecodeJpeg(data, u32(size));
}

// A JPEG of width x height made by libjpeg (3 components, or 1 when grey).
std::vector<u8> EncodeJpeg(u32 width, u32 height, bool grey, bool progressive) {
  return EncodeTestJpeg(width, height, grey ? 1 : 3, 75, progressive, [](std::vector<u8>& row, u32 y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = u8(i * 7 + y * 13);
  });
}

std::vector<u8> WrittenImage(CPlugFileImg& image) {
  CClassicBufferMemory written;
  written.m_Mode = CClassicBuffer::EMode_Write;
  if (!image.WriteToStream(written)) std::abort();
  return std::vector<u8>(written.GetData(), written.GetData() + written.GetSize());
}

// A first level of width x height in format with nbComp components, all levels held (0) or one.
CMwNodRef<CPlugFileDds> MakeDds(u32 width, u32 height, u32 format, u32 nbComp, u32 levels, u32 dimension) {
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  dds->m_Width = width;
  dds->m_Height = height;
  dds->SetDimension(dimension);
  dds->SetFormat(format);
  dds->SetNbComp(nbComp);
  dds->SetMipLevelCount(levels);
  const u64 bytes = dds->ComputePixelBytes();
  auto pixels = std::make_unique<u8[]>(size_t(bytes));
  for (u64 i = 0; i < bytes; ++i) pixels[i] = u8(i * 31 + 7);
  dds->SetPixels(std::move(pixels), u32(bytes));
  return dds;
}

CMwNodRef<CPlugFileTga> MakeTga(u32 width, u32 height, u32 nbComp) {
  CMwNodRef<CPlugFileTga> tga = MwNew<CPlugFileTga>();
  tga->m_Width = width;
  tga->m_Height = height;
  tga->SetNbComp(nbComp);
  tga->SetMipLevelCount(1);
  const u32 bytes = width * height * nbComp;
  auto pixels = std::make_unique<u8[]>(bytes);
  for (u32 i = 0; i < bytes; ++i) pixels[i] = u8(i % 4 == 3 ? (i / 4 % 2) * 255 : i * 13);
  tga->SetPixels(std::move(pixels), bytes);
  return tga;
}

// Installs a container's entries in "Fuzz\Input\" (never beside "Solid.Ksx", which an entry of
// that name would replace), reads every entry through its fid and takes them out again.
bool ReadContainerEntries(CPlugFileFidContainer& container) {
  container.InstallFids(g_pWorld->m_pFolder, true);
  bool whole = true;
  for (const SFileDesc& file : container.GetFiles()) {
    CSystemFid* fid = file.m_pFid;
    if (!fid || !fid->GetLoader()) continue;
    CClassicBuffer* stream = fid->GetLoader()->OpenBuffer(*fid, CClassicBuffer::EMode_Read, false);
    if (!stream) {
      whole = false;
      continue;
    }
    u8 block[4096];
    try {
      while (stream->Read(block, sizeof(block))) {
      }
    } catch (const CClassicBufferException&) {
      whole = false;
    }
    whole &= !stream->m_Error;
    whole &= fid->GetLoader()->CloseBuffer(*fid, stream);
  }
  container.UninstallFids();
  return whole;
}

bool RunZip(const uint8_t* data, size_t size) {
  Put("Input.zip", data, size);
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, u"Input.zip", true);
  if (!fid) return false;
  RefreshFid(*fid);
  CMwNodRef<CMwNod> nod = LoadNod(fid);
  if (!nod || !nod->IsKindOf(CPlugFileZip::kClassId)) return false;
  return ReadContainerEntries(*static_cast<CPlugFileZip*>(nod.Get()));
}

constexpr char16_t kFuzzPackKeyText[] = u"Fuzz";
constexpr u32 kPackPrefix = 12;  // magic and version

// Walks the header and tables of a deciphered pack to where they end; 0 when they do not.
u32 PackTablesEnd(const std::vector<u8>& plain) {
  if (plain.size() <= kPackPrefix || plain.size() > 0xFFFFFFFFu) return 0;
  CClassicBufferMemory memory;
  memory.Attach(plain.data(), u32(plain.size()));
  memory.m_Mode = CClassicBuffer::EMode_Read;
  memory.SetPosition(kPackPrefix);
  CClassicArchive archive;
  archive.SetBuffer(&memory);
  u32 end = 0;
  try {
    u8 header[16 + 4 * 4 + 16 + 4];  // digest, four values, reserved, flags
    archive.ReadWriteData(header, sizeof(header));
    for (u32 table = 0; table < 2; ++table) {
      u32 count = 0;
      archive.ReadWriteNat32(count);
      if (count > plain.size()) throw CClassicArchiveDamaged("count");
      for (u32 i = 0; i < count; ++i) {
        u32 index = 0;
        CFastStringInt name;
        archive.ReadWriteNat32(index);
        archive.ReadWriteStringInt(name);
        if (table == 1) {
          u8 values[20 + 8];
          archive.ReadWriteData(values, sizeof(values));
        }
      }
    }
    end = memory.GetPosition();
  } catch (...) {
    end = 0;
  }
  archive.SetBuffer(nullptr);
  return end;
}

// The input's first byte picks the key (odd: keyed by kFuzzPackKeyText), the rest is the pack.
// Where the tables can be walked, their digest is stamped anew so that mutations reach the
// entries and not only the digest check.
std::vector<u8> StampPackDigest(const uint8_t* data, size_t size, const u8 (&key)[16], bool keyed) {
  std::vector<u8> bytes(data, data + size);
  if (size <= kPackPrefix + 16 || size > 0xFFFFFFFFu) return bytes;
  std::vector<u8> plain = bytes;
  const u32 span = u32(size - kPackPrefix);
  if (keyed) CClassicBufferCrypted::Apply(key, 0xFFFFFFFFu, 0, plain.data() + kPackPrefix, span);
  const u32 end = PackTablesEnd(plain);
  if (!end) return bytes;
  std::memset(plain.data() + kPackPrefix, 0, 16);
  u8 digest[16];
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, plain.data() + kPackPrefix, end - kPackPrefix);
  MD5Final(digest, &context);
  std::memcpy(plain.data() + kPackPrefix, digest, 16);
  if (keyed) CClassicBufferCrypted::Apply(key, 0xFFFFFFFFu, 0, plain.data() + kPackPrefix, span);
  return plain;
}

// An object file of one header chunk, written out by hand: its header, no references, an empty
// body.
std::vector<u8> FuzzObjectFile(u32 classId) {
  const u8 bytes[] = {'K', 'S', 'X', 6, 0, 'B', 'U', 'U', 'R', u8(classId), u8(classId >> 8), u8(classId >> 16),
                      u8(classId >> 24), 16, 0, 0, 0, 1, 0, 0, 0, u8(classId + 1), u8((classId + 1) >> 8),
                      u8(classId >> 16), u8(classId >> 24), 4, 0, 0, 0, 'a', 'b', 'c', 'd', 1, 0, 0, 0, 0, 0, 0, 0,
                      0x01, 0xDE, 0xCA, 0xFA};
  std::vector<u8> out;
  out.resize(sizeof(bytes));
  std::memcpy(out.data(), bytes, sizeof(bytes));
  return out;
}

// A pack of fixed entries (0 and 2 object files, 1 not) whose header block holds block as its
// plain content.
std::vector<u8> PackWithHeaderBlock(const uint8_t* block, size_t size, const u8 (&key)[16]) {
  SPackSource source;
  SFolderDesc sub;
  sub.m_Name = u"Sub";
  source.m_Folders = {sub};
  SPackSourceFile a, b, c;
  a.m_Folder = 0;
  a.m_Name = u"A.Ksx";
  a.m_Bytes = FuzzObjectFile(0x09005000u);
  b.m_Name = u"B.txt";
  b.m_Bytes = {'b'};
  c.m_Name = u"C.Ksx";
  c.m_Bytes = FuzzObjectFile(0x0B015000u);
  source.m_Files = {a, b, c};
  source.m_RawHeaderBlock.resize(size ? size : 1);
  if (size) std::memcpy(source.m_RawHeaderBlock.data(), block, size);
  return BuildPack(source, key, true);
}

// What the header block left with the entries: their class and header chunks.
void ReadCachedHeaders(CPlugFileFidContainer& container) {
  container.InstallFids(g_pWorld->m_pFolder, true);
  for (const SFileDesc& file : container.GetFiles()) {
    if (!file.m_pFid) continue;
    (void)GetFidClassId(*file.m_pFid);
    if (CClassicArchive* chunk = GetHeaderChunk(file.m_pFid, 0x09005001u)) {
      u8 bytes[4];
      try {
        chunk->ReadWriteData(bytes, 4);
      } catch (const CClassicBufferException&) {
      }
    }
  }
  container.UninstallFids();
}

// The input's first byte: bit 0 picks the key (set: keyed by kFuzzPackKeyText); bit 1 makes the
// rest the plain content of a header block in a fixed pack, else the rest is the pack.
bool RunPack(const uint8_t* data, size_t size) {
  if (size < 1) return false;
  const bool keyed = data[0] & 1;
  const bool headerBlock = data[0] & 2;
  u8 key[16];
  DerivePackKey(keyed ? SStringParamInt(kFuzzPackKeyText) : SStringParamInt(), key);
  const std::vector<u8> bytes = headerBlock ? PackWithHeaderBlock(data + 1, size - 1, key)
                                            : StampPackDigest(data + 1, size - 1, key, keyed);
  Put("Input.pak", bytes.data(), bytes.size());
  UpdateTree(g_pWorld->m_pFolder, false);
  CSystemFid* fid = FindFid(g_pWorld->m_pFolder, u"Input.pak", true);
  if (!fid) return false;
  RefreshFid(*fid);
  CMwNodRef<CPlugFilePack> pack = MwNew<CPlugFilePack>();
  CFastStringInt text(keyed ? kFuzzPackKeyText : u"");
  pack->SetKeyString(text);
  AttachNod(fid, pack.Get());
  bool read = false;
  if (pack->LoadFromFid(*fid)) {
    ReadCachedHeaders(*pack);
    read = ReadContainerEntries(*pack);
  }
  DetachNod(pack.Get());
  return read;
}

}  // namespace

const std::vector<SFuzzTarget>& GetFuzzTargets() {
  static const std::vector<SFuzzTarget> s_Targets = {
      {"3ds", Run3ds}, {"gltf", RunGltf}, {"object_file", RunObjectFile}, {"xml", RunXml}, {"boat_param", RunBoatParam},
      {"ini", RunIni}, {"lzo", RunLzo}, {"cry", RunCry}, {"info", RunInfo}, {"dds", RunImage<CPlugFileDds>}, {"tga", RunImage<CPlugFileTga>},
      {"jpeg", RunJpeg}, {"zip", RunZip}, {"pack", RunPack}, {"wav", RunWav}};
  return s_Targets;
}

const SFuzzTarget* FindFuzzTarget(const std::string& name) {
  for (const SFuzzTarget& target : GetFuzzTargets())
    if (name == target.m_pName) return &target;
  return nullptr;
}

void FuzzSetUp() {
  if (g_pWorld) return;
  const std::filesystem::path caller = std::filesystem::current_path();
  g_pWorld = new SFuzzWorld;
  g_pWorld->m_Start = std::make_unique<CTempStartDir>();
  g_pWorld->m_Start->MakeDir("GameData/Fuzz");
  g_pWorld->m_Start->MakeDir("GameData/Fuzz/Staged");
  g_pWorld->m_Engines = std::make_unique<CImporterEngines>();
  g_pWorld->m_pFolder = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Fuzz\\", true, false);
  g_pWorld->m_pStaged = FindFids(g_pWorld->m_pFolder, u"Staged\\", true, false);
  if (!g_pWorld->m_pFolder || !g_pWorld->m_pStaged) std::abort();
  // The buffer file that glTF inputs may name.
  const std::vector<uint8_t> buffer = gltf_fixture::CubeBuffer();
  std::ofstream(g_pWorld->m_Start->m_Dir + "/GameData/Fuzz/Buffer.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
  // The file that references in the inputs name.
  CMwNodRef<CPlugSolid> solid = HandSolid();
  if (!SaveNodAs(u"Solid.Ksx", solid.Get(), g_pWorld->m_pFolder, 10, 7, false)) std::abort();
  // The engines keep the start directory they were configured with; the caller gets its own
  // current directory back (the fuzzer writes its logs there).
  std::filesystem::current_path(caller);
}

void FuzzRemoveStartDirectory() {
  if (g_pWorld) std::filesystem::remove_all(g_pWorld->m_Start->m_Dir);
}

void FuzzTearDown() {
  if (!g_pWorld) return;
  g_pWorld->m_Engines.reset();
  g_pWorld->m_Start.reset();
  delete g_pWorld;
  g_pWorld = nullptr;
}

size_t MakeFuzzSeeds(const std::string& dir) {
  FuzzSetUp();
  size_t count = 0;

  const std::pair<const char*, std::vector<u8>> models[] = {
      {"main_keyframer.3ds", Hand3ds(0x4D4D, true, true)},
      {"project_keyframer.3ds", Hand3ds(0xC23D, true, false)},
      {"main_editor_only.3ds", Hand3ds(0x4D4D, false, true)},
  };
  for (const auto& [name, bytes] : models) WriteSeed(dir, "3ds", name, bytes.data(), bytes.size(), count);

  {
    using namespace gltf_fixture;
    SCube plain, external, twoSets, flat, mirrored, leftOut;
    external.m_Uri = "Buffer.bin";
    twoSets.m_UvSets = 2;
    flat.m_Normals = false;
    mirrored.m_Placement = "\"scale\":[-1,1,1],\"translation\":[2,0,0]";
    leftOut.m_Extra = "\"cameras\":[{\"type\":\"perspective\",\"perspective\":{\"yfov\":1,\"znear\":0.1}}],"
                      "\"animations\":[],\"skins\":[{\"joints\":[0]}]";
    const std::pair<const char*, std::string> documents[] = {
        {"cube.gltf", CubeGltf(plain)},       {"cube_external.gltf", CubeGltf(external)},
        {"cube_two_sets.gltf", CubeGltf(twoSets)}, {"cube_flat.gltf", CubeGltf(flat)},
        {"cube_mirrored.gltf", CubeGltf(mirrored)}, {"cube_left_out.gltf", CubeGltf(leftOut)},
    };
    for (const auto& [name, text] : documents) WriteSeed(dir, "gltf", name, text, count);
    const std::vector<uint8_t> glb = CubeGlb(twoSets);
    WriteSeed(dir, "gltf", "cube_two_sets.glb", glb.data(), glb.size(), count);
  }

  // Object files as the engine writes them: plain and compressed bodies, text, and a solid that
  // refers to "Solid.Ksx" by file.
  CSystemFids* folder = g_pWorld->m_pFolder;
  const std::filesystem::path disk = g_pWorld->m_Start->m_Dir + "/GameData/Fuzz";
  CMwNodRef<CPlugSolid> solid = HandSolid();
  CMwNodRef<CMwNod> stored = LoadNod(FindFid(folder, u"Solid.Ksx", true));
  CMwNodRef<CPlugSolid> referring = MwNew<CPlugSolid>();
  referring->SetModel(static_cast<CPlugSolid*>(stored.Get()));
  const struct {
    const char16_t* m_Name;
    const char* m_Seed;
    CMwNod* m_pNod;
    u32 m_Flags;
  } objects[] = {
      {u"SeedPlain.Ksx", "solid_plain.ksx", solid.Get(), 0},
      {u"SeedCompressed.Ksx", "solid_compressed.ksx", solid.Get(), 2},
      {u"SeedText.Ksx", "solid_text.ksx", solid.Get(), 1},
      {u"SeedRef.Ksx", "solid_referring_plain.ksx", referring.Get(), 0},
      {u"SeedRefCompressed.Ksx", "solid_referring_compressed.ksx", referring.Get(), 2},
  };
  for (const auto& o : objects) {
    CMwNodRef<CMwNod> copy;
    if (!SaveNodAs(o.m_Name, o.m_pNod, folder, o.m_Flags, 7, false)) std::abort();
    const std::vector<u8> bytes = ReadAll(disk / Platform::Utf16ToUtf8(o.m_Name));
    WriteSeed(dir, "object_file", o.m_Seed, bytes.data(), bytes.size(), count);
    DetachNod(o.m_pNod);
  }

  WriteSeed(dir, "xml", "boat.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<BoatParam>\n"
            "  <Width Conv=\"KnotToMs\">12.5</Width>\n  <Flag>1</Flag>\n  <Kind>Catamaran</Kind>\n"
            "  <Count>3</Count>\n  <Pos>1 2 3</Pos>\n  <Range>0.5 2</Range>\n  <Label>Hull</Label>\n"
            "  <Curve><Xs Conv=\"DegToRad\">0 45\t90</Xs><Ys>1 x 2 3</Ys></Curve>\n"
            "  <Child><Width>3</Width><Child><Reals Conv=\"MsToKnot\">1\r\n2</Reals></Child></Child>\n"
            "  <Sails><Sail><Name>Main</Name><Area>20</Area><Curve><Xs>1</Xs></Curve></Sail>"
            "<Sail><Name>Genoa</Name></Sail></Sails>\n"
            "  <Tags><Tag>a</Tag><Tag>b c</Tag></Tags>\n"
            "  <!-- a comment -->\n"
            "</BoatParam>\n",
            count);
  WriteSeed(dir, "xml", "wrapped.xml",
            "<Root ClassWrapper=\"0x01FD3000\"><Reals>1 2 3</Reals><Kind>2</Kind>"
            "<Sails><Sail><Area Conv=\"RadToDeg\">1</Area></Sail></Sails></Root>",
            count);

  WriteSeed(dir, "ini", "velmo.ini",
            "; Velmo\r\n[Tarnwel]\r\nVersion=1.0.4\r\nUserSubDir = \"Velmo Tarnwel\"\r\nDistro=Demo\r\n\r\n[Other]\r\nKey=1\r\n",
            count);
  WriteSeed(dir, "ini", "empty_sections.ini", "[]\n[ A ]\n[b]\nversion=2\nVersion=3\n# note\nnovalue\n", count);

  const std::string texts[] = {"", "KestrixDummy", std::string(5000, 'a'),
                               "Hull HullUv Deck DeckUv Keel KeelUv Mast Boom MainSail Genoa"};
  u32 index = 0;
  for (const std::string& text : texts) {
    CClassicBufferMemory source;
    source.m_Mode = CClassicBuffer::EMode_Write;
    source.WriteExactly(text.data(), u32(text.size()));
    CClassicBufferMemory block;
    block.m_Mode = CClassicBuffer::EMode_Write;
    if (!block.WriteLzo(source)) std::abort();
    WriteSeed(dir, "lzo", "block" + std::to_string(index++) + ".lzo", block.GetData(), block.GetSize(), count);
  }
  // Scrambled texts as the text class saves them, an empty one among them.
  for (const std::string& text : {std::string(), std::string("Sloop 36\r\nA fast cruiser\r\n"), std::string(3000, 'x')}) {
    CMwNodRef<CPlugFileText> file = MwNew<CPlugFileText>();
    file->m_Text = CFastString(text.data(), u32(text.size()));
    CSystemFid* fid = FindOrAddFid(folder, u"SeedText.cry");
    if (!fid || !file->SaveToFid(*fid)) std::abort();
    const std::vector<u8> bytes = ReadAll(disk / "SeedText.cry");
    WriteSeed(dir, "cry", "text" + std::to_string(text.size()) + ".cry", bytes.data(), bytes.size(), count);
  }

  // Information texts: the sample's, a UTF-8 name, a name in another 8-bit code page, a name with
  // a separator that cannot name an archive, and an empty text.
  const std::pair<const char*, std::string> infoTexts[] = {
      {"sample.txt", "Sloop 36\r\nA 36-foot cruising sloop.\r\n"},
      {"utf8_name.txt", "Bateau \xC3\xA9t\xC3\xA9\nLine two\n"},
      {"latin1_name.txt", "Bateau \xE9t\xE9\r\n"},
      {"separator_name.txt", "Sub/Boat\r\n"},
      {"empty.txt", ""},
  };
  for (const auto& [name, text] : infoTexts) WriteSeed(dir, "info", name, text, count);

  // Images as our writers write them: the defaults, uncompressed, block formats with their
  // chains, a cube map; TGA in 24 and 32 bits, and one with the top-left origin.
  const struct {
    const char* m_Name;
    CMwNodRef<CPlugFileDds> m_Dds;
  } ddsSeeds[] = {
      {"checker_dxt1.dds", [] { CMwNodRef<CPlugFileDds> d = MwNew<CPlugFileDds>(); d->MakeDefault(); return d; }()},
      {"bgr_3x2.dds", MakeDds(3, 2, CPlugFileImg::EFormat_BGRA, 3, 1, CPlugFileImg::EDimension_2d)},
      {"bgra_chain_8x4.dds", MakeDds(8, 4, CPlugFileImg::EFormat_BGRA, 4, 0, CPlugFileImg::EDimension_2d)},
      {"dxt5_chain_16x16.dds", MakeDds(16, 16, CPlugFileImg::EFormat_DXT5, 4, 0, CPlugFileImg::EDimension_2d)},
      {"dxt3_8x2.dds", MakeDds(8, 2, CPlugFileImg::EFormat_DXT3, 4, 1, CPlugFileImg::EDimension_2d)},
      {"dxt1_cube_4x4.dds", MakeDds(4, 4, CPlugFileImg::EFormat_DXT1, 3, 1, CPlugFileImg::EDimension_Cube)},
      {"rgba16_2x2.dds", MakeDds(2, 2, CPlugFileImg::EFormat_RGBA16, 2, 1, CPlugFileImg::EDimension_2d)},
  };
  for (const auto& seed : ddsSeeds) {
    const std::vector<u8> bytes = WrittenImage(*seed.m_Dds);
    WriteSeed(dir, "dds", seed.m_Name, bytes.data(), bytes.size(), count);
  }
  CMwNodRef<CPlugFileTga> pattern = MwNew<CPlugFileTga>();
  pattern->MakeDefault();
  const struct {
    const char* m_Name;
    std::vector<u8> m_Bytes;
  } tgaSeeds[] = {
      {"pattern_24.tga", WrittenImage(*pattern)},
      {"alpha_32.tga", WrittenImage(*MakeTga(5, 3, 4))},
      {"grey_8.tga", {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0x20, 1, 2, 3, 4}},
      {"id_top_left_16.tga", {2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 16, 0x20, 'i', 'd', 0x1F, 0x7C, 0xE0, 0x03}},
  };
  for (const auto& seed : tgaSeeds) WriteSeed(dir, "tga", seed.m_Name, seed.m_Bytes.data(), seed.m_Bytes.size(), count);

  const struct {
    const char* m_Name;
    std::vector<u8> m_Bytes;
  } jpegSeeds[] = {
      {"colour_16x8.jpg", EncodeJpeg(16, 8, false, false)},
      {"grey_9x5.jpg", EncodeJpeg(9, 5, true, false)},
      {"progressive_12x12.jpg", EncodeJpeg(12, 12, false, true)},
  };
  for (const auto& seed : jpegSeeds) WriteSeed(dir, "jpeg", seed.m_Name, seed.m_Bytes.data(), seed.m_Bytes.size(), count);

  // A sound of two 16-bit mono samples, and the shortest file with the RIFF WAVE header.
  const std::string pcm = std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x44\xAC\0\0\x88\x58\1\0\2\0\x10\0", 36) +
                          std::string("data\4\0\0\0\x01\x00\xFF\x7F", 12);
  WriteSeed(dir, "wav", "pcm16_2.wav", pcm.data(), pcm.size(), count);
  WriteSeed(dir, "wav", "header_only.wav", "RIFF\4\0\0\0WAVE", 12, count);
  // Zip archives as the rewrite writes them, one entry more each time (the earlier ones copied
  // raw): a text, the stored solid, a nested text.
  {
    const std::vector<u8> solidBytes = ReadAll(disk / "Solid.Ksx");
    const std::string readme = "Sloop 36\r\nA boat for the fuzzer.\r\n";
    const struct {
      const char* m_Name;
      std::vector<u8> m_Bytes;
    } entries[] = {
        {"Readme.txt", std::vector<u8>(readme.begin(), readme.end())},
        {"Solid.Ksx", solidBytes},
        {"Data/Sub/Notes.txt", std::vector<u8>(300, 'n')},
    };
    const std::string zipPath = (disk / "SeedZip.zip").string();
    const std::u16string zipEnginePath = Wide(g_pWorld->m_Start->EnginePath("GameData/Fuzz/SeedZip.zip"));
    std::vector<u8> archive;
    u32 index = 0;
    for (const auto& e : entries) {
      CClassicBufferMemory old;
      if (!archive.empty()) old.Attach(archive.data(), u32(archive.size()));
      old.m_Mode = CClassicBuffer::EMode_Read;
      std::unique_ptr<CClassicBufferZip> entry =
          CClassicBufferZip::OpenRewrite(old, Param(zipEnginePath), SStringParam(e.m_Name));
      if (!entry || !entry->WriteExactly(e.m_Bytes.data(), u32(e.m_Bytes.size())) || !entry->Close()) std::abort();
      entry.reset();
      archive = ReadAll(zipPath);
      WriteSeed(dir, "zip", "entries" + std::to_string(++index) + ".zip", archive.data(), archive.size(), count);
    }
  }

  // Packs as the pack writer makes them, plain and keyed, stored and deflated; the first byte
  // picks the key (see RunPack).
  {
    SPackSource source;
    SFolderDesc data, sub;
    data.m_Name = u"Data";
    sub.m_ParentIndex = 0;
    sub.m_Name = u"Sub";
    source.m_Folders = {data, sub};
    SPackSourceFile readme, notes, solidFile;
    readme.m_Name = u"Readme.txt";
    readme.m_Bytes = {'h', 'e', 'l', 'l', 'o'};
    notes.m_Folder = 1;
    notes.m_Name = u"Notes.txt";
    notes.m_Bytes.assign(300, 'n');
    solidFile.m_Folder = 0;
    solidFile.m_Name = u"Solid.Ksx";
    solidFile.m_Bytes = ReadAll(disk / "Solid.Ksx");
    source.m_Files = {readme, notes, solidFile};
    for (const bool keyed : {false, true})
      for (const bool compress : {false, true}) {
        u8 key[16];
        DerivePackKey(keyed ? SStringParamInt(kFuzzPackKeyText) : SStringParamInt(), key);
        std::vector<u8> bytes = BuildPack(source, key, compress);
        bytes.insert(bytes.begin(), u8(keyed ? 1 : 0));
        WriteSeed(dir, "pack", std::string(keyed ? "keyed" : "plain") + (compress ? "_deflated" : "_stored") + ".pak",
                  bytes.data(), bytes.size(), count);
      }
    // A pack of the writer's own with its header block, and header blocks alone (first byte 2/3).
    source.m_HeaderBlock = true;
    u8 key[16];
    DerivePackKey(kFuzzPackKeyText, key);
    std::vector<u8> bytes = BuildPack(source, key, true);
    bytes.insert(bytes.begin(), u8(1));
    WriteSeed(dir, "pack", "keyed_header_block.pak", bytes.data(), bytes.size(), count);
    // Appended with resize and memcpy: GCC 12 misreads small vector inserts at -O3.
    std::vector<u8> block;
    auto append = [&block](const u8* from, size_t n) {
      const size_t at = block.size();
      block.resize(at + n);
      std::memcpy(block.data() + at, from, n);
    };
    const u8 mode[] = {2}, first[] = {0, 0, 0, 0}, next[] = {2, 0, 0, 0}, end[] = {0xFF, 0xFF, 0xFF, 0xFF};
    constexpr size_t kHeaderBytes = 37;  // magic to node count of FuzzObjectFile
    append(mode, 1);
    append(first, 4);
    append(FuzzObjectFile(0x09005000u).data(), kHeaderBytes);
    append(next, 4);
    append(FuzzObjectFile(0x0B015000u).data(), kHeaderBytes);
    append(end, 4);
    WriteSeed(dir, "pack", "header_block_plain.bin", block.data(), block.size(), count);
    block[0] = 3;
    WriteSeed(dir, "pack", "header_block_keyed.bin", block.data(), block.size(), count);
  }
  return count;
}
