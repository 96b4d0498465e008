#pragma once
// The file classes of rendering and audio: generated images, videos, shader sources and
// compiled shaders, sounds. Playback and rendering are not part of this program: the classes
// hold what a file brings so that a solid or a skin naming such a file loads, and the
// extension table gives them their files.
#include <vector>

#include "resources/PlugFile.h"
#include "resources/PlugFileImg.h"

// An image made by the program rather than read from a file.
class CPlugFileGen : public CPlugFileImg {
  MW_DECLARE_CLASS(CPlugFileGen, 0x0902F000u)
 public:
  // 1 x 1 "BGRA", like every image that has nothing better.
  bool MakeDefault() override;
};

// A video: an image whose pictures come from a player. The file is not decoded; reading it only
// checks that it can be read, so the node stands for the file.
class CPlugFileVideo : public CPlugFileImg {
  MW_DECLARE_CLASS(CPlugFileVideo, 0x09060000u)
 public:
  bool ReadFromStream(CClassicBuffer& stream) override;
};

class CPlugFileBink : public CPlugFileVideo {
  MW_DECLARE_CLASS(CPlugFileBink, 0x0905F000u)
};

// Shader sources and compiled shaders: texts (plain or scrambled) that the renderer compiles.
class CPlugFileGPU : public CPlugFileText {
  MW_DECLARE_CLASS(CPlugFileGPU, 0x09040000u)
};
class CPlugFileGPUV : public CPlugFileGPU {
  MW_DECLARE_CLASS(CPlugFileGPUV, 0x09075000u)
};
class CPlugFileGPUP : public CPlugFileGPU {
  MW_DECLARE_CLASS(CPlugFileGPUP, 0x09076000u)
};
class CPlugFileVsh : public CPlugFileGPUV {
  MW_DECLARE_CLASS(CPlugFileVsh, 0x09042000u)
};
class CPlugFileVHlsl : public CPlugFileGPUV {
  MW_DECLARE_CLASS(CPlugFileVHlsl, 0x09074000u)
};
class CPlugFileVso : public CPlugFileGPUV {
  MW_DECLARE_CLASS(CPlugFileVso, 0x09095000u)
};
class CPlugFilePsh : public CPlugFileGPUP {
  MW_DECLARE_CLASS(CPlugFilePsh, 0x09045000u)
};
class CPlugFilePHlsl : public CPlugFileGPUP {
  MW_DECLARE_CLASS(CPlugFilePHlsl, 0x09077000u)
};
class CPlugFilePso : public CPlugFileGPUP {
  MW_DECLARE_CLASS(CPlugFilePso, 0x09096000u)
};

class CPlugFileSnd : public CPlugFile {
  MW_DECLARE_CLASS(CPlugFileSnd, 0x09030000u)
};

// A RIFF WAVE file, kept whole so that saving writes it back unchanged.
class CPlugFileWav : public CPlugFileSnd {
  MW_DECLARE_CLASS(CPlugFileWav, 0x09031000u)
 public:
  // Sounds of the game are short; a larger file is refused rather than held in memory.
  static constexpr u32 kMaxBytes = 256u << 20;
  bool ReadFromStream(CClassicBuffer& stream) override;
  bool WriteToStream(CClassicBuffer& stream) override;
  std::vector<u8> m_Bytes;
};

// A sound made by the program rather than read from a file.
class CPlugFileSndGen : public CPlugFileSnd {
  MW_DECLARE_CLASS(CPlugFileSndGen, 0x0908B000u)
};
