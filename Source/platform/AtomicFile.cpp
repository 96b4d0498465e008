/*
 * Gives a file its new content through a temporary file created beside the target, then renamed
 * over it by Commit, so a failed write leaves the target as it was. Open drops any earlier attempt
 * before it starts. Write marks a short write in m_WriteFailed, and Commit then refuses to rename.
 * Abandon closes the file, deletes the temporary file and stops its tracking.
 */
#include <algorithm>

#include "platform/PlatformFiles.h"

namespace Platform {

namespace {
// Keeps the trailing separator: "a\\b.txt" gives "a\\", and a bare name with no separator gives an
// empty folder.
std::u16string_view FolderOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash + 1);
}
}  // namespace

bool CAtomicFile::Open(std::u16string_view target, std::u16string_view kind, ESync sync) {
  // Drops any temporary file left open from an earlier Open, so that one object never holds two.
  Abandon();
  m_TempPath = CreateTempFile(FolderOf(target), kind, &m_Tracked);
  if (m_TempPath.empty()) return false;
  if (!m_File.OpenWrite(m_TempPath, false)) {
    Abandon();
    return false;
  }
  m_Target = target;
  m_WriteFailed = false;
  m_Sync = sync;
  return true;
}

s64 CAtomicFile::Write(const void* src, u32 n) {
  const s64 put = m_File.Write(src, n);
  if (put < s64(n)) m_WriteFailed = true;
  return put;
}

bool CAtomicFile::WriteAll(const void* bytes, u64 size) {
  const u8* data = static_cast<const u8*>(bytes);
  for (u64 done = 0; done < size;) {
    // Write takes a u32 length, so the data goes in pieces of at most 2^30 bytes; 3 GiB becomes
    // three writes.
    const u32 n = u32(std::min<u64>(size - done, 1u << 30));
    if (Write(data + done, n) != s64(n)) return false;
    done += n;
  }
  return true;
}

bool CAtomicFile::Commit() {
  if (m_TempPath.empty() || !m_File.IsOpen()) return false;
  if (m_Sync == ESync::Durable) m_File.Flush();
  // A close that fails may have lost what was written.
  const bool stored = m_File.Close() && !m_WriteFailed;
  if (!stored || !MoveFileReplacing(m_TempPath, m_Target)) {
    Abandon();
    return false;
  }
  // Once the rename is done the path names the target's new content, so it is cleared before the
  // destructor's Abandon could delete it.
  m_TempPath.clear();
  ForgetTempFile(m_Tracked);
  m_Tracked = 0;
  return true;
}

void CAtomicFile::Abandon() {
  m_File.Close();
  if (!m_TempPath.empty()) DeleteOneFile(m_TempPath);
  m_TempPath.clear();
  ForgetTempFile(m_Tracked);
  m_Tracked = 0;
}

bool WriteFileAtomically(std::u16string_view target, const void* bytes, u64 size, std::u16string_view kind,
                         ESync sync) {
  CAtomicFile file;
  return file.Open(target, kind, sync) && file.WriteAll(bytes, size) && file.Commit();
}

}  // namespace Platform
