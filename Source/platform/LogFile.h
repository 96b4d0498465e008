#pragma once
// Plain disk file for the log: created empty, written in binary, shared with other readers.
#include <string>

#include "platform/Types.h"

namespace Platform {

class CLogFile {
 public:
  CLogFile() = default;
  ~CLogFile() { Close(); }
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // path: UTF-8, either separator.
  bool Create(const std::string& path);
  void Write(const char* bytes, u32 length);
  void Flush();
  void Close();
  bool IsOpen() const { return m_Fd >= 0; }

 private:
  int m_Fd = -1;
};

// Windows-style path ("a\\b") to the native form ("a/b").
std::string ToNativeSeparators(const std::string& path);

}  // namespace Platform
