/*
 * Writes log bytes through a POSIX descriptor, turning backslashes into '/' before the file is
 * created or emptied.
 */
#include "platform/LogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

std::string ToNativeSeparators(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool CLogFile::Create(const std::string& path) {
  Close();
  m_Fd = ::open(ToNativeSeparators(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return m_Fd >= 0;
}

void CLogFile::Write(const char* bytes, u32 length) {
  // Retries after EINTR and carries on after a partial write; any other error, or zero bytes
  // written, stops silently.
  while (m_Fd >= 0 && length) {
    const ssize_t n = ::write(m_Fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= u32(n);
  }
}

void CLogFile::Flush() {
  if (m_Fd >= 0) ::fsync(m_Fd);
}

void CLogFile::Close() {
  if (m_Fd >= 0) ::close(m_Fd);
  // -1 marks the file as closed, so a later Write, Flush or Close does nothing.
  m_Fd = -1;
}

}  // namespace Platform
