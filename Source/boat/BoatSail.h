#pragma once
// Sails: the description of one sail of a boat (its type, the trees that show it, its curves,
// look and manoeuvres), its run-time state bound to a boat's solid, the consistency check and
// the binding done by the importer, and the legacy speed polar text.
#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"
#include "object_model/MwNodRef.h"

class CBoatParam;
class CClassicArchive;
class CFuncCurvesReal;
class CFuncCurves2Real;
class CFuncKeysReal;
class CManoeuvre;
class CPlugIndexBuffer;
class CPlugSolid;
class CPlugTree;
class CPlugVisual;
class CPlugVisualIndexedTriangles;

// Best speed made good by a speed polar curve, upwind and downwind, and the angles giving it.
struct SVmgRecord {
  f32 m_UpwindValue = 0.f;
  f32 m_UpwindAngle = 0.f;
  f32 m_DownwindValue = 0.f;
  f32 m_DownwindAngle = 0.f;
};

class CBoatSail : public CMwNod {
  MW_DECLARE_CLASS(CBoatSail, 0x0A10B000u)
  // Legacy chunks, read only.
  void ArchiveOld000(CClassicArchive& archive);
  void ArchiveOld001(CClassicArchive& archive);
  void ArchiveOld002(CClassicArchive& archive);
  void ArchiveOld003(CClassicArchive& archive);
  void ArchiveOld004(CClassicArchive& archive);
  void ArchiveOld005(CClassicArchive& archive);
  void ArchiveOld006(CClassicArchive& archive);
  void ArchiveOld00B(CClassicArchive& archive);
  void ArchiveOld00D(CClassicArchive& archive);
  void ArchiveOld00F(CClassicArchive& archive);
  void ArchiveOld010(CClassicArchive& archive);
  void ArchiveOld013(CClassicArchive& archive);
  void ArchiveOld014(CClassicArchive& archive);
  void ArchiveOld015(CClassicArchive& archive);
  void ArchiveOld019(CClassicArchive& archive);
  // Saved chunks.
  void ArchiveHeelAngle(CClassicArchive& archive);
  void ArchiveVpp(CClassicArchive& archive);
  void ArchiveOptimalSailAngle(CClassicArchive& archive);
  void ArchiveManoeuvres(CClassicArchive& archive);
  void ArchiveLuffAngleSpeed(CClassicArchive& archive);
  void ArchiveAcceleration(CClassicArchive& archive);
  void ArchiveShiverAngle(CClassicArchive& archive);
  void ArchiveOptimalSailAngleArray(CClassicArchive& archive);
  void ArchiveBulge(CClassicArchive& archive);
  void ArchiveRevolveAngleSpeed(CClassicArchive& archive);
  void ArchiveIdentity(CClassicArchive& archive);
  void ArchiveSheetAngleMax(CClassicArchive& archive);
  void ArchiveBSCoef(CClassicArchive& archive);
  void ArchiveHeelAngleCoef(CClassicArchive& archive);
  void ArchiveBoom(CClassicArchive& archive);
  void ArchiveShiver(CClassicArchive& archive);
  void ArchiveSheet(CClassicArchive& archive);
  // Parts of the chunks above that older chunks share.
  void ArchiveIdentityHead(CClassicArchive& archive);
  void ArchiveOldSingleFamily(CClassicArchive& archive, CFuncCurves2Real*& slot);

 public:
  enum ESailType : u32 { kMainSail = 0, kGenoa, kSpi, kCode0, kStaySail, kSpiAsym, kNone, kSailTypeCount };

  CBoatSail();
  ~CBoatSail() override;

  // Consistency of the description (type set, no curve family key without its curve); cuts the
  // speed polar curves at pi. False with the message in failure (also logged as an error).
  bool CheckSail(SMwFailure& failure);
  // Converts a legacy speed polar text into VppCurves.
  void OnArchiveLoaded() override;

  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;

  // Replaces the speed polar and rebuilds VmgTable.
  void SetVppCurves(CFuncCurvesReal* curves);
  void SetSailId(const CMwId& id) { m_SailId = id; }
  void SetSailFlatId(const CMwId& id) { m_SailFlatId = id; }
  // Also derives BoomLowId.
  void SetBoomId(const CMwId& id);
  void SetVppFile(CMwNod* file);
  // Rebuilds VmgTable from VppCurves (one record per curve, (0, 0, 0, 0) for a key without one).
  void UpdateVmgTable();
  // The name of SailId, for messages.
  CFastStringInt GetSailName() const;

  u32 m_SailType = kNone;
  CFuncCurvesReal* m_pVppCurves = nullptr;  // counted, as are all the node members below
  CFuncCurves2Real* m_pBSCoefCurves = nullptr;
  CFuncCurvesReal* m_pOptimalSailAngleCurves = nullptr;
  CFastBuffer<CFuncCurvesReal*> m_OptimalSailAngleCurvesArray;
  CFuncCurvesReal* m_pHeelAngleCurves = nullptr;
  CFuncCurves2Real* m_pHeelAngleCoefCurves = nullptr;
  CFuncCurvesReal* m_pLuffAngleSpeedCurves = nullptr;
  CFuncCurvesReal* m_pRevolveAngleSpeedCurves = nullptr;
  CFuncCurvesReal* m_pAccelerationCurves = nullptr;
  CFuncKeysReal* m_pShiverAngleCurve = nullptr;
  CFuncCurvesReal* m_pBoomAngleCurves = nullptr;
  CFuncKeysReal* m_pSheetAngleMaxCurve = nullptr;
  f32 m_SheetAngleMin = 0.f;
  f32 m_SheetAngleMax = 1.0471976f;
  f32 m_SailSpeedCoefSheet = 0.5f;
  f32 m_SailSpeedCoefEaseOut = 1.f;
  f32 m_AutomaticSheetTargetSpeed = 1.1f;
  CManoeuvre* m_pManoeuvreHaulUp = nullptr;
  CManoeuvre* m_pManoeuvreHaulDown = nullptr;
  CManoeuvre* m_pManoeuvrePrepareHaulUp = nullptr;
  CManoeuvre* m_pManoeuvrePrepareHaulDown = nullptr;
  f32 m_BulgeIntens = 1.f;
  f32 m_BulgeSpeed = 1.f;
  f32 m_BoomSpeed = 0.4f;
  CMwId m_SailId;
  CMwId m_SailFlatId;
  CMwId m_BoomId;
  bool m_IsReefingGear = false;
  f32 m_VisualHaulDelta = 0.f;
  f32 m_VisualShiverAmplitude = 1.f;
  f32 m_VisualShiverSpeedCoef = 0.6f;
  f32 m_VisualShiverSpeedMax = 10.f;
  bool m_ShiverWindFree = false;
  f32 m_OldLuffBlockadeWindAngle = 0.34906587f;
  f32 m_OldLuffBlockadeBsSlowDown = 20.f;
  f32 m_OldLuffLimitWindAngle = 1.3962634f;
  f32 m_OldLuffLimitBsSlowDown = 6.5f;
  f32 m_OldHeelCoef = 1.f;

  // Members without a parameter name.
  CBoatParam* m_pParam = nullptr;  // the owner; no reference
  CMwId m_BoomLowId;
  CFastArray<SVmgRecord> m_VmgTable;  // never saved
  CManoeuvre* m_pExtraManoeuvres[2] = {nullptr, nullptr};  // never saved
  CMwNod* m_pVppFile = nullptr;  // legacy speed polar text file
};

// A sail of one boat at run time: the description bound to the trees and visuals of the boat's
// solid.
class CBoatSailState : public CMwNod {
  MW_DECLARE_CLASS(CBoatSailState, 0x0A03E000u)

 public:
  enum ESailState : u32 { kPrepareHaulUp = 0, kHaulUp, kUp, kPrepareHaulDown, kHaulDown, kDown, kNone };

  CBoatSailState() = default;
  ~CBoatSailState() override;

  void SetSail(CBoatSail* sail);
  // Forgets the trees and releases the visuals and index lists.
  void Clear();

  CBoatSail* m_pSail = nullptr;  // counted
  CPlugTree* m_pSailTree = nullptr;  // in the boat's own solid; no reference
  CPlugTree* m_pBoomTree = nullptr;
  CPlugTree* m_pBoomLowTree = nullptr;
  CPlugVisual* m_pWorkingVisual = nullptr;  // counted, as are the four below
  CPlugVisualIndexedTriangles* m_pSailVisualBase = nullptr;
  CPlugVisualIndexedTriangles* m_pSailVisualFlat = nullptr;
  CPlugIndexBuffer* m_pFrontIndices = nullptr;
  CPlugIndexBuffer* m_pBackIndices = nullptr;
  f32 m_BaseLocation[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  s32 m_ClewVertex = -1;
  u32 m_SailState = kNone;
  f32 m_SailStateCoef = 0.f;
  bool m_AutomaticSheetTargetSpeedEnable = false;
};

// Binds state (whose Sail is set) to the trees of the boat's solid: its instance tree and the
// tree of the saved solid it refers to. False with the message in failure (also logged).
bool ImportSail(CBoatSailState& state, CPlugSolid& boatSolid, SMwFailure& failure);

// The first tree named id below and including root, depth first; trees with a model link that
// are not rooted are passed over with their children. Null for an unassigned id.
CPlugTree* FindTree(CPlugTree* root, const CMwId& id);

// A copy of the visual's triangle list with the triangles whose normal points towards the box
// centre first (away from it when inverted), the others behind in reverse order. Null with the
// detail of failure set when an index is beyond the vertices; null without it when the visual has
// no index list.
CMwNodRef<CPlugIndexBuffer> PartitionTriangles(CPlugVisualIndexedTriangles& visual, bool inverted,
                                               SMwFailure& failure);

// The speed polar of a legacy text ("VPP_FILE3" radians, "VPP_FILE4" degrees); null with what is
// wrong in the detail of failure when the text is not one.
CMwNodRef<CFuncCurvesReal> ReadVppTable(SStringParam text, SMwFailure& failure);
