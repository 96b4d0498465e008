#pragma once
// Catalogue entries: a collector names an item of the game's catalogue and places it; the
// vehicle entry refers to the vehicle object and carries its skin in the file header.
#include "object_model/FastArray.h"
#include "object_model/FastString.h"
#include "object_model/MwId.h"
#include "object_model/MwNodRef.h"

class CClassicArchive;
class CGameSkin;
class CPlugSolid;
class CPlugMaterial;
class CSystemFid;

class CConstructionCollector : public CMwNod {
  MW_DECLARE_CLASS(CConstructionCollector, 0x2400A000u)
 public:
  static constexpr u32 kDescriptionVersion = 5;
  // Largest side of the icon thumbnail kept in the header.
  static constexpr u32 kThumbnailSide = 64;

  CConstructionCollector();
  ~CConstructionCollector() override;
  void SetSkin(CGameSkin* skin);
  CGameSkin* GetSkin() const { return m_Skin.Get(); }

  CFastString m_PageName;
  CSystemFid* m_pIconFid = nullptr;  // counted
  u32 m_IconAlwaysSaved = 0;
  CMwId m_CollectorName;
  CMwId m_Collection;
  CMwId m_Author;
  bool m_CollectorFlag = false;
  bool m_IsInternal = false;
  u32 m_CatalogPosition = 1;
  u32 m_CatalogSetting1 = 0;
  u32 m_CatalogSetting2 = 100;
  u32 m_CatalogSetting3 = 10;
  CMwId m_ParentCollectorId;
  CMwId m_ExtraCollectorId;
  u32 m_CatalogFlags = 0;

  // The catalogue description of the header, any version (reading) or the current (writing).
  void ArchiveDescription(CClassicArchive& archive);
  // The icon as a top-row-first 32-bit thumbnail of at most 64 x 64: false when the icon is not
  // a 24- or 32-bit picture.
  bool MakeThumbnail(u32& width, u32& height, CFastBuffer<u32>& pixels) const;

 protected:
  CMwNodRef<CGameSkin> m_Skin;

 private:
  void ArchiveLegacyIconNod(CClassicArchive& archive);
  void ArchiveNames(CClassicArchive& archive);
  void ArchiveLegacyIcon(CClassicArchive& archive);
  void ArchiveLegacyIconFlag(CClassicArchive& archive);
  void ArchiveLegacyCatalog(CClassicArchive& archive);
  void ArchiveCatalogFlags(CClassicArchive& archive);
  void ArchiveCatalog(CClassicArchive& archive);
  void ArchiveNothing(CClassicArchive& archive);
  void ArchivePageAndIcon(CClassicArchive& archive);
  void ArchiveExtraId(CClassicArchive& archive);
  void ArchiveHeaderDescription(CClassicArchive& archive, u32& chunkId, bool& isLight);
  void ArchiveHeaderIcon(CClassicArchive& archive, u32& chunkId, bool& isLight);
  void ArchiveHeaderSkin(CClassicArchive& archive, u32& chunkId, bool& isLight);
};

class CConstructionCollectorVehicle : public CConstructionCollector {
  MW_DECLARE_CLASS(CConstructionCollectorVehicle, 0x2403E000u)
 public:
  static constexpr u32 kVelmoSkinCount = 7;

  CConstructionCollectorVehicle();
  ~CConstructionCollectorVehicle() override;
  void SetVehicle(CMwNod* vehicle) { m_Vehicle.Reset(vehicle); }
  CMwNod* GetVehicle() const { return m_Vehicle.Get(); }
  void OnArchiveLoaded() override;
  // The node members held through CMwNodRef answer their parameters here.
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;

  CMwNodRef<CMwNod> m_Vehicle;
  // File entries are held with a count each, like the nodes.
  CSystemFid* m_pRaceInterfaceFid = nullptr;
  CMwNodRef<CPlugSolid> m_LowQualitySolid;
  CFastBuffer<CMwNod*> m_Cameras;  // one reference each
  u32 m_DefaultCamIndex = 0xFFFFFFFFu;
  // Skin, glass, details, pilot.
  CMwNodRef<CMwNod> m_Materials[4];
  // Front light, small front light, rear light, shadow and front projectors.
  CMwNodRef<CMwNod> m_Lights[5];
  CFastArray<CSystemFid*> m_VelmoSkinsFids;  // always kVelmoSkinCount entries
  CFastBuffer<CSystemFid*> m_ForcedSkinsFids;
  CMwNodRef<CMwNod> m_DecoratorSolid;
  CMwNodRef<CMwNod> m_StemMaterial;
  CMwNodRef<CMwNod> m_StemBumpMaterial;
  f32 m_GroundPoint[3] = {0, 0, 0};
  f32 m_PainterGroundMargin = 0.f;
  f32 m_OrbitalCenterHeightFromGround = 0.f;
  f32 m_OrbitalRadiusBase = -1.f;
  f32 m_OrbitalPreviewAngle = 0.15f;
  CSystemFid* m_pBannerProfileFid = nullptr;

 private:
  CMwNodRef<CMwNod>* ComputedSlot(s32 member);
  void ArchiveVehicle(CClassicArchive& archive);
  void ArchiveDroppedNod(CClassicArchive& archive);
  void ArchiveLegacyRaceInterface(CClassicArchive& archive);
  void ArchiveLowQualitySolid(CClassicArchive& archive);
  void ArchiveLegacyCameras(CClassicArchive& archive);
  void ArchiveDefaultCam(CClassicArchive& archive);
  void ArchiveLegacyMaterials3(CClassicArchive& archive);
  void ArchiveVelmoSkins(CClassicArchive& archive);
  void ArchiveCameras(CClassicArchive& archive);
  void ArchiveDecorator(CClassicArchive& archive);
  void ArchiveStemMaterials(CClassicArchive& archive);
  void ArchiveRaceInterface(CClassicArchive& archive);
  void ArchiveForcedSkins(CClassicArchive& archive);
  void ArchiveLegacyMaterials4(CClassicArchive& archive);
  void ArchiveLegacyOrbital(CClassicArchive& archive);
  void ArchiveBannerProfile(CClassicArchive& archive);
  void ArchiveMaterialsAndLights(CClassicArchive& archive);
  void ArchiveOrbital(CClassicArchive& archive);
};
