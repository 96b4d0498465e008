#pragma once
// Commands and the command buffers that run them. The import path creates the buffers at
// start-up but schedules nothing; the scripting layer builds on these classes.
#include "object_model/MwNodRef.h"

class CMwCmd : public CMwNod {
  MW_DECLARE_CLASS(CMwCmd, 0x01005000u)
 public:
  static constexpr u32 kQueued = 0x2;  // the command sits in a buffer
  virtual void Execute() {}
  u32 m_Flags = 0;
};

// Calls a stored function on a stored object (one reference held on the object, unless the
// object owns the command and outlives it: an engine and its per-frame command).
class CMwCmdFastCall : public CMwCmd {
  MW_DECLARE_CLASS(CMwCmdFastCall, 0x01012000u)
 public:
  using Function = void (*)(CMwNod& object);
  CMwCmdFastCall() = default;
  CMwCmdFastCall(CMwNod* object, Function function, bool holdsObject = true)
      : m_Object(holdsObject ? object : nullptr), m_pObject(object), m_pFunction(function) {}
  void Execute() override;

 private:
  CMwNodRef<CMwNod> m_Object;
  CMwNod* m_pObject = nullptr;
  Function m_pFunction = nullptr;
};

// Commands that run as fibers belong to the scripting layer; the class is registered only.
class CMwCmdFiber : public CMwCmd {
  MW_DECLARE_CLASS(CMwCmdFiber, 0x0101E000u)
};

// The scripting layer's commands. The scripting layer is not part of this program: the classes
// are registered so that files and tools can name them, and a file that holds one fails to load
// naming the class. Their ids are this program's own.
class CMwCmdFastCallUser : public CMwCmdFastCall {
  MW_DECLARE_CLASS(CMwCmdFastCallUser, 0x010F5000u)
};
class CMwCmdScript : public CMwCmd {
  MW_DECLARE_CLASS(CMwCmdScript, 0x010F0000u)
};
class CMwCmdBlock : public CMwCmd {
  MW_DECLARE_CLASS(CMwCmdBlock, 0x010F1000u)
};
class CMwCmdBlockMain : public CMwCmdBlock {
  MW_DECLARE_CLASS(CMwCmdBlockMain, 0x010F2000u)
};
class CMwCmdBlockProcedure : public CMwCmdBlock {
  MW_DECLARE_CLASS(CMwCmdBlockProcedure, 0x010F3000u)
};
class CMwCmdScriptVar : public CMwNod {
  MW_DECLARE_CLASS(CMwCmdScriptVar, 0x010F4000u)
};

// Commands spread over sub-lists; each Run executes one sub-list.
class CMwCmdBuffer : public CMwNod {
  MW_DECLARE_CLASS(CMwCmdBuffer, 0x0101C000u)
 public:
  explicit CMwCmdBuffer(u32 subListCount = 1);
  ~CMwCmdBuffer() override;

  // False when the command is already queued; otherwise it goes into the sub-list holding the
  // fewest commands, which holds one reference on it.
  bool AddCommand(CMwCmd* cmd);
  // Clears the queued flag and releases the command; during a run, at the start of the next.
  void RemoveCommand(CMwCmd* cmd);
  // Drops the commands marked for removal, then executes sub-list subList in order.
  void Run(u32 subList);

  u32 GetCommandCount() const { return m_Count; }
  u32 GetSubListCount() const { return m_SubLists.GetCount(); }
  const CFastBuffer<CMwNodRef<CMwCmd>>& GetSubList(u32 i) const { return m_SubLists[i]; }

 private:
  void DropNow(CMwCmd* cmd);
  void DropPending();

  CFastArray<CFastBuffer<CMwNodRef<CMwCmd>>> m_SubLists;
  CFastBuffer<CMwCmd*> m_PendingRemovals;  // still held by their sub-lists
  u32 m_Count = 0;
  bool m_Running = false;
};
