#pragma once
// One sail handling action: its duration, how it slows the boat, the crew action it plays and
// the sounds heard during it.
#include "object_model/MwId.h"
#include "object_model/MwNod.h"

class CClassicArchive;
class CFuncCurvesReal;

class CManoeuvre : public CMwNod {
  MW_DECLARE_CLASS(CManoeuvre, 0x0A108000u)
  void ArchiveTiming(CClassicArchive& archive);
  void ArchiveOldTeamActionIndex(CClassicArchive& archive);
  void ArchiveTeamAction(CClassicArchive& archive);
  void ArchiveSounds(CClassicArchive& archive);
  void ArchiveCurves(CClassicArchive& archive);

 public:
  static constexpr u32 kNoOldTeamAction = 0xFFFFFFFFu;

  CManoeuvre() = default;
  ~CManoeuvre() override;
  CMwId* GetMwIdPtr() override { return &m_ManoeuvreId; }

  void SetDurationCurves(CFuncCurvesReal* curves);
  void SetDurationJibChangeCurves(CFuncCurvesReal* curves);

  CMwId m_ManoeuvreId;
  f32 m_Duration = 1.f;
  CFuncCurvesReal* m_pDurationCurves = nullptr;  // counted
  CFuncCurvesReal* m_pDurationJibChangeCurves = nullptr;  // counted
  f32 m_SlowDownCoef = 1.f;
  CMwId m_TeamActionId;
  CMwId m_Sound1Id;
  f32 m_Sound1Time = 0.f;
  CMwId m_Sound2Id;
  f32 m_Sound2Time = 0.f;
  u32 m_OldTeamActionIndex = kNoOldTeamAction;
};
