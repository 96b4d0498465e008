#include "resources/Plug.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CPlug, CMwNod, 0x0902B000);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugTreeGenerator, CPlug, 0x09051000);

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
