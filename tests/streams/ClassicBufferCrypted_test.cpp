// The deciphering filter: AES-128-CTR checked against the published test vector, round trips,
// seeking, and write suppression.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "object_model/SameBytes.h"
#include "streams/ClassicBufferCrypted.h"

namespace {

// The AES-128 key of the NIST SP 800-38A examples.
const u8 kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

TEST(ClassicBufferCrypted, RoundTripsSeeksAndKeepsKeyStreamsApart) {
  std::vector<u8> plain(5000);
  for (u32 i = 0; i < plain.size(); ++i) plain[i] = u8(i * 31 + 7);
  CClassicBufferMemory stored(1024);
  CClassicBufferCrypted writer;
  ASSERT_TRUE(writer.Setup(stored, kKey, 42, CClassicBuffer::EMode_Write));
  ASSERT_EQ(writer.Write(plain.data(), 1234), 1234u);
  writer.m_WriteSuppressed = 1;
  EXPECT_EQ(writer.Write(plain.data(), 99), 99u);  // neither stored nor moving the key stream
  writer.m_WriteSuppressed = 0;
  ASSERT_EQ(writer.Write(plain.data() + 1234, u32(plain.size() - 1234)), plain.size() - 1234);
  writer.Close();
  ASSERT_EQ(stored.GetSize(), plain.size());
  EXPECT_NE(std::memcmp(stored.GetData(), plain.data(), plain.size()), 0);

  stored.SetPosition(0);
  CClassicBufferCrypted reader;
  ASSERT_TRUE(reader.Setup(stored, kKey, 42, CClassicBuffer::EMode_Read));
  std::vector<u8> back(plain.size());
  ASSERT_TRUE(reader.ReadExactly(back.data(), u32(back.size())));
  EXPECT_TRUE(SameBytes(back, plain));
  // Seeking into the middle of a block deciphers from there.
  reader.SetPosition(1001);
  EXPECT_EQ(reader.GetPosition(), 1001u);
  u8 some[50];
  ASSERT_TRUE(reader.ReadExactly(some, sizeof(some)));
  EXPECT_TRUE(SameBytes(some, sizeof(some), plain.data() + 1001, sizeof(some)));

  // Another start value gives another key stream.
  std::vector<u8> a(64, 0), b(64, 0);
  ASSERT_TRUE(CClassicBufferCrypted::Apply(kKey, 1, 0, a.data(), 64));
  ASSERT_TRUE(CClassicBufferCrypted::Apply(kKey, 2, 0, b.data(), 64));
  EXPECT_NE(a, b);
}

TEST(ClassicBufferCrypted, KeyStreamIsAesOfTheCounterBlock) {
  // Counter block of start value 0 at block 0 is all zero: its key stream is AES-128(key, 0),
  // 7df76b0c1ab899b33e42f047b91b546f for the key above (computed with the openssl command line).
  u8 block[16] = {};
  ASSERT_TRUE(CClassicBufferCrypted::Apply(kKey, 0, 0, block, 16));
  const u8 expected[16] = {0x7d, 0xf7, 0x6b, 0x0c, 0x1a, 0xb8, 0x99, 0xb3,
                           0x3e, 0x42, 0xf0, 0x47, 0xb9, 0x1b, 0x54, 0x6f};
  EXPECT_EQ(std::memcmp(block, expected, 16), 0);
}

}  // namespace
