#pragma once
// The crew: its members, the places on deck they move between, the crew actions and what each
// member does in each action. Also the little of the old crew model that converting it needs.
#include <vector>

#include "boat/Func.h"
#include "object_model/FastArray.h"
#include "object_model/MwId.h"
#include "object_model/MwNod.h"
#include "object_model/MwNodRef.h"
#include "resources/GmTypes.h"

class CClassicArchive;
class CMwRefBuffer;

class CBoatTeamMateLocationDesc : public CMwNod {
  MW_DECLARE_CLASS(CBoatTeamMateLocationDesc, 0x0A109000u)
  void ArchiveLocation(CClassicArchive& archive);

 public:
  CMwId* GetMwIdPtr() override { return &m_LocationId; }

  CMwId m_LocationId;
  SVec3 m_Translation;
  f32 m_RotationYDeg = 0.f;
};

class CBoatTeamMateActionDesc : public CMwNod {
  MW_DECLARE_CLASS(CBoatTeamMateActionDesc, 0x0A107000u)
  void ArchiveAction(CClassicArchive& archive);
  void ArchiveTimeStop(CClassicArchive& archive);

 public:
  CMwId m_TeamMateId;
  CMwId m_DestLocationId;
  CMwId m_AnimBeforeId;
  CMwId m_AnimAfterId;
  bool m_AnimAfterIsLooping = false;
  bool m_AnimAfterIsTimeStop = false;
  f32 m_WalkSpeed = 2.f;
  // Cached by CBoatTeamDesc::UpdateCacheData; -1 when not found.
  s32 m_TeamMateIndex = -1;
  s32 m_DestLocationIndex = -1;
  s32 m_AnimBeforeIndex = -1;
  s32 m_AnimAfterIndex = -1;
};

class CBoatTeamActionDesc : public CMwNod {
  MW_DECLARE_CLASS(CBoatTeamActionDesc, 0x0A106000u)
  void ArchiveAction(CClassicArchive& archive);

 public:
  CBoatTeamActionDesc() = default;
  ~CBoatTeamActionDesc() override;
  CMwId* GetMwIdPtr() override { return &m_TeamActionId; }
  void AddTeamMateAction(CBoatTeamMateActionDesc* action);

  CMwId m_TeamActionId;
  CFastBuffer<CBoatTeamMateActionDesc*> m_TeamMateActionDescs;  // one reference each
};

class CBoatTeamDesc : public CMwNod {
  MW_DECLARE_CLASS(CBoatTeamDesc, 0x0A105000u)
  void ArchiveTeam(CClassicArchive& archive);
  static void UpdateCacheDataAction(CMwNod& nod);

 public:
  CBoatTeamDesc() = default;
  ~CBoatTeamDesc() override;

  // Missing lists are created empty, then the cached indices are computed.
  void OnArchiveLoaded() override;
  // Recomputes the cached indices of every crew member action and of the walking animation.
  void UpdateCacheData();
  // Creates the three lists that are none, each empty with its element class.
  void CreateMissingLists();

  void SetTeamMateVisualAnims(CMwRefBuffer* list);
  void SetTeamMateLocationDescs(CMwRefBuffer* list);
  void SetTeamActionDescs(CMwRefBuffer* list);

  CMwRefBuffer* m_pTeamMateVisualAnims = nullptr;  // counted; CFuncTreeSubVisualSequence
  CFastBuffer<CMwId> m_TeamMateIds;
  CMwRefBuffer* m_pTeamMateLocationDescs = nullptr;  // counted; CBoatTeamMateLocationDesc
  CMwRefBuffer* m_pTeamActionDescs = nullptr;        // counted; CBoatTeamActionDesc
  CMwId m_AnimWalkId;
  s32 m_WalkAnimIndex = -1;
};

// Classes of the old crew model whose file layout this tool does not know: a file that holds
// one fails to load, naming the class. They exist for the conversion into CBoatTeamDesc.

// A crew animation of the game; only its identifier matters here.
class CFuncTreeSubVisualSequence : public CFuncTree {
  MW_DECLARE_CLASS(CFuncTreeSubVisualSequence, 0x05031000u)

 public:
  CMwId* GetMwIdPtr() override { return &m_Id; }
  void OnArchiveLoaded() override;
  CMwId m_Id;
};

// The old places on deck: a name and a location each.
class CFuncPathMesh : public CMwNod {
  MW_DECLARE_CLASS(CFuncPathMesh, 0x050FE000u)

 public:
  struct SLocation {
    CMwId m_Name;
    SIso4 m_Location;
  };
  void OnArchiveLoaded() override;
  std::vector<SLocation> m_Locations;
};

// The old crew model: its members' names and its actions, each a list of member moves.
class CMotionTeamManager : public CMwNod {
  MW_DECLARE_CLASS(CMotionTeamManager, 0x080FE000u)

 public:
  struct SMateAction {
    CMwId m_TeamMateId;
    CMwId m_DestLocationId;
    CMwId m_AnimAfterId;
  };
  struct SAction {
    CMwId m_Id;
    std::vector<SMateAction> m_Entries;
  };
  void OnArchiveLoaded() override;
  std::vector<CMwId> m_TeamMateNames;
  std::vector<SAction> m_Actions;
};

// Builds a crew description from an old crew model: its members and actions, the old animation
// list (when given) as its animations and the path mesh's places (when given) as its locations;
// the new description is loaded (lists created, indices cached). The caller releases the old
// members.
CMwNodRef<CBoatTeamDesc> ConvertOldTeamModel(const CMotionTeamManager& model, CMwRefBuffer* oldAnimList,
                                             const CFuncPathMesh* oldPathMesh);
