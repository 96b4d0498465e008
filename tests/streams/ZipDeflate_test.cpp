#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "object_model/SameBytes.h"
#include "streams/Zip.h"

namespace {

// Bytes of one kind: each makes the compressor end the head's last block in another way (long
// dynamic blocks, blocks of literals only, stored blocks, runs), and the length moves where in its
// last byte the head's stream ends.
enum class EKind { Text, Noise, Zeros, Mixed };

std::vector<u8> Bytes(EKind kind, size_t size, u32 seed) {
  std::vector<u8> bytes(size);
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    switch (kind) {
      case EKind::Text: bytes[i] = u8("mast boom keel hull rudder "[(i + seed) % 27] + (i / 4099 + seed) % 3); break;
      case EKind::Noise: bytes[i] = u8(x >> 24); break;
      case EKind::Zeros: bytes[i] = 0; break;
      case EKind::Mixed: bytes[i] = (i / 3000) % 2 ? u8(x >> 24) : u8('a' + i % 7); break;
    }
  }
  return bytes;
}

// The raw deflate stream inflated by zlib, which must end exactly at its last byte.
std::vector<u8> Inflate(const CZipDeflated& stream, size_t size) {
  std::vector<u8> out(size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<u8*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int result = inflate(&z, Z_FINISH);
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

struct SSplitGuard {
  explicit SSplitGuard(size_t split) { SetZipDeflateSplitSize(split); }
  ~SSplitGuard() {
    SetZipDeflateSplitSize(0);
    SetZipDeflateThreadCount(0);
  }
};

}  // namespace

// An entry above the split size is deflated as a head and a tail joined into one stream: whatever
// the bytes and wherever the head's stream ends in its last byte, the joined stream inflates to
// the entry, ends where it should, carries the entry's CRC and size, and is the same for one
// worker and for several.
TEST(ZipDeflate, SplitEntriesInflateWholeWhateverTheWorkers) {
  SSplitGuard split(64u << 10);
  for (EKind kind : {EKind::Text, EKind::Noise, EKind::Zeros, EKind::Mixed}) {
    for (u32 seed = 0; seed < 6; ++seed) {
      const size_t size = (300u << 10) + seed * 4099;
      SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << ", " << size << " bytes");
      std::vector<SZipNewEntry> one(2), several(2);
      for (auto* entries : {&one, &several}) {
        (*entries)[0].m_Bytes = Bytes(kind, size, seed);
        (*entries)[1].m_Bytes = Bytes(EKind::Text, 100 + seed, seed);  // below the split size
      }
      SetZipDeflateThreadCount(1);
      ASSERT_TRUE(DeflateZipEntries(one));
      SetZipDeflateThreadCount(3);
      ASSERT_TRUE(DeflateZipEntries(several));
      for (size_t i = 0; i < one.size(); ++i) {
        const SZipNewEntry& entry = one[i];
        EXPECT_TRUE(SameBytes(Inflate(entry.m_Deflated, entry.m_Bytes.size()), entry.m_Bytes)) << "entry " << i;
        EXPECT_EQ(entry.m_Crc, u32(crc32(0, entry.m_Bytes.data(), uInt(entry.m_Bytes.size()))));
        EXPECT_EQ(entry.m_Size, entry.m_Bytes.size());
        EXPECT_TRUE(SameBytes(several[i].m_Deflated, entry.m_Deflated)) << "entry " << i;
      }
    }
  }
}

// Deflating again gives the same stream, not one appended to the last.
TEST(ZipDeflate, DeflatingTwiceGivesTheSameStream) {
  SSplitGuard split(64u << 10);
  std::vector<SZipNewEntry> entries(1);
  entries[0].m_Bytes = Bytes(EKind::Mixed, 200u << 10, 1);
  ASSERT_TRUE(DeflateZipEntries(entries));
  const CZipDeflated first = entries[0].m_Deflated;
  ASSERT_TRUE(DeflateZipEntries(entries));
  EXPECT_TRUE(SameBytes(entries[0].m_Deflated, first));
}

namespace {

std::string Le16(u32 v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string Le32(u32 v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

}  // namespace

// The archive of deflated entries, byte for byte: each local header (version 2.0, no flags,
// deflate, time, date, CRC, sizes, name length, no extra field), its name and stream; then the
// directory records (made by MS-DOS) pointing at the local headers and the directory's end. Our
// own reader lists it and reads each entry back whole.
TEST(ZipDeflate, TheArchiveOfDeflatedEntriesIsLaidOutByteForByte) {
  std::vector<SZipNewEntry> entries(2);
  entries[0].m_Name = "a.txt";
  entries[0].m_Bytes = Bytes(EKind::Text, 3000, 2);
  entries[1].m_Name = "Sub/b.bin";
  entries[1].m_Bytes = Bytes(EKind::Noise, 700, 3);
  ASSERT_TRUE(DeflateZipEntries(entries));
  std::string archive;
  u32 writes = 0;
  ASSERT_TRUE(WriteDeflatedZip(entries, [&](const void* bytes, size_t size) {
    archive.append(static_cast<const char*>(bytes), size);
    ++writes;
    return true;
  }));
  ASSERT_GE(archive.size(), 30u);
  const std::string stamp = archive.substr(10, 4);  // time and date, the same for every entry
  std::string expected, directory;
  u32 offset = 0;
  for (const SZipNewEntry& entry : entries) {
    const std::string common = Le16(20) + Le16(0) + Le16(8) + stamp + Le32(entry.m_Crc) +
                               Le32(u32(entry.m_Deflated.size())) + Le32(u32(entry.m_Bytes.size())) +
                               Le16(u32(entry.m_Name.size()));
    directory += std::string("PK\x01\x02", 4) + Le16(0) + common + Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(0) +
                 Le32(offset) + entry.m_Name;
    const std::string local = std::string("PK\x03\x04", 4) + common + Le16(0) + entry.m_Name +
                              std::string(entry.m_Deflated.begin(), entry.m_Deflated.end());
    expected += local;
    offset += u32(local.size());
  }
  expected += directory + std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(2) + Le16(2) +
              Le32(u32(directory.size())) + Le32(offset) + Le16(0);
  EXPECT_TRUE(SameBytes(archive, expected));
  EXPECT_EQ(writes, 5u) << "a header, a stream for each entry, the directory: the streams are not copied";

  CClassicBufferMemory stream;
  stream.Attach(archive.data(), u32(archive.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  std::vector<SZipEntryInfo> listed;
  ASSERT_TRUE(ListZipEntries(stream, listed));
  ASSERT_EQ(listed.size(), entries.size());
  CZipReader reader(stream);
  ASSERT_TRUE(reader.IsOpen());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(std::string(listed[i].m_Name.GetData(), listed[i].m_Name.GetLength()), entries[i].m_Name);
    EXPECT_EQ(listed[i].m_Crc, entries[i].m_Crc);
    std::unique_ptr<CClassicBufferZip> entry = CClassicBufferZip::OpenRead(reader, listed[i].m_Pos);
    ASSERT_TRUE(entry) << entries[i].m_Name;
    std::vector<u8> back(entries[i].m_Bytes.size());
    EXPECT_TRUE(entry->ReadExactly(back.data(), u32(back.size())));
    EXPECT_TRUE(entry->Close());
    EXPECT_TRUE(SameBytes(back, entries[i].m_Bytes)) << entries[i].m_Name;
  }
}

// A write that fails ends the archive there.
TEST(ZipDeflate, AFailingWriteFailsTheArchive) {
  std::vector<SZipNewEntry> entries(1);
  entries[0].m_Name = "a.txt";
  entries[0].m_Bytes = Bytes(EKind::Text, 1000, 1);
  ASSERT_TRUE(DeflateZipEntries(entries));
  for (u32 failing = 0; failing < 3; ++failing) {
    u32 writes = 0;
    EXPECT_FALSE(WriteDeflatedZip(entries, [&](const void*, size_t) { return writes++ != failing; })) << failing;
    EXPECT_EQ(writes, failing + 1) << "nothing is written after the failing write";
  }
}

// Deflating ahead gives each entry the stream, CRC and size that deflating at once gives: with the
// default split (the larger entries in three pieces) and with the pool held to the calling thread,
// whether the caller helps early or only once the worker is done.
TEST(ZipDeflate, DeflatingAheadGivesWhatDeflatingAtOnceGives) {
  SSplitGuard guard(0);
  for (u32 threads : {0u, 1u}) {
    SetZipDeflateThreadCount(threads);
    for (bool late : {false, true}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, caller " << (late ? "late" : "early"));
      std::vector<SZipNewEntry> atOnce(3), ahead;
      atOnce[0].m_Bytes = Bytes(EKind::Mixed, 200u << 10, 4);
      atOnce[1].m_Bytes = Bytes(EKind::Text, 700, 5);
      atOnce[2].m_Bytes = Bytes(EKind::Noise, (64u << 10) + 1, 6);
      ahead = atOnce;
      ASSERT_TRUE(DeflateZipEntries(atOnce));
      CZipDeflateAhead deflation;
      ASSERT_TRUE(deflation.Start(ahead));
      if (late) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(deflation.Finish());
      for (size_t i = 0; i < atOnce.size(); ++i) {
        EXPECT_TRUE(SameBytes(ahead[i].m_Deflated, atOnce[i].m_Deflated)) << "entry " << i;
        EXPECT_EQ(ahead[i].m_Crc, atOnce[i].m_Crc);
        EXPECT_EQ(ahead[i].m_Size, atOnce[i].m_Size);
        EXPECT_TRUE(SameBytes(Inflate(ahead[i].m_Deflated, ahead[i].m_Bytes.size()), ahead[i].m_Bytes));
      }
    }
  }
  // Given up: the destructor drops what was not started and waits for the rest.
  std::vector<SZipNewEntry> dropped(4);
  for (SZipNewEntry& entry : dropped) entry.m_Bytes = Bytes(EKind::Text, 1u << 20, 7);
  { CZipDeflateAhead deflation; ASSERT_TRUE(deflation.Start(dropped)); }
  CZipDeflateAhead never;
  EXPECT_FALSE(never.Finish());
}

namespace {

// The seconds since 1970 of a DOS time and date (local time; seconds in steps of two): what an
// unzip tool shows, read by the C library rather than by the code under test.
std::time_t FromDos(u16 time, u16 date) {
  std::tm local{};
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_hour = time >> 11;
  local.tm_mday = date & 0x1F;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_year = (date >> 9) + 80;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

u16 Le16At(const std::string& bytes, size_t at) { return u16(u8(bytes[at]) | u8(bytes[at + 1]) << 8); }

}  // namespace

// Every entry is stamped with the local time at which it is written, in its local header and in
// the directory: compared with the clock around the writing, both writers of archives.
TEST(ZipDeflate, EntriesAreStampedWithTheClock) {
  const struct {
    const char* m_What;
    std::function<std::string()> m_Write;
  } writers[] = {
      {"deflated beforehand",
       [] {
         std::vector<SZipNewEntry> entries(1);
         entries[0].m_Name = "a.txt";
         entries[0].m_Bytes = Bytes(EKind::Text, 1000, 1);
         EXPECT_TRUE(DeflateZipEntries(entries));
         std::string archive;
         EXPECT_TRUE(WriteDeflatedZip(entries, [&](const void* bytes, size_t size) {
           archive.append(static_cast<const char*>(bytes), size);
           return true;
         }));
         return archive;
       }},
      {"through the zip library",
       [] {
         CClassicBufferMemory out;
         out.m_Mode = CClassicBuffer::EMode_Write;
         CZipWriter writer(out);
         const std::vector<u8> bytes = Bytes(EKind::Text, 1000, 1);
         EXPECT_TRUE(writer.OpenEntry("a.txt") && writer.WriteEntry(bytes.data(), u32(bytes.size())) &&
                     writer.CloseEntry() && writer.Close());
         return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.m_What);
    const std::time_t before = std::time(nullptr);
    const std::string archive = writer.m_Write();
    const std::time_t after = std::time(nullptr);
    ASSERT_GE(archive.size(), 30u);
    ASSERT_EQ(archive.compare(0, 4, "PK\x03\x04"), 0);
    const std::time_t stamped = FromDos(Le16At(archive, 10), Le16At(archive, 12));
    // DOS times have two-second steps: the stamp is at most one step before the clock was read.
    EXPECT_GE(stamped, before - 2) << "stamped " << std::ctime(&stamped);
    EXPECT_LE(stamped, after) << "stamped " << std::ctime(&stamped);
    const size_t directory = archive.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    EXPECT_EQ(archive.substr(directory + 12, 4), archive.substr(10, 4)) << "the directory holds another time";
  }
}
