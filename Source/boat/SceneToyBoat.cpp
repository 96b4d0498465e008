/*
 * Registers the boat, answers its run-time readings with zero or false and makes its run-time
 * commands do nothing. Files give it three readable chunks: a list of old manoeuvres, the boat
 * parameters and the splash emitter model. After loading, OnArchiveLoaded moves into the
 * parameters the members that older files kept on the boat: the wind shadow, the team-mate id and
 * model, stem waves among the links, and the old manoeuvres. Each moved member is cleared on the
 * boat whether or not parameters were there to take it.
 */
#include "boat/SceneToyBoat.h"

#include "boat/BoatParam.h"
#include "boat/BoatSail.h"
#include "boat/Manoeuvre.h"
#include "boat/Motion.h"
#include "boat/MotionWindBlocker.h"
#include "boat/SceneToyStem.h"
#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwParam.h"
#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS_RECORD(CSceneToyBoat, CSceneToy, CMwClassInfoCSceneToyBoat);

namespace {
// Run-time commands of the game; a boat outside a scene has nothing to do for them.
void NoAction(CMwNod&) {}
// Moves the path to its end, consuming whatever follows ChangeSail, and reports success.
u32 NoProc(CMwNod&, CMwStack& path) {
  path.SetPosition(path.GetCount());
  return 0;
}
constexpr u32 kReading = kMwParamObjRO;
}  // namespace

// Every COMPUTED entry here is Real or Bool. GetParam relies on this: it writes a bool for Bool
// and an f32 for any other type.
MW_PARAMS_BEGIN(CSceneToyBoat)
  MW_PARAM_COMPUTED(HdgDeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(BSKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(BSAvgKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(BSTheoricalKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(TWDWorldDeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(TWSWorldKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(TWDDeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(TWSKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(TWADeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AWADeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(AWSKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(HeelDeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(COGAvgDeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(SOGAvgKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(StreamSpeedKnot, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(StreamDirectionDeg, Real, kReading, kMwParamNoEdit)
  MW_PARAM_ACTION(ResetLocation, &NoAction, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_NOD(Params, m_pParams, CBoatParam::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_COMPUTED(RealBoatWidth, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(RealBoatLength, Real, kReading, kMwParamNoEdit)
  MW_PARAM_NOD(WindShadow, m_pWindShadow, CMotionWindBlocker::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_ACTION(RetrieveSounds, &NoAction, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_ACTION(EdBoatCreate, &NoAction, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_PROC(ChangeSail, &NoProc, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM(TillerTargetAngle, m_TillerTargetAngle, Real, kMwParamRW, kMwParamNoEdit)
      .Range(-kTillerTargetAngleMax, kTillerTargetAngleMax)
  MW_PARAM_NOD(SplashEmitterModel, m_pSplashEmitterModel, CMotionParticleEmitterModel::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(TeamMatesVisible, Bool, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(StemWavesVisible, Bool, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(WindIndicatorVisible, Bool, kReading, kMwParamNoEdit)
  MW_PARAM_NODS(SailStates, m_SailStates, ClassBuffer, "SailState", CBoatSail::kClassId, kMwParamListRW,
                kMwParamNoEdit)
  MW_PARAM_COMPUTED(ContactForceFluidFrictionCoef, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ReplacementStepLength, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ContactRotationImpulseCoef, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(ContactRelSpeedMultCoef, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(GamePlayCoef_BSLevel, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(GamePlayCoef_BSCatchBack, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(GamePlayCoef_BSSpi, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(GamePlayCoef_BSNoSpi, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(GamePlayCoef_BSGeneral, Real, kReading, kMwParamNoEdit)
  MW_PARAM_COMPUTED(GamePlayCoef_BSManoeuvre, Real, kReading, kMwParamNoEdit)
MW_PARAMS_END(CSceneToyBoat)

CSceneToyBoat::~CSceneToyBoat() {
  MwClearSlot(m_pParams);
  MwClearSlot(m_pSplashEmitterModel);
  MwClearSlot(m_pWindShadow);
  MwClearSlots(m_SailStates);
  MwClearSlots(m_OldManoeuvres);
  for (CManoeuvre*& manoeuvre : m_OwnManoeuvres) MwClearSlot(manoeuvre);
}

void CSceneToyBoat::SetParams(CBoatParam* params) {
  if (params != m_pParams) MwSetSlot(m_pParams, params);
}

void CSceneToyBoat::SetWindShadow(CMotionWindBlocker* windShadow) {
  if (windShadow != m_pWindShadow) MwSetSlot(m_pWindShadow, windShadow);
}

// Only members of this class declared COMPUTED are answered here. A negative index or a stored
// member goes to CSceneToy, which handles Zombie and the solids. With a null out, the member is
// consumed and 1 is returned.
u32 CSceneToyBoat::GetParam(CMwStack& path, void* out) {
  const s32 member = MwCurrentMember(path, kClassId);
  const SMwParamInfo* info = path.GetCurrentParam();
  if (member < 0 || !info || info->m_Offset != kMwParamComputed) return CSceneToy::GetParam(path, out);
  // Readings of the sailing run time: a boat outside a scene reads zero everywhere.
  path.Advance();
  if (!out) return 1;
  if (info->GetType() == EMwParamType::Bool)
    *static_cast<bool*>(out) = false;
  else
    *static_cast<f32*>(out) = 0.f;
  return 0;
}

MW_CHUNKS_BEGIN(CSceneToyBoat)
  MW_CHUNK_UNREADABLE(0x000), MW_CHUNK_UNREADABLE(0x001), MW_CHUNK_UNREADABLE(0x002), MW_CHUNK_UNREADABLE(0x003),
  MW_CHUNK_UNREADABLE(0x004), MW_CHUNK_UNREADABLE(0x005), MW_CHUNK_UNREADABLE(0x006), MW_CHUNK_UNREADABLE(0x007),
  MW_CHUNK_UNREADABLE(0x008), MW_CHUNK_UNREADABLE(0x009), MW_CHUNK_UNREADABLE(0x00A), MW_CHUNK_UNREADABLE(0x00B),
  MW_CHUNK_UNREADABLE(0x00C), MW_CHUNK_UNREADABLE(0x00D), MW_CHUNK_UNREADABLE(0x00E), MW_CHUNK_UNREADABLE(0x00F),
  MW_CHUNK(0x010, kMwChunkReadOnly, ArchiveOldManoeuvres),
  MW_CHUNK_UNREADABLE(0x011), MW_CHUNK_UNREADABLE(0x012), MW_CHUNK_UNREADABLE(0x013), MW_CHUNK_UNREADABLE(0x014),
  MW_CHUNK_UNREADABLE(0x015), MW_CHUNK_UNREADABLE(0x016), MW_CHUNK_UNREADABLE(0x017), MW_CHUNK_UNREADABLE(0x018),
  MW_CHUNK_UNREADABLE(0x019), MW_CHUNK_UNREADABLE(0x01A),
  MW_CHUNK(0x01B, kMwChunkSaved, ArchiveParams),
  MW_CHUNK_UNREADABLE(0x01C), MW_CHUNK_UNREADABLE(0x01D), MW_CHUNK_UNREADABLE(0x01E), MW_CHUNK_UNREADABLE(0x01F),
  MW_CHUNK_UNREADABLE(0x020), MW_CHUNK_UNREADABLE(0x021),
  MW_CHUNK(0x022, kMwChunkSaved, ArchiveSplashEmitterModel),
  MW_CHUNK_UNREADABLE(0x023),
MW_CHUNKS_END;

void CSceneToyBoat::ArchiveOldManoeuvres(CClassicArchive& archive) { archive.ReadWriteNodRefBuffer(m_OldManoeuvres); }

// Loading installs the parameters through SetParams first, so the transfer below writes into the
// new ones. Sail states held by the boat replace the parameters' sails in the same order, and are
// dropped when there are no parameters. Either way the boat's list is emptied, so a later load of
// this chunk returns early.
void CSceneToyBoat::ArchiveParams(CClassicArchive& archive) {
  if (archive.IsSaving()) {
    CBoatParam* written = m_pParams;
    archive.ReadWriteNodRef(written);
    return;
  }
  CBoatParam* read = nullptr;
  archive.ReadWriteNodRef(read);
  SetParams(read);
  // Sail descriptions older files kept in the boat become the sails of the parameters.
  if (m_SailStates.GetCount() == 0) return;
  if (m_pParams) {
    m_pParams->ClearSails();
    for (CBoatSail* sail : m_SailStates) m_pParams->AddSail(sail);
  }
  MwClearSlots(m_SailStates);
}

void CSceneToyBoat::ArchiveSplashEmitterModel(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pSplashEmitterModel);
}

// The base class runs first. The parameters get the wind shadow and the boat's slot is released,
// leaving m_pWindShadow null. An assigned team-mate tree id overwrites the parameters' id, while
// the team-mate model only fills an empty parameters slot.
void CSceneToyBoat::OnArchiveLoaded() {
  CSceneToy::OnArchiveLoaded();
  // Without parameters there is nowhere to move the legacy members: they are dropped.
  if (m_pWindShadow) {
    if (m_pParams) m_pParams->SetWindShadow(m_pWindShadow);
    MwClearSlot(m_pWindShadow);
  }
  if (!m_OldTeamMateTreeId.IsUnassigned()) {
    if (m_pParams) m_pParams->m_TeamMateTreeToFollowId = m_OldTeamMateTreeId;
    m_OldTeamMateTreeId = CMwId();
  }
  if (m_pOldTeamMateModelFid) {
    if (m_pParams && !m_pParams->m_pTeamMateModelFid) m_pParams->m_pTeamMateModelFid = m_pOldTeamMateModelFid;
    m_pOldTeamMateModelFid = nullptr;
  }
  // Stem waves linked to the boat move into the parameters when those have none.
  CFastBuffer<CSceneToyStem*> stems;
  // The links are walked from the back so that RemoveLinkAt, which shifts later entries down,
  // never skips one; with no links the body never runs. The AddRef keeps each stem alive past the
  // release inside RemoveLinkAt. Example: links [A, S1, B, S2] become [A, B], and stems collects
  // [S2, S1].
  for (u32 i = m_Links.GetCount(); i-- > 0;) {
    CMwNod* link = m_Links[i];
    if (!link || !link->IsKindOf(CSceneToyStem::kClassId)) continue;
    stems.Add(static_cast<CSceneToyStem*>(link));
    link->AddRef();
    RemoveLinkAt(i);
  }
  // This is decided once, before any stem is added. If it were tested inside the loop, the first
  // AddStemWave would make the count non-zero and stop the rest, so here all stems go in or none
  // do.
  const bool take = m_pParams && m_pParams->GetStemWaves().GetCount() == 0;
  // Walking backwards restores link order: [S2, S1] adds S1, then S2. Each Release balances the
  // AddRef above, whether or not the stem was taken.
  for (u32 i = stems.GetCount(); i-- > 0;) {
    if (take) m_pParams->AddStemWave(stems[i]);
    stems[i]->Release();
  }
  MoveOldManoeuvres();
}

void CSceneToyBoat::MoveOldManoeuvres() {
  if (m_OldManoeuvres.GetCount() == 0) return;
  const u32 count = m_OldManoeuvres.GetCount();
  auto entry = [&](u32 position) -> CManoeuvre* { return position < count ? m_OldManoeuvres[position] : nullptr; };
  if (m_pParams) {
    for (CBoatSail* sail : m_pParams->GetSails()) {
      if (!sail) continue;
      s32 first = -1;
      // Each sail type reads four consecutive entries from its start: kSpi at 0, kGenoa at 4,
      // kCode0 at 8 and kStaySail at 12. Other types are skipped.
      switch (sail->m_SailType) {
        case CBoatSail::kGenoa: first = 4; break;
        case CBoatSail::kSpi: first = 0; break;
        case CBoatSail::kCode0: first = 8; break;
        case CBoatSail::kStaySail: first = 12; break;
        default: break;
      }
      if (first < 0) continue;
      // A list too short for this sail leaves its manoeuvres as they are.
      if (u32(first) + 4 > count) continue;
      // The four entries go in order to haul up, haul down, prepare haul up and prepare haul down.
      // A null entry, or the manoeuvre already in place, leaves that slot alone. Two sails of the
      // same type get the same four.
      CManoeuvre** targets[4] = {&sail->m_pManoeuvreHaulUp, &sail->m_pManoeuvreHaulDown,
                                 &sail->m_pManoeuvrePrepareHaulUp, &sail->m_pManoeuvrePrepareHaulDown};
      for (u32 i = 0; i < 4; ++i)
        if (CManoeuvre* manoeuvre = entry(u32(first) + i); manoeuvre && manoeuvre != *targets[i])
          MwSetSlot(*targets[i], manoeuvre);
    }
  }
  // The boat's own four: positions 18 to 21.
  for (u32 i = 0; i < kOwnManoeuvreCount; ++i) {
    // Unlike the sails, a short list still fills the own slots whose entries exist: entry gives
    // null past the end, and null keeps the current slot.
    CManoeuvre* manoeuvre = entry(kOldManoeuvresOfBoat + i);
    if (manoeuvre) MwSetSlot(m_OwnManoeuvres[i], manoeuvre);
  }
  MwClearSlots(m_OldManoeuvres);
}
