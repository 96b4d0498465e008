#pragma once
// Plain disk file for the log: created empty, written in binary, shared with other readers.
#include <string>

#include "platform/PlatformFiles.h"

namespace Platform {

class CLogFile {
 public:
  // path: UTF-8, either separator.
  bool Create(const std::string& path) { return m_File.OpenWrite(Utf8ToUtf16(path), true); }
  void Write(const char* bytes, u32 length) { m_File.Write(bytes, length); }
  void Flush() { m_File.Flush(); }
  void Close() { m_File.Close(); }
  bool IsOpen() const { return m_File.IsOpen(); }

 private:
  CFileHandle m_File;
};

}  // namespace Platform
