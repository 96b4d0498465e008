#pragma once
// Plain disk file for the log: created empty, written in binary, shared with other readers.
#include <string_view>

#include "platform/PlatformFiles.h"

namespace Platform {

class CLogFile {
 public:
  // path: either separator.
  bool Create(std::u16string_view path) { return m_File.OpenWrite(path, true); }
  void Write(const char* bytes, u32 length) { m_File.Write(bytes, length); }
  void Flush() { m_File.Flush(); }
  void Close() { m_File.Close(); }
  bool IsOpen() const { return m_File.IsOpen(); }

 private:
  CFileHandle m_File;
};

}  // namespace Platform
