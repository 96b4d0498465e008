#pragma once
// Zip archives over engine streams: the zip library's I/O goes to the stream the archive was
// opened over (named "<inbuffer>"). Listing an archive, reading one entry by its recorded place
// in the central directory, and rewriting an archive with one entry replaced.
#include <memory>
#include <vector>

#include "streams/ClassicBuffer.h"

class CSystemFile;

// Where an entry's record lies in the central directory.
struct SZipEntryPos {
  u64 m_DirectoryOffset = 0;
  u64 m_Index = 0;
};

struct SZipEntryInfo {
  CFastString m_Name;  // as stored, at most kZipMaxNameBytes bytes
  SZipEntryPos m_Pos;
  u32 m_UncompressedSize = 0;
  u32 m_CompressedSize = 0;
  u32 m_Crc = 0;
  u32 m_Method = 0;
};

constexpr u32 kZipMaxNameBytes = 1024;
// Deflate cannot expand data by more than this factor; larger claims are damage.
constexpr u64 kZipMaxDeflateRatio = 1032;

// Every entry in archive order; an entry whose record cannot be read, whose sizes cannot be
// right for an archive of this size, or whose method cannot be read is left out. False when
// the archive itself cannot be opened.
bool ListZipEntries(CClassicBuffer& archive, std::vector<SZipEntryInfo>& entries);

// An archive held open for reading its entries one after the other: opening an archive searches
// the end of it for the directory, which done again for every entry of a large archive would
// cost as much as reading the archive once per entry.
class CZipReader {
 public:
  // Opens the directory of archive, which must outlive the reader; IsOpen tells whether it could.
  explicit CZipReader(CClassicBuffer& archive);
  ~CZipReader();
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  bool IsOpen() const { return m_pUnzip != nullptr; }
  // An entry read through it is open: one at a time.
  bool IsBusy() const { return m_Busy; }

 private:
  friend class CClassicBufferZip;
  CClassicBuffer& m_Archive;
  void* m_pUnzip = nullptr;  // unzFile
  bool m_Busy = false;
};

// One entry of an archive being read, or the new entry of an archive being rewritten.
class CClassicBufferZip : public CClassicBuffer {
 public:
  ~CClassicBufferZip() override;

  // The entry recorded at pos, opened for reading; null when it cannot be opened or its record
  // is damaged. archive must outlive the stream.
  static std::unique_ptr<CClassicBufferZip> OpenRead(CClassicBuffer& archive, const SZipEntryPos& pos);
  // The same through an open reader that is not busy; the reader must outlive the stream, which
  // leaves it open when it closes.
  static std::unique_ptr<CClassicBufferZip> OpenRead(CZipReader& reader, const SZipEntryPos& pos);
  // Starts rewriting the archive whose current content is oldArchive and which lives at
  // targetPath on disk: a temporary "KsxZip" file is created beside it, every entry whose name
  // does not match entryName without regard to case is copied raw (same bytes, sizes and CRC),
  // and a deflated entry entryName is opened. Close replaces the archive. Null when any step
  // fails; nothing is left behind then.
  static std::unique_ptr<CClassicBufferZip> OpenRewrite(CClassicBuffer& oldArchive, SStringParamInt targetPath,
                                                        SStringParam entryName);

  // A library error or a CRC mismatch at the end of the entry sets the error flag and gives 0.
  u32 Read(void* dst, u32 n) override;
  // A library error sets the error flag and gives 0.
  u32 Write(const void* src, u32 n) override;
  // Reading: closes the entry and the archive. Writing: closes the entry, the archive and the
  // temporary file, and moves the temporary file over the archive; after any error (or when a
  // step here fails) the temporary file is deleted, the archive stays as it was and the result
  // is false.
  bool Close() override;
  u32 GetPosition() override;
  u32 GetSize() override;
  const char16_t* GetName() override;

  CClassicBuffer* GetArchiveStream() const { return m_pArchive; }
  bool ReadsThroughReader() const { return m_pReader != nullptr; }

 private:
  CClassicBufferZip() = default;
  void DiscardRewrite();

  void* m_pUnzip = nullptr;  // unzFile while reading
  CZipReader* m_pReader = nullptr;  // the reader whose unzFile this is, when borrowed
  void* m_pZip = nullptr;    // zipFile while writing
  CClassicBuffer* m_pArchive = nullptr;
  u32 m_Size = 0;
  u32 m_ExpectedCrc = 0;
  u32 m_Crc = 0;
  u32 m_Done = 0;
  std::unique_ptr<CSystemFile> m_pTempFile;
  CFastStringInt m_TargetPath;
  CFastStringInt m_TempPath;
};
