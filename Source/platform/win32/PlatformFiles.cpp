#include "platform/PlatformFiles.h"
#include "platform/FileFaults.h"
#include "platform/TempFiles.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>

// Windows names ignore letter case by themselves: paths go to the system as they are, with
// their separators turned into backslashes.
namespace Platform {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::wstring Wide(std::u16string_view path) {
  std::wstring out(path.begin(), path.end());
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

thread_local DWORD t_FileError = 0;
thread_local DWORD t_ReadError = 0;

// Keeps the first failure since the last ClearFileError.
void NoteFileError(DWORD error) {
  if (t_FileError == 0) t_FileError = error ? error : ERROR_GEN_FAILURE;
}

// Counts one operation of that kind; true when it is the one to fail, whose error is then kept.
bool FaultNow(EFileFault kind) {
  EFileError error = EFileError::None;
  if (!TakeFileFault(kind, error)) return false;
  NoteFileError(error == EFileError::AccessDenied ? ERROR_ACCESS_DENIED : ERROR_DISK_FULL);
  return true;
}

// 100-ns intervals since 1601 to seconds since 1970.
s64 ToUnixSeconds(const FILETIME& t) {
  const u64 ticks = (u64(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return s64(ticks / 10000000ull) - 11644473600ll;
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

void FillInfo(DWORD attributes, u64 size, const FILETIME& written, SFileInfo& info) {
  info.m_IsDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.m_IsRegular = !info.m_IsDirectory && !IsLink(attributes) && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.m_IsReadOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.m_Size = info.m_IsDirectory ? 0 : size;
  info.m_LastWriteTime = ToUnixSeconds(written);
}

// Opens with every sharing mode, as a POSIX open would allow; a device or pipe under the name
// is refused, so that a reader never blocks on one or reads endless bytes from it.
HANDLE OpenDiskFile(std::u16string_view path, DWORD access, DWORD disposition) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  HANDLE h = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

HANDLE AsHandle(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// Where the components of a path begin: after "C:\\", "\\\\server\\share\\" or a leading backslash.
size_t RootLength(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') return path.size() > 2 && path[2] == u'\\' ? 3 : 2;
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    size_t at = path.find(u'\\', 2);
    if (at != std::u16string_view::npos) at = path.find(u'\\', at + 1);
    return at == std::u16string_view::npos ? path.size() : at + 1;
  }
  return !path.empty() && path[0] == u'\\' ? 1 : 0;
}

}  // namespace

// Each existing component as the disk spells it, so that names read back as on Linux; the first
// missing component and those after it stay as given, and so does a short (8.3) name.
std::string ResolvePath(std::u16string_view path) {
  std::u16string native(path);
  for (char16_t& c : native)
    if (c == u'/') c = u'\\';
  if (native.find_first_of(u"*?") != std::u16string::npos) return Utf16ToUtf8(native);  // would match another
  for (size_t start = RootLength(native); start < native.size();) {
    size_t end = native.find(u'\\', start);
    if (end == std::u16string::npos) end = native.size();
    const std::u16string_view component = std::u16string_view(native).substr(start, end - start);
    if (!component.empty() && component != u"." && component != u"..") {
      WIN32_FIND_DATAW found;
      const HANDLE h = ::FindFirstFileW(Wide(std::u16string_view(native).substr(0, end)).c_str(), &found);
      if (h == INVALID_HANDLE_VALUE) break;
      ::FindClose(h);
      const std::u16string_view disk(reinterpret_cast<const char16_t*>(found.cFileName), std::wcslen(found.cFileName));
      if (disk.size() == component.size() && EqualsNoCase(disk, component)) native.replace(start, disk.size(), disk);
    }
    start = end + 1;
  }
  return Utf16ToUtf8(native);
}

std::u16string ToEnginePath(std::string_view native) {
  std::u16string out = Utf8ToUtf16(native);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

bool GetFileInfo(std::u16string_view path, SFileInfo& info) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return false;
  FillInfo(data.dwFileAttributes, (u64(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime, info);
  return true;
}

namespace {
// The final path of a file or folder, every link followed; empty when it cannot be opened.
std::wstring FinalPath(std::u16string_view path) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring out(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, out.data(), DWORD(out.size()), FILE_NAME_NORMALIZED);
  if (length >= out.size()) {
    out.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, out.data(), DWORD(out.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  if (length == 0 || length >= out.size()) return {};
  out.resize(length);
  return out;
}
}  // namespace

bool IsInsideFolder(std::u16string_view path, std::u16string_view folder) {
  const std::wstring file = FinalPath(path);
  std::wstring root = FinalPath(folder);
  if (file.empty() || root.empty()) return false;
  if (root.back() != L'\\') root += L'\\';
  return file.size() > root.size() && CompareStringOrdinal(file.data(), int(root.size()), root.data(), int(root.size()), TRUE) == CSTR_EQUAL;
}

bool FileExists(std::u16string_view path) {
  SFileInfo info;
  return GetFileInfo(path, info) && !info.m_IsDirectory;
}

bool DirectoryExists(std::u16string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return false;
  // "C:" alone names the current directory of that drive; its root is meant.
  std::u16string dir(path);
  if (dir.size() == 2 && dir[1] == u':') dir += u'\\';
  SFileInfo info;
  return GetFileInfo(dir, info) && info.m_IsDirectory;
}

bool SetReadOnly(std::u16string_view path, bool readOnly) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(wide.c_str(), wanted) != 0;
}

bool CreateOneDirectory(std::u16string_view path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return true;
  const DWORD error = ::GetLastError();
  return (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && DirectoryExists(path);
}

bool DeleteOneFile(std::u16string_view path) {
  if (FaultNow(EFileFault::Delete)) return false;
  if (::DeleteFileW(Wide(path).c_str())) return true;
  NoteFileError(::GetLastError());
  return false;
}

bool CanDeleteFile(std::u16string_view path) {
  if (FaultNow(EFileFault::Delete)) return false;
  // Opening for deletion asks what deleting would: the rights on the file and its folder, and
  // whether a program that holds it open shares it for deletion. The read-only attribute is
  // cleared before a deletion, so it does not count here.
  const std::wstring wide = Wide(path);
  auto openForDeletion = [&wide] {
    return ::CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE h = openForDeletion();
  DWORD error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (h == INVALID_HANDLE_VALUE && error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    // Asked again without the attribute, which is put back at once.
    if (::SetFileAttributesW(wide.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
      h = openForDeletion();
      error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      ::SetFileAttributesW(wide.c_str(), attributes);
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    NoteFileError(error);
    return false;
  }
  ::CloseHandle(h);
  return true;
}

bool CopyFileReplacing(std::u16string_view source, std::u16string_view target) {
  CFileHandle in;
  if (!in.OpenRead(source)) return false;
  CFileHandle out;
  if (!out.OpenWrite(target, true)) return false;
  static thread_local char block[65536];
  for (;;) {
    const s64 got = in.Read(block, sizeof(block));
    if (got < 0) return false;
    if (got == 0) break;
    if (out.Write(block, u32(got)) != got) return false;
  }
  return out.Close();
}

bool ReadRegularFile(std::u16string_view path, std::string& bytes, u64 maxBytes) {
  bytes.clear();
  CFileHandle file;
  if (!file.OpenRead(path)) return false;
  const u64 size = file.Size();
  if (size > maxBytes) return false;
  bytes.resize(size_t(size));
  return size == 0 || file.Read(bytes.data(), u32(size)) == s64(size);
}

bool MoveFileReplacing(std::u16string_view source, std::u16string_view target) {
  if (FaultNow(EFileFault::Rename)) return false;
  // Replacing, copying across volumes, and only returning once the data is on the disk.
  if (::MoveFileExW(Wide(source).c_str(), Wide(target).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return true;
  // A folder under the target's name is refused as access denied; said as on the other systems.
  const DWORD error = ::GetLastError();
  NoteFileError(DirectoryExists(target) ? ERROR_DIRECTORY : error);
  return false;
}

std::string WhyPathTooLong(std::u16string_view path) {
  // Paths are passed as they are, without the prefix that lifts the limit of MAX_PATH.
  const std::wstring wide = Wide(path);
  const size_t slash = wide.rfind(L'\\');
  const size_t name = wide.size() - (slash == std::wstring::npos ? 0 : slash + 1);
  if (name > 255) return "a file name holds at most 255 characters";
  if (wide.size() >= MAX_PATH) return "a path holds at most " + std::to_string(MAX_PATH - 1) + " characters";
  return {};
}

bool ListDirectory(std::u16string_view path, std::vector<SDirEntry>& entries) {
  entries.clear();
  std::wstring pattern = Wide(path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && DirectoryExists(path)) return true;
    t_ReadError = error ? error : ERROR_GEN_FAILURE;
    return false;
  }
  std::vector<std::pair<std::string, SDirEntry>> raw;
  do {
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name == u"." || name == u"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) continue;
    SDirEntry entry;
    entry.m_Name = name;
    FillInfo(found.dwFileAttributes, (u64(found.nFileSizeHigh) << 32) | found.nFileSizeLow, found.ftLastWriteTime,
             entry.m_Info);
    raw.emplace_back(Utf16ToUtf8(name), std::move(entry));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  // The order of the other systems (byte-wise on UTF-8), so that what is built from a listing
  // comes out the same everywhere.
  std::sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& item : raw) entries.push_back(std::move(item.second));
  return true;
}

std::u16string CreateTempFile(std::u16string_view folder, std::u16string_view kind, u32* tracked) {
  if (tracked) *tracked = 0;
  const std::u16string prefix = TempFilePrefix(kind);
  std::u16string base(folder);
  if (!base.empty() && !IsSeparator(base.back())) base += u'\\';
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  u64 seed = u64(counter.QuadPart) ^ (u64(::GetCurrentProcessId()) << 32) ^ u64(::GetTickCount64());
  for (u32 attempt = 0; attempt < 1000; ++attempt) {
    std::u16string name = base;
    name += prefix;
    for (u32 i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      name += kLetters[(seed >> 33) % 62];
    }
    name += u".tmp";
    HANDLE h = ::CreateFileW(Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      if (tracked) *tracked = TrackTempFile(Wide(name).c_str());
      return name;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      NoteFileError(error);
      return {};
    }
  }
  NoteFileError(ERROR_FILE_EXISTS);
  return {};
}

std::u16string GetCurrentDirectoryPath(u32 maxUnits) {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(needed, buffer.data());
  if (got == 0 || got >= needed) return {};
  buffer.resize(got);
  std::u16string path(buffer.begin(), buffer.end());
  // The root of a drive comes with its backslash; other folders come without one.
  if (path.size() > 3 && path.back() == u'\\') path.pop_back();
  if (path.size() > maxUnits) path.resize(maxUnits);
  return path;
}

bool SetCurrentDirectoryPath(std::u16string_view path) {
  return !path.empty() && ::SetCurrentDirectoryW(Wide(path).c_str()) != 0;
}

bool CFileHandle::OpenRead(std::u16string_view path) {
  Close();
  m_Fd = reinterpret_cast<std::intptr_t>(OpenDiskFile(path, GENERIC_READ, OPEN_EXISTING));
  m_Writing = false;
  if (!IsOpen()) {
    const DWORD error = ::GetLastError();
    t_ReadError = error ? error : ERROR_GEN_FAILURE;
  }
  return IsOpen();
}

bool CFileHandle::OpenWrite(std::u16string_view path, bool truncate) {
  Close();
  m_Fd = reinterpret_cast<std::intptr_t>(OpenDiskFile(path, GENERIC_WRITE, truncate ? CREATE_ALWAYS : OPEN_ALWAYS));
  if (!IsOpen()) {
    // A folder under the name is refused as access denied; said as on the other systems.
    const DWORD error = ::GetLastError();
    NoteFileError(DirectoryExists(path) ? ERROR_DIRECTORY : error);
  }
  m_Writing = IsOpen();
  return IsOpen();
}

bool CFileHandle::Close() {
  if (!IsOpen()) return true;
  const bool failed = ::CloseHandle(AsHandle(m_Fd)) == 0;
  if (failed && m_Writing) NoteFileError(::GetLastError());
  m_Fd = -1;
  return !(m_Writing && FaultNow(EFileFault::Close)) && !failed;
}

s64 CFileHandle::Read(void* dst, u32 n) {
  if (!IsOpen()) return -1;
  u8* out = static_cast<u8*>(dst);
  u32 done = 0;
  while (done < n) {
    DWORD got = 0;
    if (!::ReadFile(AsHandle(m_Fd), out + done, n - done, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      t_ReadError = error ? error : ERROR_GEN_FAILURE;
      return done ? s64(done) : -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

s64 CFileHandle::Write(const void* src, u32 n) {
  if (!IsOpen()) return -1;
  // An injected fault stores half of the block, as a disk that fills up would.
  if (FaultNow(EFileFault::Write)) {
    DWORD put = 0;
    if (n / 2) ::WriteFile(AsHandle(m_Fd), src, n / 2, &put, nullptr);
    return -1;
  }
  const u8* in = static_cast<const u8*>(src);
  u32 done = 0;
  while (done < n) {
    DWORD put = 0;
    const BOOL written = ::WriteFile(AsHandle(m_Fd), in + done, n - done, &put, nullptr);
    if (!written || put == 0) {
      NoteFileError(written ? ERROR_DISK_FULL : ::GetLastError());
      return done ? s64(done) : -1;
    }
    done += put;
  }
  return done;
}

u64 CFileHandle::Tell() const {
  LARGE_INTEGER zero{}, pos{};
  if (!IsOpen() || !::SetFilePointerEx(AsHandle(m_Fd), zero, &pos, FILE_CURRENT)) return 0;
  return u64(pos.QuadPart);
}

void CFileHandle::SeekTo(u64 pos) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(pos);
  if (IsOpen()) ::SetFilePointerEx(AsHandle(m_Fd), to, nullptr, FILE_BEGIN);
}

void CFileHandle::SeekToEnd() {
  LARGE_INTEGER zero{};
  if (IsOpen()) ::SetFilePointerEx(AsHandle(m_Fd), zero, nullptr, FILE_END);
}

u64 CFileHandle::Size() const {
  LARGE_INTEGER size{};
  if (!IsOpen() || !::GetFileSizeEx(AsHandle(m_Fd), &size)) return 0;
  return u64(size.QuadPart);
}

void CFileHandle::Flush() {
  if (IsOpen() && !::FlushFileBuffers(AsHandle(m_Fd))) NoteFileError(::GetLastError());
}

void ClearFileError() {
  t_FileError = 0;
  t_ReadError = 0;
}

namespace {
EFileError ErrorKind(DWORD error) {
  switch (error) {
    case 0: return EFileError::None;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return EFileError::NoSpace;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EFileError::AccessDenied;
    default: return EFileError::Other;
  }
}

std::string ErrorText(DWORD error) {
  switch (ErrorKind(error)) {
    case EFileError::None: return {};
    case EFileError::NoSpace: return "No space left on device";
    case EFileError::AccessDenied: return "Permission denied";
    case EFileError::Other: break;
  }
  if (error == ERROR_DIRECTORY) return "Is a directory";
  if (error == ERROR_FILE_TOO_LARGE) return "File too large";
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string wide = text ? std::u16string(reinterpret_cast<const char16_t*>(text), length) : std::u16string();
  if (text) ::LocalFree(text);
  // One line, without the system's closing full stop.
  while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u' ' || wide.back() == u'.'))
    wide.pop_back();
  if (wide.empty()) return "system error " + std::to_string(error);
  return Utf16ToUtf8(wide);
}
}  // namespace

EFileError GetFileError() { return ErrorKind(t_FileError); }

std::string GetFileErrorText() { return ErrorText(t_FileError); }

std::string GetReadErrorText() { return ErrorText(t_ReadError); }

void SleepMilliseconds(u32 ms) { ::Sleep(ms); }

CFolderLock::EResult CFolderLock::TryLock(std::u16string_view folder) {
  Unlock();
  while (!folder.empty() && IsSeparator(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || !DirectoryExists(folder)) return EResult::Failed;
  const std::wstring path = Wide(folder) + L".lock";
  // Unshared, and deleted with its last handle: a second opener meets a sharing violation while
  // the holder lives, and nothing is left once it is gone. A file being deleted refuses access
  // for a moment after its holder ended; that passes.
  for (u32 attempt = 0;; ++attempt) {
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      m_Handle = reinterpret_cast<std::intptr_t>(h);
      return EResult::Locked;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return EResult::Busy;
    if (error != ERROR_ACCESS_DENIED || attempt >= 20) return EResult::Failed;
    ::Sleep(5);
  }
}

void CFolderLock::Unlock() {
  if (m_Handle == -1) return;
  ::CloseHandle(AsHandle(m_Handle));
  m_Handle = -1;
}

bool CMappedFile::Open(std::u16string_view path) {
  Close();
  HANDLE file = OpenDiskFile(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    return false;
  }
  m_Size = u64(size.QuadPart);
  if (m_Size) {
    // The view keeps the mapping alive; neither handle is needed once it exists.
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (mapping) ::CloseHandle(mapping);
    if (!view) {
      ::CloseHandle(file);
      m_Size = 0;
      return false;
    }
    m_pData = static_cast<const u8*>(view);
  }
  ::CloseHandle(file);
  m_IsOpen = true;
  return true;
}

void CMappedFile::Close() {
  if (m_pData) ::UnmapViewOfFile(m_pData);
  m_pData = nullptr;
  m_Size = 0;
  m_IsOpen = false;
}

}  // namespace Platform
