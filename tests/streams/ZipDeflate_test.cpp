#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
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
