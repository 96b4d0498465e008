/*
 * The stem's parameter table, the setting of the five members whose change touches other state,
 * and its chunked file layout. SetParam sends a path to this class's own cases, to
 * MwSetParamByHandler or to CSceneToy, depending on which class owns the member under the path.
 * The time step between strip points is derived from StemDuration and NbPointZ; the constructor
 * computes it and setting StemDuration recomputes it. Chunks 0x000–0x002 and 0x006–0x007 are read
 * and written, while 0x003–0x005 only read the layouts older files used.
 */
#include "boat/SceneToyStem.h"

#include "boat/HmsItem.h"
#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwNodRef.h"
#include "resources/PlugMaterial.h"
#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS(CSceneToyStem, CSceneToy);

namespace {
// The table's order: the index of each member whose setting the class handles itself.
enum EStemParam : s32 {
  kIsActive, kUseWaveProjection, kUseSeaElevation, kOnlyUnderSea, kSeaLevel, kSea, kNbPointZ, kGravity,
  kInitialSpeedDir, kMaxCoefSize, kBoatSpeedRef, kEjectSpeedScale, kSplashCoef, kStemDuration,
};
// The five rows with this access (UseWaveProjection, UseSeaElevation, Sea, NbPointZ, StemDuration)
// are exactly the five members that have their own case in SetParam.
constexpr u32 kStemSet = kMwParamRW | kMwParamSetByObject;
}  // namespace

// Rows from RelativePos down have no enum value, so a set on them reaches MwSetParamByHandler
// through SetParam's default case.
MW_PARAMS_BEGIN(CSceneToyStem)
  MW_PARAM(IsActive, m_IsActive, Bool, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(UseWaveProjection, m_UseWaveProjection, Bool, kStemSet, kMwParamXml)
  MW_PARAM(UseSeaElevation, m_UseSeaElevation, Bool, kStemSet, kMwParamXml)
  MW_PARAM(OnlyUnderSea, m_OnlyUnderSea, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(SeaLevel, m_SeaLevel, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(Sea, m_pSea, kMwNodClassId, kStemSet, kMwParamNoEdit)
  MW_PARAM(NbPointZ, m_NbPointZ, Natural, kStemSet, kMwParamXml)
  MW_PARAM(Gravity, m_Gravity, Vec3, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(InitialSpeedDir, m_InitialSpeedDir, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(MaxCoefSize, m_MaxCoefSize, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BoatSpeedRef, m_BoatSpeedRef, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(EjectSpeedScale, m_EjectSpeedScale, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SplashCoef, m_SplashCoef, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(StemDuration, m_StemDuration, Natural, kStemSet, kMwParamXml)
  MW_PARAM(RelativePos, m_RelativePos, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(UseRelativePos2, m_UseRelativePos2, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(RelativePos2, m_RelativePos2, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(StartWidth, m_StartWidth, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(EndWidth, m_EndWidth, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TextureSizeInMeter, m_TextureSizeInMeter, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(ValTest1, m_ValTest1, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(StemColor, m_StemColor, Color, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(MaterialStem, m_pMaterialStem, CPlugMaterial::kClassId, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CSceneToyStem)

CSceneToyStem::CSceneToyStem() { UpdateTimeStep(); }

// Both node slots are cleared so the stem lets go of the sea and the material it was bound to.
CSceneToyStem::~CSceneToyStem() {
  MwClearSlot(m_pSea);
  MwClearSlot(m_pMaterialStem);
}

// Passing the material already held does nothing, so MwSetSlot is only reached for a real change.
void CSceneToyStem::SetMaterial(CPlugMaterial* material) {
  if (material != m_pMaterialStem) MwSetSlot(m_pMaterialStem, material);
}

void CSceneToyStem::UpdateTimeStep() {
  // Fewer than two points leave no interval to divide by: the previous step stays.
  if (m_NbPointZ < 2) return;
  // With the defaults, 4000 ms over 80 points gives 4000 / 79 = 50.6, truncated to 50 ms per step;
  // with 2 points the step is the whole duration.
  m_TimeStep = u32(double(m_StemDuration) / double(m_NbPointZ - 1));
}

void CSceneToyStem::BindSea(CMwNod* sea) {
  if (sea != m_pSea) MwSetSlot(m_pSea, sea);
}

// MwCurrentMember gives this class's index of the member under the path, negative when the member
// belongs to a base class. Each of the class's own cases moves the path past the member and
// returns 0.
u32 CSceneToyStem::SetParam(CMwStack& path, const void* value) {
  const s32 member = MwCurrentMember(path, kClassId);
  // A null value is passed on to the base for a base member; for a member of this class it returns
  // 1 and sets nothing.
  if (!value) return member < 0 ? CSceneToy::SetParam(path, value) : 1;
  switch (member) {
    case kUseWaveProjection: {
      const bool on = *static_cast<const bool*>(value);
      path.Advance();
      if (on != m_UseWaveProjection) {
        const bool hadStrip = m_StripBuilt;
        m_StripBuilt = false;
        m_UseWaveProjection = on;
        m_StripBuilt = hadStrip;
      }
      return 0;
    }
    case kUseSeaElevation:
      path.Advance();
      m_UseSeaElevation = *static_cast<const bool*>(value);
      BindSea(m_pSea);
      return 0;
    case kSea:
      // A path that goes on into the sea's own members is the sea's business.
      if (path.GetPosition() + 1 < path.GetCount()) return MwSetParamByHandler(*this, path, value);
      path.Advance();
      // The value points at a node pointer, not at a node.
      BindSea(*static_cast<CMwNod* const*>(value));
      return 0;
    case kNbPointZ: {
      path.Advance();
      const bool hadStrip = m_StripBuilt;
      m_StripBuilt = false;
      m_NbPointZ = *static_cast<const u32*>(value);
      m_StripBuilt = hadStrip;
      return 0;
    }
    case kStemDuration:
      path.Advance();
      m_StemDuration = *static_cast<const u32*>(value);
      // The step depends on the duration, so it is recomputed as soon as the duration changes.
      UpdateTimeStep();
      return 0;
    default:
      // A member of this class without its own case goes through the generic handler, and a
      // negative index goes to CSceneToy.
      return member < 0 ? CSceneToy::SetParam(path, value) : MwSetParamByHandler(*this, path, value);
  }
}

// The inherited chunks keep their flags, but a stem never writes its render item.
MW_CHUNKS_BEGIN(CSceneToyStem)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveDroppedRef),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveShape),
  MW_CHUNK(0x002, kMwChunkSaved, ArchiveSecondPos),
  MW_CHUNK(0x003, kMwChunkReadOnly, ArchiveLegacyMaterial),
  MW_CHUNK(0x004, kMwChunkReadOnly, ArchiveLegacyProjection),
  MW_CHUNK(0x005, kMwChunkReadOnly, ArchiveLegacySea),
  MW_CHUNK(0x006, kMwChunkSaved, ArchiveSea),
  MW_CHUNK(0x007, kMwChunkSaved, ArchiveMaterial),
MW_CHUNKS_END;

// CMwNodRef takes what was read and lets go of it when the method returns, so an older file's node
// is not kept.
void CSceneToyStem::ArchiveDroppedRef(CClassicArchive& archive) {
  // A node the stem no longer keeps: written as none, dropped when read.
  CMwNod* dropped = nullptr;
  archive.ReadWriteNodRef(dropped);
  CMwNodRef<CMwNod> release(dropped);
}

// The order of these calls is the chunk's layout: saving and loading walk the same sequence. Each
// vector goes as three reals starting at its x.
void CSceneToyStem::ArchiveShape(CClassicArchive& archive) {
  archive.ReadWriteBool(m_OnlyUnderSea);
  archive.ReadWriteReal(&m_InitialSpeedDir.x, 3);
  archive.ReadWriteReal(m_BoatSpeedRef);
  archive.ReadWriteReal(m_EjectSpeedScale);
  archive.ReadWriteReal(m_TextureSizeInMeter);
  archive.ReadWriteReal(&m_RelativePos.x, 3);
  archive.ReadWriteReal(m_SplashCoef);
  archive.ReadWriteReal(m_StartWidth);
  archive.ReadWriteReal(m_EndWidth);
  archive.ReadWriteReal(m_MaxCoefSize);
  archive.ReadWriteReal(&m_Gravity.x, 3);
  archive.ReadWriteNat32(m_NbPointZ);
  archive.ReadWriteNat32(m_StemDuration);
}

void CSceneToyStem::ArchiveSecondPos(CClassicArchive& archive) {
  archive.ReadWriteBool(m_UseRelativePos2);
  archive.ReadWriteReal(&m_RelativePos2.x, 3);
}

// Only whether a node was named matters: the node itself is let go of and a new default material
// is set in its place. The chunk is read-only, so this runs only when loading.
void CSceneToyStem::ArchiveLegacyMaterial(CClassicArchive& archive) {
  // Older files named the texture's node; the stem now draws with a material made from it.
  CMwNod* old = nullptr;
  archive.ReadWriteNodRef(old);
  CMwNodRef<CMwNod> release(old);
  if (!old) return;
  SetMaterial(MwNew<CPlugMaterial>().Get());
}

void CSceneToyStem::ArchiveLegacyProjection(CClassicArchive& archive) { archive.ReadWriteBool(m_UseWaveProjection); }

// Older files kept the item setting in 8 bits; it is widened into the 16-bit member here.
void CSceneToyStem::ArchiveLegacySea(CClassicArchive& archive) {
  archive.ReadWriteBool(m_UseWaveProjection);
  archive.ReadWriteBool(m_UseSeaElevation);
  archive.ReadWriteReal(m_SeaLevel);
  u8 setting = 0;
  archive.ReadWriteNat8(setting);
  m_ItemSetting = setting;
}

// On saving, the live item's setting is taken first so the file holds the current value. On
// loading, it is handed to the item if there is one; otherwise it stays in m_ItemSetting.
void CSceneToyStem::ArchiveSea(CClassicArchive& archive) {
  archive.ReadWriteBool(m_UseWaveProjection);
  archive.ReadWriteBool(m_UseSeaElevation);
  archive.ReadWriteReal(m_SeaLevel);
  if (archive.IsSaving() && m_pItem) m_ItemSetting = m_pItem->m_Setting;
  archive.ReadWriteNat16(m_ItemSetting);
  if (!archive.IsSaving() && m_pItem) m_pItem->m_Setting = m_ItemSetting;
}

// The saving branch returns early so that loading alone goes through SetMaterial.
void CSceneToyStem::ArchiveMaterial(CClassicArchive& archive) {
  if (archive.IsSaving()) {
    CPlugMaterial* written = m_pMaterialStem;
    archive.ReadWriteNodRef(written);
    return;
  }
  CPlugMaterial* read = nullptr;
  archive.ReadWriteNodRef(read);
  SetMaterial(read);
}
