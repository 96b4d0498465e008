// LZO blocks: u32 uncompressed size, u32 compressed size, LZO1X-1 bytes.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>

#include "streams/ClassicBuffer.h"
#include "object_model/MwLog.h"
#include "platform/PlatformFiles.h"

namespace {

// LZO wants a valid pointer also for an empty block.
const u8 kNothing = 0;

// lzo_init runs once, on the first call, through the function-local static; every later call
// returns that cached result.
bool InitLzo() {
  static const bool s_Ok = lzo_init() == LZO_E_OK;
  return s_Ok;
}

bool UncompressedSizePlausible(u32 uncompressed, u32 compressed) {
  // The product is taken in 64 bits so a large compressed size cannot wrap around and let an
  // oversized claim through.
  return u64(uncompressed) <= u64(compressed) * kLzoMaxBytesPerInputByte + kLzoMaxExtraBytes;
}

// Reads the compressed bytes in bounded steps so that a damaged size cannot make us allocate
// more than the stream really holds; up to 3 attempts for slow streams.
bool ReadCompressed(CClassicBuffer& in, CClassicBufferMemory& out, u32 size) {
  constexpr u32 kChunk = 1u << 20;
  // At most 1 MiB is reserved up front, so a damaged size only costs memory once the bytes really
  // arrive.
  out.Reserve(std::min(size, kChunk));
  u32 done = 0;
  for (int attempt = 0; attempt < 3 && done < size; ++attempt) {
    if (attempt) Platform::SleepMilliseconds(100);
    while (done < size) {
      const u32 want = std::min(size - done, kChunk);
      const u32 got = out.WriteFrom(in, want);
      done += got;
      // After a short read, the outer loop sleeps 100 ms and tries again, for three rounds in all,
      // before it gives up.
      if (got < want) break;
    }
  }
  return done == size;
}

}  // namespace

bool CClassicBuffer::WriteLzo(const CClassicBufferMemory& source) {
  if (!InitLzo()) return false;
  const u32 size = const_cast<CClassicBufferMemory&>(source).GetSize();
  // The bound of LZO1X-1's output.
  const u64 scratchSize = u64(size) + size / 64 + 19;
  // The block's sizes are stored as u32, so a bound that would not fit is refused.
  if (scratchSize > 0xFFFFFFFFull) return false;
  std::unique_ptr<u8[]> work(new u8[LZO1X_1_MEM_COMPRESS]);
  lzo_uint compressed = 0;
  const u8* data = size ? source.GetData() : &kNothing;
  // Into a memory stream the block is compressed in place, after its header: no second copy of a
  // large body is alive at once.
  auto* memory = dynamic_cast<CClassicBufferMemory*>(this);
  const u32 start = memory ? memory->GetPosition() : 0;
  // The in-place path needs a memory stream that owns its buffer and is positioned at its end,
  // with writes not suppressed and the header plus bound still fitting 32 bits.
  if (memory && memory->GetPosition() == memory->GetSize() && memory->IsOwned() && !m_WriteSuppressed &&
      u64(start) + 8 + scratchSize <= 0xFFFFFFFFull) {
    // Reserves the header plus the bound: for 6400 input bytes that is 8 + 6400 + 100 + 19 = 6527
    // bytes.
    u8* area = memory->AdvanceWrite(u32(8 + scratchSize));
    if (!area) return false;
    const int result = lzo1x_1_compress(data, size, area + 8, &compressed, work.get());
    // The size goes back to start before the result is checked, so a failed compression leaves the
    // stream as it was.
    memory->SetSize(start);
    if (result != LZO_E_OK) return false;
    const u32 header[2] = {size, u32(compressed)};
    std::memcpy(area, header, sizeof(header));
    // The size is trimmed to the real output: if the 6400 bytes compressed to 3000, the stream
    // grows by 3008.
    memory->SetSize(u32(start + 8 + compressed));
    memory->SetPosition(memory->GetSize());
    return true;
  }
  // Otherwise the block is built in a separate scratch buffer and then written as the header
  // followed by the body.
  std::unique_ptr<u8[]> scratch(new u8[scratchSize]);
  if (lzo1x_1_compress(data, size, scratch.get(), &compressed, work.get()) != LZO_E_OK) return false;
  const u32 header[2] = {size, u32(compressed)};
  return WriteExactly(header, sizeof(header)) && WriteExactly(scratch.get(), u32(compressed));
}

std::unique_ptr<CClassicBufferMemory> CClassicBuffer::ReadLzo(SLzoSizes* sizes) {
  if (!InitLzo()) return nullptr;
  u32 uncompressed = 0;
  u32 compressed = 0;
  if (!ReadExactly(&uncompressed, 4) || !ReadExactly(&compressed, 4)) return nullptr;
  if (sizes) *sizes = {uncompressed, compressed};
  if (IsSeekable()) {
    const u32 position = GetPosition();
    const u32 size = GetSize();
    // Checking position first keeps size - position from underflowing; a block longer than what
    // remains is refused before anything is allocated.
    if (position > size || compressed > size - position) return nullptr;
  }
  if (!UncompressedSizePlausible(uncompressed, compressed)) {
    CFastString reason;
    reason.Format("[Archive] LZO block of %u bytes announces %u: more than %u per byte and %u", compressed,
                  uncompressed, kLzoMaxBytesPerInputByte, kLzoMaxExtraBytes);
    LogText(reason);
    return nullptr;
  }

  CClassicBufferMemory packed;
  if (!ReadCompressed(*this, packed, compressed)) return nullptr;

  auto result = std::make_unique<CClassicBufferMemory>();
  // At least one byte is reserved so that GetDataWritable has a buffer to return for an empty
  // block.
  result->Reserve(uncompressed ? uncompressed : 1);
  // On entry produced holds the capacity that decompress_safe may fill; on return it holds the
  // byte count actually written.
  lzo_uint produced = uncompressed;
  const u8* src = compressed ? packed.GetData() : &kNothing;
  const int ret = lzo1x_decompress_safe(src, compressed, result->GetDataWritable(), &produced, nullptr);
  CFastString reason;
  if (ret != LZO_E_OK) {
    reason.Format("Donn\xE9" "es corrompues? LzoRet (%d) != LZO_E_OK", ret);
    LogText(reason);
    return nullptr;
  }
  if (produced > uncompressed) {
    reason.Format("Donn\xE9" "es corrompues? RealUncompressedSize (%d) > UncompressedSize(%d)", int(produced),
                  int(uncompressed));
    LogText(reason);
    return nullptr;
  }
  // The result may be shorter than announced; its size is the real output, and it is rewound for
  // reading.
  result->SetSize(u32(produced));
  result->SetPosition(0);
  return result;
}
