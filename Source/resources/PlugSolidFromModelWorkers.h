#pragma once
// Independent per-item work (one mesh each) run on worker threads a little ahead of the one
// thread that takes the results in item order. The work must not touch nodes (reference counts,
// the class registry): it reads and writes plain arrays only.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Types.h"

// Worker threads used when a caller asks for 0: LYX_THREADS when set, else the processor count,
// at most kPlugMaxWorkerThreads.
constexpr u32 kPlugMaxWorkerThreads = 8;
u32 GetPlugWorkerThreadCount();
// The thread count for work of this many faces in all: below a few thousand, starting and
// waking threads costs more than they save, so a default count becomes one thread there.
// Work that does little per face (moving vertices) pays for threads only from more faces.
constexpr u64 kPlugThreadsFromFaces = 4096;
constexpr u64 kPlugLightThreadsFromFaces = 16384;
inline u32 PlugThreadsForFaces(u32 threadCount, u64 faces, u64 from = kPlugThreadsFromFaces) {
  return threadCount ? threadCount : faces < from ? 1 : 0;
}
// Whether the results of work of this many faces in all are small enough to be held all at once,
// so that workers need not wait for the taking thread (a small boat's meshes: a few megabytes).
constexpr u64 kPlugHoldAllBelowFaces = 65536;
inline bool PlugHoldAllForFaces(u64 faces) { return faces < kPlugHoldAllBelowFaces; }

class CPlugWorkAhead {
 public:
  // work(i) for every i below count, on threadCount threads in all (0: the default count); with
  // one thread no thread is started and each item runs when it is waited for. Workers stay at
  // most a few items ahead of the last item waited for, so that few results are held at once,
  // unless holdAll: then they take every item as soon as they are free.
  CPlugWorkAhead(u32 count, u32 threadCount, std::function<void(u32)> work, bool holdAll = false);
  // Waits for the items being worked on; items not started are dropped.
  ~CPlugWorkAhead();
  CPlugWorkAhead(const CPlugWorkAhead&) = delete;
  CPlugWorkAhead& operator=(const CPlugWorkAhead&) = delete;

  // Returns once item i is done, rethrowing what its work threw. Items are waited for in
  // ascending order; the caller's thread works on items itself rather than idle.
  void Wait(u32 i);

 private:
  void WorkerLoop();
  bool CanTake() const { return m_Next < m_Count && m_Next < m_Floor + m_Ahead; }
  void Run(u32 i, std::unique_lock<std::mutex>& lock);

  const u32 m_Count;
  const std::function<void(u32)> m_Work;
  u32 m_Ahead = 1;
  u32 m_Next = 0;   // first item no thread has taken
  u32 m_Floor = 0;  // last item waited for
  bool m_Stop = false;
  std::vector<u8> m_Done;
  std::vector<std::exception_ptr> m_Errors;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<std::thread> m_Threads;
};
