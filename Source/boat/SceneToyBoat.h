#pragma once
// The boat as a scene object: a solid to show through its render item, its parameters and the
// members older files kept before they moved into the parameters. The sailing run time (physics,
// sounds, crew, rendering) belongs to the game; here is what the importer sets and files hold.
#include "boat/SceneObject.h"
#include "object_model/MwNodRef.h"

class CBoatParam;
class CBoatSail;
class CManoeuvre;
class CMotionWindBlocker;
class CSystemFid;

class CSceneToyBoat : public CSceneToy {
  MW_DECLARE_CLASS_RECORD(CSceneToyBoat, 0x0A100000u, CMwClassInfoCSceneToyBoat)
  void ArchiveOldManoeuvres(CClassicArchive& archive);
  void ArchiveParams(CClassicArchive& archive);
  void ArchiveSplashEmitterModel(CClassicArchive& archive);

 public:
  // Range of the tiller's target angle (±50°).
  static constexpr f32 kTillerTargetAngleMax = 0.87266463f;
  // The old manoeuvre list: four entries per sail type from these positions, then the boat's own.
  static constexpr u32 kOldManoeuvresOfBoat = 18;
  static constexpr u32 kOwnManoeuvreCount = 4;

  CSceneToyBoat() = default;
  ~CSceneToyBoat() override;

  void SetParams(CBoatParam* params);
  CBoatParam* GetParams() const { return m_pParams; }

  u32 GetParam(CMwStack& path, void* out) override;
  // Moves what older files kept in the boat into its parameters.
  void OnArchiveLoaded() override;

  // Legacy members, filled only by older files.
  void SetWindShadow(CMotionWindBlocker* windShadow);
  CMotionWindBlocker* GetWindShadow() const { return m_pWindShadow; }
  const CFastBuffer<CBoatSail*>& GetSailStates() const { return m_SailStates; }
  const CFastBuffer<CManoeuvre*>& GetOldManoeuvres() const { return m_OldManoeuvres; }
  CManoeuvre* GetOwnManoeuvre(u32 i) const { return i < kOwnManoeuvreCount ? m_OwnManoeuvres[i] : nullptr; }

  CMwId m_OldTeamMateTreeId;
  CSystemFid* m_pOldTeamMateModelFid = nullptr;  // owned by the file tree
  f32 m_TillerTargetAngle = 0.f;

 private:
  void MoveOldManoeuvres();

  CBoatParam* m_pParams = nullptr;
  CMwNod* m_pSplashEmitterModel = nullptr;
  CMotionWindBlocker* m_pWindShadow = nullptr;
  CFastBuffer<CBoatSail*> m_SailStates;
  CFastBuffer<CManoeuvre*> m_OldManoeuvres;
  // The boat's own manoeuvres from the old list; not saved.
  CManoeuvre* m_OwnManoeuvres[kOwnManoeuvreCount] = {};
};
