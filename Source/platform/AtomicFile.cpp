#include <algorithm>

#include "platform/PlatformFiles.h"

namespace Platform {

namespace {
std::u16string_view FolderOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash + 1);
}

std::u16string g_ScratchFolder;  // with a separator at its end; empty: none

bool SameFolder(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool separators = (a[i] == u'/' || a[i] == u'\\') && (b[i] == u'/' || b[i] == u'\\');
    if (a[i] != b[i] && !separators) return false;
  }
  return true;
}
}  // namespace

void SetScratchFolder(std::u16string_view folder) {
  g_ScratchFolder = folder;
  if (!g_ScratchFolder.empty() && g_ScratchFolder.back() != u'/' && g_ScratchFolder.back() != u'\\')
    g_ScratchFolder += u'\\';
}

bool CAtomicFile::Open(std::u16string_view target, std::u16string_view prefix) {
  Abandon();
  m_TempPath = CreateTempFile(FolderOf(target), prefix);
  if (m_TempPath.empty()) return false;
  if (!m_File.OpenWrite(m_TempPath, true)) {
    Abandon();
    return false;
  }
  m_Target = target;
  m_WriteFailed = false;
  return true;
}

s64 CAtomicFile::Write(const void* src, u32 n) {
  const s64 put = m_File.Write(src, n);
  if (put < s64(n)) m_WriteFailed = true;
  return put;
}

bool CAtomicFile::Commit() {
  if (m_TempPath.empty() || !m_File.IsOpen()) return false;
  if (g_ScratchFolder.empty() || !SameFolder(FolderOf(m_Target), g_ScratchFolder)) m_File.Flush();
  // A close that fails may have lost what was written.
  const bool stored = m_File.Close() && !m_WriteFailed;
  if (!stored || !MoveFileReplacing(m_TempPath, m_Target)) {
    Abandon();
    return false;
  }
  m_TempPath.clear();
  return true;
}

void CAtomicFile::Abandon() {
  m_File.Close();
  if (!m_TempPath.empty()) DeleteOneFile(m_TempPath);
  m_TempPath.clear();
}

bool WriteFileAtomically(std::u16string_view target, const void* bytes, u64 size, std::u16string_view prefix) {
  CAtomicFile file;
  if (!file.Open(target, prefix)) return false;
  const u8* data = static_cast<const u8*>(bytes);
  for (u64 done = 0; done < size;) {
    const u32 n = u32(std::min<u64>(size - done, 1u << 30));
    if (file.Write(data + done, n) != s64(n)) return false;
    done += n;
  }
  return file.Commit();
}

}  // namespace Platform
