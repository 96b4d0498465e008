#pragma once
// The wind shadow a boat casts on the boats behind it: blocker, turbulence and wake ("sillage")
// coefficients along the segment from Pos0 to Pos1. Every member is a plain parameter.
#include "boat/Motion.h"
#include "object_model/MwParam.h"

class CMotionWindBlocker : public CMotionManaged {
  MW_DECLARE_CLASS(CMotionWindBlocker, 0x08051000u)
  void ArchiveLayout0(CClassicArchive& archive);
  void ArchiveLayout1(CClassicArchive& archive);
  void ArchiveLayout2(CClassicArchive& archive);
  void ArchiveLayout3(CClassicArchive& archive);
  void ArchiveCurrent(CClassicArchive& archive);
  // The given reals in order, then Pos0 and Pos1.
  void ArchiveReals(CClassicArchive& archive, std::initializer_list<f32 CMotionWindBlocker::*> reals);

 public:
  static constexpr f32 kPi = 3.1415927f;

  bool m_UseNewWindShadowing = false;
  SMwVec2 m_Pos0{0.f, -5.f};
  SMwVec2 m_Pos1{0.f, 5.f};
  f32 m_Height = 1.0f;
  f32 m_BlockerCoeffX = 1.0f;
  f32 m_BlockerCoeffY = 1.0f;
  f32 m_BlockerCoeffYMax = 1.0f;
  f32 m_BlockerValXCoeff = 1.0f;
  f32 m_BlockerOffsetX = 0.0f;
  f32 m_BlockerBase = 0.0f;
  f32 m_BlockerBaseXCenter = 0.5f;
  f32 m_BlockerBaseXCenterVal = 0.5f;
  f32 m_BlockerBaseXMult = 1.0f;
  f32 m_TurbulenceCoeffX = 1.0f;
  f32 m_TurbulenceCoeffY = 1.0f;
  f32 m_TurbulenceBase = 0.5f;
  f32 m_TurbulenceBaseXCenter = 0.5f;
  f32 m_TurbulenceBaseXCenterVal = 0.5f;
  f32 m_TurbulenceBaseXMult = 1.0f;
  f32 m_TurbulenceAngleDeviationMult = 1.5f;
  f32 m_SillageCoeffX = 1.0f;
  f32 m_SillageCoeffY = 1.0f;
  f32 m_SillageBase = 0.75f;
  f32 m_SillageOffsetMult = 0.5f;
  f32 m_SizeF7F3Ratio = 1.0f;
  f32 m_TurbulenceMaxAwa = kPi;
  f32 m_TurbulenceFadderAwa = kPi;
  f32 m_TurbulencePosRatio = 0.5f;
  f32 m_BlockerPosRatio = 0.5f;
  f32 m_SillageMaxAwa = kPi;
  f32 m_SillageFadderAwa = kPi;
  f32 m_SillageCoeffYRot = 1.0f;
  f32 m_SillageRotAwa = kPi;
  f32 m_SillageAngleDeviationDiv = 0.0f;
  f32 m_SecondSegmentCenterRatio = 0.5f;
  f32 m_SecondSegmentLength = 0.0f;
  f32 m_WindDirDevCoef = 0.0f;
  f32 m_WindDirDevMax = 0.0f;
};
