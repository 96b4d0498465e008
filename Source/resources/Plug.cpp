#include "resources/Plug.h"

#include "object_files/ClassicArchive.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CPlug, CMwNod);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugTreeGenerator, CPlug);

void CPlug::ArchiveChunk(CClassicArchive& archive, u32 chunkId) {
  if (!archive.IsSaving()) m_IsBeingRead = true;
  CMwNod::ArchiveChunk(archive, chunkId);
}

namespace {
SPlugEngineStartHook*& StartHooksHead() {
  static SPlugEngineStartHook* s_pHead = nullptr;
  return s_pHead;
}
const SMwEngineFactory s_PlugEngineFactory(0x09, []() -> CMwEngine* { return new CPlugEngine; });
}  // namespace

SPlugEngineStartHook::SPlugEngineStartHook(void (*function)(CPlugEngine& engine))
    : m_pFunction(function), m_pNext(StartHooksHead()) {
  StartHooksHead() = this;
}

void CPlugEngine::Start() {
  for (SPlugEngineStartHook* hook = StartHooksHead(); hook; hook = hook->m_pNext) hook->m_pFunction(*this);
}
