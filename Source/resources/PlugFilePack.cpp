/*
 * Reads and writes a pack container: a plain magic-and-version prefix, a header with an MD5 digest
 * and the folder and file tables, an optional deflated header block of object-file headers, then
 * each entry's stored bytes. The header, header block and entries can be enciphered with a key.
 * BuildPack lays this format out from in-memory sources, and ReadPackTables checks it against a
 * memory-mapped file. CPlugFilePack keeps the mapping alive, installs fids for the entries, and
 * serves each entry through a CPackEntryStream that windows, deciphers and inflates the mapped
 * bytes. Once fids are installed, ApplyHeaderBlock feeds the stored headers to the object-file
 * reader.
 */
#include "resources/PlugFilePack.h"

#include <md5.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "object_files/ClassicArchive.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "streams/ClassicBufferCrypted.h"
#include "streams/ClassicBufferZlib.h"
#include "streams/SystemFile.h"

MW_IMPLEMENT_CLASS(CPlugFilePack, CPlugFileFidContainer);

namespace {

constexpr char kMagic[8] = {'V', 'e', 'l', 'm', 'o', 'P', 'a', 'k'};
constexpr u32 kPrefixSize = 12;          // magic and version, never enciphered
// Cipher start value for the header and tables. Entries use their own index and the header block
// uses the file count.
constexpr u32 kHeaderStartValue = 0xFFFFFFFFu;
constexpr u32 kMinFolderRecord = 8;      // parent and an empty name
// Folder index, empty name, five values and the eight flag bytes: 4 + 4 + 20 + 8 = 36 bytes, the
// smallest file record a count check can assume.
constexpr u32 kMinFileRecord = 4 + 4 + 20 + 8;

CFastString g_KeyWord(kDefaultPackKeyWord);

bool IsZero(const u8 (&key)[16]) {
  for (u8 b : key)
    if (b) return false;
  return true;
}

// The header and both tables, in either direction.
void ArchiveTables(CClassicArchive& archive, u8 (&digest)[16], SPackTables& tables) {
  // The same calls serve writing and reading, so the field order here is the on-disk order.
  archive.ReadWriteData(digest, 16);
  archive.ReadWriteNat32(tables.m_HeaderBlockOffset);
  archive.ReadWriteNat32(tables.m_DataOffset);
  archive.ReadWriteNat32(tables.m_HeaderBlockSize);
  archive.ReadWriteNat32(tables.m_HeaderBlockStart);
  // Written as zeros and ignored when read.
  u8 reserved[16] = {};
  archive.ReadWriteData(reserved, 16);
  archive.ReadWriteNat32(tables.m_Flags);
  tables.m_Flags &= 3;
  u32 count = u32(tables.m_Folders.size());
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    // Each folder record takes at least 8 bytes, so a count that could not fit in the buffer is
    // refused before resize. A 1 MiB buffer allows at most 131072 folders.
    if (u64(count) * kMinFolderRecord > archive.GetBuffer()->GetSize()) throw CClassicArchiveDamaged("folder count");
    tables.m_Folders.resize(count);
  }
  for (u32 i = 0; i < count; ++i) {
    SFolderDesc& folder = tables.m_Folders[i];
    u32 parent = u32(folder.m_ParentIndex);
    archive.ReadWriteNat32(parent);
    archive.ReadWriteStringInt(folder.m_Name);
    if (!archive.IsSaving()) {
      // Parents come first: an index in [-1, own index) cannot form a loop.
      if (s32(parent) < -1 || s64(s32(parent)) >= s64(i)) throw CClassicArchiveDamaged("folder parent index");
      folder.m_ParentIndex = s32(parent);
      folder.m_Name = CPlugFileFidContainer::SafeFolderName(folder.m_Name);
      if (folder.m_Name.IsEmpty()) throw CClassicArchiveDamaged("folder name");
    }
  }
  count = u32(tables.m_Files.size());
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    if (u64(count) * kMinFileRecord > archive.GetBuffer()->GetSize()) throw CClassicArchiveDamaged("file count");
    tables.m_Files.resize(count);
  }
  for (u32 i = 0; i < count; ++i) {
    SFileDesc& file = tables.m_Files[i];
    u32 folder = u32(file.m_FolderIndex);
    archive.ReadWriteNat32(folder);
    archive.ReadWriteStringInt(file.m_Name);
    archive.ReadWriteNat32(file.m_Values, 5);
    // Only the low byte of the flags is stored, padded to eight bytes. On reading, the top bit is
    // dropped.
    u8 flags[8] = {u8(file.m_Flags), 0, 0, 0, 0, 0, 0, 0};
    archive.ReadWriteData(flags, 8);
    if (!archive.IsSaving()) {
      if (s32(folder) < -1 || s64(s32(folder)) >= s64(tables.m_Folders.size())) throw CClassicArchiveDamaged("folder index");
      file.m_FolderIndex = s32(folder);
      file.m_Flags = flags[0] & 0x7Fu;
      // Hashed names are kept as read; only plain names are passed through SafeFolderName, and one
      // that comes back empty is refused.
      if (!(file.m_Flags & SFileDesc::EFlags_HashedName)) {
        file.m_Name = CPlugFileFidContainer::SafeFolderName(file.m_Name);
        if (file.m_Name.IsEmpty()) throw CClassicArchiveDamaged("file name");
      }
    }
  }
}

// Compressed entries store their stored length in EValue_First and their plain length in
// EValue_Size. A 1000-byte file packed to 400 bytes gives 400 here.
u32 StoredBytes(const SFileDesc& file) {
  return (file.m_Flags & SFileDesc::EFlags_CompressionMask) ? file.m_Values[SFileDesc::EValue_First]
                                                             : file.m_Values[SFileDesc::EValue_Size];
}

// An entry's chain: a window on the mapped bytes, the deciphering, the inflating.
class CPackEntryStream : public CClassicBuffer {
 public:
  // Builds the chain bottom-up, with m_pTop always naming the outermost stage. A zero key adds no
  // cipher stage, and an uncompressed entry adds no zlib stage. The cipher's start value is the
  // entry's EValue_Third, which BuildPack sets to its index.
  bool Setup(const u8* bytes, u32 stored, const u8 (&key)[16], const SFileDesc& file) {
    m_Window.Attach(bytes, stored);
    m_pTop = &m_Window;
    if (!IsZero(key)) {
      if (!m_Crypt.Setup(*m_pTop, key, file.m_Values[SFileDesc::EValue_Third], EMode_Read)) return false;
      m_pTop = &m_Crypt;
    }
    m_Size = file.m_Values[SFileDesc::EValue_Size];
    if (file.m_Flags & SFileDesc::EFlags_CompressionMask) {
      if (!m_Zlib.SetupRead(*m_pTop, m_Size)) return false;
      m_pTop = &m_Zlib;
    }
    m_Mode = EMode_Read;
    return true;
  }
  u32 Read(void* dst, u32 n) override {
    // Reads are clamped to the plain size still unread, so a caller asking past the end gets only
    // what remains.
    if (n > m_Size - m_Done) n = m_Size - m_Done;
    if (!n) return 0;
    u32 got = 0;
    try {
      got = m_pTop->Read(dst, n);
    } catch (const CClassicBufferException&) {
      // A buffer exception ends this read with 0 and is remembered until Close reports it.
      m_Error = true;
      return 0;
    }
    m_Done += got;
    return got;
  }
  u32 Write(const void*, u32) override { return 0; }
  // Returns false when any earlier read failed.
  bool Close() override {
    m_Zlib.Close();
    m_Crypt.Close();
    m_Mode = EMode_Closed;
    return !m_Error;
  }
  u32 GetPosition() override { return m_Done; }
  u32 GetSize() override { return m_Size; }

 private:
  CClassicBufferMemory m_Window;
  CClassicBufferCrypted m_Crypt;
  CClassicBufferZlib m_Zlib;
  CClassicBuffer* m_pTop = nullptr;
  u32 m_Size = 0;
  u32 m_Done = 0;
};

class CLoaderPack : public CLoaderFidContainer {
 public:
  explicit CLoaderPack(CPlugFilePack& owner) : CLoaderFidContainer(owner), m_Pack(owner) {}
  // Hands back a new stream that the caller owns; CloseBuffer below closes and deletes it.
  CClassicBuffer* OpenBuffer(CSystemFid& fid, u32 mode, bool) override { return m_Pack.OpenEntry(fid, mode); }
  bool CloseBuffer(CSystemFid&, CClassicBuffer* buffer) override {
    if (!buffer) return false;
    const bool ok = buffer->Close();
    delete buffer;
    return ok;
  }

 private:
  CPlugFilePack& m_Pack;
};

void Digest(const u8* bytes, u64 n, u8 (&out)[16]) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, bytes, size_t(n));
  MD5Final(out, &context);
}

// Little-endian: bytes 01 02 00 00 give 513.
u32 Read32(const u8* bytes) {
  return u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}

bool IsObjectFileEntryName(SStringParamInt name) { return CSystemArchiveNod::IsObjectFileName(name); }

// The plain header block of source: each object file's index and header, then the end mark.
std::vector<u8> HeaderBlockOf(const SPackSource& source) {
  // A raw block given by the source is used as it stands.
  if (!source.m_RawHeaderBlock.empty()) return source.m_RawHeaderBlock;
  std::vector<u8> block;
  auto put32 = [&](u32 v) {
    for (u32 i = 0; i < 4; ++i) block.push_back(u8(v >> (8 * i)));
  };
  for (u32 i = 0; i < source.m_Files.size(); ++i) {
    const SPackSourceFile& file = source.m_Files[i];
    // Entries whose bytes carry no valid object-file header, or whose name is no object-file name,
    // get no record.
    const u32 length = ObjectFileHeaderLength(file.m_Bytes.data(), file.m_Bytes.size());
    if (!length || !IsObjectFileEntryName(file.m_Name)) continue;
    // Each record is the entry's index followed by its header bytes. ApplyHeaderBlock reads them
    // back in this order and lets the header reader find each header's end.
    put32(i);
    const size_t at = block.size();
    block.resize(at + length);
    std::memcpy(block.data() + at, file.m_Bytes.data(), length);
  }
  put32(kPackHeaderBlockEnd);
  return block;
}

// Writes "[Pack] " + what + the fid's full name in UTF-8 + the reason in parentheses, as one log
// line.
void LogPackLine(const CSystemFid& fid, const char* what, SStringParam reason) {
  CFastStringInt full;
  fid.GetRoot().GetFullName(full, false);
  CFastString name;
  ToUtf8(name, full, false);
  GetLogLine().Clear();
  GetLogLine().Append("[Pack] ");
  GetLogLine().Append(what);
  GetLogLine().Append(name);
  GetLogLine().Append(" (");
  GetLogLine().Append(reason);
  GetLogLine().Append(")\r\n");
  WriteLogLine();
}

}  // namespace

// Returns the header's byte length, or 0 when the bytes do not hold one.
u32 ObjectFileHeaderLength(const u8* bytes, u64 size) {
  // "KSX", u16 version, letters, class id, (version 6) u32 S and S bytes, u32 node count.
  if (size < 5 || std::memcmp(bytes, "KSX", 3) != 0) return 0;
  const u32 version = u32(bytes[3]) | u32(bytes[4]) << 8;
  if (version < 3 || version > 6) return 0;
  // Skips the version and the letters: three letters for version 3, four from version 4 on.
  u64 at = 5 + (version >= 4 ? 4 : 3);
  if (size < at || bytes[5] != 'B') return 0;
  at += 4;
  if (version >= 6) {
    if (size < at + 4) return 0;
    // Version 6 adds a u32 S and S more bytes. For example, with S = 10 the end is 5 + 4 + 4 + 4 +
    // 10 + 4 = 31.
    at += 4 + u64(Read32(bytes + at));
  }
  at += 4;
  // The final length must lie within size and fit a u32.
  return at <= size && at <= 0xFFFFFFFFull ? u32(at) : 0;
}

// Inflates the header block into exactly m_HeaderBlockSize bytes, deciphering 16 KiB chunks of the
// mapped file on the way. Each chunk is deciphered at its offset from the block's start, with the
// file count as start value.
bool ReadPackHeaderBlock(const u8* data, u64 size, const u8 (&key)[16], const SPackTables& tables,
                         std::vector<u8>& block, SMwFailure& failure) {
  CFastString& reason = failure.m_Detail;
  block.clear();
  const u32 expected = tables.m_HeaderBlockSize;
  if (expected > kPackMaxHeaderBlockSize) {
    reason.Format("header block of %u bytes, more than the %u allowed", expected, kPackMaxHeaderBlockSize);
    return false;
  }
  if (tables.m_HeaderBlockOffset >= size) {
    reason = "header block beyond the end of the file";
    return false;
  }
  block.resize(expected);
  z_stream zs = {};
  if (inflateInit(&zs) != Z_OK) {
    reason = "inflater unavailable";
    return false;
  }
  zs.next_out = block.data();
  zs.avail_out = expected;
  const bool keyed = !IsZero(key);
  u8 chunk[16384];
  u64 at = tables.m_HeaderBlockOffset;
  int result = Z_OK;
  bool larger = false;
  for (;;) {
    if (zs.avail_in == 0) {
      if (at >= size) break;
      const u32 n = u32(std::min<u64>(sizeof(chunk), size - at));
      std::memcpy(chunk, data + at, n);
      if (keyed) CClassicBufferCrypted::Apply(key, tables.m_HeaderBlockStart, at - tables.m_HeaderBlockOffset, chunk, n);
      at += n;
      zs.next_in = chunk;
      zs.avail_in = n;
    }
    result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    // A full output buffer before the stream's end means the block inflates to more than
    // announced.
    if (result == Z_BUF_ERROR && zs.avail_out == 0) {
      larger = true;
      break;
    }
    // Any other Z_BUF_ERROR only asks for more input, so the loop reads the next chunk.
    if (result != Z_OK && result != Z_BUF_ERROR) break;
  }
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  // Success needs both the stream's end and exactly the announced byte count.
  if (result == Z_STREAM_END && produced == expected) return true;
  block.clear();
  if (result == Z_STREAM_END)
    reason = "header block shorter than announced";
  else if (larger)
    reason = "header block larger than announced";
  else if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR || result == Z_MEM_ERROR)
    reason = "header block does not inflate (damaged, or another key)";
  else
    reason = "header block ends too early";
  return false;
}

const CFastString& GetPackKeyWord() { return g_KeyWord; }
void SetPackKeyWord(SStringParam word) { g_KeyWord = CFastString(word); }

// The key is the MD5 of the text in UTF-8 followed by the key word. An empty text leaves the key
// zeroed, so no cipher stage is used. The UTF-8 copy is overwritten before it is freed.
void DerivePackKey(SStringParamInt text, u8 (&key)[16]) {
  std::memset(key, 0, 16);
  if (!text.m_Length) return;
  CFastString utf8;
  ToUtf8(utf8, text, false);
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const u8*>(utf8.GetData()), utf8.GetLength());
  MD5Update(&context, reinterpret_cast<const u8*>(g_KeyWord.GetData()), g_KeyWord.GetLength());
  MD5Final(key, &context);
  if (utf8.GetLength()) std::memset(utf8.GetDataWritable(), 0, utf8.GetLength());
}

bool ReadPackTables(const u8* data, u64 size, const u8 (&key)[16], SPackTables& tables, SMwFailure& failure) {
  CFastString& reason = failure.m_Detail;
  tables = SPackTables();
  // The first 12 bytes, magic and little-endian version, are never enciphered.
  if (size < kPrefixSize || std::memcmp(data, kMagic, 8) != 0) {
    reason = "not a pack";
    return false;
  }
  const u32 version = u32(data[8]) | u32(data[9]) << 8 | u32(data[10]) << 16 | u32(data[11]) << 24;
  if (version != kPackVersion) {
    reason = "unsupported pack version";
    return false;
  }
  // The memory buffer below takes a u32 size.
  if (size > 0xFFFFFFFFull) {
    reason = "pack too large";
    return false;
  }
  CClassicBufferMemory file;
  file.Attach(data, u32(size));
  file.SetPosition(kPrefixSize);
  CClassicBufferCrypted crypted;
  CClassicBuffer* source = &file;
  if (!IsZero(key)) {
    if (!crypted.Setup(file, key, kHeaderStartValue, CClassicBuffer::EMode_Read)) {
      reason = "cipher unavailable";
      return false;
    }
    source = &crypted;
  }
  u8 stored[16];
  u32 end = 0;
  {
    CClassicArchive archive;
    archive.SetBuffer(source);
    try {
      ArchiveTables(archive, stored, tables);
      // The underlying file buffer's position after the tables, counted from the file's start. It
      // stays 0 on every failure path.
      end = file.GetPosition();
    } catch (const CClassicBufferException&) {
      reason = "pack header ends too early";
    } catch (const CClassicArchiveDamaged& damaged) {
      reason = damaged.m_pWhat;
    } catch (const std::bad_alloc&) {
      reason = "out of memory";
    }
    archive.SetBuffer(nullptr);
  }
  if (!end) {
    tables = SPackTables();
    return false;
  }
  // The digest over the deciphered header (digest zeroed) and tables.
  std::vector<u8> plain(data + kPrefixSize, data + end);
  if (!IsZero(key)) CClassicBufferCrypted::Apply(key, kHeaderStartValue, 0, plain.data(), u32(plain.size()));
  std::memset(plain.data(), 0, 16);
  u8 digest[16];
  Digest(plain.data(), plain.size(), digest);
  if (std::memcmp(digest, stored, 16) != 0) {
    reason = "pack header digest mismatch (damaged, or another key)";
    tables = SPackTables();
    return false;
  }
  // Every entry within the file, computed in 64 bits.
  for (const SFileDesc& entry : tables.m_Files) {
    // In 64 bits, so a large offset plus a large size cannot wrap past the file's end. The data
    // must also start after the tables.
    const u64 last = u64(tables.m_DataOffset) + entry.m_Values[SFileDesc::EValue_Offset] + StoredBytes(entry);
    if (tables.m_DataOffset < end || last > size) {
      reason = "pack entry beyond the end of the file";
      tables = SPackTables();
      return false;
    }
  }
  return true;
}

std::unique_ptr<CClassicBuffer> OpenPackEntry(const u8* data, u64 size, const u8 (&key)[16], u32 dataOffset,
                                              const SFileDesc& file) {
  const u64 at = u64(dataOffset) + file.m_Values[SFileDesc::EValue_Offset];
  const u32 stored = StoredBytes(file);
  // Checked again here, since the tables passed in need not come from ReadPackTables.
  if (at + stored > size) return nullptr;
  auto stream = std::make_unique<CPackEntryStream>();
  if (!stream->Setup(data + at, stored, key, file)) return nullptr;
  return stream;
}

std::vector<u8> BuildPack(const SPackSource& source, const u8 (&key)[16], bool compress) {
  SPackTables tables;
  tables.m_Folders = source.m_Folders;
  std::vector<std::vector<u8>> payloads;
  u32 offset = 0;
  for (u32 i = 0; i < source.m_Files.size(); ++i) {
    const SPackSourceFile& in = source.m_Files[i];
    SFileDesc file;
    file.m_FolderIndex = in.m_Folder;
    file.m_Name = in.m_Name;
    std::vector<u8> bytes = in.m_Bytes;
    if (compress) {
      // compressBound guarantees compress2 room. If compression fails, the entry stays stored raw,
      // without the flag.
      uLongf length = compressBound(uLong(bytes.size()));
      std::vector<u8> packed(length);
      if (compress2(packed.data(), &length, bytes.data(), uLong(bytes.size()), Z_BEST_COMPRESSION) == Z_OK) {
        packed.resize(length);
        bytes = std::move(packed);
        file.m_Flags |= 0x04;
      }
    }
    file.m_Values[SFileDesc::EValue_First] = u32(bytes.size());
    file.m_Values[SFileDesc::EValue_Size] = u32(in.m_Bytes.size());
    file.m_Values[SFileDesc::EValue_Third] = i;  // one key stream per entry
    file.m_Values[SFileDesc::EValue_Offset] = offset;
    // Each entry is enciphered from offset 0 with its own index as start value, the same value
    // OpenPackEntry reads from EValue_Third.
    if (!IsZero(key)) CClassicBufferCrypted::Apply(key, i, 0, bytes.data(), u32(bytes.size()));
    offset += u32(bytes.size());
    tables.m_Files.push_back(std::move(file));
    payloads.push_back(std::move(bytes));
  }
  // The header block's start value follows the entries' 0 .. n-1.
  tables.m_HeaderBlockStart = u32(source.m_Files.size());
  std::vector<u8> headerBlock;
  if (source.m_HeaderBlock || !source.m_RawHeaderBlock.empty()) {
    const std::vector<u8> plain = HeaderBlockOf(source);
    uLongf length = compressBound(uLong(plain.size()));
    headerBlock.resize(length);
    if (compress2(headerBlock.data(), &length, plain.data(), uLong(plain.size()), Z_BEST_COMPRESSION) != Z_OK)
      length = 0;
    headerBlock.resize(length);
    if (!IsZero(key))
      CClassicBufferCrypted::Apply(key, tables.m_HeaderBlockStart, 0, headerBlock.data(), u32(headerBlock.size()));
    // Holds the plain length, which ReadPackHeaderBlock must inflate to exactly. It is 0 when
    // compression failed.
    tables.m_HeaderBlockSize = headerBlock.empty() ? 0 : u32(plain.size());
  }
  auto write = [&](u8 (&digest)[16]) {
    CClassicBufferMemory memory(4096);
    CClassicArchive archive;
    archive.SetSaving(true);
    archive.SetBuffer(&memory);
    ArchiveTables(archive, digest, tables);
    archive.SetBuffer(nullptr);
    return std::vector<u8>(memory.GetData(), memory.GetData() + memory.GetSize());
  };
  u8 digest[16] = {};
  // The header block sits between the tables and the data; the header's width is fixed.
  const u32 tablesEnd = kPrefixSize + u32(write(digest).size());
  tables.m_HeaderBlockOffset = headerBlock.empty() ? 0 : tablesEnd;
  tables.m_DataOffset = tablesEnd + u32(headerBlock.size());
  std::vector<u8> header = write(digest);
  // Hashed while the digest field is still zero, then written into that field, then the whole
  // header is enciphered.
  Digest(header.data(), header.size(), digest);
  std::memcpy(header.data(), digest, 16);
  if (!IsZero(key)) CClassicBufferCrypted::Apply(key, kHeaderStartValue, 0, header.data(), u32(header.size()));
  // Layout: magic, little-endian version, header and tables, header block, then each payload in
  // entry order.
  std::vector<u8> out(kMagic, kMagic + 8);
  for (u32 i = 0; i < 4; ++i) out.push_back(u8(kPackVersion >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), headerBlock.begin(), headerBlock.end());
  for (const std::vector<u8>& payload : payloads) out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// =============================================================================================

CPlugFilePack::CPlugFilePack() { SetContainerLoader(std::make_unique<CLoaderPack>(*this)); }

CPlugFilePack::~CPlugFilePack() { CPlugFileFidContainer::UninstallFids(); }

bool CPlugFilePack::IsKeyed() const { return !IsZero(m_Key); }

// An action whose argument is the key's text (a CFastStringInt): it can be given, never read
// back. The pack's own copy is wiped once the key is derived; the caller's is the caller's.
MW_PARAMS_BEGIN(CPlugFilePack)
  MW_PARAM_ACTION_ARGS(KeyStringForImport, [](CMwNod& nod, const void* text) -> u32 {
    // SetKeyString overwrites and clears its argument, so it is given this copy.
    CFastStringInt copy(*static_cast<const CFastStringInt*>(text));
    static_cast<CPlugFilePack&>(nod).SetKeyString(copy);
    return 0;
  }, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CPlugFilePack)

void CPlugFilePack::SetKeyString(CFastStringInt& text) {
  // Only the derived key is kept; the text is overwritten with 'x' and cleared.
  DerivePackKey(text, m_Key);
  for (u32 i = 0; i < text.GetLength(); ++i) text.At(i) = u'x';
  text.Clear();
}

bool CPlugFilePack::LoadFromFid(CSystemFid& fid) {
  // The entries served before are taken down and the tables reset first, so a failed reload leaves
  // an empty pack rather than stale tables.
  std::vector<CMwNodRef<CSystemFid>> previous = UninstallServedEntries();
  m_Files.clear();
  m_Folders.clear();
  m_Tables = SPackTables();
  m_pView.reset();
  CFastStringInt path;
  fid.GetRoot().GetFullName(path, false);
  bool ok = false;
  SMwFailure failure;
  CFastString& reason = failure.m_Detail;
  auto view = std::make_unique<CSystemFileMemMapped>();
  // Only disk files are mapped. The mapping must outlive every entry stream, which points into its
  // bytes.
  if (fid.IsOnDisk() && view->Open(path)) {
    try {
      ok = ReadPackTables(view->GetData(), view->GetSize(), m_Key, m_Tables, failure);
    } catch (const std::bad_alloc&) {
      reason = "out of memory";
    }
  } else {
    reason = "cannot be mapped";
  }
  if (ok) {
    m_pView = std::move(view);
    m_Folders = m_Tables.m_Folders;
    m_Files = m_Tables.m_Files;
    // Fids are installed only when the pack has a location.
    if (GetLocation()) InstallFids(GetLocation(), false);
  } else {
    LogLoadError(fid, reason);
    m_ReadError = reason;
  }
  // Runs whatever the outcome, after any install, with the fids served before the reload.
  RemoveUnservedFids(previous);
  return ok;
}

void CPlugFilePack::InstallFids(CSystemFids* folder, bool inSubFolder) {
  CPlugFileFidContainer::InstallFids(folder, inSubFolder);
  // The header block is applied only with a mapping, a location, and a block of nonzero offset and
  // size.
  if (GetLocation() && m_pView && m_Tables.m_HeaderBlockOffset && m_Tables.m_HeaderBlockSize) ApplyHeaderBlock();
}

void CPlugFilePack::ApplyHeaderBlock() {
  CSystemFid* own = GetFid();
  std::vector<u8> block;
  SMwFailure failure;
  CFastString& reason = failure.m_Detail;
  bool read = false;
  try {
    read = ReadPackHeaderBlock(m_pView->GetData(), m_pView->GetSize(), m_Key, m_Tables, block, failure);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  }
  if (read) {
    // A memory fid standing for each entry in turn lets the object-file reader take the header
    // from the block while the entry's fid receives what it finds.
    CMwNodRef<CSystemFidMemory> reader(CSystemManagerFile::CreateMemoryFid());
    CClassicBufferMemory window;
    u32 at = 0;
    const u32 size = u32(block.size());
    for (;;) {
      // Every record needs at least a 4-byte index; running out before the end mark is damage.
      if (size - at < 4) {
        reason = "header block without its end mark";
        read = false;
        break;
      }
      const u32 index = Read32(block.data() + at);
      at += 4;
      if (index == kPackHeaderBlockEnd) break;
      if (index >= m_Files.size()) {
        reason.Format("header block names entry %u of %u", index, u32(m_Files.size()));
        read = false;
        break;
      }
      SFileDesc& desc = m_Files[index];
      // An entry not installed at once has no fid to take its header: the rest waits for the
      // entries themselves.
      if (!(desc.m_Flags & SFileDesc::EFlags_InstallAtOnce) || !desc.m_pFid) break;
      CSystemFid& fid = *desc.m_pFid;
      if (!IsObjectFileEntryName(fid.GetFileName())) {
        reason.Format("header block holds a header for entry %u, which is no object file", index);
        read = false;
        break;
      }
      // What the fid knew before, restored when the header turns out damaged.
      const u32 classId = fid.m_ClassId;
      const u32 flags = fid.m_Flags;
      const bool hadChunks = fid.GetHeaderChunkState() != CSystemFid::EHeaderChunks::NotRead;
      window.Attach(block.data() + at, size - at);
      window.m_Mode = CClassicBuffer::EMode_Read;
      reader->SetStream(&window, nullptr);
      reader->m_pBaseFid = &fid;
      // On success, the window's position tells how many header bytes were consumed, and the next
      // record starts after them.
      const bool ok = LoadHeader(reader.Get(), kLoadHeader);
      reader->m_pBaseFid = nullptr;
      reader->SetStream(nullptr, nullptr);
      if (!ok) {
        // A damaged header leaves the fid as it was: class id, flags, and no header chunks if it
        // had none.
        fid.m_ClassId = classId;
        fid.m_Flags = flags;
        if (!hadChunks) fid.DropHeaderChunks();
        reason.Format("header block holds a damaged header for entry %u", index);
        read = false;
        break;
      }
      at += window.GetPosition();
    }
  }
  if (!read && own) LogPackLine(*own, "Damaged header block in ", reason);
}

void CPlugFilePack::InstallEntry(SFileDesc& desc, u32 index, CSystemFid* fid) {
  CPlugFileFidContainer::InstallEntry(desc, index, fid);
  // 0xFFFFFFFF leaves the class id that the base installation gave the fid.
  if (desc.m_Values[SFileDesc::EValue_ClassId] != 0xFFFFFFFFu) fid->m_ClassId = desc.m_Values[SFileDesc::EValue_ClassId];
}

CClassicBuffer* CPlugFilePack::OpenEntry(CSystemFid& fid, u32 mode) {
  // Only reading is served, and only while a mapping is held.
  if (mode != CClassicBuffer::EMode_Read || !m_pView) return nullptr;
  const s32 index = FindEntry(fid, true);
  if (index < 0) return nullptr;
  // Ownership passes to the caller; CLoaderPack::CloseBuffer deletes the stream.
  return OpenPackEntry(m_pView->GetData(), m_pView->GetSize(), m_Key, m_Tables.m_DataOffset, m_Files[u32(index)])
      .release();
}
