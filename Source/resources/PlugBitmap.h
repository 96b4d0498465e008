#pragma once
// How an image is used as a texture: filtering, addressing, mip-mapping, compression and borders.
// Most switches and small enumerations live packed in three flag words, as they are saved.
#include "object_model/FastArray.h"
#include "object_model/MwParam.h"
#include "object_model/MwNodRef.h"
#include "resources/Plug.h"

class CPlugFileImg;

class CPlugBitmap : public CPlug {
  MW_DECLARE_CLASS(CPlugBitmap, 0x09011000u)
 public:
  static constexpr u32 kDefaultFlags0 = 0x15D00000u;
  static constexpr u32 kDefaultFlags1 = 0x1E440003u;
  static constexpr u32 kDefaultFlags2 = 0xA00u;
  // The third word keeps only these bits, in memory and in files.
  static constexpr u32 kFlags2Mask = 0x1FFFFFFu;

  // A member packed into a flag word: word 0 to 2, first bit, bit count.
  struct SFlag {
    u8 m_Word, m_Shift, m_Bits;
  };
  static constexpr SFlag Usage{0, 0, 8}, WantedColorDepth{0, 16, 2}, IsCubeMap{0, 19, 1}, WantMipMapping{0, 20, 1},
      IsOneBitAlpha{0, 21, 1}, CanBeDeletedFromSystemMemory{0, 22, 1}, CanBeCompressedInVideoMemory{0, 23, 1},
      CompressInterpolatedAlpha{0, 24, 1}, TexAddressU{0, 25, 2}, TexAddressV{0, 27, 2},
      IsMipMapLowerAlphaEnable{0, 29, 1}, IsNonPow2Conditional{0, 31, 1};
  static constexpr SFlag MipLevelSkipFromQuality{1, 0, 1}, IgnoreImageAlpha01{1, 1, 1}, ShadowCasterIgnoreAlpha{1, 2, 1},
      Force1stPixelAlpha0{1, 3, 1}, Compressor{1, 4, 2}, ForceBorderSize{1, 6, 2}, BumpCompressMode{1, 12, 2},
      CubeMapAuto2dFace{1, 14, 3}, RenderRequireBlending{1, 18, 1}, ForceBorderRGB{1, 19, 1},
      ForceBorderAlpha{1, 20, 1}, TexFilter{1, 21, 2}, CompressSkipDXT1{1, 24, 1}, MipLevelSkipCountMax{1, 25, 4},
      NormalCanBeSigned{1, 29, 1}, NormalAreSigned{1, 30, 1}, RenderTexelsMustPersist{1, 31, 1};
  static constexpr SFlag NormalRotate{2, 0, 4}, MultiSampleCount{2, 4, 4}, TexAddressW{2, 8, 2}, IsOriginTop{2, 10, 1},
      CompressUseDithering{2, 13, 1}, ForceShaderBitmapTc{2, 14, 1}, ForceShaderGenerateUV{2, 15, 1},
      GenerateUV{2, 16, 8};

  enum ETexFilter : u32 { ETexFilter_Point, ETexFilter_Bilinear, ETexFilter_Trilinear, ETexFilter_Anisotropic };
  enum ETexAddress : u32 { ETexAddress_Wrap, ETexAddress_Mirror, ETexAddress_Clamp, ETexAddress_MirrorOnce };
  enum ERenderMode : u32 { ERenderMode_None, ERenderMode_Render, ERenderMode_Shader, ERenderMode_DynaSpecular, ERenderMode_Clear };

  CPlugBitmap();
  ~CPlugBitmap() override;
  // The members packed into the flag words and the border colour, and Image, go through these.
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;

  u32 Get(SFlag flag) const { return (m_Flags[flag.m_Word] >> flag.m_Shift) & Mask(flag); }
  void Set(SFlag flag, u32 value) {
    u32& word = m_Flags[flag.m_Word];
    word = (word & ~(Mask(flag) << flag.m_Shift)) | ((value & Mask(flag)) << flag.m_Shift);
  }
  // PixelUpdate is kept as a code in bits 8 to 15 of the first word.
  ERenderMode GetPixelUpdate() const;
  void SetPixelUpdate(ERenderMode mode);
  u32 GetFlagWord(u32 word) const { return m_Flags[word]; }
  void SetFlagWord(u32 word, u32 value) { m_Flags[word] = word == 2 ? value & kFlags2Mask : value; }

  // The border colour word: BorderRGB as 0x00RRGGBB, BorderAlpha (0 to 255) in the high byte.
  u32 m_BorderColor = 0;

  CPlugFileImg* GetImage() const { return m_Image.Get(); }
  // Takes image (another reference), links it back to this bitmap and lets the old one go; with a
  // forced border the image's pixels are loaded and its edges painted.
  void SetImage(CPlugFileImg* image);
  // Paints the forced border into the first level of the image (24- and 32-bit pictures).
  void PaintBorder();
  // The image was read again or rescaled: a forced border is painted again.
  void OnImageChanged();

  f32 m_BumpScaleMipLevel = 0.5f;
  f32 m_DefaultTexCoordScale[2] = {1, 1};
  f32 m_DefaultTexCoordTrans[2] = {0, 0};
  f32 m_DefaultTexCoordRotate = 0;
  struct SAtlasCount {
    u16 m_Us, m_Vs;
  };
  CFastArray<SAtlasCount> m_AtlasCounts;
  CFastArray<f32> m_MipMapFadeAlphas;
  f32 m_MipMapLowerAlpha = 0;
  f32 m_BumpScaleFactor = 1;
  f32 m_MipMapLodBiasDefault = 0;
  // Run-time settings of the renderer's pixel updates; not saved.
  SMwColor m_SpecularRGB;
  f32 m_SpecularExp = 0;
  SMwColor m_ClearRGB;
  f32 m_ClearAlpha = 0;
  CMwNod* m_pRender = nullptr;  // counted
  CMwNod* m_pShader = nullptr;  // counted

 private:
  static constexpr u32 Mask(SFlag flag) { return flag.m_Bits == 32 ? ~0u : (1u << flag.m_Bits) - 1; }
  void ArchiveBumpScaleMipLevel(CClassicArchive& archive);
  void ArchiveTexCoords(CClassicArchive& archive);
  void ArchiveAtlas(CClassicArchive& archive);
  void ArchiveFadeAlphas(CClassicArchive& archive);
  void ArchiveFlags2(CClassicArchive& archive);
  void ArchiveImageAndFlags(CClassicArchive& archive);

  u32 m_Flags[3] = {kDefaultFlags0, kDefaultFlags1, kDefaultFlags2};
  CMwNodRef<CPlugFileImg> m_Image;
};
