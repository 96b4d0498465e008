/*
 * Registers the scene object classes and gives them their parameter tables and file chunks.
 * CSceneObject keeps an id and a motion. CSceneMobil adds a render item that holds the solid
 * shown, a list of links and several other node references, each held through a slot that its
 * destructor clears. Run-time parameters answer fixed values or do nothing, and the solid
 * parameters are computed from the item rather than stored.
 */
#include "boat/SceneObject.h"

#include "boat/HmsItem.h"
#include "boat/Motion.h"
#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolid.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CSceneObject, CMwNod);
MW_IMPLEMENT_CLASS_RECORD(CSceneMobil, CSceneObject, CMwClassInfoCSceneMobil);
MW_IMPLEMENT_CLASS(CSceneToy, CSceneMobil);
MW_IMPLEMENT_CLASS(CSceneToySea, CSceneToy);
MW_IMPLEMENT_CLASS(CScene, CMwNod);
MW_IMPLEMENT_CLASS(CScene2d, CScene);
MW_IMPLEMENT_CLASS(CSceneMessageHandler, CMwNod);
MW_IMPLEMENT_CLASS(CSceneObjectLink, CMwNod);
MW_CLASS_WITHOUT_FILE_LAYOUT(CSceneToySea);
MW_CLASS_WITHOUT_FILE_LAYOUT(CScene);
MW_CLASS_WITHOUT_FILE_LAYOUT(CScene2d);
MW_CLASS_WITHOUT_FILE_LAYOUT(CSceneMessageHandler);
MW_CLASS_WITHOUT_FILE_LAYOUT(CSceneObjectLink);

namespace {
// Commands of the scene's run time; an object outside a scene has nothing to do for them.
void NoSceneAction(CMwNod&) {}
}  // namespace

// ---------------------------------------------------------------------------------------------
// CSceneObject

MW_PARAMS_BEGIN(CSceneObject)
  MW_PARAM_NOD(Scene, m_pScene, CScene::kClassId, kMwParamRO, kMwParamNoEdit)
  MW_PARAM_ACTION(SetLocation, &NoSceneAction, kMwParamWrite, kMwParamNoEdit)
  MW_PARAM_NOD(Motion, m_pMotion, CMotion::kClassId, kMwParamRO, kMwParamNoEdit)
MW_PARAMS_END(CSceneObject)

CSceneObject::~CSceneObject() { MwClearSlot(m_pMotion); }

// Equal pointers are skipped, so setting the current motion again leaves its reference count
// alone.
void CSceneObject::SetMotion(CMotion* motion) {
  if (motion != m_pMotion) MwSetSlot(m_pMotion, motion);
}

MW_CHUNKS_BEGIN(CSceneObject)
  MW_CHUNK_UNREADABLE(0x000),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveIdChunk),
  MW_CHUNK_UNREADABLE(0x002),
  MW_CHUNK(0x003, kMwChunkSaved, ArchiveMotionChunk),
  MW_CHUNK_UNREADABLE(0x004),
MW_CHUNKS_END;

void CSceneObject::ArchiveIdChunk(CClassicArchive& archive) { archive.ReadWriteMwId(m_Id); }

// When saving, a motion whose IsSaved is off is written as a null reference, so this chunk never
// holds it. When loading, the reference is read into a local and installed through SetMotion, so a
// null reference in the file also clears any motion set before loading.
void CSceneObject::ArchiveMotionChunk(CClassicArchive& archive) {
  if (archive.IsSaving()) {
    CMotion* written = m_pMotion && m_pMotion->IsSaved() ? m_pMotion : nullptr;
    archive.ReadWriteNodRef(written);
    return;
  }
  CMotion* read = nullptr;
  archive.ReadWriteNodRef(read);
  SetMotion(read);
}

// ---------------------------------------------------------------------------------------------
// CSceneMobil

// Links stay plain nodes: older files hold links of classes other than CSceneObjectLink.
MW_PARAMS_BEGIN(CSceneMobil)
  MW_PARAM_NOD(Model, m_pModel, CSceneMobil::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Zombie, Bool, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_NOD(Item, m_pItem, CHmsItem::kClassId, kMwParamRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(Solid, CPlugSolid::kClassId, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED_NOD(SolidModel, CPlugSolid::kClassId, kMwParamObjRW, kMwParamXml)
  MW_PARAM_ACTION(Show, [](CMwNod& nod) { static_cast<CSceneMobil&>(nod).m_Hidden = false; }, kMwParamWrite,
                  kMwParamNoEdit)
  MW_PARAM_ACTION(Hide, [](CMwNod& nod) { static_cast<CSceneMobil&>(nod).m_Hidden = true; }, kMwParamWrite,
                  kMwParamNoEdit)
  MW_PARAM_NOD(LinkedObject, m_pLinkedObject, kMwNodClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NODS(Links, m_Links, ClassBuffer, "ObjectLink", kMwNodClassId, kMwParamRead, kMwParamNoEdit)
  MW_PARAM_NOD(MotionSolid, m_pMotionSolid, CMotion::kClassId, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_NOD(MessageHandler, m_pMessageHandler, CSceneMessageHandler::kClassId, kMwParamRO, kMwParamNoEdit)
  MW_PARAM(CastedShadows, m_CastedShadows, Natural, kMwParamRW, kMwParamNoEdit)
  MW_PARAM(SelfShadow, m_SelfShadow, Bool, kMwParamRW, kMwParamNoEdit)
  MW_PARAM_ACTION(SolidObjectsRefresh, &NoSceneAction, kMwParamWrite, kMwParamNoEdit)
MW_PARAMS_END(CSceneMobil)

namespace {
// These are the indexes of the first five entries of CSceneMobil's parameter table, in that order.
// GetParam and SetParam compare MwCurrentMember against them, so inserting a parameter before
// SolidModel would make them pick the wrong member.
enum EMobilParam : s32 { kModel, kZombie, kItem, kSolid, kSolidModel };
}  // namespace

// Every mobil starts with a render item of its own, holding one reference. SetSolid and GetSolid
// rely on it, since neither checks for null.
CSceneMobil::CSceneMobil() : m_pItem(MwNew<CHmsItem>().Detach()) {}

CSceneMobil::~CSceneMobil() {
  MwClearSlot(m_pModel);
  MwClearSlot(m_pLinkedObject);
  MwClearSlot(m_pMotionSolid);
  MwClearSlots(m_Links);
  MwClearSlot(m_pMessageHandler);
  MwClearSlot(m_pItem);
}

void CSceneMobil::SetSolid(CPlugSolid* solid) { m_pItem->SetSolid(solid); }

CPlugSolid* CSceneMobil::GetSolid() const { return m_pItem->GetSolid(); }

// Null is ignored, so AddLink never adds a null entry. The same node may be added twice, and it
// then holds two references.
void CSceneMobil::AddLink(CMwNod* link) {
  if (!link) return;
  link->AddRef();
  m_Links.Add(link);
}

// Out-of-range indexes are ignored. The entry leaves the list before its reference is released.
void CSceneMobil::RemoveLinkAt(u32 index) {
  if (index >= m_Links.GetCount()) return;
  CMwNod* link = m_Links[index];
  m_Links.RemoveAt(index);
  if (link) link->Release();
}

// Zombie and the two solid members are answered here; every other member goes to CSceneObject. A
// null out only consumes the member and returns 1. SolidModel gives the model of the solid the
// item shows, or null when there is no solid.
u32 CSceneMobil::GetParam(CMwStack& path, void* out) {
  const s32 member = MwCurrentMember(path, kClassId);
  if (member == kZombie) {
    // An object outside a scene is never a zombie (one the scene keeps after its removal).
    path.Advance();
    if (!out) return 1;
    *static_cast<bool*>(out) = false;
    return 0;
  }
  if (member != kSolid && member != kSolidModel) return CSceneObject::GetParam(path, out);
  path.Advance();
  if (!out) return 1;
  *static_cast<CMwNod**>(out) = member == kSolid ? GetSolid() : (GetSolid() ? GetSolid()->GetModel() : nullptr);
  return 0;
}

// Only SolidModel is written here. A null value or a null node clears the solid. A node of another
// class returns 1, with the member already consumed. Otherwise a fresh CPlugSolid modelled on the
// given one is shown, never the given solid itself.
u32 CSceneMobil::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, kClassId) != kSolidModel) return CSceneObject::SetParam(path, value);
  path.Advance();
  CMwNod* nod = value ? *static_cast<CMwNod* const*>(value) : nullptr;
  if (!nod) {
    SetSolid(nullptr);
    return 0;
  }
  if (!nod->IsKindOf(CPlugSolid::kClassId)) return 1;
  // The object shows its own instance of the solid given.
  CMwNodRef<CPlugSolid> instance = MwNew<CPlugSolid>();
  instance->SetModel(static_cast<CPlugSolid*>(nod));
  SetSolid(instance.Get());
  return 0;
}

MW_CHUNKS_BEGIN(CSceneMobil)
  MW_CHUNK_UNREADABLE(0x000),
  MW_CHUNK_UNREADABLE(0x001),
  MW_CHUNK_UNREADABLE(0x002),
  MW_CHUNK(0x003, kMwChunkSaved, ArchiveLinksChunk),
  MW_CHUNK_UNREADABLE(0x004),
  MW_CHUNK_IF(0x005, ArchiveItemChunk, ItemChunkFlags),
  MW_CHUNK(0x006, kMwChunkSaved, ArchiveMessageHandlerChunk),
MW_CHUNKS_END;

// The item chunk is written only while SavesItem holds. A subclass that turns it off still reads
// the chunk from existing files.
u32 CSceneMobil::ItemChunkFlags() const { return SavesItem() ? kMwChunkSaved : kMwChunkReadOnly; }

// The count comes first in both directions. Loading appends to any links already present and goes
// through AddLink, so null references in the file are dropped and the list can end up shorter than
// count.
void CSceneMobil::ArchiveLinksChunk(CClassicArchive& archive) {
  u32 count = m_Links.GetCount();
  archive.ReadWriteNat32(count);
  if (archive.IsSaving()) {
    for (CMwNod* link : m_Links) archive.ReadWriteNodRef(link);
    return;
  }
  archive.CheckCount(count, 4);
  for (u32 i = 0; i < count; ++i) {
    CMwNod* link = nullptr;
    archive.ReadWriteNodRef(link);
    AddLink(link);
  }
}

void CSceneMobil::ArchiveItemChunk(CClassicArchive& archive) {
  // Written inline: the item's own chunk stream, not a reference.
  if (!m_pItem) m_pItem = MwNew<CHmsItem>().Detach();
  m_pItem->Archive(archive);
}

void CSceneMobil::ArchiveMessageHandlerChunk(CClassicArchive& archive) { archive.ReadWriteNodRefSlot(m_pMessageHandler); }

// CSceneToy has no members and no chunks of its own.
