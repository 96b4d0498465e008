/*
 * Decodes JPEG files from disk into a bottom-up pixel block in BGR order (or one gray component),
 * through libjpeg with an error manager that jumps back to the caller instead of ending the
 * process. It can also read only a header's size, and can keep a whole JPEG file as its pixel
 * block in the "Jpeg" format. That last path relies on a header reader registered through
 * SetJpegHeaderReader and fails while none is set.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "file_system/SystemFid.h"
#include "streams/ClassicBuffer.h"
#include "resources/PlugFileImg.h"

namespace {

// libjpeg reports faults through its error manager: ours jumps back instead of ending the
// process, keeping the library's message.
struct SJpegContext {
  // Kept as the first member: OnJpegError casts the error manager's address back to the whole
  // context.
  jpeg_error_mgr m_Manager;
  std::jmp_buf m_Jump;
  // Filled by OnJpegError just before it jumps, and read in the setjmp branch that reports the
  // fault.
  char m_Message[JMSG_LENGTH_MAX] = {};
  jpeg_decompress_struct m_Info;
  // Owned by the heap context, so a jump out of a half-read picture still frees the buffer when
  // the context goes.
  std::unique_ptr<u8[]> m_pPixels;
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
  auto* context = reinterpret_cast<SJpegContext*>(info->err);
  (*info->err->format_message)(info, context->m_Message);
  std::longjmp(context->m_Jump, 1);
}
// Warnings and trace messages are dropped; only fatal errors reach OnJpegError.
void OnJpegMessage(j_common_ptr) {}

}  // namespace

bool CPlugFileJpg::DecodeJpeg(const u8* bytes, u32 size) {
  FreePixels();
  // On the heap: the members changed after setjmp stay valid across the jump.
  auto context = std::make_unique<SJpegContext>();
  SJpegContext* c = context.get();
  c->m_Info.err = jpeg_std_error(&c->m_Manager);
  c->m_Manager.error_exit = &OnJpegError;
  c->m_Manager.output_message = &OnJpegMessage;
  // Nonzero only when OnJpegError jumps back, so any libjpeg fault from here to the end lands in
  // this branch with its message.
  if (setjmp(c->m_Jump)) {
    jpeg_destroy_decompress(&c->m_Info);
    m_ReadError = c->m_Message;
    return false;
  }
  jpeg_create_decompress(&c->m_Info);
  jpeg_mem_src(&c->m_Info, bytes, size);
  jpeg_read_header(&c->m_Info, TRUE);
  const int components = c->m_Info.num_components;
  // Four-component color spaces are refused up front, so the output is always 1 or 3 components.
  if (c->m_Info.jpeg_color_space == JCS_CMYK || c->m_Info.jpeg_color_space == JCS_YCCK ||
      (components != 1 && components != 3)) {
    jpeg_destroy_decompress(&c->m_Info);
    m_ReadError = "JPEG with other than 1 or 3 components (CMYK?)";
    return false;
  }
  // Worked numbers: 8192 x 8192 is exactly 64 Mi pixels and passes, while 16384 x 8192 fails on
  // the pixel cap even though each side is within kMaxSide.
  const u64 pixels = u64(c->m_Info.image_width) * c->m_Info.image_height;
  if (pixels == 0 || pixels > kMaxPixels || c->m_Info.image_width > kMaxSide || c->m_Info.image_height > kMaxSide) {
    jpeg_destroy_decompress(&c->m_Info);
    m_ReadError = "JPEG picture too large";
    return false;
  }
  c->m_Info.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&c->m_Info);
  const u32 width = c->m_Info.output_width, height = c->m_Info.output_height;
  const u32 nbComp = u32(c->m_Info.output_components);
  // For example, 640 x 480 with 3 components needs 921600 bytes. The caps keep the u32 size passed
  // to SetPixels below 2^32.
  c->m_pPixels = std::make_unique<u8[]>(u64(width) * height * nbComp);
  while (c->m_Info.output_scanline < height) {
    // Bottom row first.
    JSAMPROW row = c->m_pPixels.get() + u64(height - 1 - c->m_Info.output_scanline) * width * nbComp;
    jpeg_read_scanlines(&c->m_Info, &row, 1);
  }
  jpeg_finish_decompress(&c->m_Info);
  jpeg_destroy_decompress(&c->m_Info);
  // libjpeg yields RGB; swapping bytes 0 and 2 of each pixel gives the BGR order of EFormat_BGRA.
  // Gray pictures are left as they are.
  if (nbComp == 3) {
    u8* p = c->m_pPixels.get();
    for (u64 i = 0; i < u64(width) * height; ++i, p += 3) std::swap(p[0], p[2]);
  }
  m_Width = width;
  m_Height = height;
  m_Depth = 1;
  // The default word's format and dimension are kept; only the component count and the single
  // level are set.
  m_FormatWord = kDefaultFormatWord;
  SetNbComp(nbComp);
  SetMipLevelCount(1);
  SetPixels(std::move(c->m_pPixels), width * height * nbComp);
  return true;
}

// The whole file is read into memory and the buffer is closed before decoding. An empty file, a
// short read, a stream exception or a failed allocation all yield false without touching the
// image.
bool CPlugFileJpg::LoadFromFid(CSystemFid& fid) {
  // Only plain disk files: content inside containers is refused (the replacement follows).
  if (!fid.GetRoot().IsOnDisk()) return false;
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* stream = loader ? loader->OpenBuffer(fid, CClassicBuffer::EMode_Read, false) : nullptr;
  if (!stream) return false;
  std::vector<u8> bytes;
  bool ok = false;
  try {
    bytes.resize(stream->GetSize());
    ok = bytes.empty() || stream->ReadExactly(bytes.data(), u32(bytes.size()));
  } catch (const CClassicBufferException&) {
    ok = false;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  loader->CloseBuffer(fid, stream);
  return ok && !bytes.empty() && DecodeJpeg(bytes.data(), u32(bytes.size()));
}

// =============================================================================================
// JPEG bytes kept whole

namespace {
// Null until the start-up registers a reader.
JpegHeaderReader g_JpegHeaderReader = nullptr;
}  // namespace

void SetJpegHeaderReader(JpegHeaderReader reader) { g_JpegHeaderReader = reader; }
JpegHeaderReader GetJpegHeaderReader() { return g_JpegHeaderReader; }

// Parses only the header with the same jumping error manager; sizes are not capped here.
bool ReadJpegHeader(const u8* bytes, u32 size, u32& width, u32& height, u32& depth) {
  if (!bytes || size == 0) return false;
  auto context = std::make_unique<SJpegContext>();
  SJpegContext* c = context.get();
  c->m_Info.err = jpeg_std_error(&c->m_Manager);
  c->m_Manager.error_exit = &OnJpegError;
  c->m_Manager.output_message = &OnJpegMessage;
  if (setjmp(c->m_Jump)) {
    jpeg_destroy_decompress(&c->m_Info);
    return false;
  }
  jpeg_create_decompress(&c->m_Info);
  jpeg_mem_src(&c->m_Info, bytes, size);
  jpeg_read_header(&c->m_Info, TRUE);
  width = c->m_Info.image_width;
  height = c->m_Info.image_height;
  depth = 1;
  jpeg_destroy_decompress(&c->m_Info);
  return true;
}

// The stored size is the file's length, not width x height x 3: a 50000-byte file of a 640 x 480
// picture gives m_PixelByteSize 50000.
bool CPlugFileJpg::LoadFromMemory(std::vector<u8>& bytes) {
  u32 width = 0, height = 0, depth = 0;
  if (!g_JpegHeaderReader || bytes.empty() || bytes.size() > 0xFFFFFFFFu) return false;
  if (!g_JpegHeaderReader(bytes.data(), u32(bytes.size()), width, height, depth)) return false;
  // Zero when any of the three sizes is zero.
  if (u64(width) * height * depth == 0) return false;
  auto pixels = std::make_unique<u8[]>(bytes.size());
  std::memcpy(pixels.get(), bytes.data(), bytes.size());
  m_Width = width;
  m_Height = height;
  m_Depth = depth;
  m_FormatWord = kDefaultFormatWord;
  SetFormat(EFormat_Jpeg);
  SetNbComp(3);
  SetMipLevelCount(1);
  SetPixels(std::move(pixels), u32(bytes.size()));
  // Swapping with an empty vector also releases the caller's capacity.
  std::vector<u8>().swap(bytes);
  return true;
}
