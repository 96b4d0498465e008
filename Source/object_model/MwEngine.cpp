/*
 * Engines keep lists of nodes they hold a reference on. The main engine files each registered
 * engine under the top byte of its id, in 100 slots. It shuts the engines down and deletes them in
 * reverse order of registration, then releases its own lists.
 */
#include "object_model/MwEngine.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CMwEngine, CMwNod);

namespace {
CMwEngineMain* g_pEngineMain = nullptr;
}  // namespace

CMwEngine::~CMwEngine() {
  for (auto& list : m_Lists)
    for (CMwNod* nod : list)
      if (nod) nod->Release();
}

void CMwEngine::Shutdown() {
  for (auto& list : m_Lists) {
    for (CMwNod* nod : list)
      if (nod) nod->Release();
    // Emptying the lists here leaves the destructor nothing to release a second time.
    list.Free();
  }
  m_Lists.Clear();
}

void CMwEngine::AddToList(u32 list, CMwNod* nod) {
  if (list >= m_Lists.GetCount() || !nod) return;
  nod->AddRef();
  m_Lists[list].Add(nod);
}

CMwEngineMain::CMwEngineMain() {
  m_EnginesByByte.SetCount(100);
  for (CMwEngine*& e : m_EnginesByByte) e = nullptr;
  g_pEngineMain = this;
}

CMwEngineMain::~CMwEngineMain() {
  // Shuts down only while engines remain registered.
  if (m_RegistrationOrder.GetCount()) Shutdown();
  if (g_pEngineMain == this) g_pEngineMain = nullptr;
}

CMwEngineMain* CMwEngineMain::Get() { return g_pEngineMain; }

void CMwEngineMain::RegisterEngine(u32 engineId, CMwEngine* engine) {
  // An id 0x09000000 files under slot 9. Null engines and ids whose top byte is 100 or more are
  // ignored.
  const u32 byte = engineId >> 24;
  if (byte >= m_EnginesByByte.GetCount() || !engine) return;
  engine->m_EngineId = engineId;
  const u32 lists = engine->GetListCount();
  // The lists are sized before Start runs, so AddToList accepts nodes from Start on.
  engine->m_Lists.SetCount(lists);
  m_EnginesByByte[byte] = engine;
  m_RegistrationOrder.Add(engine);
  engine->Start();
}

CMwEngine* CMwEngineMain::GetEngine(u32 engineByte) const {
  return engineByte < m_EnginesByByte.GetCount() ? m_EnginesByByte[engineByte] : nullptr;
}

void CMwEngineMain::Shutdown() {
  while (m_RegistrationOrder.GetCount()) {
    const u32 last = m_RegistrationOrder.GetCount() - 1;
    CMwEngine* engine = m_RegistrationOrder[last];
    m_RegistrationOrder.RemoveAt(last);
    engine->Shutdown();
    m_EnginesByByte[engine->m_EngineId >> 24] = nullptr;
    delete engine;
  }
  if (g_pEngineMain == this) g_pEngineMain = nullptr;
  CMwEngine::Shutdown();
}
