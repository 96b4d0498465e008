// Texture descriptions: the flag words, the written chunks against bytes written out by hand, the
// link to the image with its forced border; scaling images to powers of two; JPEG bytes kept whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "object_model/SameBytes.h"
#include "object_files/ChunkBytes.h"
#include "object_files/ClassicArchive.h"
#include "resources/PlugBitmap.h"
#include "resources/PlugFileImg.h"
#include "resources/TestJpeg.h"
#include "resources/resources_helpers.h"
#include "streams/ClassicBuffer.h"

namespace {

using Bytes = std::vector<u8>;
using B = CPlugBitmap;

// Little-endian: byte i holds bits 8i to 8i+7, so 0x15D00000 is written as 00 00 D0 15.
void U32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
void F32(Bytes& b, f32 v) {
  // memcpy copies the float's bit pattern without breaking aliasing rules; 0.25f gives 0x3E800000.
  u32 bits;
  std::memcpy(&bits, &v, 4);
  U32(b, bits);
}

class PlugBitmapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ResourcesTestEnvironment(); }
};

// A BGRA picture whose byte i is i (mod 256), or value everywhere.
template <class T>
CMwNodRef<T> Picture(u32 width, u32 height, u32 nbComp, int value = -1) {
  CMwNodRef<T> img = MwNew<T>();
  img->m_Width = width, img->m_Height = height;
  img->SetNbComp(nbComp);
  img->SetMipLevelCount(1);
  // The pixel buffer is sized width * height * nbComp bytes. With value < 0, byte i holds i
  // wrapped to 8 bits.
  const u32 size = width * height * nbComp;
  auto pixels = std::make_unique<u8[]>(size);
  for (u32 i = 0; i < size; ++i) pixels[i] = value < 0 ? u8(i) : u8(value);
  img->SetPixels(std::move(pixels), size);
  return img;
}

}  // namespace

TEST_F(PlugBitmapTest, MembersArePackedIntoTheThreeFlagWords) {
  CMwNodRef<CPlugBitmap> bitmap = MwNew<CPlugBitmap>();
  // The defaults of all three words, against which each case below changes exactly one field.
  EXPECT_EQ(bitmap->GetFlagWord(0), 0x15D00000u);
  EXPECT_EQ(bitmap->GetFlagWord(1), 0x1E440003u);
  EXPECT_EQ(bitmap->GetFlagWord(2), 0xA00u);
  // The defaults as members.
  EXPECT_EQ(bitmap->Get(B::TexAddressU), u32(B::ETexAddress_Clamp));
  EXPECT_EQ(bitmap->Get(B::TexAddressV), u32(B::ETexAddress_Clamp));
  EXPECT_EQ(bitmap->Get(B::TexAddressW), u32(B::ETexAddress_Clamp));
  EXPECT_EQ(bitmap->Get(B::TexFilter), u32(B::ETexFilter_Trilinear));
  EXPECT_EQ(bitmap->Get(B::MipLevelSkipCountMax), 15u);
  EXPECT_EQ(bitmap->Get(B::WantMipMapping), 1u);
  EXPECT_EQ(bitmap->Get(B::RenderRequireBlending), 1u);
  EXPECT_EQ(bitmap->Get(B::IsCubeMap), 0u);
  // One member changed from the defaults: the word that holds it, written out by hand.
  struct Case {
    B::SFlag flag;
    u32 value;
    u32 word;
    u32 expected;
  };
  // Each case compares with the default word, so the change shows the field's place.
  // MipLevelSkipFromQuality set to 0 turns 0x1E440003 into 0x1E440002, so its default 1 sits in
  // bit 0. GenerateUV 0x17 turns 0xA00 into 0x170A00, so that field starts at bit 16.
  const Case cases[] = {
      {B::Usage, 3, 0, 0x15D00003},
      {B::WantedColorDepth, 2, 0, 0x15D20000},
      {B::IsCubeMap, 1, 0, 0x15D80000},
      {B::IsOneBitAlpha, 1, 0, 0x15F00000},
      {B::TexAddressU, B::ETexAddress_Mirror, 0, 0x13D00000},
      {B::TexAddressV, B::ETexAddress_Wrap, 0, 0x05D00000},
      {B::IsMipMapLowerAlphaEnable, 1, 0, 0x35D00000},
      {B::IsNonPow2Conditional, 1, 0, 0x95D00000},
      {B::MipLevelSkipFromQuality, 0, 1, 0x1E440002},
      {B::Compressor, 1, 1, 0x1E440013},
      {B::ForceBorderSize, 3, 1, 0x1E4400C3},
      {B::BumpCompressMode, 2, 1, 0x1E442003},
      {B::CubeMapAuto2dFace, 6, 1, 0x1E458003},
      {B::ForceBorderRGB, 1, 1, 0x1E4C0003},
      {B::ForceBorderAlpha, 1, 1, 0x1E540003},
      {B::TexFilter, B::ETexFilter_Point, 1, 0x1E040003},
      {B::MipLevelSkipCountMax, 2, 1, 0x04440003},
      {B::RenderTexelsMustPersist, 1, 1, 0x9E440003},
      {B::NormalRotate, 1, 2, 0xA01},
      {B::MultiSampleCount, 4, 2, 0xA40},
      {B::TexAddressW, B::ETexAddress_Wrap, 2, 0x800},
      {B::IsOriginTop, 1, 2, 0xE00},
      {B::GenerateUV, 0x17, 2, 0x170A00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value << " at bit " << u32(c.flag.m_Shift) << " of word " << c.word
                                      << ": word 0x" << std::hex << c.expected);
    // A fresh bitmap per case, so only the one field differs from the defaults.
    CMwNodRef<CPlugBitmap> b = MwNew<CPlugBitmap>();
    b->Set(c.flag, c.value);
    EXPECT_EQ(b->GetFlagWord(c.word), c.expected);
    // Reading the value back checks that the field is wide enough to hold it.
    EXPECT_EQ(b->Get(c.flag), c.value);
  }
  // PixelUpdate is a code: Render 4, Shader 5, DynaSpecular 7, Clear 8, anything else None.
  bitmap->SetPixelUpdate(B::ERenderMode_DynaSpecular);
  // DynaSpecular's code 7 lands at bit 8 of word 0: 0x15D00000 | 0x700.
  EXPECT_EQ(bitmap->GetFlagWord(0), 0x15D00700u);
  // Code 6 is none of Render, Shader, DynaSpecular or Clear, so it reads back as None.
  bitmap->SetFlagWord(0, 0x15D00600u);
  EXPECT_EQ(bitmap->GetPixelUpdate(), B::ERenderMode_None);
  bitmap->SetFlagWord(0, 0x15D00800u);
  EXPECT_EQ(bitmap->GetPixelUpdate(), B::ERenderMode_Clear);
}

TEST_F(PlugBitmapTest, WrittenChunksInOrderWithTheirBytes) {
  CMwNodRef<CPlugBitmap> bitmap = MwNew<CPlugBitmap>();
  std::vector<u32> written;
  for (u32 i = 0; i < bitmap->GetChunkCount(); ++i) {
    const u32 id = bitmap->GetChunkId(i);
    // Ids below the class id are left out, and so is any chunk whose flags lack bit 2.
    if (id >= CPlugBitmap::kClassId && (bitmap->GetChunkFlags(id) & 2)) written.push_back(id);
  }
  EXPECT_EQ(written, (std::vector<u32>{0x09011019, 0x0901101C, 0x0901101E, 0x09011020, 0x09011021, 0x09011022}));

  bitmap->m_BumpScaleMipLevel = 0.25f;
  bitmap->m_DefaultTexCoordScale[0] = 2, bitmap->m_DefaultTexCoordScale[1] = 3;
  bitmap->m_DefaultTexCoordTrans[0] = 0.5f, bitmap->m_DefaultTexCoordTrans[1] = -1;
  bitmap->m_DefaultTexCoordRotate = 90;
  bitmap->m_AtlasCounts.SetCount(2);
  bitmap->m_AtlasCounts[0] = {4, 2};
  bitmap->m_AtlasCounts[1] = {1, 0x0102};
  bitmap->m_MipMapFadeAlphas.SetCount(1);
  bitmap->m_MipMapFadeAlphas[0] = 0.75f;
  // Chunk 0x09011021 writes this word as FF FF FF 01, that is 0x01FFFFFF, so only the low 25 bits
  // are kept.
  bitmap->SetFlagWord(2, 0xFFFFFFFFu);  // the high bits are not kept
  bitmap->m_MipMapLowerAlpha = 0.5f;
  bitmap->m_BumpScaleFactor = 4;
  bitmap->m_MipMapLodBiasDefault = -1;
  bitmap->m_BorderColor = 0x80112233u;

  Bytes e19;
  F32(e19, 0.25f);
  Bytes e1C;
  for (f32 v : {2.f, 3.f, 0.5f, -1.f, 90.f}) F32(e1C, v);
  // A u32 count of 2, then each atlas entry as two u16 values: {4, 2} gives 04 00 02 00 and {1,
  // 0x0102} gives 01 00 02 01.
  const Bytes e1E = {2, 0, 0, 0, 4, 0, 2, 0, 1, 0, 2, 1};
  Bytes e20;
  U32(e20, 1), F32(e20, 0.75f);
  const Bytes e21 = {0xFF, 0xFF, 0xFF, 0x01};
  Bytes e22;  // the image reference (none here) writes nothing through a bare archive
  // Flag words 0 and 1 at their defaults, then the lower alpha, bump factor, LOD bias and border
  // colour.
  U32(e22, 0x15D00000), U32(e22, 0x1E440003), F32(e22, 0.5f), F32(e22, 4), F32(e22, -1), U32(e22, 0x80112233);
  EXPECT_EQ(WriteChunk(*bitmap, 0x09011019, false), e19);
  EXPECT_EQ(WriteChunk(*bitmap, 0x0901101C, false), e1C);
  EXPECT_EQ(WriteChunk(*bitmap, 0x0901101E, false), e1E);
  EXPECT_EQ(WriteChunk(*bitmap, 0x09011020, false), e20);
  EXPECT_EQ(WriteChunk(*bitmap, 0x09011021, false), e21);
  EXPECT_EQ(WriteChunk(*bitmap, 0x09011022, false), e22);

  // Read into a new bitmap, the same bytes give the same members.
  CMwNodRef<CPlugBitmap> back = MwNew<CPlugBitmap>();
  ASSERT_TRUE(ReadChunk(*back, 0x09011019, e19));
  ASSERT_TRUE(ReadChunk(*back, 0x0901101C, e1C));
  ASSERT_TRUE(ReadChunk(*back, 0x0901101E, e1E));
  ASSERT_TRUE(ReadChunk(*back, 0x09011020, e20));
  // All-ones bytes read back as 0x1FFFFFF in word 2, so the same 25-bit mask applies on reading.
  ASSERT_TRUE(ReadChunk(*back, 0x09011021, {0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(ReadChunk(*back, 0x09011022, e22));
  EXPECT_EQ(back->m_BumpScaleMipLevel, 0.25f);
  EXPECT_EQ(back->m_DefaultTexCoordTrans[1], -1.f);
  EXPECT_EQ(back->m_DefaultTexCoordRotate, 90.f);
  ASSERT_EQ(back->m_AtlasCounts.GetCount(), 2u);
  EXPECT_EQ(back->m_AtlasCounts[1].m_Vs, 0x0102);
  ASSERT_EQ(back->m_MipMapFadeAlphas.GetCount(), 1u);
  EXPECT_EQ(back->GetFlagWord(2), 0x1FFFFFFu);
  EXPECT_EQ(back->m_BumpScaleFactor, 4.f);
  EXPECT_EQ(back->m_BorderColor, 0x80112233u);
  // A count beyond the chunk's bytes is damage, not a large allocation.
  EXPECT_FALSE(ReadChunk(*back, 0x0901101E, {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}));
}

TEST_F(PlugBitmapTest, TheImageLinksBackAndGetsItsForcedBorder) {
  CMwNodRef<CPlugBitmap> bitmap = MwNew<CPlugBitmap>();
  // Three components, every byte 9.
  CMwNodRef<CPlugFileTga> first = Picture<CPlugFileTga>(6, 5, 3, 9);
  bitmap->SetImage(first.Get());
  EXPECT_EQ(first->m_pOwningBitmap, bitmap.Get());
  EXPECT_EQ(first->GetPixels()[0], 9);  // no forced border: untouched
  CMwNodRef<CPlugFileTga> second = Picture<CPlugFileTga>(6, 5, 3, 9);
  bitmap->Set(B::ForceBorderRGB, 1);
  bitmap->Set(B::ForceBorderAlpha, 1);
  bitmap->Set(B::ForceBorderSize, 1);  // 2 texels
  // The ARGB word 0x80102030 is written into BGRA texels as 30 20 10 80, as the expected bytes
  // below show.
  bitmap->m_BorderColor = 0x80102030u;
  bitmap->SetImage(second.Get());
  // Attaching a second image clears the first image's back link.
  EXPECT_EQ(first->m_pOwningBitmap, nullptr);
  EXPECT_EQ(second->m_pOwningBitmap, bitmap.Get());
  // The picture had no alpha: it has one now, opaque inside, the border's at the edges.
  ASSERT_EQ(second->GetNbComp(), 4u);
  ASSERT_EQ(second->GetPixelByteSize(), 6u * 5u * 4u);
  auto at = [&](u32 x, u32 y) { return second->GetPixels() + (y * 6 + x) * 4; };
  for (u32 y = 0; y < 5; ++y) {
    for (u32 x = 0; x < 6; ++x) {
      // The border is 2 texels on each side. In a 6 x 5 picture that leaves x 2 to 3 and y 2 alone
      // inside: a 2 x 1 block.
      const bool edge = x < 2 || x >= 4 || y < 2 || y >= 3;
      const u8 expected[4] = {u8(edge ? 0x30 : 9), u8(edge ? 0x20 : 9), u8(edge ? 0x10 : 9), u8(edge ? 0x80 : 255)};
      EXPECT_EQ(0, std::memcmp(at(x, y), expected, 4)) << x << "," << y;
    }
  }
  // Letting the bitmap go clears the image's link.
  bitmap.Reset();
  EXPECT_EQ(second->m_pOwningBitmap, nullptr);
}

TEST_F(PlugBitmapTest, ScaleToPowerOfTwo) {
  struct Case {
    u32 width, height;
    bool shrink;
    u32 newWidth, newHeight;
  };
  // Shrinking takes the power of two at or below each side, and growing the one at or above: 300
  // becomes 256 or 512, and 3 x 5 becomes 2 x 4 or 4 x 8. 64 x 32 and 1 x 1 stay as they are.
  const Case cases[] = {{300, 256, true, 256, 256}, {300, 256, false, 512, 256}, {3, 5, true, 2, 4},
                        {3, 5, false, 4, 8},         {64, 32, true, 64, 32},     {1, 1, false, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (c.shrink ? " shrunk" : " grown") << " to " << c.newWidth
                                      << " x " << c.newHeight);
    CMwNodRef<CPlugFileTga> img = Picture<CPlugFileTga>(c.width, c.height, 3, 77);
    ASSERT_TRUE(img->ScaleToPowerOfTwo(c.shrink, B::ETexFilter_Bilinear));
    EXPECT_EQ(img->m_Width, c.newWidth);
    EXPECT_EQ(img->m_Height, c.newHeight);
    ASSERT_EQ(img->GetPixelByteSize(), c.newWidth * c.newHeight * 3);
    // A flat picture stays flat.
    for (u32 i = 0; i < img->GetPixelByteSize(); ++i) ASSERT_EQ(img->GetPixels()[i], 77) << i;
  }
  // Sides that are powers of two already: the picture is left as it is, pixels and all.
  CMwNodRef<CPlugFileTga> ramp = Picture<CPlugFileTga>(2, 1, 1);
  std::memcpy(ramp->GetPixelsWritable(), "\x00\xFF", 2);
  // Width 2 and height 1 are already powers of two, so the pixels must come back unresampled.
  ASSERT_TRUE(ramp->ScaleToPowerOfTwo(false, B::ETexFilter_Bilinear));
  EXPECT_EQ(ramp->m_Width, 2u);
  EXPECT_EQ(ramp->m_Height, 1u);
  ASSERT_EQ(ramp->GetPixelByteSize(), 2u);
  EXPECT_EQ(ramp->GetPixels()[0], 0x00);
  EXPECT_EQ(ramp->GetPixels()[1], 0xFF);
  // 3 x 1 grey to 4 x 1, sampled at the new pixels' centres with clamped edges.
  CMwNodRef<CPlugFileTga> grey = Picture<CPlugFileTga>(3, 1, 1);
  std::memcpy(grey->GetPixelsWritable(), "\x00\x80\xFF", 3);
  ASSERT_TRUE(grey->ScaleToPowerOfTwo(false, B::ETexFilter_Bilinear));
  ASSERT_EQ(grey->m_Width, 4u);
  // Centres at 0.375, 1.125, 1.875, 2.625 old texels: 0, 80, 128 + 127 * 0.375, 255.
  EXPECT_EQ(grey->GetPixels()[0], 0);
  // Centre 1.125 lies between old texel centres 0.5 and 1.5 at fraction 0.625: 128 * 0.625 = 80.
  // Pixel 0 at 0.375 and pixel 3 at 2.625 fall outside the old texel centres and clamp to 0 and
  // 255.
  EXPECT_EQ(grey->GetPixels()[1], 80);
  // 128 + 127 * 0.375 = 175.6, rounded to 176.
  EXPECT_EQ(grey->GetPixels()[2], 176);
  EXPECT_EQ(grey->GetPixels()[3], 255);
  CMwNodRef<CPlugFileTga> point = Picture<CPlugFileTga>(3, 1, 1);
  std::memcpy(point->GetPixelsWritable(), "\x00\x80\xFF", 3);
  ASSERT_TRUE(point->ScaleToPowerOfTwo(true, B::ETexFilter_Point));
  ASSERT_EQ(point->m_Width, 2u);
  // Shrinking 3 to 2 puts the centres at (i + 0.5) * 1.5, and point filtering takes the texel each
  // one falls in: 0 and 2.
  EXPECT_EQ(point->GetPixels()[0], 0x00);  // centre 0.75
  EXPECT_EQ(point->GetPixels()[1], 0xFF);  // centre 2.25
  // Block formats are not scaled.
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  dds->MakeDefault();
  dds->m_Width = 12;
  // A block format refuses scaling and keeps its width.
  EXPECT_FALSE(dds->ScaleToPowerOfTwo(true, B::ETexFilter_Point));
  EXPECT_EQ(dds->m_Width, 12u);
}


TEST_F(PlugBitmapTest, JpegBytesKeptWholeOnceTheHeaderReaderGaveTheSize) {
  const Bytes jpeg = EncodeFlatJpeg(24, 10, 100, 100, 100);
  CMwNodRef<CPlugFileJpg> img = MwNew<CPlugFileJpg>();
  Bytes bytes = jpeg;
  SetJpegHeaderReader(nullptr);
  // Without a registered reader the load fails and leaves the caller's bytes as they were.
  EXPECT_FALSE(img->LoadFromMemory(bytes));  // no reader registered
  EXPECT_TRUE(SameBytes(bytes, jpeg));
  SetJpegHeaderReader(&ReadJpegHeader);
  ASSERT_TRUE(img->LoadFromMemory(bytes));
  // On success the bytes move into the image, which keeps the whole encoded file as its pixels, as
  // the size and byte checks below show.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(img->m_Width, 24u);
  EXPECT_EQ(img->m_Height, 10u);
  EXPECT_EQ(img->GetFormat(), u32(CPlugFileImg::EFormat_Jpeg));
  EXPECT_EQ(img->GetNbComp(), 3u);
  ASSERT_EQ(img->GetPixelByteSize(), jpeg.size());
  EXPECT_TRUE(SameBytes(img->GetPixels(), jpeg.size(), jpeg.data(), jpeg.size()));
  Bytes broken = {0xFF, 0xD8, 0xFF, 0x00, 1, 2};
  // A header cut off after six bytes is refused even with the reader registered.
  EXPECT_FALSE(img->LoadFromMemory(broken));
  // Puts the reader back to the unregistered state this test began by setting.
  SetJpegHeaderReader(nullptr);
}
