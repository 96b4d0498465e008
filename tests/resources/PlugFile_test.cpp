// File types by extension, text files and their scrambled form, and the image codecs, checked
// against bytes written out by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "streams/ClassicBuffer.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwEngine.h"
#include "object_model/MwId.h"
#include "platform/PlatformFiles.h"
#include "resources/PlugFileImg.h"
#include "resources/resources_helpers.h"

namespace {

using Bytes = std::vector<u8>;

void Put32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}

// A started engine on a temporary start directory with the formats registered.
class PlugFileTest : public ::testing::Test {
 protected:
  void SetUp() override { m_Started.emplace(ResourcesStartSteps(false)); }
  void Start() {
    m_Started.reset();
    m_Started.emplace(ResourcesStartSteps(true));
    CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  }
  void TearDown() override { m_Started.reset(); }
  CSystemFids* Home() { return CSystemEngine::Get()->GetHomeFolder(); }
  CTempStartDir m_Start;
  std::optional<CMwStartUp> m_Started;
};

bool Read(CPlugFile& file, const Bytes& bytes) {
  CClassicBufferMemory memory;
  memory.Attach(bytes.data(), u32(bytes.size()));
  return file.ReadFromStream(memory);
}

Bytes Written(CPlugFile& file, bool* ok = nullptr) {
  CClassicBufferMemory memory(256);
  const bool wrote = file.WriteToStream(memory);
  if (ok) *ok = wrote;
  return Bytes(memory.GetData(), memory.GetData() + memory.GetSize());
}

// A DDS header as the format's table lays it out.
Bytes DdsHeader(u32 width, u32 height, u32 flags, u32 levels, u32 pfFlags, u32 code, u32 bits = 0,
                std::vector<u32> masks = {0, 0, 0, 0}) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put32(b, 124), Put32(b, flags), Put32(b, height), Put32(b, width), Put32(b, 0), Put32(b, 0), Put32(b, levels);
  for (int i = 0; i < 11; ++i) Put32(b, 0);
  Put32(b, 32), Put32(b, pfFlags), Put32(b, code), Put32(b, bits);
  for (u32 m : masks) Put32(b, m);
  Put32(b, 0x1000);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  return b;
}
constexpr u32 kDxt1 = 0x31545844, kDxt2 = 0x32545844, kDxt5 = 0x35545844;

}  // namespace

// The records of this library alone: the 3DS model is the importer's format (ProgramStart_test).
TEST(PlugFileExtension, FirstMatchingRowWins) {
  ResourcesTestEnvironment();
  struct Case {
    const char16_t* name;
    u32 classId;
  };
  const Case cases[] = {
      {u"Shader.vsh.txt", 0x09042000u},         {u"NOTES.TXT", CPlugFileText::kClassId},
      {u".txt", kMwNoClass},                    {u"Readme.mpj.txt", CPlugFileText::kClassId},
      {u"Info.cry", CPlugFileText::kClassId},   {u"a.JPEG", CPlugFileJpg::kClassId},
      {u"Hull.dds", CPlugFileDds::kClassId},    {u"NoIcon.tga", CPlugFileTga::kClassId},
      {u"Model.3ds", kMwNoClass},               {u"Font.ttf", 0x0902D000u},
      {u"Pack.pak", 0x09019000u},               {u"Boat.Ksx", kMwNoClass},
      {u"Notes.t\u00D8t", kMwNoClass},           {u"a.TXT\u00E9", kMwNoClass},
  };
  for (const Case& c : cases) EXPECT_EQ(GetClassIdByExtension(c.name), c.classId) << Platform::Utf16ToUtf8(c.name);
}

TEST_F(PlugFileTest, LoadNodPicksTheClassOfTheExtension) {
  m_Start.WriteFile("GameData/Model.3ds", "3ds");
  m_Start.WriteFile("GameData/Font.ttf", "ttf");
  m_Start.WriteFile("GameData/Empty.txt", "");
  m_Start.WriteFile("GameData/Notes.TXT", "line one\r\nline two");
  Start();
  EXPECT_FALSE(LoadNod(FindFid(Home(), u"Model.3ds", true)));
  EXPECT_FALSE(LoadNod(FindFid(Home(), u"Font.ttf", true)));
  CMwNodRef<CMwNod> empty = LoadNod(FindFid(Home(), u"Empty.txt", true));
  ASSERT_TRUE(empty && empty->IsKindOf(CPlugFileText::kClassId));
  EXPECT_TRUE(static_cast<CPlugFileText&>(*empty).m_Text.IsEmpty());
  CMwNodRef<CMwNod> notes = LoadNod(FindFid(Home(), u"notes.txt", true));
  ASSERT_TRUE(notes);
  EXPECT_EQ(std::string(static_cast<CPlugFileText&>(*notes).m_Text.c_str()), "line one\r\nline two");
  EXPECT_EQ(notes->GetFid(), FindFid(Home(), u"Notes.txt", false));
}

// A file that does not load says why through the failure of LoadNod, with its name: what the
// format's class could not read, or that no class reads files of its kind.
TEST_F(PlugFileTest, AFailedLoadNamesTheFileAndWhy) {
  m_Start.WriteFile("GameData/Font.ttf", "ttf");
  m_Start.WriteFile("GameData/Media.pak", "not a pack at all");
  m_Start.WriteFile("GameData/Model.3ds", "3ds");
  Start();
  struct SCase {
    const char16_t* m_pName;
    const char16_t* m_pMessage;
  } const cases[] = {
      {u"Font.ttf", u"Font.ttf: no class of this program reads files of its kind"},
      {u"Media.pak", u"Media.pak: not a pack"},
      // Without the importer's format (this library alone), the model has none.
      {u"Model.3ds", u"Model.3ds: no format is known for its name"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.m_pName));
    SMwFailure failure;
    EXPECT_FALSE(LoadNod(FindFid(Home(), c.m_pName, true), kLoadAll, &failure));
    EXPECT_EQ(Wide(failure.m_Message), std::u16string(c.m_pMessage));
    EXPECT_FALSE(failure.m_Detail.IsEmpty());
  }
}

// Byte i is XORed with byte i mod 8, little-endian, of the key rotated left by the length mod 64;
// the expected bytes are worked out by hand.
TEST(TextScrambler, XorWithTheRotatedKeyLittleEndian) {
  struct SCase {
    const char* m_What;
    u64 m_Key;
    std::vector<u8> m_Text, m_Scrambled;
  };
  std::vector<u8> zeros64(64, 0), cycle64;
  for (u32 i = 0; i < 64; ++i) cycle64.push_back(u8(8 - i % 8));  // key 0x0102030405060708 unrotated
  const SCase cases[] = {
      // Rotation 2: the top bit wraps round to bit 1, the bottom one goes to bit 2: 0x06.
      {"two bytes", 0x8000000000000001ull, {'A', 'B'}, {0x47, 0x42}},
      // Rotation 9: 0x0406080A0C0E1002; byte 8 takes key byte 0 again.
      {"nine bytes", 0x0102030405060708ull, std::vector<u8>(9, 0), {0x02, 0x10, 0x0E, 0x0C, 0x0A, 0x08, 0x06, 0x04, 0x02}},
      // Rotation 8 of the default key: 0x79786B657920316C.
      {"a boat name", kDefaultTextScrambleKey, {'S', 'l', 'o', 'o', 'p', ' ', '3', '6'},
       {0x3F, 0x5D, 0x4F, 0x16, 0x15, 0x4B, 0x4B, 0x4F}},
      // 64 bytes: rotation 0.
      {"64 bytes", 0x0102030405060708ull, zeros64, cycle64},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.m_What << ": key 0x" << std::hex << c.m_Key << ", text "
                                      << ::testing::PrintToString(c.m_Text));
    std::vector<u8> text = c.m_Text;
    ScrambleText(text.data(), u32(text.size()), c.m_Key);
    EXPECT_EQ(text, c.m_Scrambled);
    // Unscrambling is the same operation.
    ScrambleText(text.data(), u32(text.size()), c.m_Key);
    EXPECT_EQ(text, c.m_Text);
  }
}

TEST(TextScrambler, ScrambledNames) {
  EXPECT_EQ(Wide(GetScrambledFileName(u"Notes.txt")), u"Notes.cry");
  EXPECT_EQ(Wide(GetScrambledFileName(u"Readme")), u"Readme.cry");
  EXPECT_EQ(Wide(GetScrambledFileName(u"a.b\\Readme")), u"a.b\\Readme.cry");
  EXPECT_EQ(Wide(GetScrambledFileName(u"Shader.vsh.txt")), u"Shader.vsh.cry");
}

TEST_F(PlugFileTest, SavingATextWritesTheScrambledBlockUnderCry) {
  m_Start.WriteFile("GameData/Notes.txt", "Sloop 36\r\n");
  m_Start.WriteFile("GameData/Blank.txt", "");
  Start();
  CMwNodRef<CMwNod> nod = LoadNod(FindFid(Home(), u"Notes.txt", true));
  ASSERT_TRUE(nod);
  DetachNod(nod.Get());
  ASSERT_TRUE(SaveNodAs(u"Notes.txt", nod.Get(), Home()));
  EXPECT_EQ(std::string(static_cast<CPlugFileText&>(*nod).m_Text.c_str()), "Sloop 36\r\n");
  const std::string cry = m_Start.ReadFile("GameData/Notes.cry");
  ASSERT_GE(cry.size(), 8u);
  u32 sizes[2];
  std::memcpy(sizes, cry.data(), 8);
  EXPECT_EQ(sizes[0], 10u);
  EXPECT_EQ(sizes[1], cry.size() - 8);
  // The plain text appears nowhere in the file; reading it back gives it again.
  EXPECT_EQ(cry.find("Sloop"), std::string::npos);
  CMwNodRef<CMwNod> back = MwNew<CPlugFileText>();
  ASSERT_TRUE(static_cast<CPlugFileText&>(*back).LoadFromFid(*FindFid(Home(), u"Notes.cry", true)));
  EXPECT_EQ(std::string(static_cast<CPlugFileText&>(*back).m_Text.c_str()), "Sloop 36\r\n");
  // Another key cannot read it.
  SetTextScrambleKey(kDefaultTextScrambleKey ^ 1);
  CMwNodRef<CPlugFileText> other = MwNew<CPlugFileText>();
  ASSERT_TRUE(other->LoadFromFid(*FindFid(Home(), u"Notes.cry", true)));
  EXPECT_NE(std::string(other->m_Text.c_str()), "Sloop 36\r\n");
  SetTextScrambleKey(kDefaultTextScrambleKey);

  // An empty text is an empty ".cry" that reads back empty.
  CMwNodRef<CMwNod> blank = LoadNod(FindFid(Home(), u"Blank.txt", true));
  ASSERT_TRUE(blank);
  DetachNod(blank.Get());
  ASSERT_TRUE(SaveNodAs(u"Blank.txt", blank.Get(), Home()));
  EXPECT_TRUE(m_Start.Exists("GameData/Blank.cry"));
  EXPECT_EQ(m_Start.ReadFile("GameData/Blank.cry"), "");
}

TEST_F(PlugFileTest, DamagedScrambledTextFailsTheLoad) {
  m_Start.WriteFile("GameData/Bad.cry", std::string("\x10\0\0\0\x40\0\0\0xx", 10));
  Start();
  CLogCapture log;
  EXPECT_FALSE(LoadNod(FindFid(Home(), u"Bad.cry", true)));
  EXPECT_NE(log.m_Text.find("[PlugFile] Error in file: "), std::string::npos);
}

TEST(DdsReader, ChecksAndMessages) {
  ResourcesTestEnvironment();
  CForcePixelLoad force;
  struct Case {
    Bytes bytes;
    const char* error;  // null: read succeeds
  };
  const Bytes block(8, 0);
  auto with = [](Bytes head, size_t pixels) {
    head.resize(head.size() + pixels, 0);
    return head;
  };
  const Case cases[] = {
      {Bytes(128, 0), "Bad DDS file size"},
      {with(Bytes{'D', 'D', 'X', ' '}, 140), "Bad DDS file header"},
      {with(DdsHeader(4, 4, 0x1007, 1, 4, kDxt2), 16), "Premultiplied alpha (here DXT2) is not supported"},
      {with(DdsHeader(4, 4, 0x1007, 1, 0, 0, 16), 32), "Only DXT1, DXT3, DXT5 & R8G8B8 are supported"},
      {with(DdsHeader(4, 4, 0x1007, 1, 4, 0x12345678), 8), "Unknown texture format"},
      {with(DdsHeader(4, 4, 0x1007, 1, 4, kDxt1), 9), "Bad file size"},
      {with(DdsHeader(0, 4, 0x1007, 1, 4, kDxt1), 8), "Bad DDS image size"},
      {with(DdsHeader(4, 4, 0x1007, 1, 4, kDxt1), 8), nullptr},
      {with(DdsHeader(4, 4, 0x1007, 1, 4, kDxt1), 48), nullptr},  // six faces of one level
      {with(DdsHeader(4, 4, 0x1007, 1, 4, kDxt1), 49), "Bad file size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes.size() << " bytes beginning " << ::testing::PrintToString(Bytes(c.bytes.begin(), c.bytes.begin() + std::min<size_t>(c.bytes.size(), 32)))
                                      << ": " << (c.error ? c.error : "read"));
    CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
    EXPECT_EQ(Read(*dds, c.bytes), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(std::string(dds->m_ReadError.c_str()), c.error);
    }
  }
}

TEST(DdsReader, Dxt1AlphaComesFromThreeColourBlocksWithTransparentTexels) {
  ResourcesTestEnvironment();
  CForcePixelLoad force;
  // Four-colour block (first colour above the second): index 3 is an ordinary colour.
  Bytes opaque = DdsHeader(4, 4, 0x1007, 1, 4, kDxt1);
  for (u8 b : {0x00, 0xF8, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}) opaque.push_back(b);
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  ASSERT_TRUE(Read(*dds, opaque));
  EXPECT_EQ(dds->GetNbComp(), 3u);
  EXPECT_FALSE(dds->IsOneBitAlpha());
  // Three-colour block with one texel of index 3 (top-left in the file).
  Bytes holed = DdsHeader(4, 4, 0x1007, 1, 4, kDxt1);
  for (u8 b : {0x00, 0x00, 0x00, 0xF8, 0x03, 0x00, 0x00, 0x00}) holed.push_back(b);
  ASSERT_TRUE(Read(*dds, holed));
  EXPECT_EQ(dds->GetNbComp(), 4u);
  EXPECT_TRUE(dds->IsOneBitAlpha());
  // In memory the rows are turned around: the transparent texel is in the last row byte.
  EXPECT_EQ(dds->GetPixels()[4], 0x00);
  EXPECT_EQ(dds->GetPixels()[7], 0x03);
  // Written out again, the file's order comes back.
  const Bytes written = Written(*dds);
  ASSERT_EQ(written.size(), 136u);
  EXPECT_TRUE(std::equal(written.begin() + 128, written.end(), holed.begin() + 128));
}

TEST(DdsReader, CubeOfFullChains) {
  ResourcesTestEnvironment();
  CForcePixelLoad force;
  // 8 x 8 DXT5: a full chain of 64, 16, 16 and 16 bytes, six times; the header declares 3 levels.
  Bytes cube = DdsHeader(8, 8, 0x21007, 3, 4, kDxt5);
  cube.resize(cube.size() + 6 * 112, 0);
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  ASSERT_TRUE(Read(*dds, cube));
  EXPECT_EQ(dds->GetDimension(), u32(CPlugFileImg::EDimension_Cube));
  EXPECT_EQ(dds->GetLevelCount(), 4u - 1u);
}

TEST(DdsWriter, BgraReadsBackAndKeepsAlphaForOtherReaders) {
  ResourcesTestEnvironment();
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  dds->m_Width = 2, dds->m_Height = 2;
  dds->SetNbComp(4);
  dds->SetMipLevelCount(1);
  auto pixels = std::make_unique<u8[]>(16);
  for (u32 i = 0; i < 16; ++i) pixels[i] = u8(i * 16 + 1);
  dds->SetPixels(std::move(pixels), 16);
  bool ok = false;
  const Bytes bytes = Written(*dds, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(bytes.size(), 128u + 16u);
  auto at = [&](size_t offset) { u32 v; std::memcpy(&v, &bytes[offset], 4); return v; };
  EXPECT_EQ(at(8), 0xA1007u);
  EXPECT_EQ(at(20), 16u);    // whole pixel block
  EXPECT_EQ(at(80), 0x41u);  // RGB with alpha pixels
  EXPECT_EQ(at(84), 21u);
  EXPECT_EQ(at(88), 32u);
  EXPECT_EQ(at(104), 0xFF000000u);
  EXPECT_EQ(at(108), 0x1000u);
  CForcePixelLoad force;
  CMwNodRef<CPlugFileDds> back = MwNew<CPlugFileDds>();
  ASSERT_TRUE(Read(*back, bytes));
  EXPECT_EQ(back->GetNbComp(), 4u);
  EXPECT_EQ(0, std::memcmp(back->GetPixels(), dds->GetPixels(), 16));
  // Unsupported formats write nothing.
  dds->SetFormat(CPlugFileImg::EFormat_DXT2);
  EXPECT_TRUE(Written(*dds, &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(TgaReader, RowOrderAndOneBitAlpha) {
  ResourcesTestEnvironment();
  auto tga = [](u8 descriptor, std::vector<u8> rows) {
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, descriptor};
    b.resize(b.size() + rows.size());
    std::copy(rows.begin(), rows.end(), b.end() - std::ptrdiff_t(rows.size()));
    return b;
  };
  const std::vector<u8> bottom = {1, 2, 3, 255, 4, 5, 6, 0};
  const std::vector<u8> top = {7, 8, 9, 255, 10, 11, 12, 255};
  std::vector<u8> bottomFirst = bottom, topFirst = top;
  bottomFirst.insert(bottomFirst.end(), top.begin(), top.end());
  topFirst.insert(topFirst.end(), bottom.begin(), bottom.end());
  CMwNodRef<CPlugFileTga> a = MwNew<CPlugFileTga>(), b = MwNew<CPlugFileTga>();
  ASSERT_TRUE(Read(*a, tga(8, bottomFirst)));
  ASSERT_TRUE(Read(*b, tga(8 | 0x20, topFirst)));
  ASSERT_EQ(a->GetPixelByteSize(), 16u);
  EXPECT_EQ(0, std::memcmp(a->GetPixels(), b->GetPixels(), 16));
  EXPECT_EQ(0, std::memcmp(a->GetPixels(), bottomFirst.data(), 16));
  EXPECT_TRUE(a->IsOneBitAlpha());
  bottomFirst[3] = 128;
  ASSERT_TRUE(Read(*a, tga(8, bottomFirst)));
  EXPECT_FALSE(a->IsOneBitAlpha());
  // Written: true colour, uncompressed, bottom row first.
  const Bytes written = Written(*a);
  EXPECT_EQ(written, tga(0, bottomFirst));
  // Right-to-left and interleaved pictures, and colour maps without 24/32-bit entries, are refused.
  EXPECT_FALSE(Read(*a, tga(8 | 0x10, bottomFirst)));
  EXPECT_FALSE(Read(*a, tga(8 | 0x40, bottomFirst)));
  CForcePixelLoad force;
  EXPECT_FALSE(Read(*a, Bytes{0, 1, 1, 0, 0, 2, 0, 16, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0}));
}

TEST(ImageDefaults, CheckerAndPattern) {
  ResourcesTestEnvironment();
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  ASSERT_TRUE(dds->MakeDefault());
  const u8 checker[8] = {0x00, 0xF8, 0x00, 0x00, 0x44, 0x11, 0x44, 0x11};
  EXPECT_EQ(0, std::memcmp(dds->GetPixels(), checker, 8));
  EXPECT_EQ(dds->GetFormat(), u32(CPlugFileImg::EFormat_DXT1));
  CMwNodRef<CPlugFileTga> tga = MwNew<CPlugFileTga>();
  ASSERT_TRUE(tga->MakeDefault());
  // (column 1, row 0): odd, 1 mod 3 = 1: red and green; (2, 1): odd, 0 mod 3: red only.
  const u8* p = tga->GetPixels();
  EXPECT_EQ(p[3 * 1 + 0], 0);
  EXPECT_EQ(p[3 * 1 + 1], 255);
  EXPECT_EQ(p[3 * 1 + 2], 255);
  EXPECT_EQ(p[3 * (8 + 2) + 1], 0);
  EXPECT_EQ(p[3 * (8 + 2) + 2], 255);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 0);
}

TEST_F(PlugFileTest, UnreadableImagesAreReplacedByTheChecker) {
  m_Start.WriteFile("GameData/Broken.tga", "no");
  m_Start.WriteFile("GameData/Broken.jpg", "not a jpeg");
  Start();
  CLogCapture log;
  // TGA makes its own default picture; JPEG fails and the DDS checker replaces it.
  CMwNodRef<CMwNod> tga = LoadNod(FindFid(Home(), u"Broken.tga", true));
  ASSERT_TRUE(tga && tga->IsKindOf(CPlugFileTga::kClassId));
  EXPECT_EQ(static_cast<CPlugFileImg&>(*tga).m_Width, 8u);
  CMwNodRef<CMwNod> jpg = LoadNod(FindFid(Home(), u"Broken.jpg", true));
  ASSERT_TRUE(jpg && jpg->IsKindOf(CPlugFileDds::kClassId));
  EXPECT_EQ(static_cast<CPlugFileImg&>(*jpg).m_Width, 4u);
}

// Images our reader would take back as something else are not written: 16-bit pictures of
// more than two channels, volumes, and cube maps with part of a chain.
TEST(DdsWriter, RefusesWhatWouldReadBackAsSomethingElse) {
  ResourcesTestEnvironment();
  auto image = [](u32 dimension, u32 format, u32 nbComp, u32 levels) {
    CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
    dds->m_Width = dds->m_Height = 4;
    dds->SetDimension(dimension), dds->SetFormat(format), dds->SetNbComp(nbComp), dds->SetMipLevelCount(levels);
    const u64 bytes = dds->ComputePixelBytes();
    dds->SetPixels(std::make_unique<u8[]>(size_t(bytes)), u32(bytes));
    return dds;
  };
  using I = CPlugFileImg;
  struct Case {
    u32 dimension, format, nbComp, levels;
    bool written;
  } cases[] = {
      {I::EDimension_2d, I::EFormat_RGBA16, 2, 1, true},    {I::EDimension_2d, I::EFormat_RGBA16, 4, 1, false},
      {I::EDimension_Volume, I::EFormat_BGRA, 4, 1, false}, {I::EDimension_Cube, I::EFormat_DXT1, 3, 1, true},
      {I::EDimension_Cube, I::EFormat_DXT1, 3, 3, true},    {I::EDimension_Cube, I::EFormat_DXT1, 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dimension " << c.dimension << ", format " << c.format << ", " << c.nbComp << " components, "
                                      << c.levels << " levels" << (c.written ? ": written" : ": refused"));
    bool ok = false;
    const Bytes bytes = Written(*image(c.dimension, c.format, c.nbComp, c.levels), &ok);
    EXPECT_EQ(ok, c.written);
    if (!c.written) {
      EXPECT_TRUE(bytes.empty());
      continue;
    }
    CForcePixelLoad force;
    CMwNodRef<CPlugFileDds> back = MwNew<CPlugFileDds>();
    EXPECT_TRUE(Read(*back, bytes)) << back->m_ReadError.c_str();
    EXPECT_EQ(back->GetDimension(), c.dimension);
  }
}

// A header that promises a picture larger than the file is refused before the pixels are
// allocated (65535 x 65535 grey would take 4 GB).
TEST(TgaReader, PicturesLargerThanTheFileOrTheCapAreRefused) {
  ResourcesTestEnvironment();
  CForcePixelLoad force;
  CMwNodRef<CPlugFileTga> tga = MwNew<CPlugFileTga>();
  EXPECT_FALSE(Read(*tga, Bytes{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 1, 2}));
  EXPECT_EQ(std::string(tga->m_ReadError.c_str()), "TGA picture too large");
  EXPECT_FALSE(Read(*tga, Bytes{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x10, 8, 0, 1, 2}));
  EXPECT_EQ(std::string(tga->m_ReadError.c_str()), "TGA pixels cut short");
  EXPECT_TRUE(Read(*tga, Bytes{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0, 1, 2}));
}
