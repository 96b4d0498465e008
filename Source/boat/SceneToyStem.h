#pragma once
// The waves at a boat's stem: a strip of NbPointZ points between a start and an end width,
// emitted over StemDuration milliseconds. The strip itself is built by the game's run time;
// here are its parameters, their set behaviour and the file layout.
#include "boat/SceneObject.h"
#include "object_model/MwParam.h"

class CPlugMaterial;

class CSceneToyStem : public CSceneToy {
  MW_DECLARE_CLASS(CSceneToyStem, 0x0A104000u)
  void ArchiveDroppedRef(CClassicArchive& archive);
  void ArchiveShape(CClassicArchive& archive);
  void ArchiveSecondPos(CClassicArchive& archive);
  void ArchiveLegacyMaterial(CClassicArchive& archive);
  void ArchiveLegacyProjection(CClassicArchive& archive);
  void ArchiveLegacySea(CClassicArchive& archive);
  void ArchiveSea(CClassicArchive& archive);
  void ArchiveMaterial(CClassicArchive& archive);

 public:
  CSceneToyStem();
  ~CSceneToyStem() override;

  u32 SetParam(CMwStack& path, const void* value) override;

  // Milliseconds between two points of the strip.
  u32 GetTimeStep() const { return m_TimeStep; }
  CMwNod* GetSea() const { return m_pSea; }
  CPlugMaterial* GetMaterial() const { return m_pMaterialStem; }
  void SetMaterial(CPlugMaterial* material);
  // Whether the strip's run-time data is built (dropped and rebuilt by some settings).
  bool HasStrip() const { return m_StripBuilt; }
  void BuildStrip() { m_StripBuilt = true; }

  bool m_IsActive = false;
  bool m_UseWaveProjection = true;
  bool m_UseSeaElevation = true;
  bool m_OnlyUnderSea = false;
  f32 m_SeaLevel = 0.f;
  u32 m_NbPointZ = 80;
  SMwVec3 m_Gravity{-0.1f, -10.f, 0.f};
  SMwVec3 m_InitialSpeedDir{0.6f, 0.6f, 0.f};
  f32 m_MaxCoefSize = 1.5f;
  f32 m_BoatSpeedRef = 4.f;
  f32 m_EjectSpeedScale = 2.5f;
  f32 m_SplashCoef = 16.f;
  u32 m_StemDuration = 4000;
  SMwVec3 m_RelativePos{0.f, 0.f, 9.f};
  bool m_UseRelativePos2 = false;
  SMwVec3 m_RelativePos2{0.f, 0.f, 0.f};
  f32 m_StartWidth = 0.25f;
  f32 m_EndWidth = 6.f;
  f32 m_TextureSizeInMeter = 100.f;
  f32 m_ValTest1 = 0.f;
  SMwColor m_StemColor{0.f, 0.f, 0.f};
  // The render item's setting as last stored with the stem.
  u16 m_ItemSetting = 0;

 protected:
  bool SavesItem() const override { return false; }

 private:
  void UpdateTimeStep();
  void BindSea(CMwNod* sea);

  CMwNod* m_pSea = nullptr;
  CPlugMaterial* m_pMaterialStem = nullptr;
  u32 m_TimeStep = 0;
  bool m_StripBuilt = false;
};
