/*
 * Registers the command classes and implements the command buffer. Commands are spread over
 * sub-lists, and each sub-list holds a reference on its commands. The kQueued flag marks a command
 * as sitting in some buffer, so a command is in at most one buffer at a time. Removals asked for
 * while a sub-list runs wait in m_PendingRemovals until the next Run drops them.
 */
#include "object_model/MwCmd.h"

MW_IMPLEMENT_CLASS(CMwCmd, CMwNod);
MW_IMPLEMENT_CLASS(CMwCmdFastCall, CMwCmd);
MW_IMPLEMENT_CLASS(CMwCmdFiber, CMwCmd);
MW_IMPLEMENT_CLASS(CMwCmdBuffer, CMwNod);
MW_IMPLEMENT_CLASS(CMwCmdFastCallUser, CMwCmdFastCall);
MW_IMPLEMENT_CLASS(CMwCmdScript, CMwCmd);
MW_IMPLEMENT_CLASS(CMwCmdBlock, CMwCmd);
MW_IMPLEMENT_CLASS(CMwCmdBlockMain, CMwCmdBlock);
MW_IMPLEMENT_CLASS(CMwCmdBlockProcedure, CMwCmdBlock);
MW_IMPLEMENT_CLASS(CMwCmdScriptVar, CMwNod);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMwCmdFastCallUser);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMwCmdScript);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMwCmdBlock);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMwCmdBlockMain);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMwCmdBlockProcedure);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMwCmdScriptVar);

void CMwCmdFastCall::Execute() {
  if (m_pObject && m_pFunction) m_pFunction(*m_pObject);
}

// A count of zero still gives one sub-list, so AddCommand always has a list to fill.
CMwCmdBuffer::CMwCmdBuffer(u32 subListCount) { m_SubLists.SetCount(subListCount ? subListCount : 1); }

// The sub-lists release their commands, which are then queued nowhere.
CMwCmdBuffer::~CMwCmdBuffer() {
  // Clearing the flag lets these commands be queued again elsewhere once the sub-lists release
  // them.
  for (const CFastBuffer<CMwNodRef<CMwCmd>>& list : m_SubLists)
    for (const CMwNodRef<CMwCmd>& cmd : list) cmd->m_Flags &= ~CMwCmd::kQueued;
}

bool CMwCmdBuffer::AddCommand(CMwCmd* cmd) {
  if (!cmd || (cmd->m_Flags & CMwCmd::kQueued)) return false;
  u32 best = 0;
  // Ties go to the lowest index: counts {3, 1, 1} put the command in sub-list 1.
  for (u32 i = 1; i < m_SubLists.GetCount(); ++i)
    if (m_SubLists[i].GetCount() < m_SubLists[best].GetCount()) best = i;
  m_SubLists[best].Add(CMwNodRef<CMwCmd>(cmd));
  cmd->m_Flags |= CMwCmd::kQueued;
  ++m_Count;
  return true;
}

void CMwCmdBuffer::RemoveCommand(CMwCmd* cmd) {
  if (!cmd || !(cmd->m_Flags & CMwCmd::kQueued)) return;
  if (m_Running) {
    // Find keeps each command listed once, however often its removal is asked for during the run.
    if (m_PendingRemovals.Find(cmd) < 0) m_PendingRemovals.Add(cmd);
    return;
  }
  DropNow(cmd);
}

void CMwCmdBuffer::DropNow(CMwCmd* cmd) {
  for (CFastBuffer<CMwNodRef<CMwCmd>>& list : m_SubLists)
    for (u32 i = 0; i < list.GetCount(); ++i) {
      // Only the first matching entry goes; AddCommand's flag check keeps a command from being
      // listed twice.
      if (list[i].Get() != cmd) continue;
      cmd->m_Flags &= ~CMwCmd::kQueued;  // before the list's reference, possibly the last, goes
      --m_Count;
      list.RemoveAt(i);
      return;
    }
}

void CMwCmdBuffer::DropPending() {
  CFastBuffer<CMwCmd*> pending;
  pending.MoveFrom(m_PendingRemovals);
  for (CMwCmd* cmd : pending) DropNow(cmd);
}

void CMwCmdBuffer::Run(u32 subList) {
  if (m_Running) return;  // no re-entry
  DropPending();
  // Pending removals are dropped even when the sub-list number is out of range.
  if (subList >= m_SubLists.GetCount()) return;
  m_Running = true;
  // Commands added while running are appended and run in the same pass; removals wait.
  for (u32 i = 0; i < m_SubLists[subList].GetCount(); ++i) {
    const CMwNodRef<CMwCmd> cmd = m_SubLists[subList][i];  // held while it runs
    cmd->Execute();
  }
  m_Running = false;
}
