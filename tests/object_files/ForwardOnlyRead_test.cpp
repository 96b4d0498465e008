// An object file whose content comes from a stream that cannot seek (a zip or pack entry) is read
// in one pass: the traced read reports the compressed body's sizes without going back for them.
#include "object_files/ObjectFileTestKit.h"
#include "streams/ClassicBuffer.h"
#include "streams/ForwardOnlyBuffer.h"

using namespace kit;

KIT_IMPLEMENT_TEST_CLASSES();

namespace {

// Reads the four bytes from at as a little-endian number, so bytes 08 01 00 00 give 0x108; at + 3
// must lie inside bytes.
u32 Le32At(const Bytes& bytes, u32 at) {
  return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24;
}

class ForwardOnlyRead : public ObjectFileTest {
 protected:
  // The bytes of Holder.Ksx: a holder with an inline leaf of value 42, saved with flags.
  Bytes Saved(u32 flags) {
    CMwNodRef<CTestHolder> holder = MwNew<CTestHolder>();
    CMwNodRef<CTestLeaf> leaf = MwNew<CTestLeaf>();
    leaf->m_Value = 42;
    holder->m_A.Reset(leaf.Get());
    // flags picks the compressed or plain body; the holder is detached afterwards and the saved
    // file's bytes are returned.
    EXPECT_TRUE(SaveNodAs(u"Holder.Ksx", holder.Get(), Home(), flags, kLoadAll, false));
    DetachNod(holder.Get());
    return ReadBytes("Holder.Ksx");
  }
};

}  // namespace

TEST_F(ForwardOnlyRead, ReadsPlainAndCompressedBodiesInOnePass) {
  const struct {
    const char* m_pWhat;
    u32 m_Flags;
    bool m_Compressed;
  } cases[] = {
      {"compressed", kSaveCompressed, true},
      {"plain", kSavePlain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pWhat);
    const Bytes bytes = Saved(c.m_Flags);
    ASSERT_GT(bytes.size(), 25u);
    // Byte 7 is the third letter, after three magic and two version bytes: 'C' for a compressed
    // body, 'U' for a plain one; the size check keeps this index and the body reads below in
    // range.
    ASSERT_EQ(bytes[7], c.m_Compressed ? 'C' : 'U');

    CForwardOnly stream(bytes);
    CMwNodRef<CSystemFidMemory> fid(CSystemManagerFile::CreateMemoryFid());
    // The memory fid has a parent only while it reads, and its stream is unset before the local
    // stream goes out of scope at the end of the iteration.
    fid->m_pParent = Engine()->GetMemoryTempFolder();
    fid->SetStream(&stream, nullptr);
    SObjectFileInfo info;
    CMwNodRef<CMwNod> root = CSystemArchiveNod::LoadNodTraced(fid.Get(), kLoadAll, nullptr, &info);
    fid->SetStream(nullptr, nullptr);
    fid->m_pParent = nullptr;

    ASSERT_TRUE(root);
    ASSERT_TRUE(root->IsKindOf(CTestHolder::kClassId));
    CMwNod* inner = static_cast<CTestHolder*>(root.Get())->m_A.Get();
    ASSERT_TRUE(inner && inner->IsKindOf(CTestLeaf::kClassId));
    EXPECT_EQ(static_cast<CTestLeaf*>(inner)->m_Value, 42u);
    EXPECT_EQ(stream.m_Pos, bytes.size());  // read to the end, never back
    if (c.m_Compressed) {
      // A compressed body starts with the uncompressed size and then the compressed size, so the
      // compressed data fills the rest of the file: its length is the file size minus the body
      // offset minus those 8 bytes.
      EXPECT_EQ(info.m_UncompressedSize, Le32At(bytes, info.m_BodyOffset));
      EXPECT_EQ(info.m_CompressedSize, Le32At(bytes, info.m_BodyOffset + 4));
      EXPECT_EQ(info.m_CompressedSize, bytes.size() - info.m_BodyOffset - 8);
    } else {
      // A plain body reports no compressed size.
      EXPECT_EQ(info.m_CompressedSize, 0u);
    }
    DetachNod(root.Get());
  }
}

TEST_F(ForwardOnlyRead, AStreamAlreadyPastItsStartIsNotReadFromTheMiddle) {
  const Bytes bytes = Saved(kSaveCompressed);
  CForwardOnly stream(bytes);
  u8 first[3];
  // Consumes the first three bytes, so the stream no longer stands at the file's start.
  ASSERT_TRUE(stream.ReadExactly(first, sizeof first));
  CMwNodRef<CSystemFidMemory> fid(CSystemManagerFile::CreateMemoryFid());
  fid->m_pParent = Engine()->GetMemoryTempFolder();
  fid->SetStream(&stream, nullptr);
  SMwFailure failure;
  CMwNodRef<CMwNod> root = CSystemArchiveNod::LoadNodTraced(fid.Get(), kLoadAll, nullptr, nullptr, &failure);
  fid->SetStream(nullptr, nullptr);
  fid->m_pParent = nullptr;
  EXPECT_FALSE(root);
  // The position stays at 3: the load reads nothing more and fails with a detail saying the file
  // cannot be read.
  EXPECT_EQ(stream.m_Pos, 3u);
  EXPECT_NE(std::string(failure.m_Detail.GetData()).find("cannot be read"), std::string::npos) << failure.m_Detail.GetData();
}
