#include "resources/PlugSolidFromModelWorkers.h"

#include <algorithm>
#include <exception>

#include "platform/PlatformSystem.h"

u32 GetPlugWorkerThreadCount() {
  const u32 asked = Platform::GetThreadCountOverride();
  const u32 count = asked ? asked : std::thread::hardware_concurrency();
  return std::clamp<u32>(count, 1, kPlugMaxWorkerThreads);
}

CPlugWorkAhead::CPlugWorkAhead(u32 count, u32 threadCount, std::function<void(u32)> work, bool holdAll)
    : m_Count(count), m_Work(std::move(work)), m_Done(count, 0), m_Errors(count) {
  const u32 threads = std::min(threadCount ? std::min(threadCount, kPlugMaxWorkerThreads) : GetPlugWorkerThreadCount(),
                               std::max<u32>(count, 1));
  m_Ahead = holdAll ? std::max<u32>(count, 1) : 2 * threads;
  // The waiting thread works too: one fewer worker than threads. Without more threads to be
  // had, fewer do the work.
  for (u32 t = 1; t < threads; ++t) {
    try {
      m_Threads.push_back(Platform::StartWorkerThread([this] { WorkerLoop(); }));
    } catch (const std::exception&) {  // no thread to be had, or no memory for one
      break;
    }
  }
}

CPlugWorkAhead::~CPlugWorkAhead() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Changed.notify_all();
  for (std::thread& thread : m_Threads) thread.join();
}

void CPlugWorkAhead::Run(u32 i, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr error;
  try {
    m_Work(i);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  m_Errors[i] = error;
  m_Done[i] = 1;
  m_Changed.notify_all();
}

void CPlugWorkAhead::WorkerLoop() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    m_Changed.wait(lock, [this] { return m_Stop || CanTake(); });
    if (m_Stop) return;
    Run(m_Next++, lock);
  }
}

void CPlugWorkAhead::Wait(u32 i) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  if (i > m_Floor) {
    m_Floor = i;
    m_Changed.notify_all();
  }
  // Items before i that no thread took are not needed any more.
  if (m_Next < i) m_Next = i;
  while (!m_Done[i]) {
    if (m_Next == i || (m_Next > i && CanTake()))
      Run(m_Next++, lock);
    else
      m_Changed.wait(lock);
  }
  if (m_Errors[i]) std::rethrow_exception(m_Errors[i]);
}
