#pragma once
// Engine singletons, one per engine byte, registered in CMwEngineMain.
#include "object_model/MwNod.h"

class CMwEngine : public CMwNod {
  MW_DECLARE_CLASS(CMwEngine, 0x01003000u)
 public:
  CMwEngine() = default;
  ~CMwEngine() override;

  virtual void Shutdown();
  virtual u32 GetListCount() { return 0; }
  virtual void Start() {}

  u32 m_EngineId = 0;
  // One list of nodes per list the engine asks for; the engine holds a reference on each.
  CFastArray<CFastBuffer<CMwNod*>> m_Lists;
  void AddToList(u32 list, CMwNod* nod);
};

class CMwEngineMain : public CMwEngine {
 public:
  CMwEngineMain();
  ~CMwEngineMain() override;
  static CMwEngineMain* Get();

  void RegisterEngine(u32 engineId, CMwEngine* engine);
  CMwEngine* GetEngine(u32 engineByte) const;
  // Shuts every engine down in reverse order of registration.
  void Shutdown() override;

  CFastArray<CMwEngine*> m_EnginesByByte;  // 100 slots
  CFastBuffer<CMwEngine*> m_RegistrationOrder;
};

// The engine of the object model itself.
class CMwFoundationsEngine : public CMwEngine {};
