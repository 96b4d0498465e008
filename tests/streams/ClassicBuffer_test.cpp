/*
 * Tests the stream base and its memory, window and forward-only behaviour. It checks how a memory
 * buffer grows, keeps, suppresses and refuses bytes, and how it throws on reads past its end. It
 * also checks how SkipBytes, CopyFrom and SameContent work on a stream that cannot seek back.
 * CForwardStream stands in for such a stream, and a part window maps its positions onto an inner
 * buffer.
 */
#include "object_model/SameBytes.h"
#include "streams/ClassicBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A forward-only stream over a vector.
class CForwardStream : public CClassicBuffer {
 public:
  explicit CForwardStream(std::vector<u8> bytes) : m_Bytes(std::move(bytes)) { m_Mode = EMode_Read; }
  u32 Read(void* dst, u32 n) override {
    // These are the bytes left after m_Pos. A read past the end copies only those and returns
    // fewer than n.
    const u32 left = u32(m_Bytes.size()) - m_Pos;
    const u32 got = n < left ? n : left;
    std::memcpy(dst, m_Bytes.data() + m_Pos, got);
    m_Pos += got;
    return got;
  }
  // Appends at the end whatever m_Pos is, and leaves m_Pos where it was.
  u32 Write(const void* src, u32 n) override {
    const u8* p = static_cast<const u8*>(src);
    m_Bytes.insert(m_Bytes.end(), p, p + n);
    return n;
  }
  bool Close() override { return true; }
  u32 GetPosition() override { return m_Pos; }
  u32 GetSize() override { return u32(m_Bytes.size()); }

  std::vector<u8> m_Bytes;
  u32 m_Pos = 0;
};

std::vector<u8> Pattern(u32 n) {
  std::vector<u8> v(n);
  // Byte i is u8(7i + i/256), so neighbouring offsets differ: byte 1 is 7 and byte 256 is u8(1792
  // + 1) = 1.
  for (u32 i = 0; i < n; ++i) v[i] = u8(i * 7 + (i >> 8));
  return v;
}

}  // namespace

// Capacity grows only when a write passes it, to the smallest multiple of the reserved step
// strictly above the size needed. For example, 60000 needs two steps of 51200, which gives 102400.
TEST(ClassicBufferMemory, GrowsToNextMultipleOfStepAboveNeed) {
  struct Case {
    u32 reserve, write, capacity;
  };
  const Case cases[] = {
      {51200, 60000, 102400},  // the step is the reserved size
      {51200, 51200, 51200},   // fits exactly: no growth
      {100, 250, 300},         // smallest multiple strictly above 250
      {100, 300, 400},         // strictly above even when already a multiple
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.reserve << " reserved, " << c.write << " written: capacity " << c.capacity);
    CClassicBufferMemory buffer;
    buffer.Reserve(c.reserve);
    const std::vector<u8> data = Pattern(c.write);
    EXPECT_EQ(buffer.Write(data.data(), c.write), c.write);
    EXPECT_EQ(buffer.GetCapacity(), c.capacity);
    EXPECT_EQ(buffer.GetSize(), c.write);
    EXPECT_TRUE(SameBytes(buffer.GetData(), c.write, data.data(), c.write));
  }
}

TEST(ClassicBufferMemory, KeepsContentWhenGrowingAfterRewind) {
  CClassicBufferMemory buffer;
  const std::vector<u8> data = Pattern(100);
  buffer.Write(data.data(), 100);
  buffer.SetPosition(10);
  // Growing copies the whole content, not just the bytes before the position.
  buffer.Reserve(5000);
  EXPECT_TRUE(SameBytes(buffer.GetData(), 100, data.data(), 100));
}

TEST(ClassicBufferMemory, SuppressedWriteStoresNothing) {
  CClassicBufferMemory buffer;
  buffer.Write("abc", 3);
  buffer.m_WriteSuppressed = 1;
  // A suppressed write reports every byte as taken, yet moves neither size nor position.
  EXPECT_EQ(buffer.Write("defgh", 5), 5u);
  EXPECT_EQ(buffer.GetSize(), 3u);
  EXPECT_EQ(buffer.GetPosition(), 3u);
}

TEST(ClassicBufferMemory, ReadPastEndThrowsCodeZero) {
  CClassicBufferMemory buffer;
  buffer.Write("ab", 2);
  buffer.SetPosition(0);
  char out[2];
  EXPECT_EQ(buffer.Read(out, 2), 2u);
  try {
    buffer.Read(out, 1);
    FAIL() << "no exception";
  } catch (const CClassicBufferException& e) {
    EXPECT_EQ(e.m_Code, 0u);
    EXPECT_TRUE(e.m_Text.IsEmpty());
  }
  buffer.SetPosition(0);
  buffer.Skip(0xFFFFFFF0u);  // no bounds test on Skip; the following read must still be refused
  // Position 0xFFFFFFF0 plus 0x20 wraps to 0x10 in u32 arithmetic, and the read still throws.
  EXPECT_THROW(buffer.Read(out, 0x20), CClassicBufferException);
}

TEST(ClassicBufferMemory, AttachReadsInPlaceAndRefusesWrites) {
  const char text[] = "hello";
  CClassicBufferMemory buffer;
  buffer.Attach(text, 5);
  EXPECT_FALSE(buffer.IsOwned());
  char out[5];
  ASSERT_TRUE(buffer.ReadExactly(out, 5));
  EXPECT_EQ(0, std::memcmp(out, "hello", 5));
  buffer.SetPosition(0);
  // An attached buffer is not owned, so a write stores nothing and returns 0, leaving the caller's
  // text as it was.
  EXPECT_EQ(buffer.Write("x", 1), 0u);
  EXPECT_EQ(text[0], 'h');
}

TEST(ClassicBufferMemory, MoveFromCloseResetEquals) {
  CClassicBufferMemory a, b;
  a.Write("abcdef", 6);
  b.MoveFrom(a);
  EXPECT_EQ(a.GetSize(), 0u);
  // MoveFrom leaves the source empty with a step of 1.
  EXPECT_EQ(a.GetStep(), 1u);
  EXPECT_EQ(b.GetSize(), 6u);
  EXPECT_TRUE(b.Close());
  // Close rewinds to 0 but keeps the six bytes.
  EXPECT_EQ(b.GetPosition(), 0u);
  EXPECT_EQ(b.GetSize(), 6u);

  CClassicBufferMemory c;
  c.Write("abcdef", 6);
  EXPECT_TRUE(b.Equals(c));
  c.Reset();
  c.Write("abcdeX", 6);
  EXPECT_FALSE(b.Equals(c));
  // After a reset the buffer holds the new bytes only, all readable again.
  EXPECT_EQ(c.GetSize(), 6u);
  c.SetPosition(0);
  char back[7] = {};
  ASSERT_TRUE(c.ReadExactly(back, 6));
  EXPECT_STREQ(back, "abcdeX");
  EXPECT_THROW(c.Read(back, 1), CClassicBufferException);  // nothing after them
}

TEST(ClassicBuffer, SkipBytesOnForwardStreamConsumesExactlyTheSkippedBytes) {
  CForwardStream stream(Pattern(10000));
  EXPECT_EQ(stream.SkipBytes(5000), 5000u);
  // Nothing beyond the skipped bytes is taken from the stream: the next byte read is byte 5000.
  EXPECT_EQ(stream.m_Pos, 5000u);
  u8 next = 0;
  ASSERT_EQ(stream.Read(&next, 1), 1u);
  EXPECT_EQ(next, Pattern(10000)[5000]);

  CForwardStream shortStream(Pattern(3000));
  // A skip past the end stops at the stream's end and returns what was skipped: 3000 of 5000.
  EXPECT_EQ(shortStream.SkipBytes(5000), 3000u);
  EXPECT_EQ(shortStream.m_Pos, 3000u);

  CClassicBufferMemory memory;
  memory.Write(Pattern(100).data(), 100);
  memory.SetPosition(0);
  EXPECT_EQ(memory.SkipBytes(40), 40u);
  EXPECT_EQ(memory.GetPosition(), 40u);
}

TEST(ClassicBuffer, CopyFromAndSameContent) {
  CForwardStream source(Pattern(3000));
  CClassicBufferMemory copy;
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_EQ(copy.GetSize(), 3000u);

  CClassicBufferMemory other;
  other.Write(Pattern(3000).data(), 3000);
  EXPECT_TRUE(SameContent(copy, other));  // both rewound: they are seekable

  other.SetPosition(2999);
  other.Write("\xFF", 1);
  EXPECT_FALSE(SameContent(copy, other));

  CForwardStream moved(Pattern(3000));
  moved.m_Pos = 1;
  EXPECT_FALSE(SameContent(moved, copy));  // cannot rewind a forward-only stream

  CClassicBufferMemory shorter;
  shorter.Write(Pattern(10).data(), 10);
  // Ten bytes against 3000: streams of different sizes compare unequal.
  EXPECT_FALSE(SameContent(shorter, copy));
}

TEST(ClassicBufferPart, WindowPositionsAreRelativeToStart) {
  CClassicBufferMemory inner;
  inner.Write(Pattern(100).data(), 100);
  inner.SetPosition(30);
  // The window starts at the inner buffer's position, 30, and spans 20 bytes, so part position 5
  // is inner position 35.
  CClassicBufferPart part(inner, 20);
  EXPECT_EQ(part.GetPosition(), 0u);
  EXPECT_EQ(part.GetSize(), 20u);
  EXPECT_TRUE(part.IsSeekable());
  u8 b = 0;
  part.Read(&b, 1);
  EXPECT_EQ(b, Pattern(100)[30]);
  EXPECT_EQ(part.GetPosition(), 1u);
  part.SetPosition(5);
  EXPECT_EQ(inner.GetPosition(), 35u);

  part.m_WriteSuppressed = 1;
  // A suppressed write on the window reports both bytes, but changes neither the inner position
  // nor the inner buffer's own flag.
  EXPECT_EQ(part.Write("zz", 2), 2u);
  EXPECT_EQ(inner.GetPosition(), 35u);
  EXPECT_EQ(inner.m_WriteSuppressed, 0u);
}
