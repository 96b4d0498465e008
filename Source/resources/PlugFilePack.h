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
//
// The header block (when its offset and size are both non-zero) is a zlib stream at its offset,
// enciphered from its own start value when keyed, that inflates to exactly the block size: a
// sequence of u32 entry indices, each followed by the object-file header (magic to node count)
// of that entry, ended by 0xFFFFFFFF. Installing the pack hands those headers to the entries'
// fids, so that their class and header chunks are known without opening them. The block is a
// cache: a damaged one is logged and ignored (entries are then read from their own bytes), and
// the pack still loads.
#include <memory>
#include <vector>

#include "object_model/MwFailure.h"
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
// Larger header blocks are not inflated (the headers are then read from the entries).
constexpr u32 kPackMaxHeaderBlockSize = 64u << 20;
constexpr u32 kPackHeaderBlockEnd = 0xFFFFFFFFu;

struct SPackTables {
  u32 m_HeaderBlockOffset = 0;
  u32 m_DataOffset = 0;
  u32 m_HeaderBlockSize = 0;
  u32 m_HeaderBlockStart = 0;
  u32 m_Flags = 0;
  std::vector<SFolderDesc> m_Folders;
  std::vector<SFileDesc> m_Files;
};

// Reads and checks the tables of a pack held in memory; on failure the detail of failure says
// what is wrong.
bool ReadPackTables(const u8* data, u64 size, const u8 (&key)[16], SPackTables& tables, SMwFailure& failure);
// The header block inflated (and deciphered when keyed); false with the detail of failure when it
// is damaged.
bool ReadPackHeaderBlock(const u8* data, u64 size, const u8 (&key)[16], const SPackTables& tables,
                         std::vector<u8>& block, SMwFailure& failure);
// The length of the header (magic to node count) at the start of a binary object file; 0 when
// bytes do not start with one.
u32 ObjectFileHeaderLength(const u8* bytes, u64 size);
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
  // Writes a header block with the header of every file that is a binary object file.
  bool m_HeaderBlock = false;
  // When not empty, the header block's content as given instead (to make damaged blocks).
  std::vector<u8> m_RawHeaderBlock;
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
  // Installs the entries, then hands the header block's headers to their fids.
  void InstallFids(CSystemFids* folder, bool inSubFolder) override;
  void InstallEntry(SFileDesc& desc, u32 index, CSystemFid* fid) override;
  // Derives the key from text and wipes the text.
  void SetKeyString(CFastStringInt& text);

  CClassicBuffer* OpenEntry(CSystemFid& fid, u32 mode);
  bool IsKeyed() const;

 private:
  void ApplyHeaderBlock();

  std::unique_ptr<CSystemFileMemMapped> m_pView;
  u8 m_Key[16] = {};
  SPackTables m_Tables;
};
