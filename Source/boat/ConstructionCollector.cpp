/*
 * Implements the catalogue entries and the vehicle entry: their parameter tables, their saved and
 * read-only legacy chunks, and the chunks written into the file header. The header chunks are the
 * description, a thumbnail of the icon and the skin record. Legacy chunks fill the same members as
 * the saved chunks, so an older file that is loaded saves back in the current layout. File
 * references are held as counted slots through ArchiveFidSlot. When a vehicle entry loads without
 * an icon, OnArchiveLoaded takes one from its skin, reading the skin record from the file header
 * when no skin is set. The computed node parameters of the vehicle go through ComputedSlot,
 * GetParam and SetParam.
 */
#include "boat/ConstructionCollector.h"

#include <cstring>

#include "boat/GameSkin.h"
#include "file_system/SystemFid.h"
#include "object_files/ClassicArchive.h"
#include "object_files/ObjectFile.h"
#include "object_model/MwChunk.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "streams/ClassicBuffer.h"
#include "resources/PlugFileImg.h"
#include "boat/SceneObject.h"
#include "resources/PlugMaterial.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolid.h"

MW_IMPLEMENT_CLASS(CConstructionCollector, CMwNod);
MW_IMPLEMENT_CLASS(CConstructionCollectorVehicle, CConstructionCollector);

MW_PARAMS_BEGIN(CConstructionCollector)
  MW_PARAM(PageName, m_PageName, String, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(IconFid, m_pIconFid, CSystemFid::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(Collection, m_Collection, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(Author, m_Author, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(IsInternal, m_IsInternal, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(CatalogPosition, m_CatalogPosition, Natural, kMwParamRW, kMwParamXml)
  MW_PARAM(ParentCollectorId, m_ParentCollectorId, MwId, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CConstructionCollector)

MW_CHUNKS_BEGIN(CConstructionCollector)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveLegacyIconNod),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveLegacyIconNod),
  MW_CHUNK(0x002, kMwChunkSaved, ArchiveNames),
  MW_CHUNK(0x003, kMwChunkReadOnly, ArchiveLegacyIcon),
  MW_CHUNK(0x004, kMwChunkReadOnly, ArchiveLegacyIconFlag),
  MW_CHUNK(0x005, kMwChunkReadOnly, ArchiveLegacyCatalog),
  MW_CHUNK(0x006, kMwChunkSaved, ArchiveCatalogFlags),
  MW_CHUNK(0x007, kMwChunkSaved, ArchiveCatalog),
  MW_CHUNK(0x008, kMwChunkSaved | kMwChunkNotInR, ArchiveNothing),
  MW_CHUNK(0x009, kMwChunkSaved, ArchivePageAndIcon),
  MW_CHUNK(0x00A, kMwChunkSaved, ArchiveExtraId),
MW_CHUNKS_HEADER
  MW_HEADER_CHUNK(0x2400A003, ArchiveHeaderDescription),
  MW_HEADER_CHUNK(0x2400A004, ArchiveHeaderIcon),
  MW_HEADER_CHUNK(0x2400A005, ArchiveHeaderSkin),
MW_CHUNKS_END;

// ComputedSlot's member numbers are positions in this table, counted from 0. Vehicle is 0,
// LowQualitySolid is 2, the four materials are 5 to 8 and the five lights are 9 to 13.
// DecoratorSolid is 16, and the stem materials are 17 and 18. Reordering the table breaks that
// mapping.
MW_PARAMS_BEGIN(CConstructionCollectorVehicle)
  MW_PARAM_COMPUTED_NOD(Vehicle, CSceneMobil::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_NOD(RaceInterfaceFid, m_pRaceInterfaceFid, CSystemFid::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(LowQualitySolid, CPlugSolid::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_NODS(Cameras, m_Cameras, ClassBuffer, "Camera", CMwNod::kClassId, kMwParamRO, kMwParamNoEdit)
  MW_PARAM(DefaultCamIndex, m_DefaultCamIndex, Natural, kMwParamRW, kMwParamXml)
  MW_PARAM_COMPUTED_NOD(MaterialSkin, CPlugMaterial::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(MaterialGlass, CPlugMaterial::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(MaterialDetails, CPlugMaterial::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(MaterialPilot, CPlugMaterial::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(FrontLight, CPlugLight::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(FrontLightSmall, CPlugLight::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(RearLight, CPlugLight::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(ProjShadow, CPlugLight::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(ProjFront, CPlugLight::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_NODS(VelmoSkinsFids, m_VelmoSkinsFids, ClassArray, "Fid", CSystemFid::kClassId, kMwParamRO, kMwParamNoEdit)
  MW_PARAM_NODS(ForcedSkinsFids, m_ForcedSkinsFids, ClassBuffer, "Skin", CSystemFid::kClassId, kMwParamRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(DecoratorSolid, CPlugDecoratorSolid::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(StemMaterial, CPlugMaterial::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(StemBumpMaterial, CPlugMaterial::kClassId, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM(GroundPoint, m_GroundPoint, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(PainterGroundMargin, m_PainterGroundMargin, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(OrbitalCenterHeightFromGround, m_OrbitalCenterHeightFromGround, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(OrbitalRadiusBase, m_OrbitalRadiusBase, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(OrbitalPreviewAngle, m_OrbitalPreviewAngle, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(BannerProfileFid, m_pBannerProfileFid, CSystemFid::kClassId, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CConstructionCollectorVehicle)

MW_CHUNKS_BEGIN(CConstructionCollectorVehicle)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveVehicle),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveDroppedNod),
  MW_CHUNK(0x002, kMwChunkReadOnly, ArchiveLegacyRaceInterface),
  MW_CHUNK(0x003, kMwChunkSaved, ArchiveLowQualitySolid),
  MW_CHUNK(0x004, kMwChunkReadOnly, ArchiveDroppedNod),
  MW_CHUNK(0x005, kMwChunkReadOnly, ArchiveLegacyCameras),
  MW_CHUNK(0x006, kMwChunkSaved, ArchiveDefaultCam),
  MW_CHUNK(0x007, kMwChunkReadOnly, ArchiveLegacyMaterials3),
  MW_CHUNK(0x008, kMwChunkSaved, ArchiveVelmoSkins),
  MW_CHUNK(0x009, kMwChunkSaved, ArchiveCameras),
  MW_CHUNK(0x00A, kMwChunkSaved, ArchiveDecorator),
  MW_CHUNK(0x00B, kMwChunkSaved, ArchiveStemMaterials),
  MW_CHUNK(0x00C, kMwChunkSaved, ArchiveRaceInterface),
  MW_CHUNK(0x00D, kMwChunkSaved, ArchiveForcedSkins),
  MW_CHUNK(0x00E, kMwChunkReadOnly, ArchiveLegacyMaterials4),
  MW_CHUNK(0x00F, kMwChunkReadOnly, ArchiveLegacyOrbital),
  MW_CHUNK(0x010, kMwChunkSaved, ArchiveBannerProfile),
  MW_CHUNK(0x011, kMwChunkSaved, ArchiveMaterialsAndLights),
  MW_CHUNK(0x012, kMwChunkSaved, ArchiveOrbital),
MW_CHUNKS_END;

namespace {

// A file reference held with its own count: on reading the slot takes the fid read.
void ArchiveFidSlot(CClassicArchive& archive, CSystemFid*& slot) {
  // The archive reads or writes through a local copy. On saving, the slot and its count are
  // untouched. On reading, MwSetSlot stores the fid read in the slot, replacing what was there; a
  // null fid read empties the slot.
  CSystemFid* fid = slot;
  archive.ReadWriteFidRef(fid);
  if (!archive.IsSaving()) MwSetSlot(slot, fid);
}

// A node reference read only for its file entry.
CSystemFid* ReadNodFid(CClassicArchive& archive) {
  // Gives null for a null node.
  CMwNod* nod = nullptr;
  archive.ReadWriteNodRef(nod);
  return nod ? nod->GetFid() : nullptr;
}

}  // namespace

// =============================================================================================
// Collector

CConstructionCollector::CConstructionCollector() { m_Author.SetName("Velmo"); }
// Releases the counted icon file reference.
CConstructionCollector::~CConstructionCollector() { MwClearSlot(m_pIconFid); }

void CConstructionCollector::SetSkin(CGameSkin* skin) { m_Skin.Reset(skin); }

// Chunks 0x000 and 0x001 share this layout: the page name, then a whole node of which only its
// file entry is kept as the icon.
void CConstructionCollector::ArchiveLegacyIconNod(CClassicArchive& archive) {
  archive.ReadWriteString(m_PageName);
  MwSetSlot(m_pIconFid, ReadNodFid(archive));
}

// A file without this chunk keeps the author set in the constructor.
void CConstructionCollector::ArchiveNames(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_CollectorName);
  archive.ReadWriteMwId(m_Collection);
  archive.ReadWriteMwId(m_Author);
}

// The icon is present only when the flag read is true. With false, the icon slot keeps whatever it
// held.
void CConstructionCollector::ArchiveLegacyIcon(CClassicArchive& archive) {
  archive.ReadWriteString(m_PageName);
  bool hasIcon = false;
  archive.ReadWriteBool(hasIcon);
  if (hasIcon) ArchiveFidSlot(archive, m_pIconFid);
}

// Chunk 0x004 is chunk 0x003 followed by the collector flag.
void CConstructionCollector::ArchiveLegacyIconFlag(CClassicArchive& archive) {
  ArchiveLegacyIcon(archive);
  archive.ReadWriteBool(m_CollectorFlag);
}

// An internal entry clears the collector flag, whatever an earlier read had set it to.
void CConstructionCollector::ArchiveLegacyCatalog(CClassicArchive& archive) {
  archive.ReadWriteBool(m_IsInternal);
  if (m_IsInternal) m_CollectorFlag = false;
  archive.ReadWriteNat32(m_CatalogPosition);
  archive.ReadWriteNat32(m_CatalogSetting1);
  archive.ReadWriteNat32(m_CatalogSetting2);
  archive.ReadWriteNat32(m_CatalogSetting3);
}

void CConstructionCollector::ArchiveCatalogFlags(CClassicArchive& archive) { archive.ReadWriteNat32(m_CatalogFlags); }

// The same fields as the legacy catalogue chunk, but the collector flag is stored itself, and
// reading it does not depend on IsInternal.
void CConstructionCollector::ArchiveCatalog(CClassicArchive& archive) {
  archive.ReadWriteBool(m_IsInternal);
  archive.ReadWriteBool(m_CollectorFlag);
  archive.ReadWriteNat32(m_CatalogPosition);
  archive.ReadWriteNat32(m_CatalogSetting1);
  archive.ReadWriteNat32(m_CatalogSetting2);
  archive.ReadWriteNat32(m_CatalogSetting3);
}

// Chunk 0x008 has no content.
void CConstructionCollector::ArchiveNothing(CClassicArchive&) {}

// On saving, a missing icon writes false. While the archive's R chunk set is active, the icon is
// written only when m_IconAlwaysSaved is nonzero, which the vehicle entry sets. On reading, the
// flag read decides, and false empties any icon an earlier chunk set.
void CConstructionCollector::ArchivePageAndIcon(CClassicArchive& archive) {
  archive.ReadWriteString(m_PageName);
  bool hasIcon = m_pIconFid && !(archive.GetChunkSetR() && m_IconAlwaysSaved == 0);
  archive.ReadWriteBool(hasIcon);
  if (hasIcon) {
    ArchiveFidSlot(archive, m_pIconFid);
  } else if (!archive.IsSaving()) {
    MwClearSlot(m_pIconFid);
  }
  archive.ReadWriteMwId(m_ParentCollectorId);
}

void CConstructionCollector::ArchiveExtraId(CClassicArchive& archive) { archive.ReadWriteMwId(m_ExtraCollectorId); }

// On saving, the current kDescriptionVersion is written. On reading, v is the file's version, and
// fields exist from a given version on: the extra id from 5, the parent id from 4, and the packed
// flags word from 3. With v of 1, only the collector flag is read and the catalogue takes the
// defaults 1, 0, 100 and 10.
void CConstructionCollector::ArchiveDescription(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_CollectorName);
  archive.ReadWriteMwId(m_Collection);
  archive.ReadWriteMwId(m_Author);
  CMwId version(kDescriptionVersion);
  archive.ReadWriteMwId(version);
  const u32 v = version.m_Value;
  archive.ReadWriteString(m_PageName);
  if (v >= 5) archive.ReadWriteMwId(m_ExtraCollectorId);
  if (v >= 4) archive.ReadWriteMwId(m_ParentCollectorId);
  if (v >= 3) {
    // Bit 0 holds the collector flag and bit 1 IsInternal; bits 2 to 9 hold the low eight bits of
    // the catalogue flags. For example, flag on, not internal and catalogue flags 5 give 1 | 0 | 5
    // << 2 = 21.
    u32 flags = u32(m_CollectorFlag) | u32(m_IsInternal) << 1 | (m_CatalogFlags & 0xFF) << 2;
    archive.ReadWriteData(&flags, 4);
    m_CollectorFlag = (flags & 1) != 0;
    m_IsInternal = (flags & 2) != 0;
    m_CatalogFlags = (flags >> 2) & 0xFF;
  } else {
    archive.ReadWriteBool(m_CollectorFlag);
    if (v >= 2) archive.ReadWriteBool(m_IsInternal);
  }
  if (v >= 2) {
    // The catalogue values are narrowed to 16, 8, 32 and 16 bits for the archive and widened back
    // after it.
    u16 position = u16(m_CatalogPosition);
    u8 setting1 = u8(m_CatalogSetting1);
    u16 setting3 = u16(m_CatalogSetting3);
    archive.ReadWriteNat16(position);
    archive.ReadWriteNat8(setting1);
    archive.ReadWriteNat32(m_CatalogSetting2);
    archive.ReadWriteNat16(setting3);
    m_CatalogPosition = position;
    m_CatalogSetting1 = setting1;
    m_CatalogSetting3 = setting3;
  } else {
    m_CatalogPosition = 1, m_CatalogSetting1 = 0, m_CatalogSetting2 = 100, m_CatalogSetting3 = 10;
  }
}

// The header keeps the same description layout as ArchiveDescription.
void CConstructionCollector::ArchiveHeaderDescription(CClassicArchive& archive, u32&, bool&) {
  ArchiveDescription(archive);
}

// Builds the thumbnail as packed 32-bit pixels, byte 0 lowest, with opaque alpha for
// three-component images. The image is then halved in width, then in height, until neither exceeds
// kThumbnailSide. Returns false without a 24- or 32-bit image whose pixels load and fit its
// buffer. On false, width and height may already have been written.
bool CConstructionCollector::MakeThumbnail(u32& width, u32& height, CFastBuffer<u32>& pixels) const {
  if (!m_pIconFid) return false;
  CMwNodRef<CMwNod> nod = LoadNod(m_pIconFid);
  if (!nod || !nod->IsKindOf(CPlugFileImg::kClassId)) return false;
  auto& img = static_cast<CPlugFileImg&>(*nod);
  if (img.m_Width == 0 || img.m_Height == 0 || !img.Is24Or32Bit() || !ForceImagePixels(img)) return false;
  width = img.m_Width;
  height = img.m_Height;
  const u32 nbComp = img.GetNbComp();
  // The product is taken in 64 bits so that large sizes cannot wrap and pass the check.
  if (u64(width) * height * nbComp > img.GetPixelByteSize()) return false;
  // TGA and JPEG pictures hold the bottom row first; the thumbnail starts with the top row.
  const bool bottomFirst = !img.IsKindOf(CPlugFileDds::kClassId);
  pixels.SetCount(width * height);
  for (u32 y = 0; y < height; ++y) {
    const u8* src = img.GetPixels() + u64(bottomFirst ? height - 1 - y : y) * width * nbComp;
    for (u32 x = 0; x < width; ++x, src += nbComp) {
      const u32 alpha = nbComp == 4 ? src[3] : 0xFF;
      pixels[y * width + x] = u32(src[0]) | u32(src[1]) << 8 | u32(src[2]) << 16 | alpha << 24;
    }
  }
  // Averages each of the four byte channels separately, rounding down. For example, 0x10 and 0x13
  // give 0x11.
  auto average = [](u32 a, u32 b) {
    u32 out = 0;
    for (u32 k = 0; k < 32; k += 8) out |= ((((a >> k) & 0xFF) + ((b >> k) & 0xFF)) >> 1) << k;
    return out;
  };
  // Halving works in place because the pixel written, at y*half+j, never lies after the pair read,
  // at y*width+2j. With an odd width, the last column is dropped; for example, a width of 5
  // becomes 2 from columns 0 to 3.
  while (width > kThumbnailSide) {
    const u32 half = width / 2;
    for (u32 y = 0; y < height; ++y)
      for (u32 j = 0; j < half; ++j)
        pixels[y * half + j] = average(pixels[y * width + 2 * j], pixels[y * width + 2 * j + 1]);
    width = half;
  }
  // The same in-place halving for rows: row i is written from rows 2i and 2i+1, which are never
  // before it.
  while (height > kThumbnailSide) {
    const u32 half = height / 2;
    for (u32 i = 0; i < half; ++i)
      for (u32 x = 0; x < width; ++x)
        pixels[i * width + x] = average(pixels[2 * i * width + x], pixels[(2 * i + 1) * width + x]);
    height = half;
  }
  // Shrinks the buffer to the final size.
  pixels.SetCount(width * height);
  return true;
}

// Writes on saving only, and writes nothing when no thumbnail can be made. The layout is a 16-bit
// width and a 16-bit height, then four bytes per pixel.
void CConstructionCollector::ArchiveHeaderIcon(CClassicArchive& archive, u32&, bool&) {
  if (!archive.IsSaving()) return;
  u32 width = 0, height = 0;
  CFastBuffer<u32> pixels;
  if (!MakeThumbnail(width, height, pixels)) return;
  u16 w = u16(width), h = u16(height);
  archive.ReadWriteNat16(w);
  archive.ReadWriteNat16(h);
  archive.ReadWriteData(pixels.GetData(), width * height * 4);
}

// The chunk is tagged with the skin class id, which GetHeaderChunk in the vehicle entry's
// OnArchiveLoaded looks up. The record is processed only when a skin is set.
void CConstructionCollector::ArchiveHeaderSkin(CClassicArchive& archive, u32& chunkId, bool&) {
  chunkId = CGameSkin::kClassId;
  if (m_Skin) m_Skin->ArchiveRecord(archive, true);
}

// =============================================================================================
// Vehicle entry

CConstructionCollectorVehicle::CConstructionCollectorVehicle() {
  // The vehicle entry always keeps its icon in ArchivePageAndIcon, even in the R chunk set. The
  // fixed skin places start empty so that MwSetSlot finds nothing to release.
  m_IconAlwaysSaved = 1;
  m_VelmoSkinsFids.SetCount(kVelmoSkinCount);
  for (CSystemFid*& fid : m_VelmoSkinsFids) fid = nullptr;
}

// Each camera holds one reference, taken by the legacy camera chunk or the archive, and released
// here.
CConstructionCollectorVehicle::~CConstructionCollectorVehicle() {
  MwClearSlot(m_pRaceInterfaceFid);
  for (CSystemFid*& fid : m_VelmoSkinsFids) MwClearSlot(fid);
  MwClearSlots(m_ForcedSkinsFids);
  MwClearSlot(m_pBannerProfileFid);
  for (CMwNod*& camera : m_Cameras)
    if (camera) std::exchange(camera, nullptr)->Release();
}

namespace {
// An entry whose skin record cannot be read loads without a skin; the log names the file.
void LogDamagedSkin(CSystemFid* fid) {
  // The name stays empty when the entry has no file.
  CFastStringInt name;
  if (fid) fid->GetFullName(name, false);
  CFastString text("[Archive] Damaged skin record in the header of ");
  CFastString utf8;
  ToUtf8(utf8, name, false);
  text.Append(utf8);
  LogText(text);
}
}  // namespace

// An icon loaded from the chunks always wins. Otherwise the skin comes from the header when none
// is set. A damaged record is only logged, and the entry loads without a skin. Then the first
// customizable named "Icon" whose class is an image becomes the icon.
void CConstructionCollectorVehicle::OnArchiveLoaded() {
  CConstructionCollector::OnArchiveLoaded();
  if (m_pIconFid) return;
  if (!m_Skin) {
    // The catalogue of skins knows an entry's skin from its file's header: read it from there.
    CClassicArchive* header = GetHeaderChunk(GetFid(), CGameSkin::kClassId);
    if (header) {
      CMwNodRef<CGameSkin> skin = MwNew<CGameSkin>();
      try {
        skin->ArchiveRecord(*header, true);
        SetSkin(skin.Get());
      } catch (const CClassicArchiveDamaged&) {
        LogDamagedSkin(GetFid());
      } catch (const CClassicBufferException&) {
        LogDamagedSkin(GetFid());
      }
    }
  }
  if (!m_Skin) return;
  const CGameSkin& skin = *m_Skin;
  for (u32 i = 0; i < skin.GetCustomizableCount(); ++i) {
    if (skin.m_CustomizableNames[i] == "Icon" && ::IsKindOf(skin.m_CustomizableClassIds[i], CPlugFileImg::kClassId)) {
      MwSetSlot(m_pIconFid, skin.m_CustomizableFids[i]);
      return;
    }
  }
}

// Gives null for member 2, LowQualitySolid, which GetParam and SetParam handle apart, and null for
// every member that is not a computed node. GetParam and SetParam pass those to the base class.
CMwNodRef<CMwNod>* CConstructionCollectorVehicle::ComputedSlot(s32 member) {
  switch (member) {
    case 0: return &m_Vehicle;
    case 5: case 6: case 7: case 8: return &m_Materials[member - 5];
    case 9: case 10: case 11: case 12: case 13: return &m_Lights[member - 9];
    case 16: return &m_DecoratorSolid;
    case 17: return &m_StemMaterial;
    case 18: return &m_StemBumpMaterial;
    default: return nullptr;
  }
}

// Writes the node pointer held by the slot into out and advances the path. Returns 0.
u32 CConstructionCollectorVehicle::GetParam(CMwStack& path, void* out) {
  const s32 member = MwCurrentMember(path, kClassId);
  CMwNodRef<CMwNod>* slot = ComputedSlot(member);
  if (!slot && member != 2) return CConstructionCollector::GetParam(path, out);
  path.Advance();
  *static_cast<CMwNod**>(out) = slot ? slot->Get() : m_LowQualitySolid.Get();
  return 0;
}

// Returns 3 when the node is not of the parameter's declared class, and leaves the member
// unchanged. A null node empties the member.
u32 CConstructionCollectorVehicle::SetParam(CMwStack& path, const void* value) {
  const SMwParamInfo* info = path.GetCurrentParam();
  const s32 member = MwCurrentMember(path, kClassId);
  CMwNodRef<CMwNod>* slot = ComputedSlot(member);
  if (!slot && member != 2) return CConstructionCollector::SetParam(path, value);
  CMwNod* nod = *static_cast<CMwNod* const*>(value);
  // A node stored in a typed member must be of the declared class.
  if (nod && info->m_RefClassId && !nod->IsKindOf(info->m_RefClassId)) return 3;
  path.Advance();
  if (slot)
    slot->Reset(nod);
  else
    m_LowQualitySolid.Reset(static_cast<CPlugSolid*>(nod));
  return 0;
}

void CConstructionCollectorVehicle::ArchiveVehicle(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_Vehicle); }

// Chunks 0x001 and 0x004 hold a node that is read and not kept.
void CConstructionCollectorVehicle::ArchiveDroppedNod(CClassicArchive& archive) {
  CMwNod* dropped = nullptr;
  archive.ReadWriteNodRef(dropped);
}

void CConstructionCollectorVehicle::ArchiveLegacyRaceInterface(CClassicArchive& archive) {
  MwSetSlot(m_pRaceInterfaceFid, ReadNodFid(archive));
}

void CConstructionCollectorVehicle::ArchiveLowQualitySolid(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_LowQualitySolid);
}

// Reads three node references. Nulls are skipped, and each camera is appended after any cameras
// already present, with its own reference.
void CConstructionCollectorVehicle::ArchiveLegacyCameras(CClassicArchive& archive) {
  for (int i = 0; i < 3; ++i) {
    CMwNod* camera = nullptr;
    archive.ReadWriteNodRef(camera);
    if (camera) {
      camera->AddRef();
      m_Cameras.Add(camera);
    }
  }
}

void CConstructionCollectorVehicle::ArchiveDefaultCam(CClassicArchive& archive) { archive.ReadWriteNat32(m_DefaultCamIndex); }

// Fills the first three materials; chunk 0x00E fills the first four.
void CConstructionCollectorVehicle::ArchiveLegacyMaterials3(CClassicArchive& archive) {
  for (int i = 0; i < 3; ++i) archive.ReadWriteNodRefSlot(m_Materials[i]);
}

// On saving, all kVelmoSkinCount places are written. On reading, a smaller count leaves the
// remaining places untouched.
void CConstructionCollectorVehicle::ArchiveVelmoSkins(CClassicArchive& archive) {
  u32 count = kVelmoSkinCount;
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) archive.CheckCount(count, 4);
  for (u32 i = 0; i < count; ++i) {
    // Entries beyond the seven places are read and dropped.
    CSystemFid* dropped = nullptr;
    if (i < kVelmoSkinCount)
      ArchiveFidSlot(archive, m_VelmoSkinsFids[i]);
    else
      archive.ReadWriteFidRef(dropped);
  }
}

void CConstructionCollectorVehicle::ArchiveCameras(CClassicArchive& archive) { archive.ReadWriteNodRefBuffer(m_Cameras); }

void CConstructionCollectorVehicle::ArchiveDecorator(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_DecoratorSolid); }

void CConstructionCollectorVehicle::ArchiveStemMaterials(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_StemMaterial);
  archive.ReadWriteNodRefSlot(m_StemBumpMaterial);
}

void CConstructionCollectorVehicle::ArchiveRaceInterface(CClassicArchive& archive) {
  ArchiveFidSlot(archive, m_pRaceInterfaceFid);
}

// On reading, the old fids are released and every new place is set to null first, so that
// MwSetSlot in ArchiveFidSlot finds nothing to release.
void CConstructionCollectorVehicle::ArchiveForcedSkins(CClassicArchive& archive) {
  u32 count = m_ForcedSkinsFids.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 4);
    MwClearSlots(m_ForcedSkinsFids);
    m_ForcedSkinsFids.SetCount(count);
    for (CSystemFid*& fid : m_ForcedSkinsFids) fid = nullptr;
  }
  for (u32 i = 0; i < count; ++i) ArchiveFidSlot(archive, m_ForcedSkinsFids[i]);
}

void CConstructionCollectorVehicle::ArchiveLegacyMaterials4(CClassicArchive& archive) {
  for (int i = 0; i < 4; ++i) archive.ReadWriteNodRefSlot(m_Materials[i]);
}

// The ground point is three reals, followed by the margin, the height and the radius. Chunk 0x012
// reuses this layout and appends the preview angle.
void CConstructionCollectorVehicle::ArchiveLegacyOrbital(CClassicArchive& archive) {
  archive.ReadWriteReal(m_GroundPoint, 3);
  archive.ReadWriteReal(m_PainterGroundMargin);
  archive.ReadWriteReal(m_OrbitalCenterHeightFromGround);
  archive.ReadWriteReal(m_OrbitalRadiusBase);
}

void CConstructionCollectorVehicle::ArchiveBannerProfile(CClassicArchive& archive) {
  ArchiveFidSlot(archive, m_pBannerProfileFid);
}

// All materials come first, in order, then all lights.
void CConstructionCollectorVehicle::ArchiveMaterialsAndLights(CClassicArchive& archive) {
  for (auto& material : m_Materials) archive.ReadWriteNodRefSlot(material);
  for (auto& light : m_Lights) archive.ReadWriteNodRefSlot(light);
}

void CConstructionCollectorVehicle::ArchiveOrbital(CClassicArchive& archive) {
  ArchiveLegacyOrbital(archive);
  archive.ReadWriteReal(m_OrbitalPreviewAngle);
}
