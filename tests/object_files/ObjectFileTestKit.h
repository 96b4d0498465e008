#pragma once
// Small node classes with known chunks, a started engine on a temporary start directory, and
// byte builders for files written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_system/TempStartDir.h"
#include "object_files/ClassicArchive.h"
#include "object_files/ObjectFile.h"
#include "object_files/TestBytes.h"
#include "object_model/MwChunk.h"
#include "object_model/MwId.h"
#include "object_model/MwNodRef.h"

namespace kit {

// "KSX", version, letters, class id.
inline Bytes Head(u16 version, const char* letters, u32 classId) {
  Bytes out = Text("KSX");
  out.push_back(u8(version));
  out.push_back(u8(version >> 8));
  return Cat({out, Text(letters), Le32(classId)});
}

constexpr u32 kEnd = 0xFACADE01u;
constexpr u32 kPiks = 0x534B4950u;

// A leaf with one value, a name and a text; its second and third chunks go to one chunk set each.
class CTestLeaf : public CMwNod {
  MW_DECLARE_CLASS(CTestLeaf, 0x01F01000u)
 public:
  void ArchiveMain(CClassicArchive& a) {
    a.ReadWriteNat32(m_Value);
    a.ReadWriteMwId(m_Name);
    a.ReadWriteString(m_Text);
  }
  void ArchiveOnlyR(CClassicArchive& a) { a.ReadWriteNat32(m_OnlyR); }
  void ArchiveOnlyE(CClassicArchive& a) { a.ReadWriteNat32(m_OnlyE); }
  void OnArchiveLoaded() override { ++m_Loaded; }
  u32 m_Value = 0;
  CMwId m_Name;
  CFastString m_Text;
  u32 m_OnlyR = 0;
  u32 m_OnlyE = 0;
  u32 m_Loaded = 0;
};

// Holds two node pointers, a file pointer and a list; its second chunk is skippable. It also
// writes a light and a heavy header chunk.
class CTestHolder : public CMwNod {
  MW_DECLARE_CLASS(CTestHolder, 0x01F02000u)
 public:
  ~CTestHolder() override {
    for (CMwNod* n : m_List)
      if (n) n->Release();
  }
  void ArchiveMain(CClassicArchive& a) {
    ArchiveRef(a, m_A);
    ArchiveRef(a, m_B);
    a.ReadWriteFidRef(m_pFile);
    a.ReadWriteNodRefBuffer(m_List);
  }
  void ArchiveSkippable(CClassicArchive& a) {
    a.ReadWriteNat32(m_Skippable);
    a.ReadWriteMwId(m_SkippableName);
  }
  // The header chunks depend on m_HeaderChunks, so they stay written out by hand.
  u32 GetHeaderChunkCount() override { return m_HeaderChunks ? 3 : 0; }
  u32 GetHeaderChunkId(u32 i) override { return kClassId + i; }
  void ArchiveHeaderChunk(CClassicArchive& a, u32& id, bool& isLight) override {
    if (id == kClassId) {
      u32 v = 0xAABBCCDDu;
      a.ReadWriteNat32(v);
    } else if (id == kClassId + 1) {
      isLight = false;
      a.ReadWriteData(const_cast<char*>("heavy"), 5);
    }  // the third writes nothing and is left out
  }
  static void ArchiveRef(CClassicArchive& a, CMwNodRef<CMwNod>& member) {
    CMwNod* nod = member.Get();
    a.ReadWriteNodRef(nod);
    if (!a.IsSaving()) member.Reset(nod);
  }
  CMwNodRef<CMwNod> m_A;
  CMwNodRef<CMwNod> m_B;
  CSystemFid* m_pFile = nullptr;
  CFastBuffer<CMwNod*> m_List;
  u32 m_Skippable = 0;
  CMwId m_SkippableName;
  bool m_HeaderChunks = false;
};

// No chunks of its own.
class CTestEmpty : public CMwNod {
  MW_DECLARE_CLASS(CTestEmpty, 0x01F03000u)
};

// No save flag: binary, uncompressed, chunk set "E"; the fid does not choose.
constexpr u32 kSavePlain = 0;

}  // namespace kit

// The records and chunk tables of the kit's classes, once in each test program that uses them.
#define KIT_IMPLEMENT_TEST_CLASSES()                                                \
  MW_IMPLEMENT_CLASS(CTestLeaf, CMwNod);                                            \
  MW_IMPLEMENT_CLASS(CTestHolder, CMwNod);                                          \
  MW_IMPLEMENT_CLASS(CTestEmpty, CMwNod);                                           \
  MW_CHUNKS_BEGIN(CTestLeaf)                                                        \
    MW_CHUNK(0x000, kMwChunkSaved, ArchiveMain),                                    \
    MW_CHUNK(0x001, kMwChunkSaved | kMwChunkOnlyInR, ArchiveOnlyR),                 \
    MW_CHUNK(0x002, kMwChunkSaved | kMwChunkNotInR, ArchiveOnlyE),                  \
  MW_CHUNKS_END;                                                                    \
  MW_CHUNKS_BEGIN(CTestHolder)                                                      \
    MW_CHUNK(0x000, kMwChunkSaved, ArchiveMain),                                    \
    MW_CHUNK(0x001, kMwChunkSaved | kMwChunkSkippable, ArchiveSkippable),           \
  MW_CHUNKS_END;                                                                    \
  MW_CHUNKS_BEGIN(CTestEmpty) MW_CHUNKS_END

namespace kit {

// Engine and home folder ("GameData\\" of the data drive) on a temporary start directory.
class ObjectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Start.MakeDir("GameData");
    m_Start.MakeDir("Resource");
    m_Start.StartEngine({MwInstallStep("object files", &InstallObjectFiles)});
  }
  void TearDown() override { m_Start.StopEngine(); }

  CSystemEngine* Engine() { return m_Start.m_pEngine; }
  CSystemFids* Home() { return Engine()->GetHomeFolder(); }
  CSystemFids* Folder(const char16_t* path) { return FindOrAddFids(Home(), path); }
  // A fid in the home folder for a file that may not exist yet.
  CSystemFid* Fid(const char16_t* path) { return FindOrAddFid(Home(), path); }
  Bytes ReadBytes(const std::string& relative) const { return FromString(m_Start.ReadFile("GameData/" + relative)); }
  // Into an existing folder of the home folder.
  void WriteBytes(const std::string& relative, const Bytes& bytes) const {
    std::ofstream f(m_Start.m_Dir + "/GameData/" + relative, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A fid found on disk below the home folder.
  CSystemFid* DiskFid(const char16_t* path) { return FindFid(Home(), path, true); }

  CTempStartDir m_Start;
};

}  // namespace kit
