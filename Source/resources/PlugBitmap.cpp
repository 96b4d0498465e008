/*
 * Exposes a texture's settings by name and reads and writes them as chunks. The parameter table
 * lists every member, and most of them are computed. BitmapMember maps each table index to the way
 * GetParam and SetParam reach it: a bit field of the three flag words through Get and Set, the
 * atlas counts, the border colour word, the image, or the pixel-update code. Members marked Stored
 * fall through to CPlug's handling. SetImage links the image back to the bitmap and repaints a
 * forced border, so ArchiveImageAndFlags sets the image only after the flag words and the border
 * colour are read.
 */
#include "resources/PlugBitmap.h"

#include <cstring>
#include <memory>

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "resources/PlugFileImg.h"

MW_IMPLEMENT_CLASS(CPlugBitmap, CPlug);

namespace {
// Members without a stored field of their own: packed in a flag word, or computed.
constexpr u32 kObj = kMwParamObjRW;
// Values of the usage and of the generated coordinates without a name of their own are shown by
// their number.
#define MW_NUMBERS_4_TO_23 "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", \
                           "20", "21", "22", "23"
}  // namespace

// The order of entries is the member index that MwCurrentMember returns and BitmapMember switches
// on, so inserting or moving one entry shifts every case after it. Usage lists 28 names and
// GenerateUV lists 24.
MW_PARAMS_BEGIN(CPlugBitmap)
  .Enum("Usage", kMwParamComputed, kObj, kMwParamNoEdit,
        {"Color", "Light", "Height2DuDv", "Render", MW_NUMBERS_4_TO_23, "24", "25", "26", "27"})
  MW_PARAM_COMPUTED(NormalAreSigned, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(NormalCanBeSigned, Bool, kObj, kMwParamNoEdit)
  .Enum("WantedColorDepth", kMwParamComputed, kObj, kMwParamNoEdit, {"DefaultColorDepth", "Color16b", "Color32b"})
  MW_PARAM_COMPUTED(IsOneBitAlpha, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(IgnoreImageAlpha01, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ShadowCasterIgnoreAlpha, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(IsNonPow2Conditional, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(IsCubeMap, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(IsOriginTop, Bool, kObj, kMwParamNoEdit)
  .Enum("CubeMapAuto2dFace", kMwParamComputed, kObj, kMwParamNoEdit, {"None", "XPos", "XNeg", "YPos", "YNeg", "ZPos", "ZNeg"})
  .Enum("TexFilter", kMwParamComputed, kObj, kMwParamNoEdit, {"Point", "Bilinear", "Trilinear", "Anisotropic"})
  .Enum("TexAddressU", kMwParamComputed, kObj, kMwParamNoEdit, {"Wrap", "Mirror", "Clamp", "MirrorOnce"})
  .Enum("TexAddressV", kMwParamComputed, kObj, kMwParamNoEdit, {"Wrap", "Mirror", "Clamp", "MirrorOnce"})
  .Enum("TexAddressW", kMwParamComputed, kObj, kMwParamNoEdit, {"Wrap", "Mirror", "Clamp", "MirrorOnce"})
  MW_PARAM(MipMapLodBiasDefault, m_MipMapLodBiasDefault, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(DefaultTexCoordScale, m_DefaultTexCoordScale, Vec2, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(DefaultTexCoordTrans, m_DefaultTexCoordTrans, Vec2, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(DefaultTexCoordRotate, m_DefaultTexCoordRotate, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AtlasCountUs, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AtlasCountVs, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AtlasSubCountIs, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AtlasSubIndexUs, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AtlasSubIndexVs, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Force1stPixelAlpha0, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ForceBorderRGB, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(BorderRGB, Color, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ForceBorderAlpha, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(BorderAlpha, Natural, kObj, kMwParamNoEdit)
  .Enum("ForceBorderSize", kMwParamComputed, kObj, kMwParamNoEdit, {"1 texel", "2 texels", "3 texels", "4 texels"})
  MW_PARAM_COMPUTED(WantMipMapping, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(IsMipMapLowerAlphaEnable, Bool, kObj, kMwParamNoEdit)
  MW_PARAM(MipMapLowerAlpha, m_MipMapLowerAlpha, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_LIST(MipMapFadeAlphas, m_MipMapFadeAlphas, RealArray, "Alpha", kMwParamRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(CanBeDeletedFromSystemMemory, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(RenderTexelsMustPersist, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(CanBeCompressedInVideoMemory, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(CompressInterpolatedAlpha, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(CompressSkipDXT1, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(CompressUseDithering, Bool, kObj, kMwParamNoEdit)
  .Enum("Compressor", kMwParamComputed, kObj, kMwParamNoEdit, {"NVidia", "DirectX"})
  .Enum("BumpCompressMode", kMwParamComputed, kObj, kMwParamNoEdit, {"None(32b)", "Pal8b", "DXT1(4b)", "Pal16b"})
  MW_PARAM(BumpScaleFactor, m_BumpScaleFactor, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(BumpScaleMipLevel, m_BumpScaleMipLevel, Real, kMwParamRW, kMwParamNoEdit)
  .Enum("NormalRotate", kMwParamComputed, kObj, kMwParamNoEdit, {"None", "+x +z -y"})
  MW_PARAM_COMPUTED_NOD(Image, 0x09025000u /* CPlugFileImg */, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(MipLevelSkipFromQuality, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(MipLevelSkipCountMax, Natural, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(RenderRequireBlending, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(MultiSampleCount, Natural, kObj, kMwParamNoEdit)
  .Enum("PixelUpdate", kMwParamComputed, kObj, kMwParamNoEdit, {"None", "Render", "Shader", "DynaSpecular", "Clear"})
  MW_PARAM(SpecularRGB, m_SpecularRGB, Color, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(SpecularExp, m_SpecularExp, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(ClearRGB, m_ClearRGB, Color, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(ClearAlpha, m_ClearAlpha, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(Render, m_pRender, kMwNodClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(Shader, m_pShader, 0x09002000u /* CPlugShader */, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ForceShaderBitmapTc, Bool, kObj, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ForceShaderGenerateUV, Bool, kObj, kMwParamNoEdit)
  .Enum("GenerateUV", kMwParamComputed, kObj, kMwParamNoEdit, {"0", "1", "2", "3", MW_NUMBERS_4_TO_23})
MW_PARAMS_END(CPlugBitmap)
#undef MW_NUMBERS_4_TO_23

namespace {
// What a computed member of the table stands for, by its index.
enum class EBitmapMember { Stored, Flag, Atlas, BorderRGB, BorderAlpha, Image, PixelUpdate };
// How one computed member is reached; m_Flag is used only for the Flag kind and is left empty
// otherwise.
struct SBitmapMember {
  EBitmapMember m_Kind;
  CPlugBitmap::SFlag m_Flag;
};
// Indexes follow the table above. Indexes 15 to 18, 32, 33, 42, 43 and 51 to 56 have their own
// fields and return Stored, as does any index not listed. Indexes 19 to 23 are the five atlas
// members in table order.
SBitmapMember BitmapMember(s32 index) {
  using B = CPlugBitmap;
  using K = EBitmapMember;
  switch (index) {
    case 0: return {K::Flag, B::Usage};
    case 1: return {K::Flag, B::NormalAreSigned};
    case 2: return {K::Flag, B::NormalCanBeSigned};
    case 3: return {K::Flag, B::WantedColorDepth};
    case 4: return {K::Flag, B::IsOneBitAlpha};
    case 5: return {K::Flag, B::IgnoreImageAlpha01};
    case 6: return {K::Flag, B::ShadowCasterIgnoreAlpha};
    case 7: return {K::Flag, B::IsNonPow2Conditional};
    case 8: return {K::Flag, B::IsCubeMap};
    case 9: return {K::Flag, B::IsOriginTop};
    case 10: return {K::Flag, B::CubeMapAuto2dFace};
    case 11: return {K::Flag, B::TexFilter};
    case 12: return {K::Flag, B::TexAddressU};
    case 13: return {K::Flag, B::TexAddressV};
    case 14: return {K::Flag, B::TexAddressW};
    case 19: case 20: case 21: case 22: case 23: return {K::Atlas, {}};
    case 24: return {K::Flag, B::Force1stPixelAlpha0};
    case 25: return {K::Flag, B::ForceBorderRGB};
    case 26: return {K::BorderRGB, {}};
    case 27: return {K::Flag, B::ForceBorderAlpha};
    case 28: return {K::BorderAlpha, {}};
    case 29: return {K::Flag, B::ForceBorderSize};
    case 30: return {K::Flag, B::WantMipMapping};
    case 31: return {K::Flag, B::IsMipMapLowerAlphaEnable};
    case 34: return {K::Flag, B::CanBeDeletedFromSystemMemory};
    case 35: return {K::Flag, B::RenderTexelsMustPersist};
    case 36: return {K::Flag, B::CanBeCompressedInVideoMemory};
    case 37: return {K::Flag, B::CompressInterpolatedAlpha};
    case 38: return {K::Flag, B::CompressSkipDXT1};
    case 39: return {K::Flag, B::CompressUseDithering};
    case 40: return {K::Flag, B::Compressor};
    case 41: return {K::Flag, B::BumpCompressMode};
    case 44: return {K::Flag, B::NormalRotate};
    case 45: return {K::Image, {}};
    case 46: return {K::Flag, B::MipLevelSkipFromQuality};
    case 47: return {K::Flag, B::MipLevelSkipCountMax};
    case 48: return {K::Flag, B::RenderRequireBlending};
    case 49: return {K::Flag, B::MultiSampleCount};
    case 50: return {K::PixelUpdate, {}};
    case 57: return {K::Flag, B::ForceShaderBitmapTc};
    case 58: return {K::Flag, B::ForceShaderGenerateUV};
    case 59: return {K::Flag, B::GenerateUV};
    default: return {K::Stored, {}};
  }
}
}  // namespace

// Reads the member at the head of path. Stored members and members of another class (a negative
// index) go to CPlug::GetParam; the rest step path past the member and write to out according to
// the member's type.
u32 CPlugBitmap::GetParam(CMwStack& path, void* out) {
  const s32 index = MwCurrentMember(path, kClassId);
  const SBitmapMember member = BitmapMember(index);
  if (index < 0 || member.m_Kind == EBitmapMember::Stored) return CPlug::GetParam(path, out);
  const SMwParamInfo& info = *path.GetCurrentParam();
  path.Advance();
  // With no out buffer the member is only stepped over, and 1 is returned.
  if (!out) return 1;
  switch (member.m_Kind) {
    case EBitmapMember::Flag:
      // A Bool member is written as a bool and every other flag as a u32, so out must match the
      // type given in the table.
      if (info.GetType() == EMwParamType::Bool)
        *static_cast<bool*>(out) = Get(member.m_Flag) != 0;
      else
        *static_cast<u32*>(out) = Get(member.m_Flag);
      break;
    case EBitmapMember::Atlas: {
      // The first layout's counts, the number of layouts; no sub-image is chosen outside a game.
      const bool any = m_AtlasCounts.GetCount() != 0;
      // values[index - 19] picks by table order: 19 gives the first layout's U count, 20 its V
      // count, 21 the number of layouts, and 22 and 23 are always 0. With no layout the first two
      // are also 0.
      const u32 values[] = {any ? m_AtlasCounts[0].m_Us : 0u, any ? m_AtlasCounts[0].m_Vs : 0u,
                            m_AtlasCounts.GetCount(), 0, 0};
      *static_cast<u32*>(out) = values[index - 19];
      break;
    }
    case EBitmapMember::BorderRGB: {
      SMwColor& colour = *static_cast<SMwColor*>(out);
      // Each byte is scaled to 0..1, so 0x80 gives 128 / 255, about 0.502.
      colour.r = f32((m_BorderColor >> 16) & 0xFF) / 255.f;
      colour.g = f32((m_BorderColor >> 8) & 0xFF) / 255.f;
      colour.b = f32(m_BorderColor & 0xFF) / 255.f;
      break;
    }
    // The high byte alone, 0 to 255.
    case EBitmapMember::BorderAlpha: *static_cast<u32*>(out) = m_BorderColor >> 24; break;
    // The pointer held by m_Image is written as is; out receives a CMwNod pointer.
    case EBitmapMember::Image: *static_cast<CMwNod**>(out) = m_Image.Get(); break;
    case EBitmapMember::PixelUpdate: *static_cast<u32*>(out) = GetPixelUpdate(); break;
    default: return 1;
  }
  // A path that goes on past this value member gives 2.
  return path.AtEnd() ? 0 : 2;
}

// Writes one member. As in GetParam, Stored members and members of another class go to
// CPlug::SetParam. This bitmap's computed members must end the path, or 2 is returned. A value out
// of range returns 3 and changes nothing.
u32 CPlugBitmap::SetParam(CMwStack& path, const void* value) {
  const s32 index = MwCurrentMember(path, kClassId);
  const SBitmapMember member = BitmapMember(index);
  if (index < 0 || member.m_Kind == EBitmapMember::Stored) return CPlug::SetParam(path, value);
  const SMwParamInfo& info = *path.GetCurrentParam();
  path.Advance();
  if (!path.AtEnd()) return 2;
  // Clamps to 0..1 and rounds to the nearest of 256 steps: 0.5 gives 128, -0.2 gives 0 and 1.5
  // gives 255.
  const auto byte = [](f32 v) { return u32(v <= 0 ? 0 : v >= 1 ? 255 : v * 255.f + 0.5f); };
  switch (member.m_Kind) {
    case EBitmapMember::Flag: {
      const u32 v = info.GetType() == EMwParamType::Bool ? u32(*static_cast<const bool*>(value))
                                                         : *static_cast<const u32*>(value);
      // A value the field cannot hold (an enumeration beyond its names) is refused, not cut.
      if (info.GetType() == EMwParamType::Enum && v >= info.m_EnumCount) return 3;
      // The field's width bounds every value, enumeration or number: MipLevelSkipCountMax has 4
      // bits, so 16 is refused.
      if (v > Mask(member.m_Flag)) return 3;
      Set(member.m_Flag, v);
      return 0;
    }
    case EBitmapMember::BorderRGB: {
      const SMwColor& colour = *static_cast<const SMwColor*>(value);
      // The alpha byte is kept and only the RGB bytes are replaced.
      m_BorderColor = (m_BorderColor & 0xFF000000u) | (byte(colour.r) << 16) | (byte(colour.g) << 8) | byte(colour.b);
      return 0;
    }
    case EBitmapMember::BorderAlpha: {
      const u32 alpha = *static_cast<const u32*>(value);
      if (alpha > 255) return 3;
      // The RGB bytes are kept and only the high byte is replaced.
      m_BorderColor = (m_BorderColor & 0xFFFFFFu) | (alpha << 24);
      return 0;
    }
    case EBitmapMember::Image: {
      CMwNod* nod = *static_cast<CMwNod* const*>(value);
      // Null passes and clears the image; a node of any other class is refused.
      if (nod && !nod->IsKindOf(CPlugFileImg::kClassId)) return 3;
      SetImage(static_cast<CPlugFileImg*>(nod));
      return 0;
    }
    case EBitmapMember::PixelUpdate: {
      const u32 mode = *static_cast<const u32*>(value);
      // ERenderMode_Clear is the last mode, so any value above 4 is refused.
      if (mode > ERenderMode_Clear) return 3;
      SetPixelUpdate(ERenderMode(mode));
      return 0;
    }
    default: return 1;  // the atlas counts are read only
  }
}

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
// Pairs each pixel-update mode except None with the code stored in bits 8 to 15 of the first flag
// word.
struct SPixelUpdateCode {
  CPlugBitmap::ERenderMode m_Mode;
  u32 m_Code;
};
// None has no entry: it is stored as 0, and any code not listed here reads back as None.
constexpr SPixelUpdateCode kPixelUpdateCodes[] = {{CPlugBitmap::ERenderMode_Render, 4},
                                                 {CPlugBitmap::ERenderMode_Shader, 5},
                                                 {CPlugBitmap::ERenderMode_DynaSpecular, 7},
                                                 {CPlugBitmap::ERenderMode_Clear, 8}};
}  // namespace

// The flag words start at kDefaultFlags0 to kDefaultFlags2 and the border colour at 0.
CPlugBitmap::CPlugBitmap() = default;

// The render and shader nodes are counted references, so each is released once here. The image is
// unlinked only while its back link still names this bitmap, since another bitmap may have taken
// the image since.
CPlugBitmap::~CPlugBitmap() {
  if (m_pRender) m_pRender->Release();
  if (m_pShader) m_pShader->Release();
  if (m_Image && m_Image->m_pOwningBitmap == this) m_Image->m_pOwningBitmap = nullptr;
}

// Code 5 gives Shader; a code with no entry, such as 6, gives None.
CPlugBitmap::ERenderMode CPlugBitmap::GetPixelUpdate() const {
  const u32 code = (m_Flags[0] >> 8) & 0xFF;
  for (const SPixelUpdateCode& c : kPixelUpdateCodes)
    if (c.m_Code == code) return c.m_Mode;
  return ERenderMode_None;
}

// A mode with no entry, None included, stores code 0. Only bits 8 to 15 change, so DynaSpecular
// sets them to 0x0700.
void CPlugBitmap::SetPixelUpdate(ERenderMode mode) {
  u32 code = 0;
  for (const SPixelUpdateCode& c : kPixelUpdateCodes)
    if (c.m_Mode == mode) code = c.m_Code;
  m_Flags[0] = (m_Flags[0] & ~0xFF00u) | (code << 8);
}

void CPlugBitmap::SetImage(CPlugFileImg* image) {
  // Setting the image already held returns at once, so the border is not painted a second time.
  if (image == m_Image.Get()) return;
  // The old image loses its back link only if that link still points here.
  if (m_Image && m_Image->m_pOwningBitmap == this) m_Image->m_pOwningBitmap = nullptr;
  m_Image.Reset(image);
  // A null image leaves the bitmap without one, and nothing is painted.
  if (!m_Image) return;
  m_Image->m_pOwningBitmap = this;
  if (Get(ForceBorderRGB) || Get(ForceBorderAlpha)) PaintBorder();
}

// Only the two border switches matter; with neither set, the pixels are left untouched.
void CPlugBitmap::OnImageChanged() {
  if (Get(ForceBorderRGB) || Get(ForceBorderAlpha)) PaintBorder();
}

void CPlugBitmap::PaintBorder() {
  CPlugFileImg* image = m_Image.Get();
  // Nothing is painted when there is no image, when ForceImagePixels returns false, or when the
  // pixels are not 24 or 32 bit.
  if (!image || !ForceImagePixels(*image) || !image->Is24Or32Bit()) return;
  const bool rgb = Get(ForceBorderRGB) != 0, alpha = Get(ForceBorderAlpha) != 0;
  const u32 width = image->m_Width, height = image->m_Height;
  // Forcing alpha on a three-component picture rebuilds its bytes with a fourth component of 255,
  // so 48 bytes (16 pixels) become 64.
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
  // The painting below addresses only the first level, width × height × components bytes. A
  // picture holding fewer bytes than that is left unpainted.
  if (u64(width) * height * nbComp > image->GetPixelByteSize()) return;
  // ForceBorderSize values 0 to 3 mean borders of 1 to 4 texels.
  const u32 border = Get(ForceBorderSize) + 1;
  // The colour's bytes in memory order are blue, green, red and alpha; the first three are copied
  // as a pixel's RGB.
  const u8 colour[4] = {u8(m_BorderColor), u8(m_BorderColor >> 8), u8(m_BorderColor >> 16), u8(m_BorderColor >> 24)};
  u8* p = image->GetPixelsWritable();
  for (u32 y = 0; y < height; ++y) {
    // The top and bottom border rows are painted across their whole width.
    const bool edgeRow = y < border || y + border >= height;
    for (u32 x = 0; x < width; ++x) {
      if (!edgeRow && x >= border && x + border < width) {
        // The loop's ++x then lands on the first right-edge column, so width 8 with border 2
        // paints columns 0, 1, 6 and 7. A picture narrower than twice the border has no interior
        // and is painted whole.
        x = width - border - 1;  // on to the right edge
        continue;
      }
      u8* pixel = p + (u64(y) * width + x) * nbComp;
      if (rgb) std::memcpy(pixel, colour, 3);
      // Alpha is written only where the picture has a fourth component.
      if (alpha && nbComp == 4) pixel[3] = colour[3];
    }
  }
}

void CPlugBitmap::ArchiveBumpScaleMipLevel(CClassicArchive& archive) { archive.ReadWriteReal(m_BumpScaleMipLevel); }

// Chunk 0x01C: the scale and the translation as two reals each, then the rotation.
void CPlugBitmap::ArchiveTexCoords(CClassicArchive& archive) {
  archive.ReadWriteReal(m_DefaultTexCoordScale, 2);
  archive.ReadWriteReal(m_DefaultTexCoordTrans, 2);
  archive.ReadWriteReal(m_DefaultTexCoordRotate);
}

// Chunk 0x01E: each layout is two u16 counts, 4 bytes, copied as raw bytes after the count. On
// reading, the count is checked against 4 bytes per layout before the array is sized.
void CPlugBitmap::ArchiveAtlas(CClassicArchive& archive) {
  u32 count = m_AtlasCounts.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 4);
    m_AtlasCounts.SetCount(count);
  }
  // An empty list writes or reads no data after its count.
  if (count) archive.ReadWriteData(m_AtlasCounts.GetData(), count * 4);
}

// Chunk 0x020: the fade alphas as a count followed by raw 4-byte reals, laid out like the atlas
// chunk.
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
  // Masking before the write keeps bits beyond kFlags2Mask out of a saved file; masking after the
  // read drops any such bits that come from a file.
  m_Flags[2] &= kFlags2Mask;
  archive.ReadWriteData(&m_Flags[2], 4);
  m_Flags[2] &= kFlags2Mask;
}

// Chunk 0x022: the image reference, the first two flag words (8 bytes), three reals and the border
// colour, in this fixed order.
void CPlugBitmap::ArchiveImageAndFlags(CClassicArchive& archive) {
  // On saving the held image is written; on reading, the reference read replaces this local.
  CPlugFileImg* image = m_Image.Get();
  archive.ReadWriteNodRef(image);
  // The border switches come with the flag words: the image is set once they are known.
  archive.ReadWriteData(m_Flags, 8);
  archive.ReadWriteReal(m_MipMapLowerAlpha);
  archive.ReadWriteReal(m_BumpScaleFactor);
  archive.ReadWriteReal(m_MipMapLodBiasDefault);
  archive.ReadWriteNat32(m_BorderColor, true);
  // Saving leaves the image as it is.
  if (!archive.IsSaving()) SetImage(image);
}
