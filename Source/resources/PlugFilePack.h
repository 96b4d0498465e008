#pragma once
// Packs: one file carrying a folder tree of game files, optionally enciphered (AES-128-CTR, see
// streams/ClassicBufferCrypted.h) and compressed per file.
//
// Layout (little-endian): "VelmoPak", u32 version 3, then, enciphered from start value
// 0xFFFFFFFF when keyed: the header (16-byte digest, u32 header block offset, u32 data offset,
// u32 header block size, u32 header block start value, 16 reserved bytes, u32 flags), the folder
// table (u32 count; per folder u32 parent index, name) and the file table (u32 count; per file
// u32 folder index, name, five u32, 8 flag bytes). Names are archive wide strings.
// The digest is MD5 over the deciphered header with its digest field zeroed, followed by the two
// tables as deciphered. Of a file's five values: [0] the bytes it takes in the pack, [1] its
// size, [2] the start value of its deciphering (unique per entry), [3] its offset after the data
// offset, [4] the class id of its content or 0xFFFFFFFF.
// The key is MD5 of the key text in UTF-8 followed by the key word (a setting).
#include <memory>
#include <vector>

#include "resources/PlugFileFidContainer.h"

class CClassicBuffer;
class CSystemFileMemMapped;

constexpr char kDefaultPackKeyWord[] = "LyxPakW8";
// The 8-character word mixed into every pack key.
const CFastString& GetPackKeyWord();
void SetPackKeyWord(SStringParam word);
// All zero without text: the pack is then not enciphered.
void DerivePackKey(SStringParamInt text, u8 (&key)[16]);

constexpr u32 kPackVersion = 3;

struct SPackTables {
  u32 m_HeaderBlockOffset = 0;
  u32 m_DataOffset = 0;
  u32 m_HeaderBlockSize = 0;
  u32 m_HeaderBlockStart = 0;
  u32 m_Flags = 0;
  std::vector<SFolderDesc> m_Folders;
  std::vector<SFileDesc> m_Files;
};

// Reads and checks the tables of a pack held in memory; on failure reason says what is wrong.
bool ReadPackTables(const u8* data, u64 size, const u8 (&key)[16], SPackTables& tables, CFastString& reason);
// A stream of one entry's content (deciphered and inflated), or null.
std::unique_ptr<CClassicBuffer> OpenPackEntry(const u8* data, u64 size, const u8 (&key)[16], u32 dataOffset,
                                              const SFileDesc& file);

// What the pack writer packs: files with their folder (index into folders, -1 for the root).
struct SPackSourceFile {
  s32 m_Folder = -1;
  CFastStringInt m_Name;
  std::vector<u8> m_Bytes;
};
struct SPackSource {
  std::vector<SFolderDesc> m_Folders;  // parents before children
  std::vector<SPackSourceFile> m_Files;
};
// The bytes of a pack holding source; compress deflates every file.
std::vector<u8> BuildPack(const SPackSource& source, const u8 (&key)[16], bool compress);

class CPlugFilePack : public CPlugFileFidContainer {
  MW_DECLARE_CLASS(CPlugFilePack, 0x09019000u)
 public:
  CPlugFilePack();
  ~CPlugFilePack() override;

  // Maps the file, checks magic, version and digest, and reads the tables.
  bool LoadFromFid(CSystemFid& fid) override;
  void InstallEntry(SFileDesc& desc, u32 index, CSystemFid* fid) override;
  // Derives the key from text and wipes the text.
  void SetKeyString(CFastStringInt& text);

  CClassicBuffer* OpenEntry(CSystemFid& fid, u32 mode);
  bool IsKeyed() const;

 private:
  std::unique_ptr<CSystemFileMemMapped> m_pView;
  u8 m_Key[16] = {};
  SPackTables m_Tables;
};
