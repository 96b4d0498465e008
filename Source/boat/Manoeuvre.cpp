/*
 * Stores a manoeuvre's timing, team action, sounds and two families of duration curves, both as
 * parameters and as chunks. The two curve families are counted references: the setters and the
 * curves chunk set them through slots, and the destructor releases them. The old team action index
 * is only read from older files and never written back.
 */
#include "boat/Manoeuvre.h"


#include "boat/Func.h"
#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwParam.h"
#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS(CManoeuvre, CMwNod);

// OldTeamActionIndex is kept for older data but hidden from editing. It stays kNoOldTeamAction
// unless chunk 1 or the parameter sets it.
MW_PARAMS_BEGIN(CManoeuvre)
  MW_PARAM(Duration, m_Duration, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(DurationCurves, m_pDurationCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(DurationJibChangeCurves, m_pDurationJibChangeCurves, CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM(SlowDownCoef, m_SlowDownCoef, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TeamActionId, m_TeamActionId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(Sound1Id, m_Sound1Id, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(Sound1Time, m_Sound1Time, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(Sound2Id, m_Sound2Id, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(Sound2Time, m_Sound2Time, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(OldTeamActionIndex, m_OldTeamActionIndex, Natural, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CManoeuvre)

MW_CHUNKS_BEGIN(CManoeuvre)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveTiming),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveOldTeamActionIndex),
  MW_CHUNK(0x002, kMwChunkSaved, ArchiveTeamAction),
  MW_CHUNK(0x003, kMwChunkSaved, ArchiveSounds),
  MW_CHUNK(0x004, kMwChunkSaved, ArchiveCurves),
MW_CHUNKS_END;

namespace {


}  // namespace

CManoeuvre::~CManoeuvre() {
  MwClearSlot(m_pDurationCurves);
  MwClearSlot(m_pDurationJibChangeCurves);
}

// Each setter goes through MwSetSlot, which swaps the counted reference the destructor later
// releases.
void CManoeuvre::SetDurationCurves(CFuncCurvesReal* curves) { MwSetSlot(m_pDurationCurves, curves); }
void CManoeuvre::SetDurationJibChangeCurves(CFuncCurvesReal* curves) { MwSetSlot(m_pDurationJibChangeCurves, curves); }

// The manoeuvre's own id, which GetMwIdPtr returns, is stored here together with the timing.
void CManoeuvre::ArchiveTiming(CClassicArchive& archive) {
  archive.ReadWriteReal(m_Duration);
  archive.ReadWriteReal(m_SlowDownCoef);
  archive.ReadWriteMwId(m_ManoeuvreId);
}

void CManoeuvre::ArchiveOldTeamActionIndex(CClassicArchive& archive) { archive.ReadWriteNat32(m_OldTeamActionIndex); }

void CManoeuvre::ArchiveTeamAction(CClassicArchive& archive) { archive.ReadWriteMwId(m_TeamActionId); }

void CManoeuvre::ArchiveSounds(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_Sound1Id);
  archive.ReadWriteReal(m_Sound1Time);
  archive.ReadWriteMwId(m_Sound2Id);
  archive.ReadWriteReal(m_Sound2Time);
}

// Both families are read and written through the slot form because the members hold counted
// references.
void CManoeuvre::ArchiveCurves(CClassicArchive& archive) {
  archive.ReadWriteNodRefSlot(m_pDurationCurves);
  archive.ReadWriteNodRefSlot(m_pDurationJibChangeCurves);
}
