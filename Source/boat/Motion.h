#pragma once
// Motions: what drives a scene object over time. Only the members that object files hold are
// kept here; the animation itself belongs to the game's run time.
#include "object_model/MwId.h"
#include "object_model/MwNod.h"

class CSystemFid;

class CMotion : public CMwNod {
  MW_DECLARE_CLASS(CMotion, 0x08001000u)
  void ArchiveIdChunk(CClassicArchive& archive);

 public:
  CMwId* GetMwIdPtr() override { return &m_Id; }

  // Whether an object that holds this motion writes it into its own file (on for a new motion).
  bool IsSaved() const { return m_Saved; }
  void SetSaved(bool saved) { m_Saved = saved; }
  // The motion's first run-time switch; old files that name external data turn it off.
  bool IsEnabled() const { return m_Enabled; }
  void SetEnabled(bool enabled) { m_Enabled = enabled; }

  CMwId m_Id;

 private:
  bool m_Saved = true;
  bool m_Enabled = true;
};

// A motion the motion engine updates itself.
class CMotionManaged : public CMotion {
  MW_DECLARE_CLASS(CMotionManaged, 0x0804E000u)
};

// The time of day a scene object follows.
class CMotionDayTime : public CMotionManaged {
  MW_DECLARE_CLASS(CMotionDayTime, 0x08055000u)
  void ArchiveDayTimeChunk(CClassicArchive& archive);

 public:
  // Files named by older versions; none from the importer. The file tree owns them.
  CSystemFid* m_pFile0 = nullptr;
  CSystemFid* m_pFile1 = nullptr;
};

// The model of a particle emitter (the boat's splashes). Particles belong to the game: a file
// holding one fails to load, naming the class. Its id is this program's own.
class CMotionParticleEmitterModel : public CMwNod {
  MW_DECLARE_CLASS(CMotionParticleEmitterModel, 0x080F0000u)
};
