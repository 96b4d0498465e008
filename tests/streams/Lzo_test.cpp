/*
 * Tests the LZO block format of memory streams. A block is an 8-byte header of two u32 values, the
 * plain size then the compressed size, followed by the compressed body. Block builds one from
 * plain bytes and rewinds it. The tests check round trips, writing into a memory stream at a given
 * position, decoding by the host's Python LZO module, and rejection of damaged headers and bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "object_model/SameBytes.h"
#include "streams/ClassicBuffer.h"
#include "object_model/TempDir.h"

namespace {

std::vector<u8> SampleBytes(u32 n) {
  std::vector<u8> v(n);
  u32 x = 12345;
  // Of each 97 bytes, the first 60 come from the 11-character text and the other 37 from the top
  // byte of a linear congruential generator.
  for (u32 i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Runs and repeats so that the compressor finds matches, with some noise.
    v[i] = (i % 97 < 60) ? u8("sloop-hull-"[i % 11]) : u8(x >> 24);
  }
  return v;
}

std::unique_ptr<CClassicBufferMemory> Block(const std::vector<u8>& plain) {
  CClassicBufferMemory source;
  source.Write(plain.data(), u32(plain.size()));
  auto block = std::make_unique<CClassicBufferMemory>();
  // EXPECT is used, not ASSERT, because this helper returns a value; a failure is still reported.
  EXPECT_TRUE(block->WriteLzo(source));
  block->SetPosition(0);
  return block;
}

u32 U32At(const CClassicBufferMemory& b, u32 at) {
  u32 v;
  // memcpy reads the header field in host byte order without an aligned load.
  std::memcpy(&v, b.GetData() + at, 4);
  return v;
}

}  // namespace

TEST(Lzo, BlockHeaderAndRoundTrip) {
  // An empty input still gives the full 8-byte header, as the size check below requires.
  for (u32 n : {0u, 1u, 100u, 70000u}) {
    const std::vector<u8> plain = SampleBytes(n);
    const std::unique_ptr<CClassicBufferMemory> owner = Block(plain);
    CClassicBufferMemory& block = *owner;
    ASSERT_GE(block.GetSize(), 8u);
    EXPECT_EQ(U32At(block, 0), n);
    EXPECT_EQ(U32At(block, 4), block.GetSize() - 8);
    auto back = block.ReadLzo();
    ASSERT_TRUE(back) << n;
    ASSERT_EQ(back->GetSize(), n);
    EXPECT_EQ(back->GetPosition(), 0u);
    if (n) {
      EXPECT_TRUE(SameBytes(back->GetData(), n, plain.data(), n));
    }
    // ReadLzo consumes exactly the block, so the source ends at its end.
    EXPECT_EQ(block.GetPosition(), block.GetSize());
  }
}

namespace {

// A write-only stream that keeps what it gets: WriteLzo's path for any stream.
class CCollect : public CClassicBuffer {
 public:
  CCollect() { m_Mode = EMode_Write; }
  u32 Read(void*, u32) override { return 0; }
  u32 Write(const void* src, u32 n) override {
    m_Bytes.insert(m_Bytes.end(), static_cast<const u8*>(src), static_cast<const u8*>(src) + n);
    return n;
  }
  bool Close() override { return true; }
  u32 GetPosition() override { return u32(m_Bytes.size()); }
  u32 GetSize() override { return u32(m_Bytes.size()); }
  std::vector<u8> m_Bytes;
};

}  // namespace

// Into a memory stream the block is compressed in place; the bytes are those any stream gets,
// after what the stream held before, and a block written over the middle of older content
// leaves the rest of it.
TEST(Lzo, AMemoryStreamGetsTheBytesOfAnyStream) {
  const std::vector<u8> plain = SampleBytes(200000);
  CClassicBufferMemory source;
  source.Write(plain.data(), u32(plain.size()));
  CCollect any;
  // These are the reference bytes: a block written to any stream.
  ASSERT_TRUE(any.WriteLzo(source));
  struct SCase {
    const char* m_What;
    u32 m_Before;  // bytes written first
    u32 m_At;      // where the block is written
  };
  const SCase cases[] = {{"empty stream", 0, 0}, {"after a header", 13, 13}, {"over older content", 300000, 7}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.m_What);
    CClassicBufferMemory memory(4096);
    std::vector<u8> expected(c.m_Before);
    for (u32 i = 0; i < c.m_Before; ++i) expected[i] = u8(i * 7);
    memory.Write(expected.data(), c.m_Before);
    memory.SetPosition(c.m_At);
    ASSERT_TRUE(memory.WriteLzo(source));
    // The block overwrites from m_At and extends the content only if it runs past the old end.
    // With 300000 bytes before and the block at 7, the expected size is the larger of 300000 and 7
    // plus the block's length.
    expected.resize(std::max<size_t>(expected.size(), c.m_At + any.m_Bytes.size()));
    std::copy(any.m_Bytes.begin(), any.m_Bytes.end(), expected.begin() + c.m_At);
    EXPECT_EQ(memory.GetPosition(), c.m_At + any.m_Bytes.size());
    EXPECT_TRUE(SameBytes(memory.GetData(), memory.GetSize(), expected.data(), u32(expected.size())));
  }
}

TEST(Lzo, IndependentDecoderReadsOurBlocks) {
#ifdef _WIN32
  GTEST_SKIP() << "the independent decoder is the host's Python";
#endif
  // The test is skipped, not failed, when the Python module is absent; the module check uses the
  // command's exit code.
  if (testenv::RunCommand("/usr/bin/python3 -c 'import lzo' 2>/dev/null") != 0) GTEST_SKIP() << "python3-lzo missing";
  const std::string dir = MakeTempFolder("lzo_test");
  const std::string blockPath = std::string(dir) + "/block.bin";
  const std::string outPath = std::string(dir) + "/plain.bin";
  const std::vector<u8> plain = SampleBytes(50000);
  const auto block = Block(plain);
  {
    std::ofstream f(blockPath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(block->GetData()), block->GetSize());
  }
  // Paths go in single quotes, so the shell passes each one as a single argument.
  const std::string command =
      "/usr/bin/python3 " LYX_TEST_DATA_DIR "/lzo_decode.py '" + blockPath + "' '" + outPath + "'";
  ASSERT_EQ(testenv::RunCommand(command), 0);
  std::ifstream f(outPath, std::ios::binary);
  const std::vector<u8> decoded((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(SameBytes(decoded, plain));
  RemoveTree(dir);
}

TEST(Lzo, DamagedBlocksFailCleanly) {
  const std::vector<u8> plain = SampleBytes(5000);
  const auto goodBlock = Block(plain);
  const CClassicBufferMemory& good = *goodBlock;
  // This is the body size of the good block, the base for the damaged headers.
  const u32 packed = goodBlock->GetSize() - 8;

  struct Case {
    const char* what;
    u32 uncompressed;  // header values to write
    u32 compressed;
    u32 keepBytes;     // compressed bytes actually present
    bool flipBytes;
  };
  const Case cases[] = {
      {"decodes to more than announced", 4000, packed, packed, false},
      {"compressed size beyond the stream", 5000, packed + 100, packed, false},
      {"huge compressed size", 5000, 0xFFFFFF00u, packed, false},
      {"uncompressed size the bytes cannot produce", 0xFFFFFFF0u, packed, packed, false},
      {"truncated body", 5000, packed - 10, packed - 10, false},
      {"garbage body", 5000, packed, packed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ": sizes " << c.uncompressed << " and " << c.compressed << " announced, " << c.keepBytes
                                      << " compressed bytes kept" << (c.flipBytes ? ", scrambled" : ""));
    CClassicBufferMemory damaged;
    damaged.Write(&c.uncompressed, 4);
    damaged.Write(&c.compressed, 4);
    // The body is copied from the good block after its header, keepBytes long.
    std::vector<u8> body(good.GetData() + 8, good.GetData() + 8 + c.keepBytes);
    // Every third byte is XORed with 0x5A, which scrambles the body while keeping its length.
    if (c.flipBytes)
      for (size_t i = 0; i < body.size(); i += 3) body[i] ^= 0x5A;
    damaged.Write(body.data(), u32(body.size()));
    damaged.SetPosition(0);
    // Each damaged block yields nullptr, not a partial buffer.
    EXPECT_EQ(damaged.ReadLzo(), nullptr);
  }

  CClassicBufferMemory headerOnly;
  // Three bytes, one short of even the first header field.
  headerOnly.Write("\x10\0\0", 3);
  headerOnly.SetPosition(0);
  EXPECT_THROW(headerOnly.ReadLzo(), CClassicBufferException);  // memory reads past the end throw
}
