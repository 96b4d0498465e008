// The deflate pool of the zip module: whole entries deflated before they are written.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/PlatformSystem.h"
#include "streams/Zip.h"
#include "text/CrashReport.h"

namespace {

u32 g_ThreadCount = 0;
size_t g_SplitSize = 0;

// Raw deflate at the default level (6), by libdeflate. An entry of 64 KiB or more is deflated in
// pieces at once, each a stream of its own, joined into one: a head's last block loses its final
// mark and an empty stored block brings the head to a byte boundary, where the next piece's first
// block starts. libdeflate cannot end a stream that way itself, and where its last block starts
// is known only by reading the stream, so a head is read once more (by zlib, block by block),
// which costs about a sixth of its deflating. Below 4 MiB an entry is cut in three, so that two
// threads share it even when one comes to it late (the packaging deflates the solid's file ahead
// while the boat is built); a larger one in two, the head the smaller, read once more. The split
// depends only on the entry's size: the archive is the same whatever the number of workers.
constexpr size_t kSplitFrom = size_t(64) << 10;
constexpr size_t kTwoPiecesFrom = size_t(4) << 20;
constexpr size_t kMaxPieces = 3;

// Where head number `head` of an entry ends; 0: no such head.
size_t HeadEnd(size_t size, size_t head) {
  if (size < (g_SplitSize ? g_SplitSize : kSplitFrom)) return 0;
  if (size >= kTwoPiecesFrom) return head == 0 ? (size / 7 * 3) & ~size_t(0xFFFF) : 0;
  return (size / 3 * (head + 1)) & ~size_t(0xFFF);
}

struct SDeflatePiece {
  SZipNewEntry* m_pEntry = nullptr;
  size_t m_Begin = 0;
  size_t m_End = 0;
  bool m_IsHead = false;
  CZipDeflated m_Deflated;
};

using CCompressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

// A whole raw deflate stream of the piece's bytes into m_Deflated, with room after it for extra
// bytes.
bool DeflatePiece(SDeflatePiece& piece, CCompressor& compressor, size_t extra) {
  const size_t size = piece.m_End - piece.m_Begin;
  piece.m_Deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), size) + extra);
  const size_t n = libdeflate_deflate_compress(compressor.get(), piece.m_pEntry->m_Bytes.data() + piece.m_Begin, size,
                                               piece.m_Deflated.data(), piece.m_Deflated.size());
  if (n == 0) return false;
  piece.m_Deflated.resize(n);
  return true;
}

// Where the last block of a whole raw deflate stream starts and where it ends, in bits: zlib
// stops at every block boundary and says how many bits of what it took are left over.
bool FindLastBlock(const CZipDeflated& stream, u64& lastStart, u64& end) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  // What is inflated is dropped: a small buffer, left unset, taken from the heap (a large one would
  // be mapped, faulted in and cleared for every head).
  constexpr uInt kWindow = 1u << 15;
  const std::unique_ptr<u8[]> window(new u8[kWindow]);
  z.next_in = const_cast<u8*>(stream.data());
  z.avail_in = uInt(stream.size());
  lastStart = 0;
  bool found = false;
  for (;;) {
    z.next_out = window.get();
    z.avail_out = kWindow;
    const int result = inflate(&z, Z_BLOCK);
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ended without its last block
    if (!(z.data_type & 128)) continue;  // stopped for want of room, not at a boundary
    const u64 at = u64(z.total_in) * 8 - u64(z.data_type & 63);
    if (z.data_type & 64) {  // the end of the final block
      end = at;
      found = true;
      break;
    }
    lastStart = at;
  }
  inflateEnd(&z);
  return found && (end + 7) / 8 == stream.size();
}

// Makes the head's stream one that the tail's continues: its last block no longer final, then an
// empty stored block (header bits 000, padding to the byte, lengths 0 and ~0) ending on a byte.
bool EndPieceOnByte(SDeflatePiece& piece) {
  CZipDeflated& out = piece.m_Deflated;
  u64 lastStart = 0, end = 0;
  if (!FindLastBlock(out, lastStart, end)) return false;
  out[size_t(lastStart / 8)] &= u8(~(1u << (lastStart % 8)));
  const u32 used = u32(end % 8);  // bits of the last byte that belong to the stream
  if (used) out.back() &= u8((1u << used) - 1);
  // The stored block's three header bits fit in the last byte's padding, or take one more byte.
  if (used == 0 || used > 5) out.push_back(0);
  for (u8 byte : {u8(0), u8(0), u8(0xFF), u8(0xFF)}) out.push_back(byte);
  return true;
}

bool DeflateHead(SDeflatePiece& piece, CCompressor& compressor) {
  const size_t tail = piece.m_pEntry->m_Bytes.size() - piece.m_End;
  // Room for the stored block and for the tail's stream, so that joining them copies only the tail.
  return DeflatePiece(piece, compressor, 6 + libdeflate_deflate_compress_bound(nullptr, tail)) &&
         EndPieceOnByte(piece);
}

// Each entry has one tail, so its worker also sums the entry's check value, beside the others.
bool DeflateTail(SDeflatePiece& piece, CCompressor& compressor) {
  SZipNewEntry& entry = *piece.m_pEntry;
  entry.m_Crc = u32(libdeflate_crc32(0, entry.m_Bytes.data(), entry.m_Bytes.size()));
  entry.m_Size = entry.m_Bytes.size();
  return DeflatePiece(piece, compressor, 0);
}

// compressor: the worker's, made on its first piece when the pool had none.
bool Deflate(SDeflatePiece& piece, CCompressor& compressor) try {
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(6));
  if (!compressor) return false;
  return piece.m_IsHead ? DeflateHead(piece, compressor) : DeflateTail(piece, compressor);
} catch (const std::bad_alloc&) {
  return false;
}

// Deflates every piece on a small pool of workers, each taking the next piece not yet taken.
struct SDeflateJob {
  std::vector<SDeflatePiece> m_Pieces;
  std::atomic<size_t> m_Next{0};
  std::atomic<bool> m_Failed{false};
  std::atomic<bool> m_Cancelled{false};
};

// Compressors kept for the next job: a compressor is a large block, whose pages are faulted in
// anew each time one is made. A pool rather than one per thread: objects with destructors held by
// a thread are not reliably destroyed at its end on every system (mingw-w64).
struct SCompressorPool {
  std::mutex m_Mutex;
  std::vector<libdeflate_compressor*> m_Free;
  ~SCompressorPool() {
    for (libdeflate_compressor* c : m_Free) libdeflate_free_compressor(c);
  }
};
SCompressorPool& Pool() {
  static SCompressorPool pool;
  return pool;
}

CCompressor TakeCompressor() {
  CCompressor compressor(nullptr, &libdeflate_free_compressor);
  std::lock_guard<std::mutex> lock(Pool().m_Mutex);
  if (!Pool().m_Free.empty()) {
    compressor.reset(Pool().m_Free.back());
    Pool().m_Free.pop_back();
  }
  return compressor;
}

void GiveBackCompressor(CCompressor compressor) {
  if (!compressor) return;
  std::lock_guard<std::mutex> lock(Pool().m_Mutex);
  Pool().m_Free.push_back(compressor.get());  // released once listed: a push that throws frees it
  compressor.release();
}

u32 DeflateWorker(void* argument) {
  auto* job = static_cast<SDeflateJob*>(argument);
  CCompressor compressor = TakeCompressor();
  for (size_t i; !job->m_Cancelled && (i = job->m_Next.fetch_add(1)) < job->m_Pieces.size();)
    if (!Deflate(job->m_Pieces[i], compressor)) job->m_Failed = true;
  try {
    GiveBackCompressor(std::move(compressor));
  } catch (const std::bad_alloc&) {  // not kept: freed here
  }
  return 0;
}

// The pieces of entries, heads first: they are read once more when deflated. Returns the bytes in
// all.
size_t CutPieces(std::vector<SZipNewEntry>& entries, std::vector<SDeflatePiece>& pieces) {
  std::vector<SDeflatePiece> tails;
  size_t bytes = 0;
  for (SZipNewEntry& entry : entries) {
    entry.m_Deflated.clear();
    const size_t size = entry.m_Bytes.size();
    size_t begin = 0;
    for (size_t head = 0; head + 1 < kMaxPieces; ++head) {
      const size_t end = HeadEnd(size, head);
      if (end <= begin) break;
      pieces.push_back({&entry, begin, end, true, {}});
      begin = end;
    }
    tails.push_back({&entry, begin, size, false, {}});
    bytes += size;
  }
  std::move(tails.begin(), tails.end(), std::back_inserter(pieces));
  return bytes;
}

// Starts up to count workers; fewer when no more threads are to be had.
void StartWorkers(SDeflateJob& job, u32 count, std::vector<std::thread>& threads) {
  for (u32 i = 0; i < count; ++i) {
    try {
      // A worker that crashes is reported like the main thread.
      threads.push_back(Platform::StartWorkerThread([&job] { RunProtected(&DeflateWorker, &job); }));
    } catch (const std::exception&) {  // no thread to be had, or no memory for one
      break;  // fewer workers: the calling thread does the rest
    }
  }
}

// The calling thread deflates what no worker took, waits for the workers, and joins each entry's
// pieces.
bool FinishJob(SDeflateJob& job, std::vector<std::thread>& threads) {
  DeflateWorker(&job);
  for (std::thread& t : threads) t.join();
  threads.clear();
  if (job.m_Failed) return false;
  for (SDeflatePiece& piece : job.m_Pieces) {
    SZipNewEntry& entry = *piece.m_pEntry;
    // Heads come first; a head has room for its tail.
    if (entry.m_Deflated.empty()) entry.m_Deflated = std::move(piece.m_Deflated);
    else entry.m_Deflated.insert(entry.m_Deflated.end(), piece.m_Deflated.begin(), piece.m_Deflated.end());
  }
  job.m_Pieces.clear();
  return true;
}

}  // namespace

bool DeflateZipEntries(std::vector<SZipNewEntry>& entries) try {
  SDeflateJob job;
  const size_t bytes = CutPieces(entries, job.m_Pieces);
  // A small archive is deflated faster than a thread starts.
  u32 workers = g_ThreadCount         ? g_ThreadCount
                : bytes < (1u << 20) ? 1u
                                     : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  workers = u32(std::min<size_t>(workers, job.m_Pieces.size()));
  std::vector<std::thread> threads;
  StartWorkers(job, workers ? workers - 1 : 0, threads);
  return FinishJob(job, threads);
} catch (const std::bad_alloc&) {
  return false;
}

struct CZipDeflateAhead::SJob {
  SDeflateJob m_Job;
  std::vector<std::thread> m_Threads;
};

CZipDeflateAhead::CZipDeflateAhead() = default;

CZipDeflateAhead::~CZipDeflateAhead() {
  if (!m_pJob) return;
  m_pJob->m_Job.m_Cancelled = true;
  for (std::thread& t : m_pJob->m_Threads) t.join();
}

bool CZipDeflateAhead::Start(std::vector<SZipNewEntry>& entries) try {
  m_pJob = std::make_unique<SJob>();
  CutPieces(entries, m_pJob->m_Job.m_Pieces);
  // The caller goes on with other work meanwhile: one worker of its own, unless the pool is held
  // to the calling thread.
  if (g_ThreadCount != 1) StartWorkers(m_pJob->m_Job, 1, m_pJob->m_Threads);
  return true;
} catch (const std::bad_alloc&) {
  m_pJob.reset();
  return false;
}

bool CZipDeflateAhead::Finish() try {
  if (!m_pJob) return false;
  const bool done = FinishJob(m_pJob->m_Job, m_pJob->m_Threads);
  m_pJob.reset();
  return done;
} catch (const std::bad_alloc&) {
  return false;
}

void SetZipDeflateThreadCount(u32 count) { g_ThreadCount = count; }
void SetZipDeflateSplitSize(size_t bytes) { g_SplitSize = bytes; }
