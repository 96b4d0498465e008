/*
 * Puts zlib between a caller and an inner stream, inflating on read or deflating on write.
 * SetupRead or SetupWrite first closes any open stream, initialises a fresh z_stream and then
 * calls Begin to record the inner stream and the mode. Read serves bytes out of a 1024-byte window
 * that FillWindow refills by feeding inflate 256-byte chunks of the inner stream. Write hands the
 * caller's bytes to FlushOut, which sends each full 256-byte output buffer to the inner stream.
 * Close must run to finish a deflate stream, because the final compressed bytes are only written
 * there.
 */
#include "streams/ClassicBufferZlib.h"

#include <algorithm>
#include <cstring>

CClassicBufferZlib::~CClassicBufferZlib() {
  if (m_StreamOpen) Close();
}

void CClassicBufferZlib::Begin(CClassicBuffer& inner, bool writing) {
  m_pInner = &inner;
  m_StreamOpen = true;
  m_StreamEnded = false;
  m_Accepted = m_WindowFill = m_WindowPos = 0;
  m_Mode = writing ? EMode_Write : EMode_Read;
  m_Writing = writing;
}

bool CClassicBufferZlib::SetupRead(CClassicBuffer& inner, u32 uncompressedSize) {
  if (m_StreamOpen) Close();
  m_Stream = z_stream{};
  // On failure Begin is never reached, so m_StreamOpen stays false and neither Close nor the
  // destructor calls inflateEnd on a stream that never started.
  if (inflateInit(&m_Stream) != Z_OK) return false;
  Begin(inner, false);
  m_UncompressedSize = uncompressedSize;
  return true;
}

bool CClassicBufferZlib::SetupWrite(CClassicBuffer& inner, int level) {
  if (m_StreamOpen) Close();
  m_Stream = z_stream{};
  if (deflateInit(&m_Stream, level) != Z_OK) return false;
  Begin(inner, true);
  // The output target is set once here; FlushOut points it back at m_Out after every drain.
  m_Stream.next_out = m_Out;
  m_Stream.avail_out = sizeof(m_Out);
  return true;
}

bool CClassicBufferZlib::FillWindow() {
  // The window is emptied before the end check, so once the stream has ended every later call
  // reports an empty window.
  m_WindowFill = m_WindowPos = 0;
  if (m_StreamEnded) return false;
  m_Stream.next_out = m_Window;
  m_Stream.avail_out = sizeof(m_Window);
  // The loop stops as soon as inflate has produced any output, not when the window is full: if one
  // pass yields 300 bytes, m_WindowFill becomes 300.
  while (m_Stream.avail_out == sizeof(m_Window)) {
    if (m_Stream.avail_in == 0) {
      // Pull at most 256 bytes, and only while the inner stream has bytes left.
      const u32 position = m_pInner->GetPosition();
      const u32 size = m_pInner->GetSize();
      if (position >= size) break;
      const u32 want = std::min<u32>(sizeof(m_In), size - position);
      const u32 got = m_pInner->Read(m_In, want);
      // A break with nothing inflated leaves m_WindowFill at 0, and the false result ends Read
      // with a short count.
      if (got == 0) break;
      m_Stream.next_in = m_In;
      m_Stream.avail_in = got;
    }
    const int ret = inflate(&m_Stream, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      m_StreamEnded = true;
      break;
    }
    // Any other result marks the error and ends the stream, so later reads return nothing.
    if (ret != Z_OK) {
      m_Error = true;
      m_StreamEnded = true;
      break;
    }
  }
  m_WindowFill = u32(sizeof(m_Window) - m_Stream.avail_out);
  return m_WindowFill != 0;
}

u32 CClassicBufferZlib::Read(void* dst, u32 n) {
  if (!m_StreamOpen || m_Mode != EMode_Read) return 0;
  u8* out = static_cast<u8*>(dst);
  u32 done = 0;
  while (done < n) {
    // The window is refilled only once it is fully drained; a failed refill ends the loop with
    // what was copied so far.
    if (m_WindowPos == m_WindowFill && !FillWindow()) break;
    const u32 take = std::min(n - done, m_WindowFill - m_WindowPos);
    std::memcpy(out + done, m_Window + m_WindowPos, take);
    m_WindowPos += take;
    done += take;
  }
  // m_Accepted totals the bytes delivered, but in read mode GetPosition reports m_WindowPos
  // instead.
  m_Accepted += done;
  return done;
}

bool CClassicBufferZlib::FlushOut(bool finish) {
  for (;;) {
    // Each time the 256-byte output buffer fills, it is written whole to the inner stream and
    // reset, and deflate runs again.
    const int ret = deflate(&m_Stream, finish ? Z_FINISH : Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR) return false;
    if (m_Stream.avail_out == 0) {
      if (!m_pInner->WriteExactly(m_Out, sizeof(m_Out))) return false;
      m_Stream.next_out = m_Out;
      m_Stream.avail_out = sizeof(m_Out);
      continue;
    }
    // When deflate leaves output room without finishing, it has taken all the input it can, so
    // success means no input is left over.
    if (!finish) return m_Stream.avail_in == 0;
    // When finishing, the loop repeats until Z_STREAM_END, then writes the partly filled buffer.
    if (ret == Z_STREAM_END) {
      const u32 pending = u32(sizeof(m_Out) - m_Stream.avail_out);
      if (pending && !m_pInner->WriteExactly(m_Out, pending)) return false;
      m_Stream.next_out = m_Out;
      m_Stream.avail_out = sizeof(m_Out);
      return true;
    }
  }
}

u32 CClassicBufferZlib::Write(const void* src, u32 n) {
  if (m_WriteSuppressed) return n;
  if (!m_StreamOpen || m_Mode != EMode_Write || n == 0) return 0;
  m_Stream.next_in = static_cast<Bytef*>(const_cast<void*>(src));
  m_Stream.avail_in = n;
  if (!FlushOut(false)) {
    m_Error = true;
    // Reports how much deflate consumed: with n of 1000 and 200 still unread, 800 is returned.
    const u32 taken = n - m_Stream.avail_in;
    m_Accepted += taken;
    return taken;
  }
  m_Accepted += n;
  return n;
}

bool CClassicBufferZlib::Close() {
  if (!m_StreamOpen) return true;
  bool ok = true;
  if (m_Mode == EMode_Write) {
    m_Stream.next_in = nullptr;
    m_Stream.avail_in = 0;
    ok = FlushOut(true);
    // deflateEnd runs even after a failed flush, so zlib's memory is freed and only the result
    // shows the failure.
    deflateEnd(&m_Stream);
  } else {
    inflateEnd(&m_Stream);
  }
  m_StreamOpen = false;
  m_Mode = EMode_Closed;
  return ok;
}

// m_Writing is not cleared by Close, so after closing both getters still answer for the last mode.
u32 CClassicBufferZlib::GetPosition() { return m_Writing ? m_Accepted : m_WindowPos; }

u32 CClassicBufferZlib::GetSize() { return m_Writing ? m_Accepted : m_UncompressedSize; }
