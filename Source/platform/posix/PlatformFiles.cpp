#include "platform/PlatformFiles.h"
#include "platform/FileFaults.h"
#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace Platform {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The entry of directory dir (native, may be empty for ".") that matches name without regard
// to case, by the rule in the header; empty when none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  const std::u16string wanted = Utf8ToUtf16(name);
  std::string best;
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!EqualsNoCase(Utf8ToUtf16(entry), wanted)) continue;
    if (best.empty() || entry < best) best = entry;
  }
  closedir(d);
  return best;
}

// Regular files and directories only: special files do not exist for the engine.
bool StatNative(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Opens a regular file without ever blocking on a named pipe or device; -1 otherwise.
int OpenRegular(const std::string& native, int flags) {
  const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = error;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

thread_local int t_FileError = 0;
thread_local int t_ReadError = 0;

// Keeps the first failure since the last ClearFileError.
void NoteFileError(int error) {
  if (t_FileError == 0) t_FileError = error ? error : EIO;
}

// Counts one operation of that kind; true when it is the one to fail, whose error is then kept.
bool FaultNow(EFileFault kind) {
  EFileError error = EFileError::None;
  if (!TakeFileFault(kind, error)) return false;
  NoteFileError(error == EFileError::AccessDenied ? EACCES : ENOSPC);
  return true;
}

void FillInfo(const struct stat& st, SFileInfo& info) {
  info.m_IsDirectory = S_ISDIR(st.st_mode);
  info.m_IsRegular = S_ISREG(st.st_mode);
  info.m_IsReadOnly = (st.st_mode & S_IWUSR) == 0;
  info.m_Size = info.m_IsDirectory ? 0 : u64(st.st_size);
  info.m_LastWriteTime = s64(st.st_mtime);
}

}  // namespace

namespace {

// A path cut into its names, with native separators: "/" first when it is absolute, and a
// separator after each name but the last when the path goes on (runs of separators are one).
struct SNativeNames {
  std::string m_Root;               // "/" or empty
  std::vector<std::string> m_Names;  // each with its separator when one followed it
};

SNativeNames SplitNative(std::u16string_view path) {
  SNativeNames out;
  size_t i = 0;
  if (!path.empty() && IsSeparator(path[0])) {
    out.m_Root = "/";
    while (i < path.size() && IsSeparator(path[i])) ++i;
  }
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string name = Utf16ToUtf8(path.substr(i, end - i));
    if (end < path.size()) name += '/';
    out.m_Names.push_back(std::move(name));
    i = end;
    while (i < path.size() && IsSeparator(path[i])) ++i;
  }
  return out;
}

std::string Joined(const SNativeNames& names, size_t count) {
  std::string native = names.m_Root;
  for (size_t k = 0; k < count; ++k) native += names.m_Names[k];
  return native;
}

}  // namespace

std::string ResolvePath(std::u16string_view path) {
  const SNativeNames names = SplitNative(path);
  const size_t count = names.m_Names.size();
  // A path that is there as it is spelled (nearly every one) resolves to itself: one system call.
  std::string native = Joined(names, count);
  struct stat st;
  if (count == 0 || ::lstat(native.c_str(), &st) == 0) return native;
  // Otherwise the longest beginning that is there as spelled is looked for from the end (mostly
  // the folder of a file not made yet: one more call), and the names after it are matched without
  // regard to case, each in the folder resolved before it; from the first that matches nothing
  // on, the names stay as they are.
  size_t kept = count - 1;
  for (; kept > 0; --kept) {
    const std::string prefix = Joined(names, kept);
    if (::lstat(prefix.c_str(), &st) == 0) break;
  }
  native = Joined(names, kept);
  bool missing = false;
  for (size_t k = kept; k < count; ++k) {
    std::string name = names.m_Names[k];
    const bool trailing = name.back() == '/';
    if (trailing) name.pop_back();
    // The first name after the beginning is known not to be there as spelled.
    if (!missing && name != "." && name != ".." && (k == kept || ::lstat((native + name).c_str(), &st) != 0)) {
      const std::string match = MatchEntry(native, name);
      if (match.empty())
        missing = true;
      else
        name = match;
    }
    native += name;
    if (trailing) native += '/';
  }
  return native;
}

std::u16string ToEnginePath(std::string_view native) {
  std::u16string out = Utf8ToUtf16(native);
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

bool IsInsideFolder(std::u16string_view path, std::u16string_view folder) {
  char* real = ::realpath(ResolvePath(path).c_str(), nullptr);
  char* base = ::realpath(ResolvePath(folder).c_str(), nullptr);
  bool inside = false;
  if (real && base) {
    const std::string file(real), root = std::string(base) + (std::string(base) == "/" ? "" : "/");
    inside = file.size() > root.size() && file.compare(0, root.size(), root) == 0;
  }
  std::free(real);
  std::free(base);
  return inside;
}

bool GetFileInfo(std::u16string_view path, SFileInfo& info) {
  struct stat st;
  if (!StatNative(ResolvePath(path), st)) return false;
  FillInfo(st, info);
  return true;
}

bool FileExists(std::u16string_view path) {
  SFileInfo info;
  return GetFileInfo(path, info) && !info.m_IsDirectory;
}

bool DirectoryExists(std::u16string_view path) {
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return false;
  SFileInfo info;
  return GetFileInfo(path, info) && info.m_IsDirectory;
}

bool SetReadOnly(std::u16string_view path, bool readOnly) {
  const std::string native = ResolvePath(path);
  struct stat st;
  if (!StatNative(native, st)) return false;
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  return ::chmod(native.c_str(), mode) == 0;
}

bool CreateOneDirectory(std::u16string_view path) {
  std::string native = ResolvePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (::mkdir(native.c_str(), 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && StatNative(native, st) && S_ISDIR(st.st_mode);
}

bool DeleteOneFile(std::u16string_view path) {
  if (FaultNow(EFileFault::Delete)) return false;
  if (::unlink(ResolvePath(path).c_str()) == 0) return true;
  NoteFileError(errno);
  return false;
}

namespace {

// Whether the file or folder is marked so that its entry cannot be removed (immutable, or a
// folder that only takes new entries); unknown is no.
bool IsMarkedUnremovable(const std::string& native, bool isFolder) {
#ifdef __linux__
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | (isFolder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  int flags = 0;
  const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  ::close(fd);
  return known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
  (void)native;
  (void)isFolder;
  return false;
#endif
}

}  // namespace

bool CanDeleteFile(std::u16string_view path) {
  if (FaultNow(EFileFault::Delete)) return false;
  const std::string native = ResolvePath(path);
  struct stat file;
  if (::lstat(native.c_str(), &file) != 0) {
    NoteFileError(errno);
    return false;
  }
  const size_t slash = native.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  // Removing an entry writes the folder: it must be writable and searchable for this process,
  // on a file system that is not read-only.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    NoteFileError(errno);
    return false;
  }
  if (IsMarkedUnremovable(folder, true) || (S_ISREG(file.st_mode) && IsMarkedUnremovable(native, false))) {
    NoteFileError(EPERM);
    return false;
  }
  // In a folder with the sticky bit, only the owner of the file or of the folder removes it.
  struct stat dir;
  const uid_t self = ::geteuid();
  if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && self != 0 && self != file.st_uid &&
      self != dir.st_uid) {
    NoteFileError(EPERM);
    return false;
  }
  return true;
}

bool CopyFileReplacing(std::u16string_view source, std::u16string_view target) {
  CFileHandle in;
  if (!in.OpenRead(source)) return false;
  CFileHandle out;
  if (!out.OpenWrite(target, true)) return false;
  char block[65536];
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
  const std::string from = ResolvePath(source);
  const std::string to = ResolvePath(target);
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    NoteFileError(errno);
    return false;
  }
  if (!CopyFileReplacing(source, target)) return false;
  return ::unlink(from.c_str()) == 0;
}

std::string WhyPathTooLong(std::u16string_view path) {
  const std::string native = ResolvePath(path);
  const size_t slash = native.rfind('/');
  const size_t name = native.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (name > NAME_MAX) return "a file name holds at most " + std::to_string(NAME_MAX) + " bytes";
  if (native.size() >= PATH_MAX) return "a path holds at most " + std::to_string(PATH_MAX - 1) + " bytes";
  return {};
}

bool ListDirectory(std::u16string_view path, std::vector<SDirEntry>& entries) {
  entries.clear();
  std::string native = ResolvePath(path);
  if (!native.empty() && native.back() != '/') native += '/';
  DIR* d = opendir(native.empty() ? "." : native.c_str());
  if (!d) {
    t_ReadError = errno ? errno : EIO;
    return false;
  }
  std::vector<std::pair<std::string, SFileInfo>> raw;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (!StatNative(native + name, st)) continue;
    SFileInfo info;
    FillInfo(st, info);
    struct stat own;
    info.m_IsRegular = ::lstat((native + name).c_str(), &own) == 0 && S_ISREG(own.st_mode);
    raw.emplace_back(name, info);
  }
  closedir(d);
  // Byte-wise order, so that of names equal but for case the first one is kept.
  std::sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_set<std::u16string> seen;
  for (auto& [name, info] : raw) {
    std::u16string wide = Utf8ToUtf16(name);
    std::u16string folded = wide;
    for (char16_t& c : folded) c = FoldCase(c);
    if (!seen.insert(std::move(folded)).second) continue;
    entries.push_back({std::move(wide), info});
  }
  return true;
}

std::u16string CreateTempFile(std::u16string_view folder, std::u16string_view kind, u32* tracked) {
  if (tracked) *tracked = 0;
  std::u16string base(folder);
  if (!base.empty() && !IsSeparator(base.back())) base += u'\\';
  std::string native = ResolvePath(base);
  if (!native.empty() && native.back() != '/') native += '/';
  std::string pattern = native + Utf16ToUtf8(TempFilePrefix(kind)) + "XXXXXX.tmp";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  // Made and tracked before an interrupt can end the process in between.
  CInterruptsHeld held;
  const int fd = ::mkstemps(buffer.data(), 4);
  if (fd < 0) {
    NoteFileError(errno);
    return {};
  }
  if (tracked) *tracked = TrackTempFile(buffer.data());
  // mkstemps makes the file private; a temporary that replaces a target must end up with the
  // mode an ordinary new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  const std::string created(buffer.data());
  return base + Utf8ToUtf16(created.substr(native.size()));
}

std::u16string GetCurrentDirectoryPath(u32 maxUnits) {
  char buffer[4096];
  if (!::getcwd(buffer, sizeof(buffer))) return {};
  std::u16string path = ToEnginePath(buffer);
  if (path.size() > maxUnits) path.resize(maxUnits);
  return path;
}

bool SetCurrentDirectoryPath(std::u16string_view path) {
  return !path.empty() && ::chdir(ResolvePath(path).c_str()) == 0;
}

bool CFileHandle::OpenRead(std::u16string_view path) {
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = OpenRegular(ResolvePath(path), O_RDONLY);
  m_Writing = false;
  if (m_Fd < 0) t_ReadError = errno ? errno : EIO;
  return m_Fd >= 0;
}

bool CFileHandle::OpenWrite(std::u16string_view path, bool truncate) {
  if (m_Fd >= 0) ::close(m_Fd);
  const std::string native = ResolvePath(path);
  // Something other than a regular file under that name is neither truncated nor written.
  struct stat st;
  if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    m_Fd = -1;
    NoteFileError(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    return false;
  }
  m_Fd = OpenRegular(native, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0));
  if (m_Fd < 0) NoteFileError(errno);
  m_Writing = m_Fd >= 0;
  return m_Fd >= 0;
}

bool CFileHandle::Close() {
  if (m_Fd < 0) return true;
  const bool failed = ::close(m_Fd) != 0;
  if (failed && m_Writing) NoteFileError(errno);
  m_Fd = -1;
  return !(m_Writing && FaultNow(EFileFault::Close)) && !failed;
}

s64 CFileHandle::Read(void* dst, u32 n) {
  if (m_Fd < 0) return -1;
  u8* out = static_cast<u8*>(dst);
  u32 done = 0;
  while (done < n) {
    const ssize_t got = ::read(m_Fd, out + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!m_Writing) t_ReadError = errno ? errno : EIO;
      return done ? s64(done) : -1;
    }
    if (got == 0) break;
    done += u32(got);
  }
  return done;
}

s64 CFileHandle::Write(const void* src, u32 n) {
  if (m_Fd < 0) return -1;
  // An injected fault stores half of the block, as a disk that fills up would.
  if (FaultNow(EFileFault::Write)) {
    if (n / 2 && ::write(m_Fd, src, n / 2) < 0) return -1;
    return -1;
  }
  const u8* in = static_cast<const u8*>(src);
  u32 done = 0;
  while (done < n) {
    const ssize_t put = ::write(m_Fd, in + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      NoteFileError(errno);
      return done ? s64(done) : -1;
    }
    done += u32(put);
  }
  return done;
}

u64 CFileHandle::Tell() const {
  if (m_Fd < 0) return 0;
  const off_t pos = ::lseek(m_Fd, 0, SEEK_CUR);
  return pos < 0 ? 0 : u64(pos);
}

void CFileHandle::SeekTo(u64 pos) {
  if (m_Fd >= 0) ::lseek(m_Fd, off_t(pos), SEEK_SET);
}

void CFileHandle::SeekToEnd() {
  if (m_Fd >= 0) ::lseek(m_Fd, 0, SEEK_END);
}

u64 CFileHandle::Size() const {
  struct stat st;
  if (m_Fd < 0 || ::fstat(m_Fd, &st) != 0) return 0;
  return u64(st.st_size);
}

void CFileHandle::Flush() {
  if (m_Fd >= 0 && ::fsync(m_Fd) != 0 && errno != EINVAL) NoteFileError(errno);
}

void ClearFileError() {
  t_FileError = 0;
  t_ReadError = 0;
}

namespace {
EFileError ErrorKind(int error) {
  switch (error) {
    case 0: return EFileError::None;
    case ENOSPC:
    case EDQUOT: return EFileError::NoSpace;
    case EACCES:
    case EPERM: return EFileError::AccessDenied;
    default: return EFileError::Other;
  }
}

std::string ErrorText(int error) {
  switch (ErrorKind(error)) {
    case EFileError::None: return {};
    case EFileError::NoSpace: return "No space left on device";
    case EFileError::AccessDenied: return "Permission denied";
    case EFileError::Other: break;
  }
  if (error == EFBIG) return "File too large";
  return std::error_code(error, std::generic_category()).message();
}
}  // namespace

EFileError GetFileError() { return ErrorKind(t_FileError); }

std::string GetFileErrorText() { return ErrorText(t_FileError); }

std::string GetReadErrorText() { return ErrorText(t_ReadError); }

void SleepMilliseconds(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

CFolderLock::EResult CFolderLock::TryLock(std::u16string_view folder) {
  Unlock();
  std::string native = ResolvePath(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // Not inherited by a program this one starts: the lock is this process's alone.
  const int fd = ::open(native.empty() ? "." : native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return EResult::Failed;
  int result;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0) {
    m_Handle = fd;
    return EResult::Locked;
  }
  const bool busy = errno == EWOULDBLOCK;
  ::close(fd);
  return busy ? EResult::Busy : EResult::Failed;
}

void CFolderLock::Unlock() {
  if (m_Handle == -1) return;
  ::close(int(m_Handle));  // drops the lock
  m_Handle = -1;
}

bool CMappedFile::Open(std::u16string_view path) {
  Close();
  const int fd = OpenRegular(ResolvePath(path), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  m_Size = u64(st.st_size);
  if (m_Size) {
    void* map = ::mmap(nullptr, size_t(m_Size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      ::close(fd);
      m_Size = 0;
      return false;
    }
    m_pData = static_cast<const u8*>(map);
  }
  ::close(fd);
  m_IsOpen = true;
  return true;
}

void CMappedFile::Close() {
  if (m_pData) ::munmap(const_cast<u8*>(m_pData), size_t(m_Size));
  m_pData = nullptr;
  m_Size = 0;
  m_IsOpen = false;
}

}  // namespace Platform
