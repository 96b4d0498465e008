/*
 * Registers the rendering and sound file classes under their parents and implements the few that
 * act: the generated image's 1 x 1 default, the video's emptiness check, and the WAVE file's
 * whole-file read and write.
 */
#include "resources/PlugFileTypes.h"

#include <cstring>
#include <memory>

#include "streams/ClassicBuffer.h"

MW_IMPLEMENT_CLASS(CPlugFileGen, CPlugFileImg);
MW_IMPLEMENT_CLASS(CPlugFileVideo, CPlugFileImg);
MW_IMPLEMENT_CLASS(CPlugFileBink, CPlugFileVideo);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFileGPU, CPlugFileText);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFileGPUV, CPlugFileGPU);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFileGPUP, CPlugFileGPU);
MW_IMPLEMENT_CLASS(CPlugFileVsh, CPlugFileGPUV);
MW_IMPLEMENT_CLASS(CPlugFileVHlsl, CPlugFileGPUV);
MW_IMPLEMENT_CLASS(CPlugFileVso, CPlugFileGPUV);
MW_IMPLEMENT_CLASS(CPlugFilePsh, CPlugFileGPUP);
MW_IMPLEMENT_CLASS(CPlugFilePHlsl, CPlugFileGPUP);
MW_IMPLEMENT_CLASS(CPlugFilePso, CPlugFileGPUP);
MW_IMPLEMENT_ABSTRACT_CLASS(CPlugFileSnd, CPlugFile);
MW_IMPLEMENT_CLASS(CPlugFileWav, CPlugFileSnd);
MW_IMPLEMENT_CLASS(CPlugFileSndGen, CPlugFileSnd);

bool CPlugFileGen::MakeDefault() {
  // Old pixels are released before the size and format change, so no earlier buffer outlives the
  // new description.
  FreePixels();
  m_Width = 1;
  m_Height = 1;
  m_Depth = 1;
  m_FormatWord = kDefaultFormatWord;
  SetNbComp(4);
  SetMipLevelCount(1);
  // One pixel of four components, each at its maximum; the length 4 matches Width x Height x Depth
  // x NbComp = 1 x 1 x 1 x 4.
  std::unique_ptr<u8[]> pixel(new u8[4]{0xFF, 0xFF, 0xFF, 0xFF});
  SetPixels(std::move(pixel), 4);
  return true;
}

// Only the size is checked; the stream is not read, so its position is left unchanged.
bool CPlugFileVideo::ReadFromStream(CClassicBuffer& stream) {
  if (stream.GetSize() == 0) {
    m_ReadError = "empty video file";
    return false;
  }
  return true;
}

bool CPlugFileWav::ReadFromStream(CClassicBuffer& stream) {
  const u32 position = stream.GetPosition();
  const u32 total = stream.GetSize();
  // Size counts from the current position; a position at or past the end gives 0 instead of an
  // unsigned wrap.
  const u32 size = total > position ? total - position : 0;
  // Checked before the vector is allocated, so an oversized file never claims its memory.
  if (size > kMaxBytes) {
    m_ReadError.Format("sound file of %u bytes, more than the %u bytes allowed", size, kMaxBytes);
    return false;
  }
  std::vector<u8> bytes(size);
  // An empty remainder skips the read and then fails the RIFF check, since fewer than 12 bytes are
  // present.
  if (size && !stream.ReadExactly(bytes.data(), size)) {
    m_ReadError = "file ends too early";
    return false;
  }
  // "RIFF" at offset 0 and "WAVE" at offset 8 are required; bytes 4 to 7, the RIFF length, are not
  // compared with the size.
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    m_ReadError = "not a RIFF WAVE file";
    return false;
  }
  // m_Bytes is replaced only on success; every failed read leaves the previous content in place.
  m_Bytes = std::move(bytes);
  return true;
}

bool CPlugFileWav::WriteToStream(CClassicBuffer& stream) {
  // Nothing read means nothing to save: the write fails without touching the stream.
  if (m_Bytes.empty()) return false;
  // Success requires Write to report every byte written.
  return stream.Write(m_Bytes.data(), u32(m_Bytes.size())) == m_Bytes.size();
}
