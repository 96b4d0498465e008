#include "resources/PlugBitmap.h"

#include <cstring>
#include <memory>

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "resources/PlugFileImg.h"

MW_IMPLEMENT_CLASS(CPlugBitmap, CPlug);

// Older chunks have no known layout: a file that holds one fails to load instead of being misread.
MW_CHUNKS_BEGIN(CPlugBitmap)
  MW_CHUNK_UNREADABLE(0x000), MW_CHUNK_UNREADABLE(0x001), MW_CHUNK_UNREADABLE(0x002), MW_CHUNK_UNREADABLE(0x003),
  MW_CHUNK_UNREADABLE(0x004), MW_CHUNK_UNREADABLE(0x005), MW_CHUNK_UNREADABLE(0x006), MW_CHUNK_UNREADABLE(0x007),
  MW_CHUNK_UNREADABLE(0x008), MW_CHUNK_UNREADABLE(0x009), MW_CHUNK_UNREADABLE(0x00A), MW_CHUNK_UNREADABLE(0x00B),
  MW_CHUNK_UNREADABLE(0x00C), MW_CHUNK_UNREADABLE(0x00D), MW_CHUNK_UNREADABLE(0x00E), MW_CHUNK_UNREADABLE(0x00F),
  MW_CHUNK_UNREADABLE(0x010), MW_CHUNK_UNREADABLE(0x011), MW_CHUNK_UNREADABLE(0x012), MW_CHUNK_UNREADABLE(0x013),
  MW_CHUNK_UNREADABLE(0x014), MW_CHUNK_UNREADABLE(0x015), MW_CHUNK_UNREADABLE(0x016), MW_CHUNK_UNREADABLE(0x017),
  MW_CHUNK_UNREADABLE(0x018),
  MW_CHUNK(0x019, kMwChunkSaved, ArchiveBumpScaleMipLevel),
  MW_CHUNK_UNREADABLE(0x01A), MW_CHUNK_UNREADABLE(0x01B),
  MW_CHUNK(0x01C, kMwChunkSaved, ArchiveTexCoords),
  MW_CHUNK_UNREADABLE(0x01D),
  MW_CHUNK(0x01E, kMwChunkSaved, ArchiveAtlas),
  MW_CHUNK_UNREADABLE(0x01F),
  MW_CHUNK(0x020, kMwChunkSaved, ArchiveFadeAlphas),
  MW_CHUNK(0x021, kMwChunkSaved, ArchiveFlags2),
  MW_CHUNK(0x022, kMwChunkSaved, ArchiveImageAndFlags),
MW_CHUNKS_END;

namespace {
struct SPixelUpdateCode {
  CPlugBitmap::ERenderMode m_Mode;
  u32 m_Code;
};
constexpr SPixelUpdateCode kPixelUpdateCodes[] = {{CPlugBitmap::ERenderMode_Render, 4},
                                                 {CPlugBitmap::ERenderMode_Shader, 5},
                                                 {CPlugBitmap::ERenderMode_DynaSpecular, 7},
                                                 {CPlugBitmap::ERenderMode_Clear, 8}};
}  // namespace

CPlugBitmap::CPlugBitmap() = default;

CPlugBitmap::~CPlugBitmap() {
  if (m_Image && m_Image->m_pOwningBitmap == this) m_Image->m_pOwningBitmap = nullptr;
}

CPlugBitmap::ERenderMode CPlugBitmap::GetPixelUpdate() const {
  const u32 code = (m_Flags[0] >> 8) & 0xFF;
  for (const SPixelUpdateCode& c : kPixelUpdateCodes)
    if (c.m_Code == code) return c.m_Mode;
  return ERenderMode_None;
}

void CPlugBitmap::SetPixelUpdate(ERenderMode mode) {
  u32 code = 0;
  for (const SPixelUpdateCode& c : kPixelUpdateCodes)
    if (c.m_Mode == mode) code = c.m_Code;
  m_Flags[0] = (m_Flags[0] & ~0xFF00u) | (code << 8);
}

void CPlugBitmap::SetImage(CPlugFileImg* image) {
  if (image == m_Image.Get()) return;
  if (m_Image && m_Image->m_pOwningBitmap == this) m_Image->m_pOwningBitmap = nullptr;
  m_Image.Reset(image);
  if (!m_Image) return;
  m_Image->m_pOwningBitmap = this;
  if (Get(ForceBorderRGB) || Get(ForceBorderAlpha)) PaintBorder();
}

void CPlugBitmap::OnImageChanged() {
  if (Get(ForceBorderRGB) || Get(ForceBorderAlpha)) PaintBorder();
}

void CPlugBitmap::PaintBorder() {
  CPlugFileImg* image = m_Image.Get();
  if (!image || !ForceImagePixels(*image) || !image->Is24Or32Bit()) return;
  const bool rgb = Get(ForceBorderRGB) != 0, alpha = Get(ForceBorderAlpha) != 0;
  const u32 width = image->m_Width, height = image->m_Height;
  if (alpha && image->GetNbComp() == 3) {
    // The picture gets an opaque alpha channel first, every level of it.
    const u32 pixels = image->GetPixelByteSize() / 3;
    auto widened = std::make_unique<u8[]>(u64(pixels) * 4);
    const u8* from = image->GetPixels();
    for (u32 i = 0; i < pixels; ++i) {
      std::memcpy(&widened[u64(i) * 4], from + u64(i) * 3, 3);
      widened[u64(i) * 4 + 3] = 255;
    }
    image->SetNbComp(4);
    image->SetPixels(std::move(widened), pixels * 4);
  }
  const u32 nbComp = image->GetNbComp();
  if (u64(width) * height * nbComp > image->GetPixelByteSize()) return;
  const u32 border = Get(ForceBorderSize) + 1;
  const u8 colour[4] = {u8(m_BorderColor), u8(m_BorderColor >> 8), u8(m_BorderColor >> 16), u8(m_BorderColor >> 24)};
  u8* p = image->GetPixelsWritable();
  for (u32 y = 0; y < height; ++y) {
    const bool edgeRow = y < border || y + border >= height;
    for (u32 x = 0; x < width; ++x) {
      if (!edgeRow && x >= border && x + border < width) {
        x = width - border - 1;  // on to the right edge
        continue;
      }
      u8* pixel = p + (u64(y) * width + x) * nbComp;
      if (rgb) std::memcpy(pixel, colour, 3);
      if (alpha && nbComp == 4) pixel[3] = colour[3];
    }
  }
}

void CPlugBitmap::ArchiveBumpScaleMipLevel(CClassicArchive& archive) { archive.ReadWriteReal(m_BumpScaleMipLevel); }

void CPlugBitmap::ArchiveTexCoords(CClassicArchive& archive) {
  archive.ReadWriteReal(m_DefaultTexCoordScale, 2);
  archive.ReadWriteReal(m_DefaultTexCoordTrans, 2);
  archive.ReadWriteReal(m_DefaultTexCoordRotate);
}

void CPlugBitmap::ArchiveAtlas(CClassicArchive& archive) {
  u32 count = m_AtlasCounts.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 4);
    m_AtlasCounts.SetCount(count);
  }
  if (count) archive.ReadWriteData(m_AtlasCounts.GetData(), count * 4);
}

void CPlugBitmap::ArchiveFadeAlphas(CClassicArchive& archive) {
  u32 count = m_MipMapFadeAlphas.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 4);
    m_MipMapFadeAlphas.SetCount(count);
  }
  if (count) archive.ReadWriteData(m_MipMapFadeAlphas.GetData(), count * 4);
}

void CPlugBitmap::ArchiveFlags2(CClassicArchive& archive) {
  m_Flags[2] &= kFlags2Mask;
  archive.ReadWriteData(&m_Flags[2], 4);
  m_Flags[2] &= kFlags2Mask;
}

void CPlugBitmap::ArchiveImageAndFlags(CClassicArchive& archive) {
  CPlugFileImg* image = m_Image.Get();
  archive.ReadWriteNodRef(image);
  // The border switches come with the flag words: the image is set once they are known.
  archive.ReadWriteData(m_Flags, 8);
  archive.ReadWriteReal(m_MipMapLowerAlpha);
  archive.ReadWriteReal(m_BumpScaleFactor);
  archive.ReadWriteReal(m_MipMapLodBiasDefault);
  archive.ReadWriteNat32(m_BorderColor, true);
  if (!archive.IsSaving()) SetImage(image);
}
