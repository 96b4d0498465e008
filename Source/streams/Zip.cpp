/*
 * Connects the zip library to engine streams through I/O callback tables and builds on it the
 * listing, reading, writing and rewriting of archives. Reading over a seekable stream goes through
 * a heap-held 4 KiB block cache (SZipReadIo), while writing and non-seekable streams use the plain
 * callbacks, which turn stream exceptions and short writes into the stream's error flag. Every
 * record read is checked by SizesPlausible before its sizes are trusted. CZipWriter latches
 * m_Failed on the first failed step, and CClassicBufferZip either reads one entry, checking length
 * and CRC as it goes, or drives a CZipWriter over a safe-saved CSystemFile that Close puts in
 * place only when every step succeeded. WriteDeflatedZip lays out already-deflated entries by
 * hand, without the library.
 */
#include "streams/Zip.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"
#include "streams/SystemFile.h"

namespace {

// The I/O callbacks: the opaque value is the engine stream, the name is only "<inbuffer>".
// Nothing may unwind through the library, so stream exceptions end here as short transfers.
voidpf ZCALLBACK IoOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK IoRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* buffer = static_cast<CClassicBuffer*>(stream);
  try {
    // Caps the request so it fits a u32 and stays below the sign bit of the int-sized counts the
    // library works with.
    u32 n = u32(std::min<uLong>(size, 0x7FFFFFFF));
    if (buffer->IsSeekable()) {
      const u32 position = buffer->GetPosition();
      const u32 total = buffer->GetSize();
      // A seekable stream is asked only for the bytes it holds: at position 90 of a 100-byte
      // stream, a 4096-byte request becomes 10, and at or past the end it becomes 0.
      n = position < total ? std::min(n, total - position) : 0;
    }
    return n ? buffer->Read(buf, n) : 0;
  } catch (const CClassicBufferException&) {
    return 0;
  }
}

// A short write is remembered on the stream and reported when the archive is closed: the zip
// library leaks what it holds when a write fails while it opens an entry.
uLong ZCALLBACK IoWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* buffer = static_cast<CClassicBuffer*>(stream);
  try {
    if (size > 0x7FFFFFFF || buffer->Write(buf, u32(size)) != size) buffer->m_Error = true;
  } catch (const CClassicBufferException&) {
    buffer->m_Error = true;
  }
  // The full size is returned even on failure so the library carries on; the failure reaches it
  // through IoError and reaches the caller through CZipWriter::Close, which checks m_Error.
  return size;
}

ZPOS64_T ZCALLBACK IoTell(voidpf, voidpf stream) { return static_cast<CClassicBuffer*>(stream)->GetPosition(); }

long ZCALLBACK IoSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* buffer = static_cast<CClassicBuffer*>(stream);
  if (!buffer->IsSeekable()) return -1;
  u64 base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = buffer->GetPosition();
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = buffer->GetSize();
  const u64 target = base + offset;
  // Only a stream being written may be moved past its current end.
  if (target > buffer->GetSize() && !buffer->IsWriting()) return -1;
  // SetPosition takes a u32, and 0xFFFFFFFF would mean "go to the end" to CSystemFile, so such
  // targets are refused.
  if (target >= 0xFFFFFFFFull) return -1;
  buffer->SetPosition(u32(target));
  // SetPosition reports nothing, so success is judged by where the stream actually ended up.
  return buffer->GetPosition() == target ? 0 : -1;
}

// The stream belongs to the caller, so closing through the library releases nothing.
int ZCALLBACK IoClose(voidpf, voidpf) { return 0; }
int ZCALLBACK IoError(voidpf, voidpf stream) { return static_cast<CClassicBuffer*>(stream)->m_Error ? 1 : 0; }

// The writer's I/O: the handle is the output stream, the opaque value the writer's output record,
// which also notes a write that ran out of memory (a stream in memory grows with the archive).
voidpf ZCALLBACK WriterOpen(voidpf opaque, const void*, int) { return static_cast<CZipWriter::SOutput*>(opaque)->m_pStream; }

// Runs IoWrite but also catches std::bad_alloc, which IoWrite lets through, and turns it into
// flags that CZipWriter::Close turns back into the exception.
uLong ZCALLBACK WriterWrite(voidpf opaque, voidpf stream, const void* buf, uLong size) {
  try {
    return IoWrite(opaque, stream, buf, size);
  } catch (const std::bad_alloc&) {
    static_cast<CZipWriter::SOutput*>(opaque)->m_OutOfMemory = true;
    static_cast<CClassicBuffer*>(stream)->m_Error = true;
    return size;
  }
}

zlib_filefunc64_def MakeIo(CClassicBuffer& stream) {
  zlib_filefunc64_def io{};
  io.zopen64_file = &IoOpen;
  io.zread_file = &IoRead;
  io.zwrite_file = &IoWrite;
  io.ztell64_file = &IoTell;
  io.zseek64_file = &IoSeek;
  io.zclose_file = &IoClose;
  io.zerror_file = &IoError;
  // Read callbacks receive this opaque value as their handle through IoOpen.
  io.opaque = &stream;
  return io;
}

// Reading goes through a block of the archive held in memory: the library reads its records a
// few bytes at a time, which straight from a file would be a system call or two per byte. The
// archive does not change while it is read, so its size is taken once.
struct SZipReadIo {
  explicit SZipReadIo(CClassicBuffer& stream) : m_Stream(stream), m_Size(stream.GetSize()) {}
  CClassicBuffer& m_Stream;
  u64 m_Size;
  u64 m_Position = 0;  // where the library is
  u64 m_BlockStart = 0;
  u32 m_BlockLength = 0;
  u8 m_Block[4096];
};

// One cache per open archive, freed by ReadIoClose; GetSize in the constructor may throw, and
// neither exception may cross into the library.
voidpf ZCALLBACK ReadIoOpen(voidpf opaque, const void*, int) {
  try {
    return new SZipReadIo(*static_cast<CClassicBuffer*>(opaque));
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const CClassicBufferException&) {
    return nullptr;
  }
}

// Fills the block from the stream at position; false when nothing could be read.
bool FillBlock(SZipReadIo& io, u64 position) {
  io.m_BlockStart = position;
  io.m_BlockLength = 0;
  // Leaves the block empty, so a later position check finds nothing cached.
  if (position >= io.m_Size || position >= 0xFFFFFFFFull) return false;
  io.m_Stream.SetPosition(u32(position));
  if (io.m_Stream.GetPosition() != position) return false;
  // Fills at most to the end of the archive: at position 8192 of a 10000-byte archive, 1808 bytes
  // are requested.
  const u32 want = u32(std::min<u64>(sizeof(io.m_Block), io.m_Size - position));
  io.m_BlockLength = io.m_Stream.Read(io.m_Block, want);
  return io.m_BlockLength != 0;
}

uLong ZCALLBACK ReadIoRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto& io = *static_cast<SZipReadIo*>(stream);
  u8* out = static_cast<u8*>(buf);
  uLong done = 0;
  try {
    // Trace: a 4-byte request at 100 with nothing cached fills the block with [100, 4196) and
    // copies 4, and a following 30-byte request at 104 is served from the block. A 20000-byte
    // request at 5000, outside the block, is read straight into the caller's buffer.
    while (done < size && io.m_Position < io.m_Size) {
      const bool inBlock = io.m_Position >= io.m_BlockStart && io.m_Position < io.m_BlockStart + io.m_BlockLength;
      if (!inBlock) {
        // Large reads (entry data) go to the stream directly.
        if (size - done >= sizeof(io.m_Block)) {
          io.m_Stream.SetPosition(u32(io.m_Position));
          if (io.m_Stream.GetPosition() != io.m_Position) break;
          const u32 want = u32(std::min<u64>({u64(size - done), io.m_Size - io.m_Position, 0x7FFFFFFFu}));
          const u32 got = io.m_Stream.Read(out + done, want);
          if (got == 0) break;
          done += got;
          io.m_Position += got;
          continue;
        }
        if (!FillBlock(io, io.m_Position)) break;
      }
      const u64 offset = io.m_Position - io.m_BlockStart;
      // Copies no further than the end of the cached bytes; the loop then refills the block or
      // reads directly for the rest.
      const u32 n = u32(std::min<u64>(u64(size - done), io.m_BlockLength - offset));
      std::memcpy(out + done, io.m_Block + offset, n);
      done += n;
      io.m_Position += n;
    }
  } catch (const CClassicBufferException&) {
    // A short transfer: nothing may unwind through the library.
  }
  // A partial count tells the library the read fell short.
  return done;
}

// The reading table accepts no writes.
uLong ZCALLBACK ReadIoWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK ReadIoTell(voidpf, voidpf stream) { return static_cast<SZipReadIo*>(stream)->m_Position; }

long ZCALLBACK ReadIoSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& io = *static_cast<SZipReadIo*>(stream);
  u64 base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = io.m_Position;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = io.m_Size;
  const u64 target = base + offset;
  // Unlike IoSeek, no position past the end is accepted, since this table only reads.
  if (target > io.m_Size || target >= 0xFFFFFFFFull) return -1;
  io.m_Position = target;
  return 0;
}

int ZCALLBACK ReadIoClose(voidpf, voidpf stream) {
  delete static_cast<SZipReadIo*>(stream);
  return 0;
}

// The cache keeps no error of its own; the stream's flag is reported.
int ZCALLBACK ReadIoError(voidpf, voidpf stream) { return static_cast<SZipReadIo*>(stream)->m_Stream.m_Error ? 1 : 0; }

// Non-seekable streams keep the plain callbacks, whose IoSeek refuses every move, so the library
// opens the archive only if it never needs to seek.
unzFile OpenUnzip(CClassicBuffer& stream) {
  zlib_filefunc64_def io = MakeIo(stream);
  if (stream.IsSeekable()) {
    io.zopen64_file = &ReadIoOpen;
    io.zread_file = &ReadIoRead;
    io.zwrite_file = &ReadIoWrite;
    io.ztell64_file = &ReadIoTell;
    io.zseek64_file = &ReadIoSeek;
    io.zclose_file = &ReadIoClose;
    io.zerror_file = &ReadIoError;
  }
  return unzOpen2_64("<inbuffer>", &io);
}

// Sizes a record may claim in an archive of archiveSize bytes with a method this reader knows.
bool SizesPlausible(const unz_file_info64& info, u64 archiveSize) {
  // A compressed size larger than the archive cannot be real, and the 0xFFFFFFFE cap keeps the
  // uncompressed size within the u32 fields it is narrowed into.
  if (info.compressed_size > archiveSize || info.uncompressed_size > 0xFFFFFFFEull) return false;
  // Stored data must have equal sizes.
  if (info.compression_method == 0) return info.compressed_size == info.uncompressed_size;
  if (info.compression_method == Z_DEFLATED)
    return info.uncompressed_size <= info.compressed_size * kZipMaxDeflateRatio + 1024;
  return false;
}

bool ReadRecord(unzFile archive, unz_file_info64& info, std::string* name) {
  char buffer[kZipMaxNameBytes + 1];
  // Names longer than kZipMaxNameBytes are cut to that length; the extra byte of buffer is never
  // filled.
  if (unzGetCurrentFileInfo64(archive, &info, buffer, sizeof(buffer) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // size_filename is the stored length, which may exceed what was copied, hence the min.
  if (name) name->assign(buffer, std::min<uLong>(info.size_filename, kZipMaxNameBytes));
  return true;
}

// Folds only ASCII A to Z; every other byte must match exactly.
bool NameMatchesNoCase(const std::string& a, SStringParam b) {
  if (a.size() != b.m_Length) return false;
  for (u32 i = 0; i < b.m_Length; ++i) {
    char x = a[i], y = b.m_pText[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Copies the current entry of from into to without recompressing it.
bool CopyEntryRaw(unzFile from, zipFile to, u64 archiveSize) {
  unz_file_info64 info;
  std::string name;
  if (!ReadRecord(from, info, &name) || !SizesPlausible(info, archiveSize)) return false;
  int method = 0, level = 0;
  // The last argument 1 opens the entry raw: its compressed bytes come out as stored, and method
  // and level are reported for the copy.
  if (unzOpenCurrentFile2(from, &method, &level, 1) != UNZ_OK) return false;
  zip_fileinfo zi{};
  zi.dosDate = info.dosDate;
  zi.internal_fa = info.internal_fa;
  zi.external_fa = info.external_fa;
  const int zip64 = info.uncompressed_size >= 0xFFFFFFFFull ? 1 : 0;
  // The raw flag makes the written bytes pass through without recompression.
  bool ok = zipOpenNewFileInZip2_64(to, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level, 1, zip64) ==
            ZIP_OK;
  u64 copied = 0;
  u8 block[16384];
  while (ok) {
    const int got = unzReadCurrentFile(from, block, sizeof(block));
    if (got < 0) ok = false;
    if (got <= 0) break;
    copied += u32(got);
    // Reading more than the record claims is treated as damage.
    if (copied > info.compressed_size || zipWriteInFileInZip(to, block, unsigned(got)) != ZIP_OK) ok = false;
  }
  if (copied != info.compressed_size) ok = false;
  // Both entries are closed even after a failure so the library lets go of them.
  if (unzCloseCurrentFile(from) != UNZ_OK) ok = false;
  // A raw entry gets its sizes and CRC from the source record, since the library cannot compute
  // them from compressed bytes.
  if (zipCloseFileInZipRaw64(to, info.uncompressed_size, info.crc) != ZIP_OK) ok = false;
  return ok;
}

zip_fileinfo StampedNow() {
  const Platform::SLocalTime local = Platform::GetLocalTime();
  zip_fileinfo info{};
  info.tmz_date.tm_sec = uInt(local.m_Second);
  info.tmz_date.tm_min = uInt(local.m_Minute);
  info.tmz_date.tm_hour = uInt(local.m_Hour);
  info.tmz_date.tm_mday = uInt(local.m_Day);
  info.tmz_date.tm_mon = uInt(local.m_Month0);
  info.tmz_date.tm_year = uInt(local.m_Year);
  return info;
}

}  // namespace

bool WriteDeflatedZip(const std::vector<SZipNewEntry>& entries, const std::function<bool(const void*, size_t)>& write) {
  // The end record counts entries in 16 bits.
  if (entries.size() > 0xFFFF) return false;
  const Platform::SLocalTime now = Platform::GetLocalTime();
  // The DOS time and date, as the zip library makes them of the local time.
  const u32 year = now.m_Year >= 1980 ? now.m_Year - 1980 : now.m_Year >= 80 ? now.m_Year - 80 : now.m_Year;
  // DOS time keeps seconds halved: 14:30:47 gives 23 + 32 * 30 + 2048 * 14 = 29655.
  const u16 time = u16(now.m_Second / 2 + 32 * now.m_Minute + 2048 * now.m_Hour);
  // The month becomes 1-based: day 5 of March (m_Month0 2) in 2024 gives 5 + 32 * 3 + 512 * 44 =
  // 22629.
  const u16 date = u16(now.m_Day + 32 * (now.m_Month0 + 1) + 512 * year);
  // Zip fields are little-endian.
  auto put16 = [](std::string& out, u32 value) {
    out.push_back(char(value & 0xFF));
    out.push_back(char((value >> 8) & 0xFF));
  };
  auto put32 = [&](std::string& out, u32 value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
  };
  // What the local header and the directory record share: version 2.0 to extract, no flags,
  // deflate, time, date, CRC, sizes, name length.
  auto common = [&](std::string& out, const SZipNewEntry& entry) {
    put16(out, 20);
    put16(out, 0);
    put16(out, Z_DEFLATED);
    put16(out, time);
    put16(out, date);
    put32(out, entry.m_Crc);
    put32(out, u32(entry.m_Deflated.size()));
    put32(out, u32(entry.m_Size));
    put16(out, u32(entry.m_Name.size()));
  };
  std::string directory;
  u64 offset = 0;
  for (const SZipNewEntry& entry : entries) {
    // Each field must fit its 16- or 32-bit slot, and the offset of this entry's local header must
    // fit before the entry is recorded.
    if (entry.m_Name.size() > 0xFFFF || entry.m_Deflated.size() > 0xFFFFFFFEu || entry.m_Size > 0xFFFFFFFEu ||
        offset > 0xFFFFFFFEu)
      return false;
    std::string local("PK\x03\x04", 4);
    common(local, entry);
    put16(local, 0);  // no extra field
    local += entry.m_Name;
    directory.append("PK\x01\x02", 4);
    put16(directory, 0);  // made by: MS-DOS
    common(directory, entry);
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    // The directory record points back at the local header written below.
    put32(directory, u32(offset));
    directory += entry.m_Name;
    // Header and stream go out as separate pieces, so the deflated bytes are handed over without
    // being copied.
    if (!write(local.data(), local.size())) return false;
    if (!entry.m_Deflated.empty() && !write(entry.m_Deflated.data(), entry.m_Deflated.size())) return false;
    // The local header is 30 bytes plus the name, so a 10-byte name and 500 deflated bytes move
    // the offset by 540.
    offset += local.size() + entry.m_Deflated.size();
  }
  // The directory starts at the final offset, which must fit the end record's 32-bit field.
  if (offset > 0xFFFFFFFEu || directory.size() > 0xFFFFFFFEu) return false;
  std::string end("PK\x05\x06", 4);
  put16(end, 0);  // this disk
  put16(end, 0);  // the directory's disk
  put16(end, u32(entries.size()));
  put16(end, u32(entries.size()));
  put32(end, u32(directory.size()));
  put32(end, u32(offset));
  put16(end, 0);  // no comment
  directory += end;
  // Directory and end record go out in one piece.
  return write(directory.data(), directory.size());
}

bool ListZipEntries(CClassicBuffer& archive, std::vector<SZipEntryInfo>& entries) {
  entries.clear();
  unzFile file = OpenUnzip(archive);
  if (!file) return false;
  const u64 archiveSize = archive.GetSize();
  unz_global_info64 global;
  if (unzGetGlobalInfo64(file, &global) != UNZ_OK) {
    unzClose(file);
    return false;
  }
  // The count is the archive's claim: each record takes at least 46 bytes.
  const u64 count = std::min<u64>(global.number_entry, archiveSize / 46);
  for (u64 i = 0; i < count; ++i) {
    // A step that fails leaves the library without a current record: the walk ends there.
    if (i == 0 ? unzGoToFirstFile(file) != UNZ_OK : unzGoToNextFile(file) != UNZ_OK) break;
    unz_file_info64 info;
    SZipEntryInfo entry;
    std::string name;
    unz64_file_pos pos;
    // An unreadable or implausible record is left out, but the walk goes on to the next.
    if (!ReadRecord(file, info, &name) || unzGetFilePos64(file, &pos) != UNZ_OK) continue;
    if (!SizesPlausible(info, archiveSize)) continue;
    entry.m_Name = CFastString(name.data(), u32(name.size()));
    entry.m_Pos.m_DirectoryOffset = pos.pos_in_zip_directory;
    entry.m_Pos.m_Index = pos.num_of_file;
    // SizesPlausible bounds both sizes below 0xFFFFFFFF, so these narrowings keep every value.
    entry.m_UncompressedSize = u32(info.uncompressed_size);
    entry.m_CompressedSize = u32(info.compressed_size);
    entry.m_Crc = u32(info.crc);
    entry.m_Method = u32(info.compression_method);
    entries.push_back(std::move(entry));
  }
  unzClose(file);
  return true;
}

// m_pUnzip stays null when the archive cannot be opened, which IsOpen reports.
CZipReader::CZipReader(CClassicBuffer& archive) : m_Archive(archive), m_pUnzip(OpenUnzip(archive)) {}

CZipReader::~CZipReader() {
  if (m_pUnzip) unzClose(static_cast<unzFile>(m_pUnzip));
}

CClassicBufferZip::~CClassicBufferZip() {
  try {
    // Close rethrows std::bad_alloc from CZipWriter::Close.
    Close();
  } catch (const std::bad_alloc&) {  // an entry dropped unfinished has nothing to report
  }
}

std::unique_ptr<CClassicBufferZip> CClassicBufferZip::OpenRead(CZipReader& reader, const SZipEntryPos& pos) {
  // The entry borrows the reader's unzFile, so a second entry opened at the same time would move
  // the library's current record beneath the first.
  if (!reader.m_pUnzip || reader.m_Busy) return nullptr;
  unzFile file = static_cast<unzFile>(reader.m_pUnzip);
  unz64_file_pos at{pos.m_DirectoryOffset, pos.m_Index};
  unz_file_info64 info;
  if (unzGoToFilePos64(file, &at) != UNZ_OK || !ReadRecord(file, info, nullptr) ||
      !SizesPlausible(info, reader.m_Archive.GetSize()) || unzOpenCurrentFile(file) != UNZ_OK)
    return nullptr;
  std::unique_ptr<CClassicBufferZip> stream(new CClassicBufferZip);
  stream->m_pUnzip = file;
  stream->m_pReader = &reader;
  stream->m_pArchive = &reader.m_Archive;
  stream->m_Size = u32(info.uncompressed_size);
  stream->m_ExpectedCrc = u32(info.crc);
  // crc32 with no data gives the starting value the running CRC in Read builds on.
  stream->m_Crc = u32(crc32(0, nullptr, 0));
  stream->m_Mode = EMode_Read;
  // Cleared by Close; on a failure above the reader stays free.
  reader.m_Busy = true;
  return stream;
}

// This stream owns its own unzFile, which Close releases with unzClose.
std::unique_ptr<CClassicBufferZip> CClassicBufferZip::OpenRead(CClassicBuffer& archive, const SZipEntryPos& pos) {
  unzFile file = OpenUnzip(archive);
  if (!file) return nullptr;
  unz64_file_pos at{pos.m_DirectoryOffset, pos.m_Index};
  unz_file_info64 info;
  if (unzGoToFilePos64(file, &at) != UNZ_OK || !ReadRecord(file, info, nullptr) ||
      !SizesPlausible(info, archive.GetSize()) || unzOpenCurrentFile(file) != UNZ_OK) {
    unzClose(file);
    return nullptr;
  }
  std::unique_ptr<CClassicBufferZip> stream(new CClassicBufferZip);
  stream->m_pUnzip = file;
  stream->m_pArchive = &archive;
  stream->m_Size = u32(info.uncompressed_size);
  stream->m_ExpectedCrc = u32(info.crc);
  stream->m_Crc = u32(crc32(0, nullptr, 0));
  stream->m_Mode = EMode_Read;
  return stream;
}

// =============================================================================================
// Writing

CZipWriter::CZipWriter(CClassicBuffer& out) {
  // Set before zipOpen2_64, whose open callback reads it.
  m_Output.m_pStream = &out;
  zlib_filefunc64_def io = MakeIo(out);
  io.zopen64_file = &WriterOpen;
  io.zwrite_file = &WriterWrite;
  // WriterOpen hands back the stream as the handle, so IoTell, IoSeek and IoError still get the
  // stream while writes get this record as well.
  io.opaque = &m_Output;
  m_pZip = zipOpen2_64("<inbuffer>", APPEND_STATUS_CREATE, nullptr, &io);
}

CZipWriter::~CZipWriter() {
  if (!m_pZip) return;
  try {
    Close();
  } catch (const std::bad_alloc&) {  // a writer dropped unfinished has nothing to report
  }
}

bool CZipWriter::CopyEntriesExcept(CClassicBuffer& oldArchive, SStringParam skippedName) {
  // m_Failed latches: once set, no step runs again.
  if (!m_pZip || m_Failed || m_EntryOpen) return false;
  bool ok = false;
  if (unzFile old = OpenUnzip(oldArchive)) {
    ok = true;
    const u64 archiveSize = oldArchive.GetSize();
    int at = unzGoToFirstFile(old);
    // The loop stops at the first failed copy or at the end of the list.
    for (; ok && at == UNZ_OK; at = unzGoToNextFile(old)) {
      unz_file_info64 info;
      std::string name;
      if (!ReadRecord(old, info, &name)) {
        ok = false;
        break;
      }
      if (NameMatchesNoCase(name, skippedName)) continue;
      ok = CopyEntryRaw(old, static_cast<zipFile>(m_pZip), archiveSize);
    }
    // Only the end of the list counts as a finished walk.
    if (at != UNZ_OK && at != UNZ_END_OF_LIST_OF_FILE) ok = false;
    unzClose(old);
  } else if (oldArchive.GetSize() == 0) {
    ok = true;  // an empty file: a new archive
  }
  if (!ok) m_Failed = true;
  return ok;
}

bool CZipWriter::OpenEntry(SStringParam name) {
  if (!m_pZip || m_Failed || m_EntryOpen) return false;
  const zip_fileinfo info = StampedNow();
  const std::string text(name.m_pText, name.m_Length);
  m_EntryOpen = zipOpenNewFileInZip2(static_cast<zipFile>(m_pZip), text.c_str(), &info, nullptr, 0, nullptr, 0,
                                     nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
  if (!m_EntryOpen) m_Failed = true;
  return m_EntryOpen;
}

bool CZipWriter::WriteEntry(const void* bytes, u32 size) {
  if (!m_EntryOpen || m_Failed) return false;
  if (zipWriteInFileInZip(static_cast<zipFile>(m_pZip), bytes, size) == ZIP_OK) return true;
  m_Failed = true;
  return false;
}

bool CZipWriter::CloseEntry() {
  if (!m_EntryOpen) return false;
  // Cleared first, so Close does not try to close this entry a second time after a failure.
  m_EntryOpen = false;
  // An earlier write failure still makes a successful close report false.
  if (zipCloseFileInZip(static_cast<zipFile>(m_pZip)) == ZIP_OK) return !m_Failed;
  m_Failed = true;
  return false;
}

bool CZipWriter::Close() {
  if (!m_pZip) return false;
  bool ok = !m_Failed;
  if (m_EntryOpen && !CloseEntry()) ok = false;
  if (zipClose(static_cast<zipFile>(m_pZip), nullptr) != ZIP_OK) ok = false;
  m_pZip = nullptr;
  // Short writes are seen only through the stream's flag that IoWrite sets.
  if (m_Output.m_pStream->m_Error) ok = false;
  // The exception is thrown only after zipClose released the library's state; m_pZip is already
  // null, so the destructor does nothing more.
  if (m_Output.m_OutOfMemory) {
    m_Output.m_OutOfMemory = false;
    throw std::bad_alloc();
  }
  return ok;
}

// =============================================================================================
// The entry stream

std::unique_ptr<CClassicBufferZip> CClassicBufferZip::OpenRewrite(CClassicBuffer& oldArchive, SStringParamInt targetPath,
                                                                  SStringParam entryName) {
  if (!entryName.m_Length || !targetPath.m_Length) return nullptr;
  std::unique_ptr<CClassicBufferZip> stream(new CClassicBufferZip);
  stream->m_TargetPath = CFastStringInt(targetPath);
  // The new archive is a safe save of the target: dropped unfinished, it leaves nothing.
  stream->m_pNewArchive = std::make_unique<CSystemFile>();
  // Mode 2 with safeSave: the target is untouched until the CSystemFile is closed.
  if (!stream->m_pNewArchive->Open(targetPath, EMode_Write, true)) return nullptr;
  stream->m_pWriter = std::make_unique<CZipWriter>(*stream->m_pNewArchive);
  // On any failure here, the returned null destroys the stream, and its Close gets a false result
  // from CloseEntry or CZipWriter::Close, so the safe save is never closed into place.
  if (!stream->m_pWriter->IsOpen() || !stream->m_pWriter->CopyEntriesExcept(oldArchive, entryName) ||
      !stream->m_pWriter->OpenEntry(entryName) || stream->m_pNewArchive->m_Error)
    return nullptr;
  stream->m_Crc = 0;
  stream->m_Mode = EMode_Write;
  return stream;
}

u32 CClassicBufferZip::Read(void* dst, u32 n) {
  if (!m_pUnzip || m_Error) return 0;
  // Keeps the count within the library's int result.
  n = std::min(n, 0x7FFFFFFFu);
  const int got = unzReadCurrentFile(static_cast<unzFile>(m_pUnzip), dst, unsigned(n));
  if (got < 0) {
    m_Error = true;
    return 0;
  }
  // The CRC runs over exactly the bytes handed to the caller.
  m_Crc = u32(crc32(m_Crc, static_cast<const Bytef*>(dst), uInt(got)));
  m_Done += u32(got);
  // Error when more bytes come than recorded, when the CRC differs at the exact end, or when the
  // library ends the data before the recorded size.
  if (m_Done > m_Size || (m_Done == m_Size && m_Crc != m_ExpectedCrc) || (got == 0 && m_Done < m_Size)) {
    m_Error = true;
    return 0;
  }
  return u32(got);
}

u32 CClassicBufferZip::Write(const void* src, u32 n) {
  if (m_WriteSuppressed) return n;
  if (!m_pWriter || m_Error) return 0;
  if (!m_pWriter->WriteEntry(src, n)) {
    m_Error = true;
    return 0;
  }
  m_Done += n;
  return n;
}

bool CClassicBufferZip::Close() {
  bool ok = !m_Error;
  if (m_pUnzip) {
    unzFile file = static_cast<unzFile>(m_pUnzip);
    // The library's own CRC check runs only once the whole entry was read.
    if (unzCloseCurrentFile(file) == UNZ_CRCERROR) ok = false;
    // A borrowed unzFile stays open for the reader's next entry.
    if (m_pReader)
      m_pReader->m_Busy = false;
    else
      unzClose(file);
    m_pReader = nullptr;
    m_pUnzip = nullptr;
  }
  if (m_pWriter) {
    // Moving both out makes a second Close, from the destructor, do nothing for them; destroying
    // the CSystemFile unclosed drops the safe save.
    std::unique_ptr<CZipWriter> writer = std::move(m_pWriter);
    std::unique_ptr<CSystemFile> archive = std::move(m_pNewArchive);
    if (!writer->CloseEntry()) ok = false;
    if (!writer->Close()) ok = false;
    // Only a whole archive takes the old one's place; otherwise the safe save is dropped.
    if (ok) ok = archive->Close();
  }
  m_pArchive = nullptr;
  m_Mode = EMode_Closed;
  return ok;
}

u32 CClassicBufferZip::GetPosition() {
  // The library's offset in the uncompressed data; once closed, the bytes counted in m_Done.
  if (m_pUnzip) return u32(unztell64(static_cast<unzFile>(m_pUnzip)));
  return m_Done;
}

u32 CClassicBufferZip::GetSize() { return m_pUnzip ? m_Size : m_Done; }

const char16_t* CClassicBufferZip::GetName() {
  // A rewriting stream is named after the archive it replaces.
  if (!m_TargetPath.IsEmpty()) return m_TargetPath.GetData();
  return m_pArchive ? m_pArchive->GetName() : nullptr;
}
