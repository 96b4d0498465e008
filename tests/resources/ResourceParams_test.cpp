// The reflected members of bitmaps, images, containers and packs under the ids their tables give,
// written out by hand; the enumeration texts; the members packed into the bitmap's flag words
// against the bits of the table; the image's actions.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwParam.h"
#include "resources/PlugBitmap.h"
#include "resources/PlugFileImg.h"
#include "resources/PlugFilePack.h"
#include "resources/PlugFileZip.h"
#include "resources/resources_helpers.h"

namespace {

void Path(CMwStack& path, u32 paramId) { path.PushParam(GetParamInfo(paramId)); }
template <typename T>
u32 SetById(CMwNod& nod, u32 paramId, const T& value) {
  CMwStack path;
  Path(path, paramId);
  return MwSetParam(nod, path, &value);
}
template <typename T>
T GetById(CMwNod& nod, u32 paramId) {
  T value{};
  CMwStack path;
  Path(path, paramId);
  EXPECT_EQ(MwGetParam(nod, path, &value), 0u) << std::hex << paramId;
  return value;
}
std::string Text(CMwNod& nod, u32 paramId) {
  CFastString text;
  EXPECT_TRUE(MwParamToText(nod, *GetParamInfo(paramId), text));
  return text.c_str();
}

}  // namespace

TEST(ResourceParams, BitmapMembersInIdOrder) {
  ResourcesTestEnvironment();
  const char* const names[] = {
      "Usage", "NormalAreSigned", "NormalCanBeSigned", "WantedColorDepth", "IsOneBitAlpha", "IgnoreImageAlpha01",
      "ShadowCasterIgnoreAlpha", "IsNonPow2Conditional", "IsCubeMap", "IsOriginTop", "CubeMapAuto2dFace", "TexFilter",
      "TexAddressU", "TexAddressV", "TexAddressW", "MipMapLodBiasDefault", "DefaultTexCoordScale",
      "DefaultTexCoordTrans", "DefaultTexCoordRotate", "AtlasCountUs", "AtlasCountVs", "AtlasSubCountIs",
      "AtlasSubIndexUs", "AtlasSubIndexVs", "Force1stPixelAlpha0", "ForceBorderRGB", "BorderRGB", "ForceBorderAlpha",
      "BorderAlpha", "ForceBorderSize", "WantMipMapping", "IsMipMapLowerAlphaEnable", "MipMapLowerAlpha",
      "MipMapFadeAlphas", "CanBeDeletedFromSystemMemory", "RenderTexelsMustPersist", "CanBeCompressedInVideoMemory",
      "CompressInterpolatedAlpha", "CompressSkipDXT1", "CompressUseDithering", "Compressor", "BumpCompressMode",
      "BumpScaleFactor", "BumpScaleMipLevel", "NormalRotate", "Image", "MipLevelSkipFromQuality",
      "MipLevelSkipCountMax", "RenderRequireBlending", "MultiSampleCount", "PixelUpdate", "SpecularRGB", "SpecularExp",
      "ClearRGB", "ClearAlpha", "Render", "Shader", "ForceShaderBitmapTc", "ForceShaderGenerateUV", "GenerateUV"};
  for (u32 i = 0; i < std::size(names); ++i) {
    const SMwParamInfo* info = FindParam(&CPlugBitmap::s_ClassInfo, names[i]);
    ASSERT_NE(info, nullptr) << names[i];
    EXPECT_EQ(info->m_ParamId, 0x09011000u + i) << names[i];
  }
  EXPECT_EQ(CPlugBitmap::s_ClassInfo.m_ParamCount, std::size(names));
  EXPECT_STREQ(GetParamInfo(0x0901102Du)->m_pName, "Image");

  const struct {
    u32 m_Id;
    const char* m_pName;
  } image[] = {{0x09025000u, "Dimension"}, {0x09025001u, "Width"},       {0x09025002u, "Height"},
               {0x09025003u, "Depth"},     {0x09025004u, "NbComp"},      {0x09025005u, "Format"},
               {0x09025006u, "cMipLevel"}, {0x09025007u, "cMipLevelSkipAtLoad"}, {0x09025008u, "ScaleToPowerOfTwo"},
               {0x09035000u, "Location"},  {0x09035001u, "UiInstallFidsInSubFolder"}, {0x09035002u, "UiInstallFids"},
               {0x09035003u, "UninstallFids"}, {0x09035004u, "EdDumpStatistics"}, {0x09035005u, "DumpContents"},
               {0x09035006u, "NbFolders"}, {0x09035007u, "NbFiles"},     {0x09084000u, "Dummy"},
               {0x09019000u, "KeyStringForImport"}};
  for (const auto& m : image) {
    const SMwParamInfo* info = GetParamInfo(m.m_Id);
    ASSERT_NE(info, nullptr) << m.m_pName;
    EXPECT_STREQ(info->m_pName, m.m_pName);
  }
  EXPECT_EQ(GetParamInfo(0x09019000u)->GetType(), EMwParamType::Action);
  EXPECT_EQ(GetParamInfo(0x09025008u)->GetType(), EMwParamType::Action);
}

// Each packed member reads and writes its bits of its word, as the table places them; the texts
// are the enumerations'.
TEST(ResourceParams, BitmapFlagsAndTheirTexts) {
  ResourcesTestEnvironment();
  CMwNodRef<CPlugBitmap> bitmap = MwNew<CPlugBitmap>();
  // Defaults as the new bitmap's words give them.
  EXPECT_EQ(Text(*bitmap, 0x09011000u), "Color");
  EXPECT_EQ(Text(*bitmap, 0x0901100Bu), "Trilinear");
  EXPECT_EQ(Text(*bitmap, 0x0901100Cu), "Clamp");
  EXPECT_EQ(Text(*bitmap, 0x0901100Eu), "Clamp");
  EXPECT_EQ(Text(*bitmap, 0x0901101Du), "1 texel");
  EXPECT_EQ(Text(*bitmap, 0x09011028u), "NVidia");
  EXPECT_EQ(Text(*bitmap, 0x09011029u), "None(32b)");
  EXPECT_EQ(Text(*bitmap, 0x09011032u), "None");
  EXPECT_TRUE(GetById<bool>(*bitmap, 0x0901101Eu));   // WantMipMapping
  EXPECT_EQ(GetById<u32>(*bitmap, 0x0901102Fu), 15u);  // MipLevelSkipCountMax

  const struct {
    u32 m_Id;
    const char* m_pText;  // set through the text form
    u32 m_Word;
    u32 m_Bits;           // the bits of the word it gives
  } cases[] = {
      {0x09011003u, "Color16b", 0, 1u << 16},        {0x0901100Au, "XPos", 1, 1u << 14},
      {0x0901100Au, "ZNeg", 1, 6u << 14},            {0x0901100Bu, "Anisotropic", 1, 3u << 21},
      {0x0901100Du, "MirrorOnce", 0, 3u << 27},      {0x0901100Eu, "Wrap", 2, 0},
      {0x0901101Du, "4 texels", 1, 3u << 6},         {0x09011028u, "DirectX", 1, 1u << 4},
      {0x09011029u, "Pal16b", 1, 3u << 12},          {0x0901102Cu, "+x +z -y", 2, 1},
      {0x0901103Bu, "23", 2, 23u << 16},             {0x09011000u, "Height2DuDv", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m_pText);
    CMwNodRef<CPlugBitmap> b = MwNew<CPlugBitmap>();
    const u32 before[3] = {b->GetFlagWord(0), b->GetFlagWord(1), b->GetFlagWord(2)};
    ASSERT_EQ(MwParamFromText(*b, *GetParamInfo(c.m_Id), c.m_pText), 0u);
    EXPECT_EQ(Text(*b, c.m_Id), c.m_pText);
    const SMwParamInfo* info = GetParamInfo(c.m_Id);
    const u32 fieldMask = [&] {
      // The field's bits: every bit that one of its values changes against the value 0.
      CMwNodRef<CPlugBitmap> probe = MwNew<CPlugBitmap>();
      SetById(*probe, c.m_Id, 0u);
      const u32 low = probe->GetFlagWord(c.m_Word);
      u32 mask = 0;
      for (u32 v = 1; v < info->m_EnumCount; ++v) {
        SetById(*probe, c.m_Id, v);
        mask |= low ^ probe->GetFlagWord(c.m_Word);
      }
      return mask;
    }();
    EXPECT_EQ(b->GetFlagWord(c.m_Word) & fieldMask, c.m_Bits);
    for (u32 w = 0; w < 3; ++w)
      if (w != c.m_Word) {
        EXPECT_EQ(b->GetFlagWord(w), before[w]);
      }
    EXPECT_EQ(b->GetFlagWord(c.m_Word) & ~fieldMask, before[c.m_Word] & ~fieldMask);
  }

  // Booleans take their one bit; a value beyond a field is refused.
  CMwNodRef<CPlugBitmap> b = MwNew<CPlugBitmap>();
  EXPECT_EQ(SetById(*b, 0x09011001u, true), 0u);  // NormalAreSigned: second word, bit 30
  EXPECT_EQ(b->GetFlagWord(1), CPlugBitmap::kDefaultFlags1 | (1u << 30));
  EXPECT_EQ(SetById(*b, 0x09011009u, true), 0u);  // IsOriginTop: third word, bit 10
  EXPECT_EQ(b->GetFlagWord(2), CPlugBitmap::kDefaultFlags2 | (1u << 10));
  EXPECT_NE(SetById(*b, 0x0901102Fu, 16u), 0u);   // MipLevelSkipCountMax holds 4 bits
  EXPECT_NE(SetById(*b, 0x09011003u, 3u), 0u);    // WantedColorDepth has three names
  EXPECT_EQ(SetById(*b, 0x09011032u, u32(CPlugBitmap::ERenderMode_Clear)), 0u);
  EXPECT_EQ((b->GetFlagWord(0) >> 8) & 0xFF, 8u);  // PixelUpdate "Clear" is code 8
  // The border colour word: BorderRGB in the low bytes, BorderAlpha in the high one.
  EXPECT_EQ(SetById(*b, 0x0901101Au, SMwColor{1.f, 0.f, 0.5f}), 0u);
  EXPECT_EQ(SetById(*b, 0x0901101Cu, 0x80u), 0u);
  EXPECT_EQ(b->m_BorderColor, 0x80FF0080u);
  EXPECT_NE(SetById(*b, 0x0901101Cu, 256u), 0u);
}

TEST(ResourceParams, ImageMembersAndScaleToPowerOfTwo) {
  ResourcesTestEnvironment();
  CMwNodRef<CPlugFileTga> image = MwNew<CPlugFileTga>();
  image->m_Width = 3;
  image->m_Height = 2;
  image->SetNbComp(4);
  image->SetMipLevelCount(1);
  image->SetPixels(std::unique_ptr<u8[]>(new u8[24]()), 24);
  EXPECT_EQ(Text(*image, 0x09025000u), "2d");
  EXPECT_EQ(Text(*image, 0x09025005u), "BGRA");
  EXPECT_EQ(GetById<u32>(*image, 0x09025004u), 4u);
  EXPECT_EQ(GetById<u32>(*image, 0x09025001u), 3u);
  EXPECT_EQ(GetById<u32>(*image, 0x09025006u), 1u);
  // The format word's members are read only.
  EXPECT_NE(SetById(*image, 0x09025005u, 1u), 0u);
  EXPECT_NE(SetById(*image, 0x09025001u, 4u), 0u);

  CPlugFileImg::SScaleToPowerOfTwo args;
  args.m_Shrink = false;
  args.m_TexFilter = CPlugBitmap::ETexFilter_Bilinear;
  EXPECT_EQ(SetById(*image, 0x09025008u, args), 0u);
  EXPECT_EQ(image->m_Width, 4u);
  EXPECT_EQ(image->m_Height, 2u);
  args.m_Shrink = true;
  args.m_TexFilter = 4;  // beyond "Anisotropic"
  EXPECT_NE(SetById(*image, 0x09025008u, args), 0u);
  CMwStack path;
  Path(path, 0x09025008u);
  EXPECT_NE(MwSetParam(*image, path, nullptr), 0u);  // the action needs its arguments
}

TEST(ResourceParams, PackKeyFromTheTextForImport) {
  ResourcesTestEnvironment();
  CMwNodRef<CPlugFilePack> pack = MwNew<CPlugFilePack>();
  EXPECT_FALSE(pack->IsKeyed());
  const CFastStringInt text(u"secret words");
  EXPECT_EQ(SetById(*pack, 0x09019000u, text), 0u);
  EXPECT_TRUE(pack->IsKeyed());
  // The text is never given back.
  CFastStringInt back;
  CMwStack path;
  Path(path, 0x09019000u);
  EXPECT_NE(MwGetParam(*pack, path, &back), 0u);
}

class BitmapDescription : public ::testing::Test {
 protected:
  void Start() {
    m_Started.emplace(ResourcesStartSteps(true));
    CSystemEngine::Get()->ConfigureFromStartDirectory(u"Software\\Velmo\\Tarnwel", u"Velmo.ini");
  }
  void TearDown() override { m_Started.reset(); }
  CTempStartDir m_Start;
  std::optional<CMwStartUp> m_Started;
};

// The description is a bitmap object file beside the image that refers to it.
TEST_F(BitmapDescription, SavedBesideTheImageAndReadBack) {
  // An 8 x 8 pattern as the TGA writer writes it; written here through the image itself.
  m_Start.MakeDir("GameData/Skin");
  Start();
  CSystemFids* skin = FindFids(CSystemEngine::Get()->GetHomeFolder(), u"Skin\\", true, false);
  ASSERT_NE(skin, nullptr);
  CMwNodRef<CPlugFileTga> tga = MwNew<CPlugFileTga>();
  ASSERT_TRUE(tga->MakeDefault());
  ASSERT_TRUE(SaveNodAs(u"Hull.tga", tga.Get(), skin));
  ASSERT_TRUE(tga->SaveBitmapDescription(u"Hull.Bitmap.Ksx"));
  ASSERT_TRUE(m_Start.Exists("GameData/Skin/Hull.Bitmap.Ksx"));
  CMwNodRef<CMwNod> read = LoadNod(FindFid(skin, u"Hull.Bitmap.Ksx", true));
  ASSERT_TRUE(read && read->IsKindOf(CPlugBitmap::kClassId));
  CPlugFileImg* image = static_cast<CPlugBitmap&>(*read).GetImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image, tga.Get());  // the reference names the image's own file
}
