/*
 * Exercises the command buffers. CMwCmdBuffer spreads added commands over its sub-lists, holds a
 * reference to each, and runs one sub-list per Run call. A removal asked for during a run takes
 * effect at the next run. CMwCmdBufferCore owns a fixed set of buffers and, in high-frequency
 * mode, runs its high-frequency buffer when a long operation ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "object_model/MwCmd.h"
#include "object_model/MwCmdBufferCore.h"
#include "object_model/MwNodRef.h"

namespace {

// Tags of executed commands in order; shared by all tests, so it is cleared before each checked
// run.
std::vector<int> g_Runs;

class CTraceCmd : public CMwCmd {
 public:
  // When given a buffer, the command removes itself from it while executing, to exercise removal
  // during a run.
  explicit CTraceCmd(int tag, CMwCmdBuffer* removeDuringRun = nullptr) : m_Tag(tag), m_pBuffer(removeDuringRun) {}
  void Execute() override {
    g_Runs.push_back(m_Tag);
    if (m_pBuffer) m_pBuffer->RemoveCommand(this);
  }
  int m_Tag;
  CMwCmdBuffer* m_pBuffer;
};

TEST(MwCmdBuffer, AddsToTheSubListWithFewestAndNeverTwice) {
  CMwNodRef<CMwCmdBuffer> buffer = MwNew<CMwCmdBuffer>(3);
  CMwNodRef<CTraceCmd> a = MwNew<CTraceCmd>(1), b = MwNew<CTraceCmd>(2), c = MwNew<CTraceCmd>(3),
                       d = MwNew<CTraceCmd>(4);
  EXPECT_TRUE(buffer->AddCommand(a.Get()));
  EXPECT_FALSE(buffer->AddCommand(a.Get()));  // already queued
  EXPECT_TRUE(buffer->AddCommand(b.Get()));
  EXPECT_TRUE(buffer->AddCommand(c.Get()));
  EXPECT_TRUE(buffer->AddCommand(d.Get()));
  EXPECT_EQ(buffer->GetCommandCount(), 4u);
  // The buffer holds one reference besides the test's own.
  EXPECT_EQ(a->GetRefCount(), 2u);
  EXPECT_TRUE(a->m_Flags & CMwCmd::kQueued);
  // Each run of a sub-list executes the commands it was given, in the order they came.
  const std::vector<int> expected[] = {{1, 4}, {2}, {3}};
  // Four commands over three sub-lists: a goes to 0, b to 1, c to 2, then d to 0, the first of the
  // tied smallest lists.
  for (u32 list : {2u, 1u, 0u}) {
    g_Runs.clear();
    buffer->Run(list);
    EXPECT_EQ(g_Runs, expected[list]) << list;
  }
  // Removal outside a run takes effect at once, dropping the reference and the queued flag.
  buffer->RemoveCommand(a.Get());
  EXPECT_EQ(a->GetRefCount(), 1u);
  EXPECT_FALSE(a->m_Flags & CMwCmd::kQueued);
  EXPECT_EQ(buffer->GetCommandCount(), 3u);
}

TEST(MwCmdBuffer, RemovalDuringARunWaitsForTheNextRun) {
  CMwNodRef<CMwCmdBuffer> buffer = MwNew<CMwCmdBuffer>(1);
  CMwNodRef<CTraceCmd> a = MwNew<CTraceCmd>(1, buffer.Get()), b = MwNew<CTraceCmd>(2);
  buffer->AddCommand(a.Get());
  buffer->AddCommand(b.Get());
  g_Runs.clear();
  buffer->Run(0);
  EXPECT_EQ(g_Runs, (std::vector<int>{1, 2}));
  // The first run still executes b after a's self-removal; the second run executes b only.
  EXPECT_EQ(buffer->GetCommandCount(), 2u);  // still there until the next run
  buffer->Run(0);
  EXPECT_EQ(g_Runs, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(buffer->GetCommandCount(), 1u);
  EXPECT_EQ(a->GetRefCount(), 1u);
}

TEST(MwCmdBufferCore, OwnsItsBuffersAndRunsTheHighFrequencyOne) {
  CMwNodRef<CMwCmdBufferCore> core = MwNew<CMwCmdBufferCore>();
  // Buffer indices 0 to 33 and periodic indices 0 to 17 are valid.
  ASSERT_NE(core->GetBuffer(33), nullptr);
  EXPECT_EQ(core->GetBuffer(34), nullptr);
  ASSERT_NE(core->GetPeriodicBuffer(17), nullptr);
  EXPECT_EQ(core->GetPeriodicBuffer(18), nullptr);
  CMwNodRef<CMwNod> target = MwNew<CMwNod>();
  CMwNodRef<CMwCmdFastCall> cmd = MwNew<CMwCmdFastCall>(target.Get(), [](CMwNod&) { g_Runs.push_back(7); });
  core->GetHighFrequencyBuffer()->AddCommand(cmd.Get());
  g_Runs.clear();
  // High-frequency mode is set before the long operation, whose end runs the fast call once.
  core->SetHighFrequencyMode(true);
  core->BeginLongOperation(1);
  core->EndLongOperation();
  EXPECT_EQ(g_Runs, (std::vector<int>{7}));
}

}  // namespace
