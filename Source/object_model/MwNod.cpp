/*
 * Implements the class registry and the base node. Class records chain themselves in at
 * construction. BuildClassRegistry files them by engine byte and class number, links children to
 * parents, and then binds chunk tables and parameter handlers; lookups by id work after that.
 * Nodes count references, tell dependants when their last reference goes or when they are
 * destroyed, notify listeners, and reach their chunks through the tables of their class chain.
 * Deletion is queued so that destructors that release further nodes never nest.
 */
#include "object_model/MwNod.h"

#include <cinttypes>

#include "object_model/MwChunk.h"
#include "object_model/MwId.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"

namespace {

// Constant-initialised so that records of any translation unit can chain themselves in.
CMwClassInfo* g_pClassChain = nullptr;
// Filled by SetMwNodArchiveHooks; while a hook is unset, the routine that calls it does nothing.
SMwNodArchiveHooks g_ArchiveHooks;

struct SEngineName {
  u32 m_Byte;
  const char* m_pName;
};
// Searched linearly by GetEngineName; a byte that is not listed answers null.
const SEngineName kEngineNames[] = {
    {0x01, "MwFoundations"}, {0x02, "Data"},   {0x03, "Game"},     {0x04, "Graphic"}, {0x05, "Function"},
    {0x06, "Hms"},           {0x07, "Control"}, {0x08, "Motion"},  {0x09, "Plug"},    {0x0A, "Scene"},
    {0x0B, "System"},        {0x0C, "Vision"},  {0x0D, "Psy"},     {0x0E, "Edit"},    {0x0F, "NodEdit"},
    {0x10, "Audio"},         {0x11, "Script"},  {0x12, "Net"},     {0x13, "Input"},   {0x14, "Xml"},
    {0x15, "Movie"},         {0x16, "Ptp"},     {0x24, "Tessaly"},
};

struct CMwEngineInfo {
  u32 m_EngineId = 0;
  const char* m_pName = nullptr;
  CFastArray<CMwClassInfo*> m_Classes;
};

struct CMwEngineManager {
  CFastArray<CMwEngineInfo*> m_Engines;
  ~CMwEngineManager() {
    for (CMwEngineInfo* info : m_Engines) delete info;
  }
};

CMwEngineManager& Manager() {
  static CMwEngineManager s_Manager;
  return s_Manager;
}

// New slots are set to null, so an unfilled class number reads as no class.
void GrowTo(CFastArray<CMwClassInfo*>& array, u32 count) {
  const u32 old = array.GetCount();
  if (count <= old) return;
  array.SetCount(count);
  for (u32 i = old; i < count; ++i) array[i] = nullptr;
}

}  // namespace

// The root record has no parent; its factory makes a plain node.
CMwClassInfo CMwNod::s_ClassInfo(kMwNodClassId, nullptr, "CMwNod", []() -> CMwNod* { return new CMwNod; });

CMwClassInfo::CMwClassInfo(u32 classId, CMwClassInfo* parent, const char* name, MwFactory factory)
    : m_ClassId(classId), m_pParent(parent), m_pName(name), m_pNext(g_pClassChain), m_pFactory(factory) {
  g_pClassChain = this;
}

CMwClassInfo::~CMwClassInfo() {
  // Walks the links rather than the records, so the head and inner records unlink the same way.
  for (CMwClassInfo** link = &g_pClassChain; *link; link = &(*link)->m_pNext)
    if (*link == this) {
      *link = m_pNext;
      break;
    }
}

CMwClassInfo* CMwClassInfo::GetChainHead() { return g_pClassChain; }

bool CMwClassInfo::Inherits(u32 classId) const {
  // The record itself counts: a class inherits its own id.
  for (const CMwClassInfo* info = this; info; info = info->m_pParent)
    if (info->m_ClassId == classId) return true;
  return false;
}

const char* GetEngineName(u32 engineByte) {
  for (const SEngineName& row : kEngineNames)
    if (row.m_Byte == engineByte) return row.m_pName;
  return nullptr;
}

namespace {
// The registry's faults are the program's own: their message is their detail as it is.
bool RegistryFailed(SMwFailure& failure) {
  FromUtf8(failure.m_Message, failure.m_Detail);
  return false;
}
}  // namespace

bool BuildClassRegistry(SMwFailure* failure) {
  SMwFailure scratch;
  SMwFailure& why = failure ? *failure : scratch;
  CMwEngineManager& manager = Manager();
  // A build starts from the records of the chain alone.
  for (CMwEngineInfo* engine : manager.m_Engines)
    if (engine)
      for (CMwClassInfo*& slot : engine->m_Classes) slot = nullptr;
  for (CMwClassInfo* info = g_pClassChain; info; info = info->m_pNext) {
    const u32 byte = MwEngineByte(info->m_ClassId);
    if (manager.m_Engines.GetCount() <= byte) {
      const u32 old = manager.m_Engines.GetCount();
      // Engine arrays grow to 48 slots at once, or to byte + 1 for a byte of 0x2F or more: byte
      // 0x09 gives 48, byte 0x30 gives 49.
      manager.m_Engines.SetCount(byte < 0x2F ? 48 : byte + 1);
      for (u32 i = old; i < manager.m_Engines.GetCount(); ++i) manager.m_Engines[i] = nullptr;
    }
    CMwEngineInfo*& engine = manager.m_Engines[byte];
    if (!engine) {
      engine = new CMwEngineInfo;
      engine->m_EngineId = byte << 24;
      engine->m_pName = GetEngineName(byte);
    }
    const u32 number = MwClassNumber(info->m_ClassId);
    // Class arrays hold at least 32 slots; class number 40 grows the array to 41.
    GrowTo(engine->m_Classes, number > 30 ? number + 1 : 32);
    CMwClassInfo* taken = engine->m_Classes[number];
    // The slots were cleared above, so a taken slot means two records carry one id. The build
    // stops at the first such pair.
    if (taken && taken != info) {
      why.m_Detail.Format("classes %s and %s share the class id 0x%08X", taken->m_pName, info->m_pName, info->m_ClassId);
      return RegistryFailed(why);
    }
    engine->m_Classes[number] = info;
  }
  // Children lists are rebuilt from scratch so that a second build does not double them.
  for (CMwClassInfo* info = g_pClassChain; info; info = info->m_pNext) info->m_Children.Clear();
  for (CMwClassInfo* info = g_pClassChain; info; info = info->m_pNext) {
    if (!info->m_pParent) continue;
    CFastArray<CMwClassInfo*>& children = info->m_pParent->m_Children;
    const u32 n = children.GetCount();
    children.SetCount(n + 1);
    children[n] = info;
  }
  // Chunk tables are bound only once every record is filed and linked. A failure there also fills
  // the message from its detail.
  if (!BindChunkTables(why)) return RegistryFailed(why);
  BindParamHandlers();
  return true;
}

CMwClassInfo* FindRegisteredClass(u32 classId) {
  CMwEngineManager& manager = Manager();
  const u32 byte = MwEngineByte(classId);
  const u32 number = MwClassNumber(classId);
  CMwEngineInfo* engine = byte < manager.m_Engines.GetCount() ? manager.m_Engines[byte] : nullptr;
  return engine && number < engine->m_Classes.GetCount() ? engine->m_Classes[number] : nullptr;
}

CMwClassInfo* FindClass(u32 classId) {
  // These two class ids are looked up under other ids.
  if (classId == 0x0900D000u) classId = 0x0900F000u;
  if (classId == 0x09063000u) classId = 0x09026000u;
  CMwClassInfo* info = FindRegisteredClass(classId);
  if (!info) {
    CMwEngineManager& manager = Manager();
    const u32 byte = MwEngineByte(classId);
    CMwEngineInfo* engine = byte < manager.m_Engines.GetCount() ? manager.m_Engines[byte] : nullptr;
    const char* name = engine && engine->m_pName ? engine->m_pName : "?";
    // Every miss is logged with the engine's name, or "?" when the engine byte is unknown or has
    // no name.
    GetLogLine().Format("Trying to use a class (0x%08x) from engine \"%s\", which is not available in this exe.\r\n",
                        classId, name);
    WriteLogLine();
  }
  return info;
}

CMwNod* CreateNode(u32 classId) {
  CMwClassInfo* info = FindClass(classId);
  // Null for an unknown class or for a record without a factory.
  if (!info || !info->m_pFactory) return nullptr;
  return info->m_pFactory();
}

bool IsKindOf(u32 classIdA, u32 classIdB) {
  if (classIdA == kMwNoClass || classIdB == kMwNoClass) return false;
  // Equal ids match even when they are not registered. Otherwise both must be registered, and
  // FindClass logs a missing one.
  if (classIdA == classIdB) return true;
  const CMwClassInfo* a = FindClass(classIdA);
  if (!a || !FindClass(classIdB)) return false;
  return a->Inherits(classIdB);
}

u32 GetEngineClassSlotCount(u32 engineByte) {
  CMwEngineManager& manager = Manager();
  if (engineByte >= manager.m_Engines.GetCount() || !manager.m_Engines[engineByte]) return 0;
  return manager.m_Engines[engineByte]->m_Classes.GetCount();
}

s32 FindFirstAncestor(const CMwClassInfo* info, const u32* ids, u32 count) {
  // The nearest ancestor wins over a more basic one; within one record, the lowest index in ids
  // wins. Example: ids {A, B} with info of class B derived from A answers 1.
  for (; info; info = info->m_pParent)
    for (u32 i = 0; i < count; ++i)
      if (ids[i] == info->m_ClassId) return s32(i);
  return -1;
}

void SetMwNodArchiveHooks(const SMwNodArchiveHooks& hooks) { g_ArchiveHooks = hooks; }

// ---------------------------------------------------------------------------------------------

CMwNod::CMwNod() = default;

CMwNod::~CMwNod() {
  // Tell every dependant; a notified node may change the list, so repeat until nobody is told.
  if (m_pDependants) {
    // Each entry is nulled before its dependant is told, so no dependant is told twice. The loop
    // ends after a pass in which no entry was left to tell.
    bool told = true;
    while (told) {
      told = false;
      for (u32 i = 0; m_pDependants && i < m_pDependants->GetCount(); ++i) {
        CMwNod* dependant = (*m_pDependants)[i];
        if (!dependant) continue;
        (*m_pDependants)[i] = nullptr;
        dependant->OnDependencyDestroyed(this);
        told = true;
      }
    }
  }
  delete m_pDependants;
  delete m_pListeners;
}

namespace {
// Nodes whose last reference went while another node was being destroyed. Deleting them
// from inside that destructor would recurse once per link, and a long chain of nodes (a
// damaged file can make one cheaply) would overflow the stack; they are deleted in turn.
// The list runs through the nodes: adding to it allocates nothing.
CMwNod* g_pPendingDeletes = nullptr;
bool g_Deleting = false;
}  // namespace

void CMwNod::Destroy(CMwNod* nod) {
  // The pending list is a stack threaded through m_pNextPending. Only the outermost call, made
  // while g_Deleting is false, deletes. It takes the most recently queued node first and goes on
  // until the nodes queued by those destructors are gone as well.
  nod->m_pNextPending = g_pPendingDeletes;
  g_pPendingDeletes = nod;
  if (g_Deleting) return;
  g_Deleting = true;
  while (CMwNod* next = g_pPendingDeletes) {
    g_pPendingDeletes = next->m_pNextPending;
    delete next;
  }
  g_Deleting = false;
}

void CMwNod::Release() {
  const u32 old = m_RefCount--;
  // Only the drop from one to zero does anything.
  if (old != 1) return;
  if (!m_pDependants || m_pDependants->GetCount() == 0) {
    Destroy(this);
    return;
  }
  u32 i = 0;
  for (;;) {
    // Dependants are told in order, and one that removes itself shrinks the list, so the index
    // stays put. Example with dependants A and B: A is told and leaves, B moves to index 0 and is
    // told with one entry left, and this node is not touched again. If dependants stay in the list
    // after all have been told, the node is left as it is.
    const u32 before = m_pDependants->GetCount();
    if (i >= before) return;
    CMwNod* dependant = (*m_pDependants)[i];
    if (before == 1) {
      // That call may delete this node: do not touch it afterwards.
      if (dependant) dependant->OnDependencyReleased(this);
      return;
    }
    if (dependant) dependant->OnDependencyReleased(this);
    if (m_pDependants->GetCount() == before) ++i;
  }
}

void CMwNod::OnDependencyReleased(CMwNod* nod) {
  nod->RemoveDependant(this);
  // The last dependant to leave destroys a node that has no reference left.
  if (nod->m_RefCount == 0 && (!nod->m_pDependants || nod->m_pDependants->GetCount() == 0)) Destroy(nod);
}

void CMwNod::OnDependencyDestroyed(CMwNod*) {}

void CMwNod::AddDependant(CMwNod* nod) {
  if (!m_pDependants) {
    // The buffer is made on first use; a dependant already listed is added again.
    m_pDependants = new CFastBuffer<CMwNod*>;
    m_pDependants->SetCapacity(4);
  }
  m_pDependants->Add(nod);
}

void CMwNod::RemoveDependant(CMwNod* nod) {
  if (m_pDependants) m_pDependants->RemoveValue(nod);
}

void CMwNod::AddListener(CMwNod* nod) {
  if (!m_pListeners) {
    m_pListeners = new CFastBuffer<CMwNod*>;
    m_pListeners->SetCapacity(4);
  }
  m_pListeners->Add(nod);
}

void CMwNod::RemoveListener(CMwNod* nod) {
  if (!m_pListeners) return;
  // Only the first matching entry goes, and a list emptied here is deleted.
  for (u32 i = 0; i < m_pListeners->GetCount(); ++i) {
    if ((*m_pListeners)[i] != nod) continue;
    m_pListeners->RemoveAt(i);
    break;
  }
  if (m_pListeners->GetCount() == 0) {
    delete m_pListeners;
    m_pListeners = nullptr;
  }
}

void CMwNod::NotifyListeners(u32 code, u32 value) {
  if (!m_pListeners) return;
  // A listener may remove itself (or others) while it is told: tell those of the list as it was
  // that are still in it.
  CFastBuffer<CMwNod*> told;
  told.SetCapacity(m_pListeners->GetCount());
  for (CMwNod* listener : *m_pListeners) told.Add(listener);
  const SMwNotify notify{code, value};
  for (CMwNod* listener : told) {
    bool present = false;
    // A listener's removal can empty and delete the list, leaving m_pListeners null; the listeners
    // not yet told then count as gone.
    for (u32 i = 0; m_pListeners && i < m_pListeners->GetCount() && !present; ++i) present = (*m_pListeners)[i] == listener;
    if (present) listener->OnNotify(notify, this, value);
  }
}

void CMwNod::OnNotify(const SMwNotify&, CMwNod*, u32) {}

void CMwNod::SetIdName(SStringParam name) {
  // When GetMwIdPtr answers null, the name is dropped; GetIdName then clears out.
  CMwId* id = GetMwIdPtr();
  if (id) id->SetName(name);
}

void CMwNod::GetIdName(CFastString& out) {
  CMwId* id = GetMwIdPtr();
  if (id)
    id->ToString(out);
  else
    out.Clear();
}

void CMwNod::Archive(CClassicArchive& archive) {
  if (g_ArchiveHooks.m_pArchive) g_ArchiveHooks.m_pArchive(*this, archive);
}

// The base table: one read-only chunk at kMwNodClassId plus zero and one header chunk under
// kMwNodClassId, both handled through the archive hooks.
MW_CHUNKS_BEGIN(CMwNod)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveOwnChunk),
MW_CHUNKS_HEADER
  MW_HEADER_CHUNK(kMwNodClassId, ArchiveOwnHeaderChunk),
MW_CHUNKS_END;

void CMwNod::ArchiveOwnChunk(CClassicArchive& archive) {
  if (g_ArchiveHooks.m_pArchiveDefaultChunk) g_ArchiveHooks.m_pArchiveDefaultChunk(*this, archive, kMwNodClassId);
}

void CMwNod::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
  const SMwChunk* chunk = FindChunk(GetClassInfo(), chunkId);
  // An unreadable entry has no routine, so it is passed over without reading anything.
  if (chunk && chunk->m_pArchive) chunk->m_pArchive(*this, archive);
}

u32 CMwNod::GetChunkFlags(u32 chunkId) {
  const SMwChunk* chunk = FindChunk(GetClassInfo(), chunkId);
  if (chunk) return chunk->FlagsFor(*this);
  // A chunk of a newer or foreign layout: the reader skips it when it can.
  GetLogLine().Format("Unknown ChunkId: %08X\r\n", chunkId);
  WriteLogLine();
  return kMwChunkUnreadable;
}

u32 CMwNod::GetChunkId(u32 index) {
  const SMwChunk* chunk = GetChunkAt(GetClassInfo(), index);
  // An index past the chain's last chunk answers kMwNodClassId.
  return chunk ? chunk->m_Id : kMwNodClassId;
}

u32 CMwNod::GetChunkCount() { return ::GetChunkCount(GetClassInfo()); }

bool CMwNod::GetDescription(CFastString& out) const {
  if (GetClassId() == kMwNoClass || !IsKindOf(kMwNodClassId)) return false;
  out.Append(GetClassInfo()->m_pName);
  // The whole address: on a 64-bit build 32 bits would name another object.
  out.AppendFormat("(0x%08" PRIXPTR ")", reinterpret_cast<uintptr_t>(this));
  return true;
}

void CMwNod::ArchiveHeaderChunk(CClassicArchive& archive, u32& chunkId, bool& isLight) {
  const SMwHeaderChunk* chunk = FindHeaderChunk(GetClassInfo(), chunkId);
  if (chunk && chunk->m_pArchive) chunk->m_pArchive(*this, archive, chunkId, isLight);
}

u32 CMwNod::GetHeaderChunkId(u32 index) {
  const SMwHeaderChunk* chunk = GetHeaderChunkAt(GetClassInfo(), index);
  return chunk ? chunk->m_Id : kMwNodClassId;
}

u32 CMwNod::GetHeaderChunkCount() { return ::GetHeaderChunkCount(GetClassInfo()); }
