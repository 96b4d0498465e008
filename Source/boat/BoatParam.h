#pragma once
// Everything that describes how a boat of one model behaves: hull, dynamics, camera and wind
// indicator placement, the sails, stem waves, wind shadow and crew. Read from "BoatParam.xml" by
// the importer, prepared once and saved as "BoatParam.Ksx".
#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwId.h"
#include "object_model/MwNodRef.h"
#include "object_model/MwFailure.h"
#include "object_model/MwParam.h"

class CBoatSail;
class CBoatTeamDesc;
class CFuncCurvesReal;
class CFuncKeysReal;
class CFuncPathMesh;
class CMotionTeamManager;
class CMotionWindBlocker;
class CMwRefBuffer;
class CSceneToyStem;
class CSystemFid;

class CBoatParam : public CMwNod {
  MW_DECLARE_CLASS(CBoatParam, 0x0A10E000u)
  void ArchiveLegacy0(CClassicArchive& archive);
  void ArchiveLegacy1(CClassicArchive& archive);
  void ArchiveLegacy2(CClassicArchive& archive);
  void ArchiveLegacy3(CClassicArchive& archive);
  void ArchiveLegacy4(CClassicArchive& archive);
  void ArchiveLegacy5(CClassicArchive& archive);
  void ArchiveLegacy7(CClassicArchive& archive);
  void ArchiveLegacy8(CClassicArchive& archive);
  void ArchiveHeelFile(CClassicArchive& archive);
  void ArchiveDroppedRef(CClassicArchive& archive);
  void ArchiveCollisionSound(CClassicArchive& archive);
  void ArchiveSeaPhysics(CClassicArchive& archive);
  void ArchiveBSCoefFromHeel(CClassicArchive& archive);
  void ArchiveSails(CClassicArchive& archive);
  void ArchiveOldHeelCoef(CClassicArchive& archive);
  void ArchiveNewSailPhysics(CClassicArchive& archive);
  void ArchiveWindShadow(CClassicArchive& archive);
  void ArchiveStemWaves(CClassicArchive& archive);
  void ArchiveCrew(CClassicArchive& archive);
  void ArchiveHull(CClassicArchive& archive);
  void ArchiveTeamDesc(CClassicArchive& archive);
  void ArchiveHeelMax(CClassicArchive& archive);
  void ArchiveDecelerationCurves(CClassicArchive& archive);
  void ArchiveDecelerationCurvesBearAway(CClassicArchive& archive);
  void ArchiveWindIndicatorDistance(CClassicArchive& archive);
  void ArchiveCamera(CClassicArchive& archive);
  void ArchiveWindIndicatorSize(CClassicArchive& archive);

 public:
  enum EBoatType : u32 { kMonoCoque = 0, kCatamaran = 1, kTrimaran = 2, kBoatTypeCount = 3 };
  static constexpr f32 kTillerAngleMax = 0.785398f;

  CBoatParam();
  ~CBoatParam() override;

  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
  u32 AddParam(CMwStack& path, const void* value) override;
  u32 RemoveParam(CMwStack& path, const void* value) override;
  void OnArchiveLoaded() override;

  // Checks every sail and, with the legacy sail physics, fills their optimum tables. False at the
  // first sail that fails; failure then holds its message.
  bool PrepareSails(SMwFailure& failure);

  // The built-in heel by wind angle for the boat type (10 keys).
  static CMwNodRef<CFuncKeysReal> MakeDefaultHeelCurve(u32 boatType);
  // Heel (radians) of sail s at wind angle a and wind speed w, the legacy way.
  f32 LegacyHeel(const CBoatSail& sail, f32 angle, f32 windSpeed, bool spinnaker) const;
  // Speed factor for a heel of c radians.
  f32 HeelPenalty(f32 c) const;
  // Best (value, angle) of curve for wind speed w, upwind or downwind, the legacy way.
  void LegacyOptimum(const CBoatSail& sail, const CFuncKeysReal& curve, f32 windSpeed, bool upwind, f32& best,
                     f32& bestAngle) const;

  // Sails (one reference each); adding sets the sail's back pointer.
  const CFastBuffer<CBoatSail*>& GetSails() const { return m_Sails; }
  void AddSail(CBoatSail* sail);
  void RemoveSailAt(u32 index);
  void ClearSails();
  const CFastBuffer<CSceneToyStem*>& GetStemWaves() const { return m_StemWaves; }
  void AddStemWave(CSceneToyStem* stem);

  // Counted members.
  void SetWindShadow(CMotionWindBlocker* windShadow);
  void SetTeamDesc(CBoatTeamDesc* teamDesc);
  void SetOldHeelCoefCurve(CMwNod* curve);
  void SetOldAnimList(CMwRefBuffer* list);
  void SetOldFuncPathMesh(CFuncPathMesh* mesh);
  void SetOldTeamManagerModel(CMotionTeamManager* model);
  void SetBSCoefFromHeelCurve(CFuncKeysReal* curve);
  void SetHeelFile(CMwNod* file);
  // The heel coefficient curve when it is one that can be evaluated.
  const CFuncKeysReal* GetOldHeelCoefKeys() const;
  const CFuncKeysReal* GetDefaultHeelCurve() const { return m_DefaultHeelCurve.Get(); }

  u32 m_BoatType = kMonoCoque;
  f32 m_BoatWidth = 10.f;
  f32 m_ExtraHullHeightDelta = 0.f;
  f32 m_DecelerationConstant = 0.51444f;
  f32 m_DecelerationDynamic = 0.f;
  CFuncCurvesReal* m_pDecelerationFromTillerCurves = nullptr;
  CFuncCurvesReal* m_pDecelerationFromTillerCurvesBearAway = nullptr;
  f32 m_RotationRadius = 30.f;
  f32 m_TillerInertia = 1.f;
  CFuncKeysReal* m_pBSCoefFromHeelCurve = nullptr;
  bool m_IsNewSailPhysics = false;
  CFastBuffer<CBoatSail*> m_Sails;
  CMotionWindBlocker* m_pWindShadow = nullptr;
  f32 m_Surf = 10.f;
  f32 m_Floating = 500.01f;
  f32 m_WaterLineHeightDelta = 0.f;
  f32 m_RollCoef = 0.1f;
  f32 m_PitchSpeed = 1.f;
  f32 m_PitchInertia = 1.f;
  f32 m_PitchOscillation = 0.0174533f;
  f32 m_PitchOscillationSpeed = 2.f;
  f32 m_HeelSpeed = 1.f;
  f32 m_HeelInertia = 0.f;
  f32 m_HeelOscillation = 0.0174533f;
  f32 m_HeelOscillationSpeed = 2.f;
  f32 m_HeelMax = 1.3962634f;
  bool m_IsNewSeaPhysics = false;
  f32 m_LateralForceFromLateralSpeedSq = 1.f;
  f32 m_FloatingForceFromImmersionNormed = 5.f;
  f32 m_FloatingForceFromImmersionNormedSq = 0.f;
  f32 m_FloatingForceFullImmersionDist = 2.f;
  f32 m_Gravity = 5.f;
  f32 m_FluidFrictionY = 1.f;
  f32 m_FloatingDeltaY = 0.f;
  f32 m_DynamicAcceleration = 0.1f;
  f32 m_FluidFrictionFront = 0.f;
  SMwVec3 m_CameraInsideE{0.f, 2.f, 0.f};
  SMwVec3 m_CameraInsideB{0.f, 2.f, -8.f};
  SMwVec3 m_CameraInsideE_Amplifior{1.4f, 1.f, 1.f};
  SMwVec3 m_WindIndicatorDistance{0.f, 5.f, 5.f};
  f32 m_WindIndicatorSize = -1.f;
  CSystemFid* m_pTeamMateModelFid = nullptr;  // owned by the file tree
  CMwId m_TeamMateTreeToFollowId;
  f32 m_CollisionSoundBoatSpeedDeltaThreshold = 0.9f;
  CFastBuffer<CSceneToyStem*> m_StemWaves;
  CBoatTeamDesc* m_pTeamDesc = nullptr;
  f32 m_OldAccelerationConstant = 0.2f;
  f32 m_OldWreckAngle = 0.6f;
  f32 m_OldHeelLuff = 1.f;
  CMwNod* m_pOldHeelCoefCurve = nullptr;
  CMwRefBuffer* m_pOldAnimList = nullptr;
  CFuncPathMesh* m_pOldFuncPathMesh = nullptr;
  CMotionTeamManager* m_pOldTeamManagerModel = nullptr;
  // Without parameter names.
  f32 m_LegacyCoef = 0.3f;

 private:
  CMwNodRef<CFuncKeysReal> m_DefaultHeelCurve;  // built by PrepareSails, never saved
  CMwNod* m_pHeelFile = nullptr;                // legacy text file, consumed on loading
};
