// The deflate pool of the zip module: whole entries deflated before they are written.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "streams/Zip.h"
#include "text/CrashReport.h"

namespace {

u32 g_ThreadCount = 0;
size_t g_SplitSize = 0;

// Raw deflate at the default level (6). An entry of a few megabytes or more is deflated as two
// pieces at once: the head by zlib, ending with a sync flush so that its blocks are byte-aligned
// and not final, then the tail as a stream of its own by libdeflate, whose last block ends the
// entry. Any inflater reads the joined bytes as one stream. zlib is the slower of the two, so the
// head is the smaller piece, sized so that both end at about the same time on two cores. The split
// depends only on the entry's size: the archive is the same whatever the number of workers.
constexpr size_t kSplitFrom = size_t(4) << 20;

size_t HeadSize(size_t size) {
  return size < (g_SplitSize ? g_SplitSize : kSplitFrom) ? 0 : (size / 7 * 2) & ~size_t(0xFFFF);
}

struct SDeflatePiece {
  SZipNewEntry* m_pEntry = nullptr;
  size_t m_Begin = 0;
  size_t m_End = 0;
  bool m_IsHead = false;
  std::vector<u8> m_Deflated;
};

bool DeflateHead(SDeflatePiece& piece) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const size_t size = piece.m_End - piece.m_Begin;
  // The bound of a finished stream, plus the empty stored block of the sync flush.
  piece.m_Deflated.resize(deflateBound(&stream, uLong(size)) + 16);
  stream.next_in = piece.m_pEntry->m_Bytes.data() + piece.m_Begin;
  stream.avail_in = uInt(size);
  stream.next_out = piece.m_Deflated.data();
  stream.avail_out = uInt(piece.m_Deflated.size());
  const int result = deflate(&stream, Z_SYNC_FLUSH);
  const bool ok = result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
  piece.m_Deflated.resize(stream.total_out);
  deflateEnd(&stream);
  return ok;
}

bool DeflateTail(SDeflatePiece& piece) {
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(libdeflate_alloc_compressor(6),
                                                                                     &libdeflate_free_compressor);
  if (!compressor) return false;
  const size_t size = piece.m_End - piece.m_Begin;
  piece.m_Deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), size));
  const size_t n = libdeflate_deflate_compress(compressor.get(), piece.m_pEntry->m_Bytes.data() + piece.m_Begin, size,
                                               piece.m_Deflated.data(), piece.m_Deflated.size());
  if (n == 0) return false;
  piece.m_Deflated.resize(n);
  return true;
}

bool Deflate(SDeflatePiece& piece) try {
  return piece.m_IsHead ? DeflateHead(piece) : DeflateTail(piece);
} catch (const std::bad_alloc&) {
  return false;
}

// Deflates every piece on a small pool of workers, each taking the next piece not yet taken.
struct SDeflateJob {
  std::vector<SDeflatePiece>* m_pPieces;
  std::atomic<size_t> m_Next{0};
  std::atomic<bool> m_Failed{false};
};

u32 DeflateWorker(void* argument) {
  auto* job = static_cast<SDeflateJob*>(argument);
  for (size_t i; (i = job->m_Next.fetch_add(1)) < job->m_pPieces->size();)
    if (!Deflate((*job->m_pPieces)[i])) job->m_Failed = true;
  return 0;
}

}  // namespace

bool DeflateZipEntries(std::vector<SZipNewEntry>& entries) try {
  // Heads first: they take longest.
  std::vector<SDeflatePiece> pieces, tails;
  size_t bytes = 0;
  for (SZipNewEntry& entry : entries) {
    const size_t size = entry.m_Bytes.size(), head = HeadSize(size);
    if (head) pieces.push_back({&entry, 0, head, true, {}});
    tails.push_back({&entry, head, size, false, {}});
    bytes += size;
  }
  std::move(tails.begin(), tails.end(), std::back_inserter(pieces));

  SDeflateJob job;
  job.m_pPieces = &pieces;
  // A small archive is deflated faster than a thread starts.
  u32 workers = g_ThreadCount         ? g_ThreadCount
                : bytes < (1u << 20) ? 1u
                                     : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  workers = u32(std::min<size_t>(workers, pieces.size()));
  std::vector<std::thread> threads;
  for (u32 i = 1; i < workers; ++i) {
    try {
      // A worker that crashes is reported like the main thread.
      threads.emplace_back([&job] { RunProtected(&DeflateWorker, &job); });
    } catch (const std::exception&) {  // no thread to be had, or no memory for one
      break;  // fewer workers: the calling thread does the rest
    }
  }
  DeflateWorker(&job);
  for (std::thread& t : threads) t.join();
  if (job.m_Failed) return false;

  for (SDeflatePiece& piece : pieces) {
    std::vector<u8>& out = piece.m_pEntry->m_Deflated;
    if (piece.m_IsHead) {
      out = std::move(piece.m_Deflated);
    } else {
      out.insert(out.end(), piece.m_Deflated.begin(), piece.m_Deflated.end());
      piece.m_pEntry->m_Crc = u32(libdeflate_crc32(0, piece.m_pEntry->m_Bytes.data(), piece.m_pEntry->m_Bytes.size()));
    }
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

void SetZipDeflateThreadCount(u32 count) { g_ThreadCount = count; }
void SetZipDeflateSplitSize(size_t bytes) { g_SplitSize = bytes; }
