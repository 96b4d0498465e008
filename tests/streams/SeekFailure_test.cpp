// A position set on a stream that cannot seek throws, naming the stream, instead of leaving the
// caller to read on from the old position; streams that can seek move.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "streams/ClassicBuffer.h"
#include "streams/ClassicBufferCrypted.h"
#include "streams/ClassicBufferZlib.h"
#include "streams/ForwardOnlyBuffer.h"

namespace {

// The key handed to each deciphering layer in CryptedOver together with 7; the tests check only
// that Setup succeeds and whether the stream seeks, never what the bytes decipher to.
const u8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Fills n bytes with i * 13 + 1 truncated to u8, so the content is fixed from run to run; for
// example, byte 20 is u8(261) = 5.
std::vector<u8> Bytes(u32 n) {
  std::vector<u8> v(n);
  for (u32 i = 0; i < n; ++i) v[i] = u8(i * 13 + 1);
  return v;
}

// The stream under test and what it is built on, kept alive together.
struct SChain {
  // Owns every layer of the chain. Moving the SChain moves the vector but not the heap objects, so
  // m_pTop and the references that upper layers hold on lower ones stay valid.
  std::vector<std::unique_ptr<CClassicBuffer>> m_Parts;
  CClassicBuffer* m_pTop = nullptr;
};

// A single forward-only layer over 100 bytes, carrying the name that its exceptions report.
SChain Forward() {
  SChain chain;
  chain.m_Parts.push_back(std::make_unique<CForwardOnly>(Bytes(100), u"Boat.Ksx"));
  chain.m_pTop = chain.m_Parts.back().get();
  return chain;
}

SChain Memory() {
  SChain chain;
  auto memory = std::make_unique<CClassicBufferMemory>();
  const std::vector<u8> bytes = Bytes(100);
  memory->Write(bytes.data(), u32(bytes.size()));
  // Writing leaves the position at 100, so the stream is rewound before anything reads it.
  memory->SetPosition(0);
  chain.m_pTop = memory.get();
  chain.m_Parts.push_back(std::move(memory));
  return chain;
}

SChain PartOver(SChain chain) {
  // Built on the current top before m_pTop is moved up, so the part reads from the layer below it;
  // its mode is then set to read explicitly.
  auto part = std::make_unique<CClassicBufferPart>(*chain.m_pTop, 50);
  part->m_Mode = CClassicBuffer::EMode_Read;
  chain.m_pTop = part.get();
  chain.m_Parts.push_back(std::move(part));
  return chain;
}

SChain CryptedOver(SChain chain) {
  auto crypted = std::make_unique<CClassicBufferCrypted>();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
  // void.
  EXPECT_TRUE(crypted->Setup(*chain.m_pTop, kKey, 7, CClassicBuffer::EMode_Read));
  chain.m_pTop = crypted.get();
  chain.m_Parts.push_back(std::move(crypted));
  return chain;
}

// Inflating 100 bytes deflated into memory.
SChain Inflating() {
  SChain chain;
  auto memory = std::make_unique<CClassicBufferMemory>();
  // ReadWrite because the deflater first writes the compressed bytes into this buffer and the
  // inflater later reads them back.
  memory->m_Mode = CClassicBuffer::EMode_ReadWrite;
  {
    // Scoped so that the deflater is closed and destroyed before the buffer is rewound and handed
    // to the chain; Close is checked so that the whole compressed stream is in memory before
    // reading starts.
    CClassicBufferZlib deflate;
    EXPECT_TRUE(deflate.SetupWrite(*memory, -1));
    const std::vector<u8> bytes = Bytes(100);
    EXPECT_EQ(deflate.Write(bytes.data(), u32(bytes.size())), 100u);
    EXPECT_TRUE(deflate.Close());
  }
  memory->SetPosition(0);
  chain.m_pTop = memory.get();
  chain.m_Parts.push_back(std::move(memory));
  auto zlib = std::make_unique<CClassicBufferZlib>();
  // 100 is the uncompressed size that was deflated just above.
  EXPECT_TRUE(zlib->SetupRead(*chain.m_pTop, 100));
  chain.m_pTop = zlib.get();
  chain.m_Parts.push_back(std::move(zlib));
  return chain;
}

}  // namespace

TEST(SeekFailure, StreamsThatCannotSeekThrowAndNameThemselves) {
  const struct {
    const char* m_pWhat;
    std::function<SChain()> m_Make;
    bool m_Seekable;
    // Is u"" for the inflating case, whose exception text is empty, and nullptr for seekable
    // cases, which `continue` before this field is read.
    const char16_t* m_pName;  // in the exception
  } cases[] = {
      {"forward-only", [] { return Forward(); }, false, u"Boat.Ksx"},
      {"window on a forward-only stream", [] { return PartOver(Forward()); }, false, u"Boat.Ksx"},
      {"deciphering a forward-only stream", [] { return CryptedOver(Forward()); }, false, u"Boat.Ksx"},
      {"inflating", [] { return Inflating(); }, false, u""},
      {"memory", [] { return Memory(); }, true, nullptr},
      {"window on memory", [] { return PartOver(Memory()); }, true, nullptr},
      {"deciphering memory", [] { return CryptedOver(Memory()); }, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    SChain chain = c.m_Make();
    CClassicBuffer& stream = *chain.m_pTop;
    // Checked before any read, so a wrong IsSeekable is reported apart from the seek behaviour.
    ASSERT_EQ(stream.IsSeekable(), c.m_Seekable);
    u8 first[4];
    // Reads 4 bytes so the position is 4: seekable streams are then moved forward to 20, and the
    // others are asked to go back to 0, behind the current position.
    ASSERT_TRUE(stream.ReadExactly(first, sizeof first));
    if (c.m_Seekable) {
      EXPECT_NO_THROW(stream.SetPosition(20));
      EXPECT_EQ(stream.GetPosition(), 20u);
      continue;
    }
    try {
      // ADD_FAILURE is non-fatal, so after a missing exception the SkipBytes check and the
      // remaining cases still run.
      stream.SetPosition(0);
      ADD_FAILURE() << "no exception";
    } catch (const CClassicBufferException& e) {
      EXPECT_EQ(e.m_Code, u32(CClassicBufferException::ECode_CannotSeek));
      EXPECT_EQ(std::u16string(e.m_Text.GetData(), e.m_Text.GetLength()), std::u16string(c.m_pName));
    }
    // Skipping still works forward, by reading.
    EXPECT_EQ(stream.SkipBytes(10), 10u);
  }
}

// WriteLzo stores two u32 sizes ahead of the payload, uncompressed first and then compressed;
// reading the block back through a forward-only stream must give both sizes and the content
// without seeking.
TEST(SeekFailure, LzoBlockOnAForwardOnlyStreamGivesItsSizesAndContent) {
  CClassicBufferMemory plain;
  const std::vector<u8> bytes = Bytes(3000);
  plain.Write(bytes.data(), u32(bytes.size()));
  CClassicBufferMemory block;
  ASSERT_TRUE(block.WriteLzo(plain));
  const std::vector<u8> stored(block.GetData(), block.GetData() + block.GetSize());
  u32 announced[2];
  // Copies the first 8 stored bytes as two host-order u32 values, to compare with the sizes that
  // ReadLzo reports.
  std::memcpy(announced, stored.data(), sizeof announced);

  CForwardOnly stream(stored, u"Boat.Ksx");
  CClassicBuffer::SLzoSizes sizes;
  std::unique_ptr<CClassicBufferMemory> back = stream.ReadLzo(&sizes);
  ASSERT_TRUE(back);
  EXPECT_EQ(sizes.m_Uncompressed, 3000u);
  EXPECT_EQ(sizes.m_Uncompressed, announced[0]);
  EXPECT_EQ(sizes.m_Compressed, announced[1]);
  // The compressed size equals everything after the 8 header bytes, so the block holds only the
  // two sizes and the payload.
  EXPECT_EQ(sizes.m_Compressed, stored.size() - 8);
  ASSERT_EQ(back->GetSize(), 3000u);
  EXPECT_EQ(std::memcmp(back->GetData(), bytes.data(), bytes.size()), 0);
}
