/*
 * Reads and writes DDS and TGA pictures into the pixel block that CPlugFileImg holds, publishes
 * the image's format word as read-only parameters, and resamples BGRA pictures to power-of-two
 * sides. Each reader first parses the header and sets the sides, format, component count and level
 * count. It loads pixels only while a CForcePixelLoad scope is open, or for DXT1 files and 32-bit
 * TGA files; otherwise it keeps the description alone. Reload frees the pixels, reads the fid
 * again and tells the owning bitmap. Block-compressed 2-D DDS pixels are held flipped vertically
 * and flipped back when written.
 */
#include "resources/PlugFileImg.h"

#include <cmath>

#include "resources/PlugBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "file_system/SystemEngine.h"
#include "file_system/SystemFid.h"
#include "object_files/FileFormat.h"
#include "object_model/MwParam.h"
#include "streams/ClassicBuffer.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFileImg, CPlugFile);
MW_IMPLEMENT_CLASS(CPlugFileDds, CPlugFileImg);
MW_IMPLEMENT_CLASS(CPlugFileTga, CPlugFileImg);
MW_IMPLEMENT_CLASS(CPlugFileJpg, CPlugFileImg);

// The format word's members are read only: changing them would misread the pixels held.
MW_PARAMS_BEGIN(CPlugFileImg)
  .Enum("Dimension", kMwParamComputed, kMwParamObjRO, kMwParamNoEdit, {"1d", "2d", "Cube", "Volume"})
  MW_PARAM_COMPUTED(Width, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Height, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Depth, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(NbComp, Natural, kMwParamObjRO, kMwParamNoEdit)
  .Enum("Format", kMwParamComputed, kMwParamObjRO, kMwParamNoEdit,
        {"BGRA", "DXT1", "DXT2", "DXT3", "DXT4", "DXT5", "RGBA16", "RGBA16F", "RGBA32F"})
  MW_PARAM_COMPUTED(cMipLevel, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(cMipLevelSkipAtLoad, Natural, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_ACTION_ARGS(ScaleToPowerOfTwo, [](CMwNod& nod, const void* args) -> u32 {
    // The action answers 3 for a filter above anisotropic and 4 when scaling fails. On success the
    // owning bitmap is told, so it picks up the new pixels and sides.
    const auto& a = *static_cast<const CPlugFileImg::SScaleToPowerOfTwo*>(args);
    if (a.m_TexFilter > CPlugBitmap::ETexFilter_Anisotropic) return 3;
    auto& image = static_cast<CPlugFileImg&>(nod);
    if (!image.ScaleToPowerOfTwo(a.m_Shrink, a.m_TexFilter)) return 4;
    if (image.m_pOwningBitmap) image.m_pOwningBitmap->OnImageChanged();
    return 0;
  }, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CPlugFileImg)

u32 CPlugFileImg::GetParam(CMwStack& path, void* out) {
  // Indices 0 to 7 follow the order of the computed members declared above; any other index goes
  // to CPlugFile.
  const s32 member = MwCurrentMember(path, kClassId);
  u32 value = 0;
  switch (member) {
    case 0: value = GetDimension(); break;
    case 1: value = m_Width; break;
    case 2: value = m_Height; break;
    case 3: value = m_Depth; break;
    case 4: value = GetNbComp(); break;
    case 5: value = GetFormat(); break;
    case 6: value = GetMipLevelCount(); break;
    case 7: value = GetMipLevelSkipAtLoad(); break;
    default: return CPlugFile::GetParam(path, out);
  }
  // The member is consumed first, so a path that goes deeper than this u32 member, or a call with
  // no output, fails with 1.
  path.Advance();
  if (!out || !path.AtEnd()) return 1;
  *static_cast<u32*>(out) = value;
  return 0;
}

bool CPlugFileImg::SaveBitmapDescription(SStringParamInt name) {
  // The bitmap exists only for this save. It references this image while it is written and is
  // detached again afterwards.
  CMwNodRef<CPlugBitmap> bitmap = MwNew<CPlugBitmap>();
  bitmap->SetImage(this);
  // Beside the image; an image of no file describes itself in the home folder.
  CSystemFids* folder = GetFid() ? GetFid()->m_pParent : nullptr;
  // An image with no fid, or one whose fid has no parent, falls back to the home folder; with no
  // engine the folder stays null.
  if (!folder && CSystemEngine::Get()) folder = CSystemEngine::Get()->GetHomeFolder();
  const bool saved = SaveNodAs(name, bitmap.Get(), folder, kSaveChunkSetR, kLoadAll, true);
  // The description is written; the image stays this image's alone.
  bitmap->SetImage(nullptr);
  return saved;
}

namespace {

// The nesting count of open CForcePixelLoad scopes. While it is above zero, readers load pixels
// and not only the description.
u32 g_ForcePixelLoad = 0;
// The range is 0 to 3, clamped by SetTextureQuality. DDS reading may drop up to 3 minus this many
// top levels, so quality 1 allows dropping 2.
u32 g_TextureQuality = 3;
// Turns top-level dropping off for every DDS read, whatever the quality.
bool g_MipLevelDropping = true;

// Little-endian reads and writes, independent of the host's byte order.
u32 Le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 Le16(const u8* p) { return u16(p[0] | p[1] << 8); }
void PutLe32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}
// Packs the first character into the lowest byte, so FourCc("DXT1") equals Le32 of those four
// bytes in a file.
constexpr u32 FourCc(const char (&s)[5]) { return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24; }

// The range test relies on DXT1 to DXT5 being consecutive values of EFormat.
bool IsBlockFormat(u32 format) { return format >= CPlugFileImg::EFormat_DXT1 && format <= CPlugFileImg::EFormat_DXT5; }
// DXT1 blocks carry colour only; the other formats add an 8-byte alpha block, for 16 bytes per 4x4
// block.
u32 BlockBytes(u32 format) { return format == CPlugFileImg::EFormat_DXT1 ? 8 : 16; }
u32 ComponentBytes(u32 format) {
  switch (format) {
    case CPlugFileImg::EFormat_RGBA16:
    case CPlugFileImg::EFormat_RGBA16F:
      return 2;
    case CPlugFileImg::EFormat_RGBA32F:
      return 4;
    default:
      return 1;
  }
}
// Clamps at 1, so the sides of a mip chain never reach 0.
u32 Half(u32 v) { return v > 1 ? v / 2 : 1; }

// Bytes of one level of w x h x d for the format.
u64 LevelBytes(u32 format, u32 nbComp, u32 w, u32 h, u32 d) {
  // Block formats round each side up to whole 4x4 blocks. For example, DXT1 at 10x6 is 3x2 blocks
  // of 8 bytes, which is 48 bytes, while BGRA with 3 components at 10x6 is 180 bytes.
  if (IsBlockFormat(format)) return u64(BlockBytes(format)) * ((w + 3) / 4) * ((h + 3) / 4) * d;
  return u64(nbComp) * ComponentBytes(format) * w * h * d;
}

// Gives 0 for both 0 and 1. For 300, eight halvings reach 1, so the result is 8.
u32 FloorLog2(u32 v) {
  u32 n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Reverses the texel rows inside one colour block (4 row bytes of 2-bit indices).
void FlipColourBlock(u8* block, u32 rows) {
  // A colour block is two 16-bit colours followed by four index bytes, one per texel row, so
  // reversing rows means swapping bytes. A block in a level shorter than 4 texels reverses only
  // its used rows; with 2 rows, bytes 0 and 1 swap.
  u8* idx = block + 4;
  if (rows >= 4) {
    std::swap(idx[0], idx[3]);
    std::swap(idx[1], idx[2]);
  } else if (rows == 2) {
    std::swap(idx[0], idx[1]);
  } else if (rows == 3) {
    std::swap(idx[0], idx[2]);
  }
}
void FlipExplicitAlpha(u8* block, u32 rows) {
  u16* a = reinterpret_cast<u16*>(block);
  u16 r[4];
  // Explicit alpha is four 16-bit rows of 4-bit values. A copy is taken so the first n rows can be
  // written back in reverse order.
  std::memcpy(r, a, 8);
  const u32 n = std::min<u32>(rows, 4);
  for (u32 i = 0; i < n; ++i) std::memcpy(block + 2 * i, &r[n - 1 - i], 2);
}
void FlipInterpolatedAlpha(u8* block, u32 rows) {
  // Interpolated alpha has two endpoint bytes and then 48 bits of 3-bit indices, 12 bits per texel
  // row. The six bytes are gathered into one word, the first n rows are exchanged and rows beyond
  // n are left as they were.
  u64 bits = 0;
  for (int i = 0; i < 6; ++i) bits |= u64(block[2 + i]) << (8 * i);
  u32 row[4];
  for (int i = 0; i < 4; ++i) row[i] = u32(bits >> (12 * i)) & 0xFFF;
  const u32 n = std::min<u32>(rows, 4);
  u64 out = bits;
  for (u32 i = 0; i < n; ++i) {
    out &= ~(u64(0xFFF) << (12 * i));
    out |= u64(row[n - 1 - i]) << (12 * i);
  }
  for (int i = 0; i < 6; ++i) block[2 + i] = u8(out >> (8 * i));
}

// Turns the DXT blocks of every level of a 2-D image upside down, in place.
void FlipDxtLevels(u8* pixels, u32 format, u32 width, u32 height, u32 levels) {
  // Each level is flipped in two steps: whole block rows are swapped top for bottom, and then the
  // texel rows inside every block are reversed. A level of height 2 has one block row and swaps
  // only its two texel rows. The pointer walks one chain of levels, so cube faces are not handled
  // here.
  const u32 blockBytes = BlockBytes(format);
  u32 w = width, h = height;
  std::vector<u8> row;
  for (u32 level = 0; level < levels; ++level) {
    const u32 bw = (w + 3) / 4, bh = (h + 3) / 4;
    const u32 rowBytes = bw * blockBytes;
    row.resize(rowBytes);
    // Pairs are swapped up to the middle; the middle row of an odd count stays in place.
    for (u32 y = 0; y < bh / 2; ++y) {
      u8* a = pixels + u64(y) * rowBytes;
      u8* b = pixels + u64(bh - 1 - y) * rowBytes;
      std::memcpy(row.data(), a, rowBytes);
      std::memcpy(a, b, rowBytes);
      std::memcpy(b, row.data(), rowBytes);
    }
    const u32 rows = h < 4 ? h : 4;
    for (u64 i = 0; i < u64(bw) * bh; ++i) {
      u8* block = pixels + i * blockBytes;
      if (format == CPlugFileImg::EFormat_DXT1) {
        FlipColourBlock(block, rows);
      } else {
        if (format == CPlugFileImg::EFormat_DXT2 || format == CPlugFileImg::EFormat_DXT3)
          FlipExplicitAlpha(block, rows);
        else
          FlipInterpolatedAlpha(block, rows);
        FlipColourBlock(block + 8, rows);
      }
    }
    pixels += u64(bw) * bh * blockBytes;
    w = Half(w);
    h = Half(h);
  }
}

bool StartsWithNoCase(SStringParamInt name, const char16_t* prefix) {
  // A name shorter than the prefix cannot match. Otherwise only the first n characters are
  // compared, ignoring case.
  const u32 n = SStringParamInt::Measure(prefix);
  if (name.m_Length < n) return false;
  return CFastStringInt(SStringParamInt(name.m_pText, n)).CompareNoCase(prefix) == 0;
}

// Files whose top levels are never dropped: resource drive, the menu folders, built-in files,
// icons, "NoSkip" files and the loading screen.
bool KeepsAllLevels(const CSystemFid& fid) {
  // Every test looks at fid.GetRoot(), not at the fid itself.
  const CSystemFid& root = fid.GetRoot();
  if (root.m_Kind & CSystemFid::EKind_Builtin) return true;
  const SStringParamInt name = root.GetFileName();
  if (StartsWithNoCase(name, u"Icon") || StartsWithNoCase(name, u"NoSkip")) return true;
  if (CFastStringInt(name).CompareNoCase(u"LoadScreen.dds") == 0) return true;
  CSystemEngine* engine = CSystemEngine::Get();
  CSystemFids* home = engine ? engine->GetHomeFolder() : nullptr;
  // Walks every folder up to the top. A folder on drive index 0 keeps all levels, as does a folder
  // named Menu, Interface, IntroSlides or ExitSlides that sits directly in the home folder. The
  // home test keeps a null home from matching top-level folders.
  for (const CSystemFids* folder = root.m_pParent; folder; folder = folder->m_pParent) {
    if (folder->m_pDrive && folder->m_pDrive->m_DriveIndex == 0) return true;
    if (folder->m_pParent == home && home) {
      for (const char16_t* kept : {u"Menu", u"Interface", u"IntroSlides", u"ExitSlides"})
        if (CFastStringInt(folder->GetDirName()).CompareNoCase(kept) == 0) return true;
    }
  }
  return false;
}

const CSystemFid* LoadingFid() {
  // The fid being read is the top of the loading stack. With nothing loading the result is null,
  // and DDS reading then drops no levels.
  const auto& stack = GetLoadingStack();
  return stack.GetCount() ? stack[stack.GetCount() - 1] : nullptr;
}

}  // namespace

// =============================================================================================

u32 GetForcePixelLoad() { return g_ForcePixelLoad; }
// A scoped counter; nested scopes add up, and pixels are forced until the last one closes.
CForcePixelLoad::CForcePixelLoad() { ++g_ForcePixelLoad; }
CForcePixelLoad::~CForcePixelLoad() { --g_ForcePixelLoad; }
u32 GetTextureQuality() { return g_TextureQuality; }
void SetTextureQuality(u32 quality) { g_TextureQuality = std::min<u32>(quality, 3); }
bool GetMipLevelDropping() { return g_MipLevelDropping; }
void SetMipLevelDropping(bool on) { g_MipLevelDropping = on; }

// Returns at once when pixels are held. Otherwise it reloads inside a forced scope and succeeds
// only if pixels are then present.
bool ForceImagePixels(CPlugFileImg& img) {
  if (img.GetPixels()) return true;
  CForcePixelLoad force;
  return img.Reload() && img.GetPixels();
}

CPlugFileImg::~CPlugFileImg() = default;

CMwNodRef<CPlugFile> CPlugFileImg::GetReplacement() {
  // An image that cannot be loaded is replaced by the default DDS checkerboard.
  CMwNodRef<CPlugFileDds> dds = MwNew<CPlugFileDds>();
  dds->MakeDefault();
  return CMwNodRef<CPlugFile>(dds.Get());
}

bool CPlugFileImg::Reload() {
  // Pixels are freed first, so a failed reload leaves the image with none.
  FreePixels();
  CSystemFid* fid = GetFid();
  if (!fid || !LoadFromFid(*fid)) return false;
  // Under a forced load, a read that produced only the description counts as a failure.
  if (GetForcePixelLoad() > 0 && !m_pPixels) return false;
  if (m_pOwningBitmap) m_pOwningBitmap->OnImageChanged();
  return true;
}

// Counts levels down to 1x1x1. For 8x2 the chain is 8x2, 4x1, 2x1 and 1x1, which is 4 levels.
// Depth counts only for volumes.
u32 CPlugFileImg::GetFullLevelCount() const {
  u32 w = m_Width, h = m_Height, d = GetDimension() == EDimension_Volume ? m_Depth : 1;
  u32 n = 1;
  while (w > 1 || h > 1 || d > 1) {
    w = Half(w);
    h = Half(h);
    d = Half(d);
    ++n;
  }
  return n;
}

u32 CPlugFileImg::GetLevelCount() const {
  // A stored mip count of 0 means the whole chain.
  const u32 n = GetMipLevelCount();
  return n ? n : GetFullLevelCount();
}

// A levels value of 0 means every level. For example, a full DXT1 8x8 chain is 32 + 8 + 8 + 8 = 56
// bytes, or 336 for a cube. The masks then round the total down to a whole number of components.
u64 CPlugFileImg::ComputePixelBytes(u32 levels) const {
  if (levels == 0) levels = GetLevelCount();
  const u32 faces = GetDimension() == EDimension_Cube ? 6 : 1;
  u32 w = m_Width, h = m_Height, d = GetDimension() == EDimension_Volume ? m_Depth : 1;
  u64 total = 0;
  for (u32 i = 0; i < levels; ++i) {
    total += LevelBytes(GetFormat(), GetNbComp(), w, h, d);
    w = Half(w);
    h = Half(h);
    d = Half(d);
  }
  total *= faces;
  if (GetFormat() == EFormat_RGBA32F) total &= ~u64(3);
  if (GetFormat() == EFormat_RGBA16 || GetFormat() == EFormat_RGBA16F) total &= ~u64(1);
  return total;
}

void CPlugFileImg::FreePixels() {
  m_pPixels.reset();
  m_PixelByteSize = 0;
}

// The size is kept only together with a block; a null block records 0.
void CPlugFileImg::SetPixels(std::unique_ptr<u8[]> pixels, u32 size) {
  m_pPixels = std::move(pixels);
  m_PixelByteSize = m_pPixels ? size : 0;
}

// =============================================================================================
// DDS

bool CPlugFileDds::MakeDefault() {
  // The default is a single 4x4 DXT1 level, which is exactly one 8-byte block.
  m_Width = m_Height = 4;
  m_Depth = 1;
  m_FormatWord = kDefaultFormatWord;
  SetFormat(EFormat_DXT1);
  SetNbComp(3);
  SetMipLevelCount(1);
  // Red and black in 5-6-5, indices alternating 0 and 1 like a checkerboard.
  static const u8 kChecker[8] = {0x00, 0xF8, 0x00, 0x00, 0x44, 0x11, 0x44, 0x11};
  auto pixels = std::make_unique<u8[]>(8);
  std::memcpy(pixels.get(), kChecker, 8);
  SetPixels(std::move(pixels), 8);
  return true;
}

bool CPlugFileDds::ReadFromStream(CClassicBuffer& stream) {
  FreePixels();
  const u32 fileSize = stream.GetSize();
  // The 4-byte magic and a 124-byte header come first, so a file of 128 bytes or less holds no
  // pixels.
  if (fileSize <= 128) {
    m_ReadError = "Bad DDS file size";
    return false;
  }
  u8 header[128];
  if (!stream.ReadExactly(header, 128)) {
    m_ReadError = "Bad DDS file size";
    return false;
  }
  if (std::memcmp(header, "DDS ", 4) != 0) {
    m_ReadError = "Bad DDS file header";
    return false;
  }
  // The header's own size field must read 124.
  if (Le32(header + 4) != 124) {
    m_ReadError = "Bad DDS file size";
    return false;
  }
  const u32 flags = Le32(header + 8);
  const u32 height = Le32(header + 12), width = Le32(header + 16);
  // Depth is read only when flag 0x800000 is set; otherwise it is 1.
  const u32 depth = (flags & 0x800000) ? Le32(header + 24) : 1;
  const u32 headerLevels = Le32(header + 28);
  const u32 pfFlags = Le32(header + 80), code = Le32(header + 84), bits = Le32(header + 88);
  const u32 rMask = Le32(header + 92), gMask = Le32(header + 96), bMask = Le32(header + 100), aMask = Le32(header + 104);
  if (width == 0 || height == 0 || depth == 0 || width > kMaxSide || height > kMaxSide || depth > kMaxSide) {
    m_ReadError = "Bad DDS image size";
    return false;
  }
  // The uncompressed layouts are recognised by their exact masks, not by the format code.
  const bool rgb24 = bits == 24 && rMask == 0xFF0000 && gMask == 0xFF00 && bMask == 0xFF;
  // What the writer produces for 32-bit pictures, so that its files read back.
  const bool rgb32 = bits == 32 && rMask == 0xFF0000 && gMask == 0xFF00 && bMask == 0xFF && aMask == 0xFF000000;
  // Without the 0x4 pixel-format flag, the file must match one of the two mask layouts.
  if (!(pfFlags & 0x4) && !rgb24 && !rgb32) {
    m_ReadError = "Only DXT1, DXT3, DXT5 & R8G8B8 are supported";
    return false;
  }
  m_Width = width;
  m_Height = height;
  m_Depth = depth;
  m_FormatWord = kDefaultFormatWord;
  // Remembers the layout of code 117, whose pixels are converted after reading.
  bool code117 = false;
  if (code == 34) {
    SetFormat(EFormat_RGBA16), SetNbComp(2);
  } else if (code == 81) {
    SetFormat(EFormat_RGBA16), SetNbComp(1);
  } else if (code == 113) {
    SetFormat(EFormat_RGBA16F), SetNbComp(4);
  } else if (code == 117) {
    SetFormat(EFormat_BGRA), SetNbComp(2);
    code117 = true;
  } else if (code == FourCc("DXT1")) {
    SetFormat(EFormat_DXT1), SetNbComp(3);
  } else if (code == FourCc("DXT2")) {
    m_ReadError = "Premultiplied alpha (here DXT2) is not supported";
    return false;
  } else if (code == FourCc("DXT3")) {
    SetFormat(EFormat_DXT3), SetNbComp(4);
  } else if (code == FourCc("DXT4")) {
    m_ReadError = "Premultiplied alpha (here DXT4) is not supported";
    return false;
  } else if (code == FourCc("DXT5")) {
    SetFormat(EFormat_DXT5), SetNbComp(4);
  } else if (rgb24) {
    SetFormat(EFormat_BGRA), SetNbComp(3);
  } else if (rgb32) {
    SetFormat(EFormat_BGRA), SetNbComp(4);
  } else {
    m_ReadError = "Unknown texture format";
    return false;
  }
  SetOneBitAlpha(false);
  // Depth above 1 makes a volume. A cube is recognised later, from the file's size.
  SetDimension(depth > 1 ? EDimension_Volume : EDimension_2d);

  // The level table of the whole chain and of the levels the header declares.
  const u32 format = GetFormat(), nbComp = GetNbComp();
  // The chain length comes from the larger side only. For 300x20 it is 9 levels, and the shorter
  // side stays at 1 once it gets there.
  const u32 levels = FloorLog2(std::max(width, height)) + 1;
  std::vector<u64> levelBytes(levels);
  u64 total = 0;
  {
    u32 w = width, h = height, d = depth;
    for (u32 i = 0; i < levels; ++i) {
      levelBytes[i] = LevelBytes(format, nbComp, w, h, d);
      total += levelBytes[i];
      w = Half(w), h = Half(h), d = Half(d);
    }
  }
  // The declared count is used only with flag 0x20000 and when it is nonzero, and it is capped at
  // the full chain.
  const u32 usable = (flags & 0x20000) && headerLevels ? std::min(headerLevels, levels) : levels;
  u64 usableBytes = 0;
  for (u32 i = 0; i < usable; ++i) usableBytes += levelBytes[i];
  // The bytes after the header decide the layout, and the order of the tests matters. For DXT1 8x8
  // with a full chain, 336 bytes is a cube, 56 is a 2-D chain, 192 is a cube of one level and 32
  // is one level.
  const u64 rest = u64(fileSize) - 128;
  u64 facePitch = 0;  // a cube face's bytes in the file
  if (GetDimension() == EDimension_Volume) {
    // For a volume the count is 1 when the file holds less than half of the whole chain plus the
    // top level, and 0 (the whole chain) otherwise.
    SetMipLevelCount(rest < (total + levelBytes[0]) / 2 ? 1 : 0);
  } else if (rest == 6 * total) {
    SetDimension(EDimension_Cube), SetMipLevelCount(usable);
    facePitch = total;
  } else if (rest == total || rest == usableBytes) {
    SetMipLevelCount(usable);
  } else if (rest == 6 * levelBytes[0]) {
    SetDimension(EDimension_Cube), SetMipLevelCount(1);
    facePitch = levelBytes[0];
  } else if (rest == levelBytes[0]) {
    SetMipLevelCount(1);
  } else {
    m_ReadError = "Bad file size";
    return false;
  }
  SetMipLevelSkipAtLoad(0);
  // Without a forced load, only DXT1 goes on to read pixels, because its component count depends
  // on the blocks; every other format keeps the description alone.
  if (GetForcePixelLoad() == 0 && format != EFormat_DXT1) return true;

  // Top levels dropped for the texture quality.
  u32 skip = 0;
  const CSystemFid* fid = LoadingFid();
  // The number of levels to drop is capped by the owning bitmap's maximum, and it becomes 0 when
  // that bitmap does not take its skip from the quality.
  u32 k = 3 - GetTextureQuality();
  if (m_pOwningBitmap) {
    k = std::min(k, m_pOwningBitmap->Get(CPlugBitmap::MipLevelSkipCountMax));
    if (!m_pOwningBitmap->Get(CPlugBitmap::MipLevelSkipFromQuality)) k = 0;
  }
  // Levels are dropped only from a fid being loaded whose root has a parent, only for 2-D pictures
  // over 64 texels on both sides with more than one level, and never for files that keep all
  // levels.
  if (g_MipLevelDropping && k > 0 && fid && fid->GetRoot().m_pParent && GetDimension() == EDimension_2d &&
      width > 64 && height > 64 && GetLevelCount() > 1 && !KeepsAllLevels(*fid)) {
    u32 w = width, h = height;
    // At least one level is always left, and no side is halved below 4. For example, 256x128 with
    // a limit of 2 drops 2 levels and keeps 64x32.
    while (skip < k && skip + 1 < GetLevelCount() && w >= 4 && h >= 4) {
      ++skip;
      w = Half(w), h = Half(h);
    }
  }
  u64 skipped = 0;
  for (u32 i = 0; i < skip; ++i) skipped += levelBytes[i];
  if (skip) {
    // Skips the dropped levels in the stream. The sides are halved once per dropped level, and the
    // kept level count is reduced to match.
    stream.SkipBytes(u32(skipped));
    const u32 kept = GetLevelCount() - skip;
    for (u32 i = 0; i < skip; ++i) m_Width = Half(m_Width), m_Height = Half(m_Height);
    SetMipLevelCount(kept);
    SetMipLevelSkipAtLoad(skip);
  }

  // The kept levels must fit both the bytes the file holds and kMaxPixelBytes before the block is
  // allocated.
  const u64 bytes = ComputePixelBytes();
  if (bytes > kMaxPixelBytes || bytes > rest) {
    m_ReadError = "Bad file size";
    return false;
  }
  auto pixels = std::make_unique<u8[]>(size_t(bytes));
  // A cube file stores each face as a full run of facePitch bytes. Only the kept part of each face
  // is read and the rest is skipped, for example when the header declares fewer levels than the
  // file holds.
  if (facePitch) {
    const u64 face = bytes / 6;
    for (u32 f = 0; f < 6; ++f) {
      if (!stream.ReadExactly(pixels.get() + f * face, u32(face))) return false;
      if (facePitch > face) stream.SkipBytes(u32(facePitch - face));
    }
  } else if (!stream.ReadExactly(pixels.get(), u32(bytes))) {
    m_ReadError = "file ends too early";
    return false;
  }

  // A block whose first colour is not greater than its second is in three-colour mode, where index
  // 3 is transparent. The scan covers only the first level and stops at the first such texel.
  if (format == EFormat_DXT1) {
    // Four components when a three-colour block of the first level uses the transparent index.
    bool alpha = false;
    const u64 blocks = u64((m_Width + 3) / 4) * ((m_Height + 3) / 4);
    for (u64 i = 0; i < blocks && !alpha; ++i) {
      const u8* block = pixels.get() + i * 8;
      if (Le16(block) > Le16(block + 2)) continue;
      const u32 indices = Le32(block + 4);
      for (u32 t = 0; t < 16 && !alpha; ++t) alpha = ((indices >> (2 * t)) & 3) == 3;
    }
    SetNbComp(alpha ? 4 : 3);
    SetOneBitAlpha(alpha);
  }
  // Each level's rows, 2 bytes per texel, are reversed, and every signed byte is shifted. -128 and
  // -127 become 0, 0 becomes 127 and 127 becomes 254.
  if (code117) {
    // Signed pairs turned around vertically and shifted to unsigned.
    u8* p = pixels.get();
    u32 w = m_Width, h = m_Height;
    const u32 faces = GetDimension() == EDimension_Cube ? 6 : 1;
    for (u32 f = 0; f < faces; ++f) {
      w = m_Width, h = m_Height;
      for (u32 level = 0; level < GetLevelCount(); ++level) {
        const u32 rowBytes = 2 * w;
        for (u32 y = 0; y < h / 2; ++y)
          std::swap_ranges(p + u64(y) * rowBytes, p + u64(y + 1) * rowBytes, p + u64(h - 1 - y) * rowBytes);
        for (u64 i = 0; i < u64(rowBytes) * h; ++i) {
          const s32 x = s8(p[i]);
          p[i] = x <= -127 ? 0 : u8(x + 127);
        }
        p += u64(rowBytes) * h;
        w = Half(w), h = Half(h);
      }
    }
  }
  // 2-D block images are held flipped; WriteToStream flips a copy back before writing.
  if (IsBlockFormat(format) && GetDimension() == EDimension_2d)
    FlipDxtLevels(pixels.get(), format, m_Width, m_Height, GetLevelCount());
  SetPixels(std::move(pixels), u32(bytes));
  return true;
}

bool CPlugFileDds::WriteToStream(CClassicBuffer& stream) {
  const u32 format = GetFormat(), nbComp = GetNbComp();
  // Only 3- or 4-component BGRA, DXT1, DXT3, DXT5 and one- or two-channel RGBA16 can be written.
  const bool bgra = format == EFormat_BGRA && (nbComp == 3 || nbComp == 4);
  if (!bgra && format != EFormat_DXT1 && format != EFormat_DXT3 && format != EFormat_DXT5 && format != EFormat_RGBA16)
    return false;
  // The header has room for 16-bit pictures of one or two channels only, and for no depth: other
  // images would be written as files that read back as something else.
  if (format == EFormat_RGBA16 && nbComp != 1 && nbComp != 2) return false;
  if (GetDimension() == EDimension_Volume) return false;
  if (!ForceImagePixels(*this)) return false;
  const u64 bytes = ComputePixelBytes();
  // The held pixels must cover the computed size; otherwise the write would read past them.
  if (bytes > m_PixelByteSize) return false;
  // A mip count of 0 is written as the full chain length, so the reader sees the real count.
  const u32 levels = GetMipLevelCount() ? GetMipLevelCount() : FloorLog2(std::max(m_Width, m_Height)) + 1;
  // A cube map is read back by its size only as six single levels or six whole chains; one of
  // part of a chain (a file whose header declares fewer levels) cannot be written faithfully.
  if (GetDimension() == EDimension_Cube && levels != 1 && levels != FloorLog2(std::max(m_Width, m_Height)) + 1)
    return false;
  u8 header[128] = {};
  std::memcpy(header, "DDS ", 4);
  u32* f = nullptr;
  (void)f;
  // Index i lands at byte 4 + 4*i, matching the reader's offsets: height at 12, width at 16, level
  // count at 28, pixel-format flags at 80, code at 84, bits at 88, masks at 92 to 104.
  auto put = [&](u32 index, u32 value) { PutLe32(header + 4 + 4 * index, value); };
  put(0, 124);
  // The flags include 0x20000, which the reader needs before it uses the level count, and leave
  // 0x800000 clear, so depth reads back as 1.
  put(1, 0xA1007);
  put(2, m_Height);
  put(3, m_Width);
  put(4, u32(bytes));
  put(5, 0);
  put(6, levels);
  put(18, 32);
  if (bgra) {
    // The alpha-pixels flag lets independent readers keep the alpha channel.
    put(19, nbComp == 4 ? 0x41 : 0x40);
    // The reader lists neither code, so it falls through to the mask test; four components
    // therefore need the alpha mask written below.
    put(20, nbComp == 3 ? 20 : 21);
    put(21, nbComp * 8);
    put(22, 0xFF0000), put(23, 0xFF00), put(24, 0xFF), put(25, nbComp == 4 ? 0xFF000000 : 0);
  } else if (format == EFormat_RGBA16) {
    put(19, 0x4);
    // These codes mirror the reader's mapping: 81 reads back as one component and 34 as two.
    put(20, nbComp == 1 ? 81 : 34);
    put(21, 32);
    put(22, 0xFFFF), put(23, 0xFFFF0000);
  } else {
    put(19, 0x4);
    put(20, format == EFormat_DXT1 ? FourCc("DXT1") : format == EFormat_DXT3 ? FourCc("DXT3") : FourCc("DXT5"));
  }
  const bool cube = GetDimension() == EDimension_Cube;
  put(26, (levels == 1 ? 0x1000 : 0x401008) | (cube ? 0x8 : 0));
  put(27, cube ? 0xFE00 : 0);
  if (!stream.WriteExactly(header, 128)) return false;
  if (IsBlockFormat(format) && GetDimension() == EDimension_2d) {
    // The flip works on a copy so the held pixels stay in their flipped form.
    std::vector<u8> flipped(m_pPixels.get(), m_pPixels.get() + bytes);
    FlipDxtLevels(flipped.data(), format, m_Width, m_Height, levels);
    return stream.WriteExactly(flipped.data(), u32(bytes));
  }
  return stream.WriteExactly(m_pPixels.get(), u32(bytes));
}

// =============================================================================================
// TGA

bool CPlugFileTga::MakeDefault() {
  m_Width = m_Height = 8;
  m_Depth = 1;
  m_FormatWord = kDefaultFormatWord;
  SetMipLevelCount(1);
  auto pixels = std::make_unique<u8[]>(8 * 8 * 3);
  for (u32 i = 0; i < 8; ++i) {
    for (u32 j = 0; j < 8; ++j) {
      u8* p = pixels.get() + (i * 8 + j) * 3;
      // Pixels are stored blue, green, red: odd squares get full red, some also full green, and
      // even squares stay black.
      const bool odd = (i + j) % 2 == 1;
      p[0] = 0;
      p[1] = odd && (i + j) % 3 == 1 ? 255 : 0;
      p[2] = odd ? 255 : 0;
    }
  }
  SetPixels(std::move(pixels), 8 * 8 * 3);
  return true;
}

bool CPlugFileTga::ReadFromStream(CClassicBuffer& stream) {
  FreePixels();
  u8 h[18];
  if (!stream.ReadExactly(h, 18)) {
    m_ReadError = "TGA header too short";
    return false;
  }
  const u32 idLength = h[0], mapType = h[1], type = h[2];
  const u32 mapFirst = Le16(h + 3), mapLength = Le16(h + 5), mapEntryBits = h[7];
  const u32 width = Le16(h + 12), height = Le16(h + 14), bpp = h[16], descriptor = h[17];
  // The low 4 descriptor bits give the alpha depth, 0 or 8. Bit 0x20 (rows top first) is the only
  // orientation bit accepted.
  const u32 alphaBits = descriptor & 0xF;
  if (mapType > 1 || bpp == 0 || bpp > 32 || (alphaBits != 0 && alphaBits != 8) || (descriptor & 0x10) ||
      (descriptor & 0xC0)) {
    m_ReadError = "unsupported TGA header";
    return false;
  }
  // Types 9 to 11 are the run-length forms of types 1 to 3.
  const bool rle = type >= 9 && type <= 11;
  const u32 base = rle ? type - 8 : type;
  u32 nbComp = 0;
  if (base == 1 && bpp == 8 && mapType == 1) {
    nbComp = 3;
  } else if (base == 2 && (bpp == 15 || bpp == 16 || bpp == 24)) {
    nbComp = 3;
  } else if (base == 2 && bpp == 32) {
    nbComp = 4;
  } else if (base == 3 && bpp == 8) {
    nbComp = 1;
  } else {
    m_ReadError = "unsupported TGA image type";
    return false;
  }
  if (width == 0 || height == 0) {
    m_ReadError = "TGA image of size 0";
    return false;
  }
  m_Width = width;
  m_Height = height;
  m_Depth = 1;
  m_FormatWord = kDefaultFormatWord;
  SetMipLevelCount(1);
  SetNbComp(nbComp);
  // Without a forced load, pixels are read only for 32-bit pictures.
  if (GetForcePixelLoad() == 0 && bpp < 32) return true;

  stream.SkipBytes(idLength);
  // The colour map: kept for colour-mapped pictures, passed over otherwise.
  const u32 mapEntryBytes = (mapEntryBits + 7) / 8;
  std::vector<u8> map;
  if (mapType == 1) {
    // The map is read whenever present. Colour-mapped pictures need 24- or 32-bit entries, because
    // the first 3 bytes of each entry are copied.
    map.resize(size_t(mapLength) * mapEntryBytes);
    if (!map.empty() && !stream.ReadExactly(map.data(), u32(map.size()))) {
      m_ReadError = "TGA colour map cut short";
      return false;
    }
    if (base == 1 && mapEntryBits != 24 && mapEntryBits != 32) {
      m_ReadError = "unsupported TGA colour map";
      return false;
    }
  }
  const u32 inBytes = (bpp + 7) / 8;
  const u64 count = u64(width) * height;
  if (width > kMaxSide || height > kMaxSide || count * nbComp > kMaxPixelBytes) {
    m_ReadError = "TGA picture too large";
    return false;
  }
  // The pixels must fit in what the file still holds (a run packet of 1 + inBytes bytes stands
  // for up to 128 pixels) before their block is allocated.
  const u64 left = stream.GetSize() >= stream.GetPosition() ? stream.GetSize() - stream.GetPosition() : 0;
  // One run packet can cover up to 128 pixels. For example, 100x100 run-length pixels need at
  // least 79 bytes left, because 10000 / 128 rounds up to 79.
  if (rle ? count > left * 128 : count * inBytes > left) {
    m_ReadError = "TGA pixels cut short";
    return false;
  }
  std::vector<u8> raw(count * inBytes);
  if (!rle) {
    if (!stream.ReadExactly(raw.data(), u32(raw.size()))) {
      m_ReadError = "TGA pixels cut short";
      return false;
    }
  } else {
    u64 done = 0;
    u8 packet[4];
    while (done < count) {
      u8 head;
      if (!stream.ReadExactly(&head, 1)) return m_ReadError = "TGA pixels cut short", false;
      // The run is cut to the pixels still missing, so a packet that crosses the end cannot write
      // past raw.
      const u32 n = std::min<u64>((head & 0x7F) + 1, count - done);
      if (head & 0x80) {
        if (!stream.ReadExactly(packet, inBytes)) return m_ReadError = "TGA pixels cut short", false;
        for (u32 i = 0; i < n; ++i) std::memcpy(&raw[(done + i) * inBytes], packet, inBytes);
      } else if (!stream.ReadExactly(&raw[done * inBytes], n * inBytes)) {
        return m_ReadError = "TGA pixels cut short", false;
      }
      done += n;
    }
  }
  auto pixels = std::make_unique<u8[]>(count * nbComp);
  bool oneBitAlpha = true;
  const bool topFirst = (descriptor & 0x20) != 0;
  for (u32 y = 0; y < height; ++y) {
    // Rows are held bottom first. A top-first file has its rows reversed, and a bottom-first file
    // is copied in order.
    const u32 srcRow = topFirst ? height - 1 - y : y;
    const u8* src = raw.data() + u64(srcRow) * width * inBytes;
    u8* dst = pixels.get() + u64(y) * width * nbComp;
    for (u32 x = 0; x < width; ++x, src += inBytes, dst += nbComp) {
      if (base == 1) {
        // File indices start at mapFirst, so they are offset before the lookup and checked against
        // the map's length.
        const u32 index = src[0];
        if (index < mapFirst || index - mapFirst >= mapLength) {
          m_ReadError = "TGA colour index outside its map";
          return false;
        }
        std::memcpy(dst, &map[(index - mapFirst) * mapEntryBytes], 3);
      } else if (inBytes == 2) {
        // Each 5-bit channel is scaled to 0 to 255, so 31 gives 255 and 16 gives 131. The top bit
        // is ignored.
        const u32 v = Le16(src);
        dst[0] = u8(((v >> 0) & 31) * 255 / 31);
        dst[1] = u8(((v >> 5) & 31) * 255 / 31);
        dst[2] = u8(((v >> 10) & 31) * 255 / 31);
      } else {
        std::memcpy(dst, src, nbComp);
        // One-bit alpha survives only if every alpha byte is 0 or 255.
        if (nbComp == 4 && src[3] != 0 && src[3] != 255) oneBitAlpha = false;
      }
    }
  }
  SetOneBitAlpha(nbComp == 4 && oneBitAlpha);
  SetPixels(std::move(pixels), u32(count * nbComp));
  return true;
}

bool CPlugFileTga::WriteToStream(CClassicBuffer& stream) {
  if (GetFormat() != EFormat_BGRA || (GetNbComp() != 3 && GetNbComp() != 4)) return false;
  if (!ForceImagePixels(*this)) return false;
  const u64 bytes = u64(m_Width) * m_Height * GetNbComp();
  // TGA sides are 16-bit fields.
  if (bytes > m_PixelByteSize || m_Width > 0xFFFF || m_Height > 0xFFFF) return false;
  u8 h[18] = {};
  // Type 2 with descriptor 0 means uncompressed, bottom-first rows, matching how the reader holds
  // them.
  h[2] = 2;
  h[12] = u8(m_Width), h[13] = u8(m_Width >> 8);
  h[14] = u8(m_Height), h[15] = u8(m_Height >> 8);
  h[16] = u8(8 * GetNbComp());
  return stream.WriteExactly(h, 18) && stream.WriteExactly(m_pPixels.get(), u32(bytes));
}

// =============================================================================================
// Scaling

namespace {
u32 PowerOfTwoBelow(u32 v) {
  u32 p = 1;
  while (p <= v / 2) p *= 2;
  return p;
}
u32 PowerOfTwoAbove(u32 v) {
  u32 p = 1;
  while (p < v) p *= 2;
  return p;
}
}  // namespace

bool CPlugFileImg::ScaleToPowerOfTwo(bool shrink, u32 texFilter) {
  if (GetFormat() != EFormat_BGRA || m_Width == 0 || m_Height == 0) return false;
  const u32 width = shrink ? PowerOfTwoBelow(m_Width) : PowerOfTwoAbove(m_Width);
  const u32 height = shrink ? PowerOfTwoBelow(m_Height) : PowerOfTwoAbove(m_Height);
  // Sides that are already powers of two return true without touching or needing pixels.
  if (width == m_Width && height == m_Height) return true;
  if (!ForceImagePixels(*this)) return false;
  const u32 nbComp = GetNbComp();
  if (nbComp == 0 || u64(m_Width) * m_Height * nbComp > m_PixelByteSize) return false;
  const u64 bytes = u64(width) * height * nbComp;
  if (width > kMaxSide || height > kMaxSide || bytes > kMaxPixelBytes) return false;
  auto scaled = std::make_unique<u8[]>(size_t(bytes));
  const u8* from = m_pPixels.get();
  const u32 oldWidth = m_Width, oldHeight = m_Height;
  auto texel = [&](s64 x, s64 y, u32 c) {
    // Clamped addressing.
    x = std::clamp<s64>(x, 0, oldWidth - 1);
    y = std::clamp<s64>(y, 0, oldHeight - 1);
    return from[(u64(y) * oldWidth + u64(x)) * nbComp + c];
  };
  for (u32 y = 0; y < height; ++y) {
    // Each new pixel samples the old picture at its centre.
    const f64 v = (y + 0.5) / height * oldHeight;
    for (u32 x = 0; x < width; ++x) {
      const f64 u = (x + 0.5) / width * oldWidth;
      u8* out = scaled.get() + (u64(y) * width + x) * nbComp;
      // Point sampling truncates, which floors because u and v are never negative.
      if (texFilter == 0) {  // point
        for (u32 c = 0; c < nbComp; ++c) out[c] = texel(s64(u), s64(v), c);
        continue;
      }
      // Bilinear, also for the finer filters: one level is all there is to sample.
      const f64 fu = u - 0.5, fv = v - 0.5;
      const s64 x0 = s64(std::floor(fu)), y0 = s64(std::floor(fv));
      const f64 ax = fu - f64(x0), ay = fv - f64(y0);
      for (u32 c = 0; c < nbComp; ++c) {
        const f64 top = texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax;
        const f64 bottom = texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax;
        out[c] = u8(std::lround(top * (1 - ay) + bottom * ay));
      }
    }
  }
  m_Width = width;
  m_Height = height;
  // The result is a single level; any mip chain is dropped with the old pixels.
  SetMipLevelCount(1);
  SetPixels(std::move(scaled), u32(bytes));
  if (m_pOwningBitmap) m_pOwningBitmap->OnImageChanged();
  return true;
}
