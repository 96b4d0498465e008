#pragma once
// Images in memory and their file codecs: DDS (read, write), TGA (read, write), JPEG (read,
// through libjpeg). An image holds its size, levels and format word, and its pixels when they
// were needed; the readers leave the pixels out unless ForcePixelLoad asks for them.
#include <memory>
#include <vector>

#include "resources/PlugFile.h"

class CPlugBitmap;

class CPlugFileImg : public CPlugFile {
  MW_DECLARE_CLASS(CPlugFileImg, 0x09025000u)
 public:
  enum EDimension : u32 { EDimension_1d, EDimension_2d, EDimension_Cube, EDimension_Volume };
  enum EFormat : u32 {
    EFormat_BGRA, EFormat_DXT1, EFormat_DXT2, EFormat_DXT3, EFormat_DXT4, EFormat_DXT5,
    EFormat_RGBA16, EFormat_RGBA16F, EFormat_RGBA32F, EFormat_Jpeg,
  };
  // "2d", 3 components, "BGRA", 1 level.
  static constexpr u32 kDefaultFormatWord = 0x800D;
  // Caps against hostile files: each side, and the pixel block of all levels.
  static constexpr u32 kMaxSide = 16384;
  static constexpr u64 kMaxPixelBytes = 1ull << 30;

  ~CPlugFileImg() override;

  CMwNodRef<CPlugFile> GetReplacement() override;
  bool Reload() override;

  u32 GetDimension() const { return m_FormatWord & 3; }
  u32 GetNbComp() const { return (m_FormatWord >> 2) & 7; }
  u32 GetFormat() const { return (m_FormatWord >> 5) & 15; }
  bool IsOneBitAlpha() const { return (m_FormatWord >> 10) & 1; }
  u32 GetMipLevelSkipAtLoad() const { return (m_FormatWord >> 11) & 15; }
  u32 GetMipLevelCount() const { return (m_FormatWord >> 15) & 31; }
  void SetDimension(u32 v) { m_FormatWord = (m_FormatWord & ~3u) | (v & 3); }
  void SetNbComp(u32 v) { m_FormatWord = (m_FormatWord & ~(7u << 2)) | ((v & 7) << 2); }
  void SetFormat(u32 v) { m_FormatWord = (m_FormatWord & ~(15u << 5)) | ((v & 15) << 5); }
  void SetOneBitAlpha(bool on) { m_FormatWord = (m_FormatWord & ~(1u << 10)) | (u32(on) << 10); }
  void SetMipLevelSkipAtLoad(u32 v) { m_FormatWord = (m_FormatWord & ~(15u << 11)) | ((v & 15) << 11); }
  void SetMipLevelCount(u32 v) { m_FormatWord = (m_FormatWord & ~(31u << 15)) | ((v & 31) << 15); }
  // The two formats whose pixels can be read one by one.
  bool Is24Or32Bit() const { return GetFormat() == EFormat_BGRA && (GetNbComp() == 3 || GetNbComp() == 4); }

  // Levels of the full chain down to 1 x 1 for the first level's size.
  u32 GetFullLevelCount() const;
  // The levels held: cMipLevel, or the full chain when it is 0.
  u32 GetLevelCount() const;
  // Byte size of the pixel block for levels (0: all), in 64 bits.
  u64 ComputePixelBytes(u32 levels = 0) const;
  void FreePixels();
  // Takes ownership of bytes.
  void SetPixels(std::unique_ptr<u8[]> pixels, u32 size);
  const u8* GetPixels() const { return m_pPixels.get(); }
  u8* GetPixelsWritable() { return m_pPixels.get(); }
  u32 GetPixelByteSize() const { return m_PixelByteSize; }
  // A picture whose sides are not powers of two is resampled to the power of two below (shrink)
  // or above each side, with texFilter (CPlugBitmap::ETexFilter) and clamped addressing; one
  // level remains. Only "BGRA" pictures; false when they cannot be scaled.
  bool ScaleToPowerOfTwo(bool shrink, u32 texFilter);
  // The arguments of the reflected action ScaleToPowerOfTwo: Shrink and TexFilter
  // (CPlugBitmap::ETexFilter: "Point", "Bilinear", "Trilinear", "Anisotropic").
  struct SScaleToPowerOfTwo {
    bool m_Shrink = false;
    u32 m_TexFilter = 0;
  };
  // Saves a CPlugBitmap whose Image is this image as the object file name beside the image (in
  // the home folder for an image of no file), with chunk set "R" and the strict load mode, left
  // untouched when it would not change; false when it could not be written.
  bool SaveBitmapDescription(SStringParamInt name);
  // The members packed into the format word.
  u32 GetParam(CMwStack& path, void* out) override;

  CPlugBitmap* m_pOwningBitmap = nullptr;  // not counted; set and cleared by the bitmap
  u32 m_Width = 0;
  u32 m_Height = 0;
  u32 m_Depth = 1;
  u32 m_FormatWord = kDefaultFormatWord;

 protected:
  std::unique_ptr<u8[]> m_pPixels;
  u32 m_PixelByteSize = 0;
};

// Operations that need an image's pixels raise it for their span: while it is 0 the readers may
// keep the description only.
u32 GetForcePixelLoad();
class CForcePixelLoad {
 public:
  CForcePixelLoad();
  ~CForcePixelLoad();
  CForcePixelLoad(const CForcePixelLoad&) = delete;
  CForcePixelLoad& operator=(const CForcePixelLoad&) = delete;
};
// Makes the pixels of img present (reloading it under ForcePixelLoad); false when they are not.
bool ForceImagePixels(CPlugFileImg& img);
// 0 to 3 (default 3): the DDS reader drops 3 - setting top levels; the switch turns that off.
u32 GetTextureQuality();
void SetTextureQuality(u32 quality);
bool GetMipLevelDropping();
void SetMipLevelDropping(bool on);

class CPlugFileDds : public CPlugFileImg {
  MW_DECLARE_CLASS(CPlugFileDds, 0x09024000u)
 public:
  // 4 x 4 "DXT1" checker.
  bool MakeDefault() override;
  bool ReadFromStream(CClassicBuffer& stream) override;
  bool WriteToStream(CClassicBuffer& stream) override;
};

class CPlugFileTga : public CPlugFileImg {
  MW_DECLARE_CLASS(CPlugFileTga, 0x09023000u)
 public:
  // 8 x 8 pattern.
  bool MakeDefault() override;
  bool ReadFromStream(CClassicBuffer& stream) override;
  bool WriteToStream(CClassicBuffer& stream) override;
};

class CPlugFileJpg : public CPlugFileImg {
  MW_DECLARE_CLASS(CPlugFileJpg, 0x09022000u)
 public:
  // Disk files only, decoded by libjpeg; a failure is not logged (the replacement follows).
  bool LoadFromFid(CSystemFid& fid) override;
  // Decodes a whole JPEG held in memory; false with m_ReadError on any fault.
  bool DecodeJpeg(const u8* bytes, u32 size);
  // Caps a decoded picture (width x height).
  static constexpr u64 kMaxPixels = 64ull << 20;
  // Keeps bytes (a whole JPEG file) as they are as the pixel block, "Jpeg" format with 3
  // components, once the registered header reader gave the picture's size; false when no reader
  // is registered, it fails, or the size is 0. bytes is emptied on success.
  bool LoadFromMemory(std::vector<u8>& bytes);
};

// Reads width, height and depth from a JPEG's header; the start-up registers ReadJpegHeader.
using JpegHeaderReader = bool (*)(const u8* bytes, u32 size, u32& width, u32& height, u32& depth);
void SetJpegHeaderReader(JpegHeaderReader reader);
JpegHeaderReader GetJpegHeaderReader();
// A header reader through libjpeg (depth 1).
bool ReadJpegHeader(const u8* bytes, u32 size, u32& width, u32& height, u32& depth);
