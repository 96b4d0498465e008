#include "streams/SystemFile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "streams/SystemDisk.h"
#include "object_model/MwCmdBufferCore.h"

bool CSystemFile::s_AccountingEnabled = true;
bool CSystemFile::s_StrictReads = false;

namespace {

constexpr u32 kLongTransfer = 0x40000;

u32 g_ReadCounter = 0;
u32 g_WriteCounter = 0;
u32 g_BracketedTransfers = 0;


// Files inside a Read: commands run within the long-operation bracket must not read them again.
std::vector<const CSystemFile*>& FilesInRead() {
  static std::vector<const CSystemFile*> s_Files;
  return s_Files;
}

struct SReadGuard {
  explicit SReadGuard(const CSystemFile* file) : m_pFile(file) { FilesInRead().push_back(file); }
  ~SReadGuard() {
    auto& files = FilesInRead();
    auto it = std::find(files.begin(), files.end(), m_pFile);
    if (it != files.end()) files.erase(it);
  }
  const CSystemFile* m_pFile;
};

// True when this transfer brings its direction's counter past the threshold.
bool CountTransfer(u32& counter, u32 n) {
  if (!CSystemFile::s_AccountingEnabled) return false;
  const u64 total = u64(counter) + n;
  if (total > kLongTransfer) {
    counter = 0;
    return true;
  }
  counter = u32(total);
  return false;
}

}  // namespace

CSystemFile::~CSystemFile() {
  // A safe save that was never closed (its writer failed or threw) must not replace the good
  // target with a partial file: the temporary file is dropped instead.
  if (m_Safe.IsOpen()) {
    m_Safe.Abandon();
    return;
  }
  if (m_File.IsOpen()) Close();
}

bool CSystemFile::Open(SStringParamInt path, u32 mode, bool safeSave, bool truncate, bool /*overlapped*/,
                       bool /*shareRead*/) {
  if (IsOpen()) Close();
  m_Path = path;
  m_TempName.Clear();
  m_WriteFailed = false;
  m_Position = 0;
  if (mode == EMode_Read) {
    if (!m_File.OpenRead(TextView(path))) return false;
    m_Mode = EMode_Read;
    return true;
  }
  if (mode != EMode_Write) return false;
  if (safeSave) {
    // The target is not made before it is whole: a save that does not finish, even one whose
    // process is killed, leaves no empty file under its name, only its temporary file.
    if (!m_Safe.Open(TextView(path), u"saving")) return false;
    const std::u16string& temp = m_Safe.GetTempPath();
    m_TempName = SStringParamInt(temp.data(), u32(temp.size()));
  } else {
    if (!m_File.OpenWrite(TextView(path), truncate)) return false;
    if (!truncate) {
      m_File.SeekToEnd();
      m_Position = m_File.Tell();
    }
  }
  m_Mode = EMode_Write;
  return true;
}

u32 CSystemFile::Read(void* dst, u32 n) {
  if (!m_File.IsOpen() || !(m_Mode & EMode_Read) || n == 0) return 0;
  auto& files = FilesInRead();
  if (std::find(files.begin(), files.end(), this) != files.end()) return 0;
  s64 got = 0;
  {
    SReadGuard guard(this);
    std::optional<CMwLongOperation> bracket;
    if (CountTransfer(g_ReadCounter, n)) {
      ++g_BracketedTransfers;
      bracket.emplace(1);
    }
    got = m_File.Read(dst, n);
  }
  const u32 delivered = got > 0 ? u32(got) : 0;
  m_Position += delivered;
  MarkFileRead();
  if (s_StrictReads && delivered < n) {
    CFastStringInt path = m_Path;
    Close();
    throw CClassicBufferException(1, path);
  }
  return delivered;
}

u32 CSystemFile::Write(const void* src, u32 n) {
  if (m_WriteSuppressed) return n;
  if (!IsOpen() || !(m_Mode & EMode_Write) || n == 0) return 0;
  std::optional<CMwLongOperation> bracket;
  if (CountTransfer(g_WriteCounter, n)) {
    ++g_BracketedTransfers;
    bracket.emplace(1);
  }
  const s64 put = m_Safe.IsOpen() ? m_Safe.Write(src, n) : m_File.Write(src, n);
  if (put > 0) m_Position += u64(put);
  MarkFileWritten();
  if (put < s64(n)) m_WriteFailed = true;
  return put > 0 ? u32(put) : 0;
}

bool CSystemFile::Close() {
  const bool writeFailed = m_WriteFailed;
  m_Mode = EMode_Closed;
  m_WriteFailed = false;
  if (!m_Safe.IsOpen()) return m_File.Close() && !writeFailed;
  // Only a temporary file known to be whole replaces the target.
  bool moved = false;
  if (writeFailed) {
    m_Safe.Abandon();
  } else {
    moved = m_Safe.Commit();
  }
  m_TempName.Clear();
  return moved;
}

u32 CSystemFile::GetPosition() { return IsOpen() ? u32(std::min<u64>(m_Position, 0xFFFFFFFFu)) : 0; }

u32 CSystemFile::GetSize() {
  return u32(std::min<u64>(m_Safe.IsOpen() ? m_Safe.Size() : m_File.Size(), 0xFFFFFFFFu));
}

void CSystemFile::SetPosition(u32 pos) {
  if (m_Safe.IsOpen()) {
    if (pos == 0xFFFFFFFFu) {
      m_Safe.SeekToEnd();
      m_Position = m_Safe.Tell();
    } else {
      m_Safe.SeekTo(pos);
      m_Position = pos;
    }
    return;
  }
  if (!m_File.IsOpen()) return;
  if (pos == 0xFFFFFFFFu) {
    m_File.SeekToEnd();
    m_Position = m_File.Tell();
  } else {
    m_File.SeekTo(pos);
    m_Position = pos;
  }
}

u32 CSystemFile::GetBracketedTransferCount() { return g_BracketedTransfers; }

void CSystemFile::ResetTransferCounters() { g_ReadCounter = g_WriteCounter = 0; }

bool CSystemFileMemMapped::Open(SStringParamInt path) {
  m_Path = path;
  m_Position = 0;
  // Offsets are 32-bit: a larger file cannot be served.
  if (!m_Map.Open(TextView(path)) || m_Map.GetSize() > 0xFFFFFFFFu) {
    m_Map.Close();
    m_Mode = EMode_Closed;
    return false;
  }
  m_Mode = EMode_Read;
  return true;
}

u32 CSystemFileMemMapped::Read(void* dst, u32 n) {
  if (!m_Map.IsOpen()) return 0;
  const u32 size = GetSize();
  const u32 take = m_Position >= size ? 0 : std::min(n, size - m_Position);
  if (take) std::memcpy(dst, m_Map.GetData() + m_Position, take);
  m_Position += take;
  if (take) MarkFileRead();
  return take;
}

bool CSystemFileMemMapped::Close() {
  m_Map.Close();
  m_Mode = EMode_Closed;
  m_Position = 0;
  return true;
}

u32 CSystemFileMemMapped::GetSize() { return u32(m_Map.GetSize()); }

void CSystemFileMemMapped::SetPosition(u32 pos) { m_Position = std::min(pos, GetSize()); }
