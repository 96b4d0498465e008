/*
 * Checks the zlib filter both ways against zlib itself. Its output must decode with uncompress,
 * and compress output must read back through SetupRead. A damaged stream must end with the error
 * flag set instead of a crash.
 */
#include "object_model/SameBytes.h"
#include "streams/ClassicBufferZlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {
std::vector<u8> Text(u32 n) {
  std::vector<u8> v(n);
  // The 22-character phrase repeats, and every byte shifts up by one each 5000 bytes, so index
  // 5000 gives 't' + 1 = 'u'. The text is repetitive enough to compress but not uniform.
  for (u32 i = 0; i < n; ++i) v[i] = u8("the boat sails upwind "[i % 22] + (i / 5000));
  return v;
}
}  // namespace

TEST(ClassicBufferZlib, DeflateOutputIsAZlibStream) {
  const std::vector<u8> plain = Text(20000);
  CClassicBufferMemory packed;
  CClassicBufferZlib writer;
  ASSERT_TRUE(writer.SetupWrite(packed, Z_BEST_COMPRESSION));
  EXPECT_EQ(writer.Write(plain.data(), 7000), 7000u);
  EXPECT_EQ(writer.Write(plain.data() + 7000, 13000), 13000u);
  // Position and size count the plain bytes written, 7000 + 13000 = 20000, not the packed ones.
  EXPECT_EQ(writer.GetPosition(), 20000u);
  EXPECT_EQ(writer.GetSize(), 20000u);
  ASSERT_TRUE(writer.Close());

  // Decoded by zlib itself, not by our filter.
  std::vector<u8> back(plain.size());
  uLongf backSize = uLongf(back.size());
  ASSERT_EQ(uncompress(back.data(), &backSize, packed.GetData(), packed.GetSize()), Z_OK);
  EXPECT_EQ(backSize, plain.size());
  EXPECT_TRUE(SameBytes(back, plain));
}

TEST(ClassicBufferZlib, InflatesAZlibStream) {
  const std::vector<u8> plain = Text(5000);
  std::vector<u8> packed(compressBound(uLong(plain.size())));
  uLongf packedSize = uLongf(packed.size());
  ASSERT_EQ(compress(packed.data(), &packedSize, plain.data(), uLong(plain.size())), Z_OK);
  CClassicBufferMemory inner;
  inner.Attach(packed.data(), u32(packedSize));

  CClassicBufferZlib reader;
  ASSERT_TRUE(reader.SetupRead(inner, 5000));
  EXPECT_EQ(reader.GetSize(), 5000u);
  std::vector<u8> out(6000);
  EXPECT_EQ(reader.Read(out.data(), 100), 100u);
  EXPECT_EQ(reader.GetPosition(), 100u);  // offset inside the 1024-byte window
  // SetupRead's announced 5000 caps the read: 5900 asked for at position 100 gives 4900.
  EXPECT_EQ(reader.Read(out.data() + 100, 5900), 4900u);
  out.resize(5000);
  EXPECT_TRUE(SameBytes(out, plain));
  EXPECT_TRUE(reader.Close());
}

TEST(ClassicBufferZlib, DamagedInputEndsWithoutCrash) {
  std::vector<u8> garbage(300, 0xA5);
  // A zlib header starts the stream, so the failure comes from the filler body after it.
  garbage[0] = 0x78;
  garbage[1] = 0x9C;
  CClassicBufferMemory inner;
  inner.Attach(garbage.data(), u32(garbage.size()));
  CClassicBufferZlib reader;
  ASSERT_TRUE(reader.SetupRead(inner, 1000));
  std::vector<u8> out(1000);
  EXPECT_LT(reader.Read(out.data(), 1000), 1000u);
  EXPECT_TRUE(reader.m_Error);
}
