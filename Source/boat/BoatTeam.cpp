/*
 * Implements the crew description nodes: their parameters, their saved chunks, the index cache and
 * the conversion of the old crew model. A CBoatTeamDesc holds a bare list of member names and
 * three counted reference lists: animations, deck locations and crew actions. Each crew action
 * holds the per-member actions as one reference per element. UpdateCacheData resolves the names in
 * each member action into positions in those lists, so it must run again after any list changes.
 * The old-model classes throw when loaded from a file, so they exist only in memory, where
 * ConvertOldTeamModel copies them into a new description.
 */
#include "boat/BoatTeam.h"


#include <cmath>

#include "object_files/ClassicArchive.h"
#include "object_files/MwRefBuffer.h"
#include "object_model/MwChunk.h"
#include "object_model/MwParam.h"
#include "resources/PlugNodSlot.h"

MW_IMPLEMENT_CLASS(CBoatTeamMateLocationDesc, CMwNod);
MW_IMPLEMENT_CLASS(CBoatTeamMateActionDesc, CMwNod);
MW_IMPLEMENT_CLASS(CBoatTeamActionDesc, CMwNod);
MW_IMPLEMENT_CLASS(CBoatTeamDesc, CMwNod);
MW_IMPLEMENT_CLASS(CFuncTreeSubVisualSequence, CFuncTree);
MW_IMPLEMENT_CLASS(CFuncPathMesh, CMwNod);
MW_IMPLEMENT_CLASS(CMotionTeamManager, CMwNod);

namespace {


// Makes an empty reference list that declares its element class. The returned CMwNodRef holds the
// list, so every caller passes Get() straight to a setter that keeps its own count or to a list
// that stores it.
CMwNodRef<CMwRefBuffer> NewList(u32 elementClassId) {
  CMwNodRef<CMwRefBuffer> list = MwNew<CMwRefBuffer>();
  list->SetElementClassId(elementClassId);
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Locations and crew member actions

MW_PARAMS_BEGIN(CBoatTeamMateLocationDesc)
  MW_PARAM(LocationId, m_LocationId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(Translation, m_Translation, Vec3, kMwParamRW, kMwParamXml)
  MW_PARAM(RotationYDeg, m_RotationYDeg, Real, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CBoatTeamMateLocationDesc)

MW_CHUNKS_BEGIN(CBoatTeamMateLocationDesc)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveLocation),
MW_CHUNKS_END;

// The file layout in order: the identifier, then x, y and z, then the heading in degrees.
void CBoatTeamMateLocationDesc::ArchiveLocation(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_LocationId);
  archive.ReadWriteReal(m_Translation.x);
  archive.ReadWriteReal(m_Translation.y);
  archive.ReadWriteReal(m_Translation.z);
  archive.ReadWriteReal(m_RotationYDeg);
}

MW_PARAMS_BEGIN(CBoatTeamMateActionDesc)
  MW_PARAM(TeamMateId, m_TeamMateId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(DestLocationId, m_DestLocationId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(AnimBeforeId, m_AnimBeforeId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(AnimAfterId, m_AnimAfterId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM(AnimAfterIsLooping, m_AnimAfterIsLooping, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(AnimAfterIsTimeStop, m_AnimAfterIsTimeStop, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(WalkSpeed, m_WalkSpeed, Real, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CBoatTeamMateActionDesc)

MW_CHUNKS_BEGIN(CBoatTeamMateActionDesc)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveAction),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveTimeStop),
MW_CHUNKS_END;

// Chunk 0x000 holds every field except AnimAfterIsTimeStop, which chunk 0x001 adds. A file without
// chunk 0x001 keeps the default, false.
void CBoatTeamMateActionDesc::ArchiveAction(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_TeamMateId);
  archive.ReadWriteMwId(m_DestLocationId);
  archive.ReadWriteMwId(m_AnimBeforeId);
  archive.ReadWriteMwId(m_AnimAfterId);
  archive.ReadWriteBool(m_AnimAfterIsLooping);
  archive.ReadWriteReal(m_WalkSpeed);
}

void CBoatTeamMateActionDesc::ArchiveTimeStop(CClassicArchive& archive) { archive.ReadWriteBool(m_AnimAfterIsTimeStop); }

// ---------------------------------------------------------------------------------------------
// Crew actions

MW_PARAMS_BEGIN(CBoatTeamActionDesc)
  MW_PARAM(TeamActionId, m_TeamActionId, MwId, kMwParamRW, kMwParamXml)
  MW_PARAM_NODS(TeamMateActionDescs, m_TeamMateActionDescs, ClassBuffer, "TeamMateActionDesc",
                CBoatTeamMateActionDesc::kClassId, kMwParamListRW, kMwParamXml)
MW_PARAMS_END(CBoatTeamActionDesc)

MW_CHUNKS_BEGIN(CBoatTeamActionDesc)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveAction),
MW_CHUNKS_END;

// Releases the one reference that AddTeamMateAction or the archive took for each element.
CBoatTeamActionDesc::~CBoatTeamActionDesc() { MwClearSlots(m_TeamMateActionDescs); }

// A null action is ignored. The list takes its own reference, so the caller keeps and drops its
// own; ConvertOldTeamModel relies on this with a CMwNodRef.
void CBoatTeamActionDesc::AddTeamMateAction(CBoatTeamMateActionDesc* action) {
  if (!action) return;
  action->AddRef();
  m_TeamMateActionDescs.Add(action);
}

void CBoatTeamActionDesc::ArchiveAction(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_TeamActionId);
  archive.ReadWriteNodRefBuffer(m_TeamMateActionDescs);
}

// ---------------------------------------------------------------------------------------------
// Crew description

MW_PARAMS_BEGIN(CBoatTeamDesc)
  MW_PARAM_NOD(TeamMateVisualAnims, m_pTeamMateVisualAnims, CMwRefBuffer::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_LIST(TeamMateIds, m_TeamMateIds, MwIdBuffer, "TeamMateId", kMwParamListRW, kMwParamNoEdit)
  MW_PARAM_NOD(TeamMateLocationDescs, m_pTeamMateLocationDescs, CMwRefBuffer::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(TeamActionDescs, m_pTeamActionDescs, CMwRefBuffer::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(AnimWalkId, m_AnimWalkId, MwId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_ACTION(UpdateCacheData, &CBoatTeamDesc::UpdateCacheDataAction, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CBoatTeamDesc)

MW_CHUNKS_BEGIN(CBoatTeamDesc)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveTeam),
MW_CHUNKS_END;

CBoatTeamDesc::~CBoatTeamDesc() {
  MwClearSlot(m_pTeamMateVisualAnims);
  MwClearSlot(m_pTeamMateLocationDescs);
  MwClearSlot(m_pTeamActionDescs);
}

void CBoatTeamDesc::SetTeamMateVisualAnims(CMwRefBuffer* list) { MwSetSlot(m_pTeamMateVisualAnims, list); }
void CBoatTeamDesc::SetTeamMateLocationDescs(CMwRefBuffer* list) { MwSetSlot(m_pTeamMateLocationDescs, list); }
void CBoatTeamDesc::SetTeamActionDescs(CMwRefBuffer* list) { MwSetSlot(m_pTeamActionDescs, list); }

// The fields go in this order: the names, then the actions, locations and animation lists, then
// the walk animation. This is not the order of the parameter table, and changing it breaks
// existing files. On loading, the count is checked by the archive before the buffer is cleared and
// sized, and each name is then read in place.
void CBoatTeamDesc::ArchiveTeam(CClassicArchive& archive) {
  // The member names have a bare count, unlike the node lists.
  u32 count = m_TeamMateIds.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, 4);
    m_TeamMateIds.Clear();
    m_TeamMateIds.SetCount(count);
  }
  for (u32 i = 0; i < count; ++i) archive.ReadWriteMwId(m_TeamMateIds[i]);
  archive.ReadWriteNodRefSlot(m_pTeamActionDescs);
  archive.ReadWriteNodRefSlot(m_pTeamMateLocationDescs);
  archive.ReadWriteNodRefSlot(m_pTeamMateVisualAnims);
  archive.ReadWriteMwId(m_AnimWalkId);
}

// A static entry point for the UpdateCacheData parameter action. The parameter table passes the
// node generically, so it is cast back here.
void CBoatTeamDesc::UpdateCacheDataAction(CMwNod& nod) { static_cast<CBoatTeamDesc&>(nod).UpdateCacheData(); }

// Lists that already exist are kept as they are. Only null lists are replaced, so the three lists
// are never null afterwards.
void CBoatTeamDesc::CreateMissingLists() {
  if (!m_pTeamMateVisualAnims) SetTeamMateVisualAnims(NewList(CFuncTreeSubVisualSequence::kClassId).Get());
  if (!m_pTeamMateLocationDescs) SetTeamMateLocationDescs(NewList(CBoatTeamMateLocationDesc::kClassId).Get());
  if (!m_pTeamActionDescs) SetTeamActionDescs(NewList(CBoatTeamActionDesc::kClassId).Get());
}

// The lists are created first so that any later code can rely on them. UpdateCacheData itself also
// accepts null lists and gives -1 in that case.
void CBoatTeamDesc::OnArchiveLoaded() {
  CreateMissingLists();
  UpdateCacheData();
}

// Each lookup is a linear search that returns the first match, so a duplicate identifier always
// resolves to its earliest entry. A null list or no match gives -1.
void CBoatTeamDesc::UpdateCacheData() {
  // Positions count every element of a list, also those of other classes.
  auto findAnim = [this](const CMwId& id) -> s32 {
    if (!m_pTeamMateVisualAnims) return -1;
    for (u32 i = 0; i < m_pTeamMateVisualAnims->GetCount(); ++i) {
      CMwNod* nod = m_pTeamMateVisualAnims->Get(i);
      if (nod && nod->IsKindOf(CFuncTreeSubVisualSequence::kClassId) &&
          static_cast<CFuncTreeSubVisualSequence*>(nod)->m_Id == id)
        return s32(i);
    }
    return -1;
  };
  auto findLocation = [this](const CMwId& id) -> s32 {
    if (!m_pTeamMateLocationDescs) return -1;
    for (u32 i = 0; i < m_pTeamMateLocationDescs->GetCount(); ++i) {
      CMwNod* nod = m_pTeamMateLocationDescs->Get(i);
      if (nod && nod->IsKindOf(CBoatTeamMateLocationDesc::kClassId) &&
          static_cast<CBoatTeamMateLocationDesc*>(nod)->m_LocationId == id)
        return s32(i);
    }
    return -1;
  };
  auto findMate = [this](const CMwId& id) -> s32 {
    for (u32 i = 0; i < m_TeamMateIds.GetCount(); ++i)
      if (m_TeamMateIds[i] == id) return s32(i);
    return -1;
  };

  if (m_pTeamActionDescs) {
    for (u32 a = 0; a < m_pTeamActionDescs->GetCount(); ++a) {
      CMwNod* nod = m_pTeamActionDescs->Get(a);
      // Entries that are null or not crew actions are skipped without touching any cache.
      if (!nod || !nod->IsKindOf(CBoatTeamActionDesc::kClassId)) continue;
      for (CBoatTeamMateActionDesc* mate : static_cast<CBoatTeamActionDesc*>(nod)->m_TeamMateActionDescs) {
        if (!mate) continue;
        mate->m_TeamMateIndex = findMate(mate->m_TeamMateId);
        mate->m_DestLocationIndex = findLocation(mate->m_DestLocationId);
        // An unassigned animation identifier gives -1 without a search. Member and destination
        // identifiers are looked up as they stand.
        mate->m_AnimBeforeIndex = mate->m_AnimBeforeId.IsUnassigned() ? -1 : findAnim(mate->m_AnimBeforeId);
        mate->m_AnimAfterIndex = mate->m_AnimAfterId.IsUnassigned() ? -1 : findAnim(mate->m_AnimAfterId);
      }
    }
  }
  // The walk animation is looked up even when its identifier is unassigned.
  m_WalkAnimIndex = findAnim(m_AnimWalkId);
}

// ---------------------------------------------------------------------------------------------
// The old crew model

namespace {
// Throws the archive's damage exception, so the load fails the same way a damaged file does.
[[noreturn]] void RefuseUnknownLayout(const char* what) { throw CClassicArchiveDamaged(what); }
}  // namespace

// Any file that holds one of the old-model nodes fails once the node is read, and the message
// names the class.
void CFuncTreeSubVisualSequence::OnArchiveLoaded() {
  RefuseUnknownLayout("a CFuncTreeSubVisualSequence node, whose file layout is not known");
}
void CFuncPathMesh::OnArchiveLoaded() { RefuseUnknownLayout("a CFuncPathMesh node, whose file layout is not known"); }
void CMotionTeamManager::OnArchiveLoaded() {
  RefuseUnknownLayout("a CMotionTeamManager node, whose file layout is not known");
}

// The new description starts with no lists. The old animation list, when given, is shared as its
// own animation list. The member names are copied in order, so a member's cached index equals its
// position in the old model. Each old entry fills only the member, the destination and the
// after-animation. The before-animation stays unassigned, looping and time stop stay false, and
// the walk speed stays 2.
CMwNodRef<CBoatTeamDesc> ConvertOldTeamModel(const CMotionTeamManager& model, CMwRefBuffer* oldAnimList,
                                             const CFuncPathMesh* oldPathMesh) {
  CMwNodRef<CBoatTeamDesc> team = MwNew<CBoatTeamDesc>();
  if (oldAnimList) team->SetTeamMateVisualAnims(oldAnimList);
  for (const CMwId& name : model.m_TeamMateNames) team->m_TeamMateIds.Add(name);
  // Nothing has set the actions list yet, so an empty one is created here.
  if (!team->m_pTeamActionDescs) team->SetTeamActionDescs(NewList(CBoatTeamActionDesc::kClassId).Get());
  for (const CMotionTeamManager::SAction& old : model.m_Actions) {
    CMwNodRef<CBoatTeamActionDesc> action = MwNew<CBoatTeamActionDesc>();
    action->m_TeamActionId = old.m_Id;
    for (const CMotionTeamManager::SMateAction& entry : old.m_Entries) {
      CMwNodRef<CBoatTeamMateActionDesc> mate = MwNew<CBoatTeamMateActionDesc>();
      mate->m_TeamMateId = entry.m_TeamMateId;
      mate->m_DestLocationId = entry.m_DestLocationId;
      mate->m_AnimAfterId = entry.m_AnimAfterId;
      action->AddTeamMateAction(mate.Get());
    }
    team->m_pTeamActionDescs->Add(action.Get());
  }
  // Locations are built only from a path mesh. Without one, the OnArchiveLoaded call below creates
  // the empty list.
  if (oldPathMesh && !team->m_pTeamMateLocationDescs) {
    team->SetTeamMateLocationDescs(NewList(CBoatTeamMateLocationDesc::kClassId).Get());
    for (const CFuncPathMesh::SLocation& place : oldPathMesh->m_Locations) {
      CMwNodRef<CBoatTeamMateLocationDesc> location = MwNew<CBoatTeamMateLocationDesc>();
      location->m_LocationId = place.m_Name;
      location->m_Translation = place.m_Location.m_Trans;
      // The heading of the location's third axis, in degrees.
      const f32* axisZ = place.m_Location.m_Rot + 6;
      // atan2(x, z) measures the heading about Y from +Z towards +X. For example, an axis of (0,
      // 0, 1) gives 0 degrees, and an axis of (1, 0, 0) gives atan2(1, 0) = pi/2, which is 90
      // degrees.
      location->m_RotationYDeg = f32(std::atan2(axisZ[0], axisZ[2]) * 180.f / 3.1415927f);
      team->m_pTeamMateLocationDescs->Add(location.Get());
    }
  }
  // Creates the animation list when none was given and caches every index, just as after loading a
  // file.
  team->OnArchiveLoaded();
  return team;
}
