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

// Class records of the movable objects: their type carries the class-level operations of the
// game's run time, which this program does not have.
class CMwClassInfoCSceneMobil : public CMwClassInfo {
 public:
  using CMwClassInfo::CMwClassInfo;
};
class CMwClassInfoCSceneToyBoat : public CMwClassInfoCSceneMobil {
 public:
  using CMwClassInfoCSceneMobil::CMwClassInfoCSceneMobil;
};

// Classes of the scene that the parameters name. The scene's run time is the game's: a file
// holding one fails to load, naming the class. Their ids are this program's own.
class CScene : public CMwNod {
  MW_DECLARE_CLASS(CScene, 0x0A0F0000u)
};
class CScene2d : public CScene {
  MW_DECLARE_CLASS(CScene2d, 0x0A0F1000u)
};
class CSceneMessageHandler : public CMwNod {
  MW_DECLARE_CLASS(CSceneMessageHandler, 0x0A0F2000u)
};
class CSceneObjectLink : public CMwNod {
  MW_DECLARE_CLASS(CSceneObjectLink, 0x0A0F3000u)
};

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
  CScene* m_pScene = nullptr;  // never set: the importer's objects belong to no scene
  CMotion* m_pMotion = nullptr;
};

class CSceneMobil : public CSceneObject {
  MW_DECLARE_CLASS_RECORD(CSceneMobil, 0x0A011000u, CMwClassInfoCSceneMobil)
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
  bool IsHidden() const { return m_Hidden; }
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

  // Shown unless hidden (Show, Hide); the run time's, not saved.
  bool m_Hidden = false;
  CSceneMobil* m_pModel = nullptr;
  CHmsItem* m_pItem = nullptr;
  CMwNod* m_pLinkedObject = nullptr;
  CMotion* m_pMotionSolid = nullptr;
  CFastBuffer<CMwNod*> m_Links;
  CMwNod* m_pMessageHandler = nullptr;
  u32 m_CastedShadows = 0;
  bool m_SelfShadow = false;
};

class CSceneToy : public CSceneMobil {
  MW_DECLARE_CLASS(CSceneToy, 0x0A012000u)
};

// The sea of a scene; its run time is the game's. Its id is this program's own.
class CSceneToySea : public CSceneToy {
  MW_DECLARE_CLASS(CSceneToySea, 0x0A0F4000u)
};
