#pragma once
// The zip container, reading and writing, over engine streams: the zip library's I/O goes to the
// stream an archive is opened over (named "<inbuffer>"). Listing an archive and reading its
// entries; writing an archive whose entries are deflated whole beforehand by a small pool of
// workers (laid out here, the streams handed on as they are), or, through the zip library, copied
// raw from another archive or deflated as they are written; and rewriting an archive with one
// entry replaced. The import's packaging and the zip containers of the file tree both go through
// it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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

// ---------------------------------------------------------------------------------------------
// Writing

// A byte vector whose growth leaves the new bytes unset: a buffer filled right after it grows is
// not cleared first.
template <class T>
struct SUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = SUninitializedAllocator<U>;
  };
  SUninitializedAllocator() = default;
  template <class U>
  SUninitializedAllocator(const SUninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
using CZipDeflated = std::vector<u8, SUninitializedAllocator<u8>>;

// An entry to be written whole: its name as stored and its bytes; DeflateZipEntries gives its raw
// deflate stream, its CRC and its size, after which its bytes may be released.
struct SZipNewEntry {
  std::string m_Name;
  std::vector<u8> m_Bytes;
  CZipDeflated m_Deflated;
  u32 m_Crc = 0;
  size_t m_Size = 0;  // of m_Bytes when deflated
};

// Deflates every entry at the default level (6) on a small pool of workers. An entry of a few
// megabytes or more is deflated as two pieces at once, whose streams joined read as one; the split
// depends only on the entry's size, so the bytes are the same whatever the number of workers.
// False for want of memory.
bool DeflateZipEntries(std::vector<SZipNewEntry>& entries);
// Entries deflated while the caller goes on with other work, byte for byte as DeflateZipEntries
// deflates them: one worker thread starts on them at once, and Finish has the calling thread take
// what is left and wait. The entries stay where they are, untouched by the caller, until Finish
// or the destructor, which drops what was not started and waits for the rest.
class CZipDeflateAhead {
 public:
  CZipDeflateAhead();
  ~CZipDeflateAhead();
  CZipDeflateAhead(const CZipDeflateAhead&) = delete;
  CZipDeflateAhead& operator=(const CZipDeflateAhead&) = delete;
  // False for want of memory; Finish then fails too.
  bool Start(std::vector<SZipNewEntry>& entries);
  // True when every entry was deflated (false for want of memory, or without Start).
  bool Finish();

 private:
  struct SJob;
  std::unique_ptr<SJob> m_pJob;
};
// Workers of DeflateZipEntries (0, the default: up to 4, as the machine has cores; 1 also keeps
// CZipDeflateAhead on the calling thread).
void SetZipDeflateThreadCount(u32 count);
// Size from which an entry is deflated as two pieces at once (0, the default: 4 MiB). The
// archive's bytes depend on it, not on the number of workers.
void SetZipDeflateSplitSize(size_t bytes);

// The whole archive of entries deflated beforehand (DeflateZipEntries), in this order, each stamped
// with the local time now: local header, name and stream of each, then the directory, laid out as
// the zip library lays them out, handed to write piece by piece (a stream as it is, not copied).
// False when write fails or an archive without 64-bit records cannot hold the entries.
bool WriteDeflatedZip(const std::vector<SZipNewEntry>& entries, const std::function<bool(const void*, size_t)>& write);

// An archive written into a stream through the zip library. Each entry is stamped with the local
// time it is added at. Every step gives false once anything failed; Close tells whether the whole
// archive was written.
class CZipWriter {
 public:
  // Starts a new archive in out, which must outlive the writer.
  explicit CZipWriter(CClassicBuffer& out);
  ~CZipWriter();
  CZipWriter(const CZipWriter&) = delete;
  CZipWriter& operator=(const CZipWriter&) = delete;

  bool IsOpen() const { return m_pZip != nullptr; }
  // Every entry of oldArchive whose name does not match skippedName without regard to case,
  // copied raw (same bytes, sizes, CRC and date). An empty oldArchive holds none; one that
  // cannot be read is refused, since rewriting it would drop its entries.
  bool CopyEntriesExcept(CClassicBuffer& oldArchive, SStringParam skippedName);
  // An entry the zip library deflates (default level) as WriteEntry gives it its bytes.
  bool OpenEntry(SStringParam name);
  bool WriteEntry(const void* bytes, u32 size);
  bool CloseEntry();
  // Ends the archive (empty comment). True when everything reached the stream whole. Running out
  // of memory on the way throws std::bad_alloc here, once the zip library has let go.
  bool Close();

  // What the zip library's callbacks write to.
  struct SOutput {
    CClassicBuffer* m_pStream = nullptr;
    bool m_OutOfMemory = false;  // an exception must not cross the zip library's C frames
  };

 private:
  SOutput m_Output;
  void* m_pZip = nullptr;  // zipFile
  bool m_EntryOpen = false;
  bool m_Failed = false;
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
  // targetPath on disk: the new archive is written atomically beside it (the safe save of
  // CSystemFile), every entry whose name does not match entryName without regard to case is
  // copied raw (same bytes, sizes and CRC), and a deflated entry entryName is opened. Close
  // replaces the archive. Null when any step fails; nothing is left behind then.
  static std::unique_ptr<CClassicBufferZip> OpenRewrite(CClassicBuffer& oldArchive, SStringParamInt targetPath,
                                                        SStringParam entryName);

  // A library error or a CRC mismatch at the end of the entry sets the error flag and gives 0.
  u32 Read(void* dst, u32 n) override;
  // A library error sets the error flag and gives 0.
  u32 Write(const void* src, u32 n) override;
  // Reading: closes the entry and the archive. Writing: closes the entry and the archive, and
  // puts the new archive in the place of the old one; after any error (or when a step here
  // fails) the old archive stays as it was, nothing is left beside it and the result is false.
  bool Close() override;
  u32 GetPosition() override;
  u32 GetSize() override;
  const char16_t* GetName() override;

  CClassicBuffer* GetArchiveStream() const { return m_pArchive; }
  bool ReadsThroughReader() const { return m_pReader != nullptr; }

 private:
  CClassicBufferZip() = default;

  void* m_pUnzip = nullptr;  // unzFile while reading
  CZipReader* m_pReader = nullptr;  // the reader whose unzFile this is, when borrowed
  CClassicBuffer* m_pArchive = nullptr;
  u32 m_Size = 0;
  u32 m_ExpectedCrc = 0;
  u32 m_Crc = 0;
  u32 m_Done = 0;
  // Writing: the new archive's file (a safe save of the target) and the writer over it.
  std::unique_ptr<CSystemFile> m_pNewArchive;
  std::unique_ptr<CZipWriter> m_pWriter;
  CFastStringInt m_TargetPath;
};
