/*
 * Implements CBoatParam, a node that holds one boat model's tuning values and exposes them through
 * a named parameter table. Most members go through the generic CMwNod parameter handling; the
 * class itself answers the constant TillerAngleMax, the file-tree TeamMateModelFid and add or
 * remove requests on the Sails list. Sails, stem waves and the curve, shadow and crew nodes are
 * held with one counted reference each, taken by the add and set helpers and dropped by the
 * destructor. After the chunks are read, OnArchiveLoaded runs last: it restores the sails' back
 * pointers, turns a legacy heel file into the heel coefficient curve and builds a team description
 * from an old team manager model.
 */
#include "boat/BoatParam.h"

#include <cmath>
#include <vector>

#include "boat/BoatSail.h"
#include "boat/BoatTeam.h"
#include "boat/Func.h"
#include "boat/HeelTable.h"
#include "boat/MotionWindBlocker.h"
#include "boat/SceneToyStem.h"
#include "file_system/SystemFid.h"
#include "object_model/MwLog.h"
#include "object_model/StringConvert.h"
#include "object_files/ClassicArchive.h"
#include "object_files/MwRefBuffer.h"
#include "object_model/MwChunk.h"
#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS(CBoatParam, CMwNod);

namespace {
// Members the class handles itself, by their index in the table.
enum EParam : s32 { kParamTillerAngleMax = 8, kParamSails = 12 };
// Rights of the Sails list: it can be read and grown or shrunk; AddParam and RemoveParam below
// carry out those requests themselves.
constexpr u32 kListAccess =
    kMwParamRead | kMwParamAddable | kMwParamRemovable | kMwParamAddByObject | kMwParamRemoveByObject;
}  // namespace

// Entry order fixes the member indices that EParam relies on: counting from zero, TillerAngleMax
// is entry 8 and Sails entry 12, so inserting or moving an entry above them needs those constants
// changed too.
MW_PARAMS_BEGIN(CBoatParam)
  MW_PARAM_ENUM(BoatType, m_BoatType, kMwParamRW, kMwParamXml, "MonoCoque", "Catamaran", "Trimaran")
  MW_PARAM(BoatWidth, m_BoatWidth, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(ExtraHullHeightDelta, m_ExtraHullHeightDelta, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(DecelerationConstant, m_DecelerationConstant, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(DecelerationDynamic, m_DecelerationDynamic, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(DecelerationFromTillerCurves, m_pDecelerationFromTillerCurves, CFuncCurvesReal::kClassId, kMwParamRW,
               kMwParamXml)
  MW_PARAM_NOD(DecelerationFromTillerCurvesBearAway, m_pDecelerationFromTillerCurvesBearAway,
               CFuncCurvesReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM(RotationRadius, m_RotationRadius, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_COMPUTED(TillerAngleMax, Real, kMwParamObjRW, kMwParamXml)
  MW_PARAM(TillerInertia, m_TillerInertia, Real, kMwParamRW, kMwParamXml)
  MW_PARAM_NOD(BSCoefFromHeelCurve, m_pBSCoefFromHeelCurve, CFuncKeysReal::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM(IsNewSailPhysics, m_IsNewSailPhysics, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM_NODS(Sails, m_Sails, ClassBuffer, "Sail", CBoatSail::kClassId, kListAccess, kMwParamXml)
  MW_PARAM_NOD(WindShadow, m_pWindShadow, CMotionWindBlocker::kClassId, kMwParamRW, kMwParamXml)
  MW_PARAM(Surf, m_Surf, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(Floating, m_Floating, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(WaterLineHeightDelta, m_WaterLineHeightDelta, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(RollCoef, m_RollCoef, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(PitchSpeed, m_PitchSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(PitchInertia, m_PitchInertia, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(PitchOscillation, m_PitchOscillation, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(PitchOscillationSpeed, m_PitchOscillationSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(HeelSpeed, m_HeelSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(HeelInertia, m_HeelInertia, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(HeelOscillation, m_HeelOscillation, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(HeelOscillationSpeed, m_HeelOscillationSpeed, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(HeelMax, m_HeelMax, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(IsNewSeaPhysics, m_IsNewSeaPhysics, Bool, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(LateralForceFromLateralSpeedSq, m_LateralForceFromLateralSpeedSq, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(FloatingForceFromImmersionNormed, m_FloatingForceFromImmersionNormed, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(FloatingForceFromImmersionNormedSq, m_FloatingForceFromImmersionNormedSq, Real, kMwParamRW,
           kMwParamNoEdit)
  MW_PARAM(FloatingForceFullImmersionDist, m_FloatingForceFullImmersionDist, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(Gravity, m_Gravity, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(FluidFrictionY, m_FluidFrictionY, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(FloatingDeltaY, m_FloatingDeltaY, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(DynamicAcceleration, m_DynamicAcceleration, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(FluidFrictionFront, m_FluidFrictionFront, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(CameraInsideE, m_CameraInsideE, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(CameraInsideB, m_CameraInsideB, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(CameraInsideE_Amplifior, m_CameraInsideE_Amplifior, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(WindIndicatorDistance, m_WindIndicatorDistance, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(WindIndicatorSize, m_WindIndicatorSize, Real, kMwParamRW, kMwParamXml)
  // A file of the tree, not a counted node: the class answers it.
  MW_PARAM_COMPUTED_NOD(TeamMateModelFid, kMwNodClassId, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM(TeamMateTreeToFollowId, m_TeamMateTreeToFollowId, MwId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(m_CollisionSoundBoatSpeedDeltaThreshold, m_CollisionSoundBoatSpeedDeltaThreshold, Real, kMwParamRW,
           kMwParamNoEdit)
  MW_PARAM_NODS(StemWaves, m_StemWaves, ClassBuffer, "StemWave", CSceneToyStem::kClassId, kMwParamListRW, kMwParamXml)
  MW_PARAM_NOD(TeamDesc, m_pTeamDesc, CBoatTeamDesc::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldAccelerationConstant, m_OldAccelerationConstant, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldWreckAngle, m_OldWreckAngle, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(OldHeelLuff, m_OldHeelLuff, Real, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(OldHeelCoefCurve, m_pOldHeelCoefCurve, kMwNodClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(OldAnimList, m_pOldAnimList, CMwRefBuffer::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(OldFuncPathMesh, m_pOldFuncPathMesh, CFuncPathMesh::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(OldTeamManagerModel, m_pOldTeamManagerModel, CMotionTeamManager::kClassId, kMwParamRW, kMwParamNoEdit)
MW_PARAMS_END(CBoatParam)

CBoatParam::CBoatParam() {
  // A one-key curve (heel 0, value 1), so m_pBSCoefFromHeelCurve is set even when no file provides
  // the curve.
  CMwNodRef<CFuncKeysReal> coef = MwNew<CFuncKeysReal>();
  coef->InsertKey(0.f, 1.f);
  // The slot takes its own reference; the one held by coef is dropped when coef leaves scope,
  // leaving the member as the only owner.
  SetBSCoefFromHeelCurve(coef.Get());
}

// Drops every counted reference the node holds; m_pTeamMateModelFid is left alone because the file
// tree owns it.
CBoatParam::~CBoatParam() {
  ClearSails();
  MwClearSlots(m_StemWaves);
  MwClearSlot(m_pDecelerationFromTillerCurves);
  MwClearSlot(m_pDecelerationFromTillerCurvesBearAway);
  MwClearSlot(m_pBSCoefFromHeelCurve);
  MwClearSlot(m_pWindShadow);
  MwClearSlot(m_pTeamDesc);
  MwClearSlot(m_pOldHeelCoefCurve);
  MwClearSlot(m_pOldAnimList);
  MwClearSlot(m_pOldFuncPathMesh);
  MwClearSlot(m_pOldTeamManagerModel);
  // Normally already cleared by OnArchiveLoaded; this covers a node destroyed before that step
  // ran.
  MwClearSlot(m_pHeelFile);
}

// ---------------------------------------------------------------------------------------------
// Members

void CBoatParam::AddSail(CBoatSail* sail) {
  // A null sail is ignored, so AddSail never puts null in the list; the null checks elsewhere
  // cover lists filled by loading.
  if (!sail) return;
  // The back pointer is set first, so the sail refers to this parameter set as soon as it is in
  // the list.
  sail->m_pParam = this;
  // One reference per list entry, dropped again by RemoveSailAt or ClearSails.
  sail->AddRef();
  m_Sails.Add(sail);
}

void CBoatParam::RemoveSailAt(u32 index) {
  // An out-of-range index is ignored without error; RemoveParam checks the range itself so it can
  // report failure.
  if (index >= m_Sails.GetCount()) return;
  CBoatSail* sail = m_Sails[index];
  // The entry leaves the list before its reference is dropped, so the list never holds a sail it
  // has released.
  m_Sails.RemoveAt(index);
  if (sail) sail->Release();
}

void CBoatParam::ClearSails() { MwClearSlots(m_Sails); }

// Same ownership as the sails, one reference per entry, but stem waves get no back pointer.
void CBoatParam::AddStemWave(CSceneToyStem* stem) {
  if (!stem) return;
  stem->AddRef();
  m_StemWaves.Add(stem);
}

// Skips MwSetSlot when the slot already holds the given node, so setting a member to its current
// node leaves the reference count as it is.
template <typename T, typename U>
static void Replace(T*& slot, U* value) {
  if (value != slot) MwSetSlot(slot, value);
}

// Typed setters check the node class at compile time; SetOldHeelCoefCurve and SetHeelFile take any
// node, and GetOldHeelCoefKeys sorts out the class later.
void CBoatParam::SetWindShadow(CMotionWindBlocker* windShadow) { Replace(m_pWindShadow, windShadow); }
void CBoatParam::SetTeamDesc(CBoatTeamDesc* teamDesc) { Replace(m_pTeamDesc, teamDesc); }
void CBoatParam::SetOldHeelCoefCurve(CMwNod* curve) { Replace(m_pOldHeelCoefCurve, curve); }
void CBoatParam::SetOldAnimList(CMwRefBuffer* list) { Replace(m_pOldAnimList, list); }
void CBoatParam::SetOldFuncPathMesh(CFuncPathMesh* mesh) { Replace(m_pOldFuncPathMesh, mesh); }
void CBoatParam::SetOldTeamManagerModel(CMotionTeamManager* model) { Replace(m_pOldTeamManagerModel, model); }
void CBoatParam::SetBSCoefFromHeelCurve(CFuncKeysReal* curve) { Replace(m_pBSCoefFromHeelCurve, curve); }
void CBoatParam::SetHeelFile(CMwNod* file) { Replace(m_pHeelFile, file); }

const CFuncKeysReal* CBoatParam::GetOldHeelCoefKeys() const {
  // Empty for an unset member and for any other class, such as the CFuncPathMesh that
  // ArchiveOldHeelCoef also accepts, so callers get only a curve they can evaluate.
  if (!m_pOldHeelCoefCurve || !m_pOldHeelCoefCurve->IsKindOf(CFuncKeysReal::kClassId)) return nullptr;
  return static_cast<const CFuncKeysReal*>(m_pOldHeelCoefCurve);
}

// ---------------------------------------------------------------------------------------------
// Parameter operations

u32 CBoatParam::GetParam(CMwStack& path, void* out) {
  // Index of the member the path points at within this class's table; negative values are treated
  // as not belonging to this class.
  const s32 member = MwCurrentMember(path, kClassId);
  if (member == kParamTillerAngleMax) {
    // The path moves past the member before the buffer is checked, so a request without a buffer
    // still consumes it and then fails with 1.
    path.Advance();
    if (!out) return 1;
    *static_cast<f32*>(out) = kTillerAngleMax;
    return 0;
  }
  const SMwParamInfo* info = path.GetCurrentParam();
  // TillerAngleMax was handled above, so the only other computed entry in the table,
  // TeamMateModelFid, is the one answered here; a new computed entry would be answered as the fid
  // as well unless it gets its own case.
  if (member >= 0 && info && info->m_Offset == kMwParamComputed) {
    // TeamMateModelFid.
    path.Advance();
    if (!out) return 1;
    *static_cast<CMwNod**>(out) = m_pTeamMateModelFid;
    return 0;
  }
  // Every stored member goes through the generic table handling of the base class.
  return CMwNod::GetParam(path, out);
}

u32 CBoatParam::SetParam(CMwStack& path, const void* value) {
  // TeamMateModelFid is read-only in the table, so only TillerAngleMax needs intercepting on
  // writes.
  if (MwCurrentMember(path, kClassId) != kParamTillerAngleMax) return CMwNod::SetParam(path, value);
  path.Advance();  // a constant: writes are accepted and ignored
  return 0;
}

u32 CBoatParam::AddParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) != kParamSails) return CMwNod::AddParam(path, value);
  // When the path goes on past the Sails entry, the add is aimed at something below the list and
  // goes to the generic handler.
  if (path.GetPosition() + 1 < path.GetCount()) return MwAddParamByHandler(*this, path, value);
  // The value is the address of a node pointer; a null value or null node fails with 1.
  CMwNod* nod = value ? *static_cast<CMwNod* const*>(value) : nullptr;
  // Only CBoatSail nodes get into the list, which keeps the typed buffer and the back pointer
  // valid.
  if (!nod || !nod->IsKindOf(CBoatSail::kClassId)) return 1;
  // The path advances only once the node is accepted, so a rejected add leaves it where it was.
  path.Advance();
  // AddSail takes its own reference; the caller keeps whatever reference it holds.
  AddSail(static_cast<CBoatSail*>(nod));
  return 0;
}

u32 CBoatParam::RemoveParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) != kParamSails) return CMwNod::RemoveParam(path, value);
  if (path.GetPosition() + 1 < path.GetCount()) return MwRemoveParamByHandler(*this, path, value);
  // Removal takes the address of a u32 index into the list, not a node pointer.
  if (!value) return 1;
  const u32 index = *static_cast<const u32*>(value);
  // Range is checked here, before the path advances, so a bad index fails with 1 instead of being
  // silently ignored by RemoveSailAt.
  if (index >= m_Sails.GetCount()) return 1;
  path.Advance();
  RemoveSailAt(index);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Loading

void CBoatParam::OnArchiveLoaded() {
  // Sails built while loading did not pass through AddSail, so their back pointer is set here as
  // well.
  for (CBoatSail* sail : m_Sails)
    if (sail) sail->m_pParam = this;
  // Only chunk 0x009 of older files sets m_pHeelFile; current files never carry it.
  if (m_pHeelFile) {
    // A table that cannot be read leaves no curve; the parameters still load.
    CMwNodRef<CFuncKeysReal> curve;
    CFastString text;
    SMwFailure error;
    // With no reader installed, or a reader that cannot turn the node into text, the curve stays
    // empty and error stays unset, so nothing is logged.
    if (HeelTextOfNod reader = GetHeelTextOfNod(); reader && reader(*m_pHeelFile, text))
      curve = ReadHeelTable(text, error);
    // Only a table that the reader delivered but ReadHeelTable rejected reaches the log.
    if (error.IsSet()) {
      CFastString utf8;
      ToUtf8(utf8, error.m_Message, false);
      GetLogLine().Format("[Boat] Heel table not read: %s\r\n", utf8.c_str());
      WriteLogLine();
    }
    // Runs even with an empty curve, so a heel file always replaces any curve loaded from chunk
    // 0x00D, and a failed read leaves the member null.
    SetOldHeelCoefCurve(curve.Get());
    // The file is consumed here; no saved chunk writes it, so it does not survive into the saved
    // output.
    MwClearSlot(m_pHeelFile);
  }
  // A team description loaded from chunk 0x014 wins; conversion runs only for files that carry the
  // old crew model alone.
  if (m_pOldTeamManagerModel && !m_pTeamDesc) {
    // The anim list and path mesh from chunk 0x012 may each be null and are passed through as they
    // are.
    CMwNodRef<CBoatTeamDesc> desc = ConvertOldTeamModel(*m_pOldTeamManagerModel, m_pOldAnimList, m_pOldFuncPathMesh);
    SetTeamDesc(desc.Get());
  }
}
