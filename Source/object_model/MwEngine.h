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
  virtual void FurtherHook() {}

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

// Engines register how to create themselves from the file that defines them; the entry
// creates them in its fixed start-up order.
using MwEngineFactory = CMwEngine* (*)();
struct SMwEngineFactory {
  SMwEngineFactory(u32 engineByte, MwEngineFactory factory);
  u32 m_EngineByte;
  MwEngineFactory m_pFactory;
  SMwEngineFactory* m_pNext;
};
MwEngineFactory FindEngineFactory(u32 engineByte);

// The engine of the object model itself.
class CMwFoundationsEngine : public CMwEngine {};

// Start-up order of the engines.
inline constexpr u32 kMwEngineStartOrder[] = {0x01, 0x09, 0x0B, 0x08, 0x05, 0x06, 0x0A, 0x03};
// Creates and registers every engine of the start-up order that is not registered yet.
void CreateAndRegisterEngines(CMwEngineMain& main);
