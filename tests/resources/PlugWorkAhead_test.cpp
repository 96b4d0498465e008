#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "resources/PlugSolidFromModelWorkers.h"

namespace {

using namespace std::chrono_literals;

constexpr u32 kItems = 16;

// Item 0 waits until every other item is done, for at most limit; whether they all got done.
// With two threads one of them holds item 0, so the other must take every later item while
// nothing was waited for beyond item 0.
bool OthersDoneWhileFirstWaits(bool holdAll, std::chrono::milliseconds limit) {
  std::mutex mutex;
  std::condition_variable changed;
  u32 done = 0;
  bool allDone = false;
  {
    CPlugWorkAhead workers(
        kItems, 2,
        [&](u32 i) {
          std::unique_lock<std::mutex> lock(mutex);
          if (i == 0) {
            allDone = changed.wait_for(lock, limit, [&] { return done == kItems - 1; });
            return;
          }
          ++done;
          changed.notify_all();
        },
        holdAll);
    for (u32 i = 0; i < kItems; ++i) workers.Wait(i);
  }
  return allDone;
}

}  // namespace

// A small job's workers take every item at once; a large one's stay a few items ahead of the
// item waited for, which bounds the results held.
TEST(PlugWorkAhead, HoldAllLetsWorkersRunAheadOfTheTakingThread) {
  EXPECT_TRUE(OthersDoneWhileFirstWaits(true, 20s));
  EXPECT_FALSE(OthersDoneWhileFirstWaits(false, 300ms));
}

TEST(PlugWorkAhead, EveryItemRunsOnceAndErrorsComeBackInOrder) {
  for (const bool holdAll : {false, true}) {
    for (const u32 threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(::testing::Message() << "threads " << threads << (holdAll ? ", hold all" : ""));
      std::vector<std::atomic<u32>> runs(kItems);
      CPlugWorkAhead workers(
          kItems, threads,
          [&](u32 i) {
            ++runs[i];
            if (i % 5 == 3) throw std::runtime_error("item " + std::to_string(i));
          },
          holdAll);
      for (u32 i = 0; i < kItems; ++i) {
        if (i % 5 == 3) {
          try {
            workers.Wait(i);
            ADD_FAILURE() << "item " << i << " did not fail";
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "item " + std::to_string(i));
          }
        } else {
          workers.Wait(i);
        }
        EXPECT_EQ(runs[i].load(), 1u) << "item " << i;
      }
    }
  }
}
