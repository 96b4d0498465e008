#pragma once
// Objects of a scene: a located object with a motion (CSceneObject), a movable one that shows a
// solid through its render item (CSceneMobil) and the toys derived from it. Only what the
// importer sets and what object files hold lives here; the run time belongs to the game.
#include "object_model/FastArray.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"

class CHmsItem;
class CMotion;
class CPlugSolid;

class CSceneObject : public CMwNod {
  MW_DECLARE_CLASS(CSceneObject, 0x0A005000u)
  void ArchiveIdChunk(CClassicArchive& archive);
  void ArchiveMotionChunk(CClassicArchive& archive);

 public:
  ~CSceneObject() override;
  CMwId* GetMwIdPtr() override { return &m_Id; }

  // The motion that drives the object (one reference held).
  virtual void SetMotion(CMotion* motion);
  CMotion* GetMotion() const { return m_pMotion; }

  CMwId m_Id;

 protected:
  CMotion* m_pMotion = nullptr;
};

class CSceneMobil : public CSceneObject {
  MW_DECLARE_CLASS(CSceneMobil, 0x0A011000u)
  void ArchiveLinksChunk(CClassicArchive& archive);
  void ArchiveItemChunk(CClassicArchive& archive);
  void ArchiveMessageHandlerChunk(CClassicArchive& archive);
  u32 ItemChunkFlags() const;

 public:
  CSceneMobil();
  ~CSceneMobil() override;

  // The solid shown, through the render item.
  virtual void SetSolid(CPlugSolid* solid);
  CPlugSolid* GetSolid() const;
  CHmsItem* GetItem() const { return m_pItem; }

  // Links to other objects (one reference each); kept as plain nodes, the link class being the
  // game's.
  const CFastBuffer<CMwNod*>& GetLinks() const { return m_Links; }
  void AddLink(CMwNod* link);
  // Removes entry index, keeping the order of the others.
  void RemoveLinkAt(u32 index);

  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;

 protected:
  // Whether the render item is written with the object; a stem rebuilds its own.
  virtual bool SavesItem() const { return true; }

  CHmsItem* m_pItem = nullptr;
  CFastBuffer<CMwNod*> m_Links;
  CMwNod* m_pMessageHandler = nullptr;
  u32 m_CastedShadows = 0;
  bool m_SelfShadow = false;
};

class CSceneToy : public CSceneMobil {
  MW_DECLARE_CLASS(CSceneToy, 0x0A012000u)
};
