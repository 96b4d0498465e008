#pragma once
// Files and folders of the operating system. Callers pass the engine's own path form: 16-bit
// text with backslashes. On Linux, backslashes become '/' here and nowhere else.
//
// The engine's file system ignores letter case; Windows does too, Linux does not. On Linux every
// existing component of a path is therefore matched without regard to case: an entry spelled exactly as asked wins;
// otherwise, among entries that differ only in case, the one whose UTF-8 name sorts first
// byte-wise (upper case before lower case) is used. Listings keep only that entry too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace Platform {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Case folding shared by the file tree and the disk lookups (ASCII and Latin-1 letters).
char16_t FoldCase(char16_t c);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 like strcmp, on folded units.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);

// Native path of an engine path (UTF-8): separators turned; existing components spelled as on
// disk (on Linux matched without regard to case), the first missing component and those after
// it kept as given.
std::string ResolvePath(std::u16string_view path);
// Engine form of a native path: 16-bit text with backslashes.
std::u16string ToEnginePath(std::string_view native);

// Only regular files and directories are entries of the file tree: a named pipe, a device or a
// socket is reported as missing by every query below and cannot be opened, so that a reader
// never blocks on one or reads endless bytes from it.
struct SFileInfo {
  bool m_IsDirectory = false;
  bool m_IsReadOnly = false;
  bool m_IsRegular = false;  // a plain file; in listings, links, pipes and devices are not
  u64 m_Size = 0;
  s64 m_LastWriteTime = 0;  // seconds since 1970
};
bool GetFileInfo(std::u16string_view path, SFileInfo& info);
// Whether the file at path, every link on its way followed, lies inside folder (itself resolved
// likewise): false when either cannot be resolved.
bool IsInsideFolder(std::u16string_view path, std::u16string_view folder);
bool FileExists(std::u16string_view path);       // exists and is not a directory
bool DirectoryExists(std::u16string_view path);  // a trailing backslash is ignored
bool SetReadOnly(std::u16string_view path, bool readOnly);
bool CreateOneDirectory(std::u16string_view path);  // true when created or already there
bool DeleteOneFile(std::u16string_view path);
// rename(2), replacing the target; across file systems the file is copied then removed.
bool MoveFileReplacing(std::u16string_view source, std::u16string_view target);
bool CopyFileReplacing(std::u16string_view source, std::u16string_view target);

struct SDirEntry {
  std::u16string m_Name;
  SFileInfo m_Info;
};
// Files and directories of a folder, without "." and "..", one entry per case-insensitive name;
// special files are left out.
bool ListDirectory(std::u16string_view path, std::vector<SDirEntry>& entries);

// Every temporary file of the program is named "lyx-" + what it is for (one lower-case word:
// "saving" a file, the boat's "archive", a "preview", a "report") + "-" + six letters or digits
// + ".tmp", so that it tells what it is and a later run knows it for its own.
inline constexpr std::u16string_view kTempFileMark = u"lyx-";
std::u16string TempFilePrefix(std::u16string_view kind);
// Whether a file name is one the program gives its temporary files: the pattern above, or those
// of earlier versions ("Fbx" or ".package" + six letters or digits + ".tmp"). Exact: "Notes.tmp"
// is no temporary of the program.
bool IsProgramTempFileName(std::u16string_view name);

// Makes an empty file named TempFilePrefix(kind) + six characters + ".tmp" in folder, created
// exclusively (never one that exists); returns its engine path (folder + name) or an empty
// string. With tracked, the file is also kept in the list that an interrupted or crashing run
// removes before it ends (InstallInterruptHandlers), until ForgetTempFile(*tracked).
std::u16string CreateTempFile(std::u16string_view folder, std::u16string_view kind, u32* tracked = nullptr);
void ForgetTempFile(u32 tracked);

// Whether this process may delete the file, found out without deleting it: the folder lets it
// remove entries, and neither the file nor the folder is marked as not to be changed (Linux's
// immutable and append-only flags, which even the superuser's rights do not pass); on Windows,
// the file can be opened for deletion. False with the reason kept (GetFileErrorText) otherwise.
// Counted as a deletion by the fault injection.
bool CanDeleteFile(std::u16string_view path);

// Why a file could not be created at path for the length of its name or of the whole path, in
// this system's limits (bytes of UTF-8 here, UTF-16 units on Windows); empty when it fits.
std::string WhyPathTooLong(std::u16string_view path);

// The whole content of a regular file of at most maxBytes bytes; false when the file is missing,
// is not a regular file, cannot be read or is larger.
bool ReadRegularFile(std::u16string_view path, std::string& bytes, u64 maxBytes);

// The process's current directory, in engine form with backslashes, cut to maxUnits units.
std::u16string GetCurrentDirectoryPath(u32 maxUnits = 259);
// Makes the directory at path (engine or native form) the current directory.
bool SetCurrentDirectoryPath(std::u16string_view path);

// An open operating-system file. Sharing modes and overlapped access have no meaning here.
class CFileHandle {
 public:
  CFileHandle() = default;
  ~CFileHandle() { Close(); }
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  // Regular files only.
  bool OpenRead(std::u16string_view path);
  // truncate: create or empty; otherwise create when missing and keep the content.
  bool OpenWrite(std::u16string_view path, bool truncate);
  // False when the system reports that what was written could not be stored.
  bool Close();
  bool IsOpen() const { return m_Fd >= 0; }
  // -1 on error.
  s64 Read(void* dst, u32 n);
  s64 Write(const void* src, u32 n);
  u64 Tell() const;
  void SeekTo(u64 pos);
  void SeekToEnd();
  u64 Size() const;
  // Makes what was written durable (fsync).
  void Flush();

 private:
  std::intptr_t m_Fd = -1;  // a descriptor, or a Windows handle (invalid: -1 on both)
  bool m_Writing = false;
};

// The one atomic write of the program: the new content of a file goes to a temporary file created
// exclusively beside it (CreateTempFile, of that kind, tracked), which Commit closes and renames over the
// target. Until then the target is as it was; a file that is abandoned, or whose commit fails, is
// removed, so that a failed write leaves the old file whole (or no file) and nothing beside it.
// ESync::Durable also writes the content through to the disk (Flush) before the rename: for what
// the user keeps (the boat's archive), not for files the next run makes again, where a sync per
// file would cost more wall time than the whole conversion of a small boat.
enum class ESync { Rename, Durable };
class CAtomicFile {
 public:
  CAtomicFile() = default;
  ~CAtomicFile() { Abandon(); }
  CAtomicFile(const CAtomicFile&) = delete;
  CAtomicFile& operator=(const CAtomicFile&) = delete;

  bool Open(std::u16string_view target, std::u16string_view kind, ESync sync = ESync::Rename);
  bool IsOpen() const { return m_File.IsOpen(); }
  // As CFileHandle::Write; a short write makes the commit fail.
  s64 Write(const void* src, u32 n);
  // All of size bytes, in writes the system takes; false at the first short one.
  bool WriteAll(const void* bytes, u64 size);
  u64 Tell() const { return m_File.Tell(); }
  void SeekTo(u64 pos) { m_File.SeekTo(pos); }
  void SeekToEnd() { m_File.SeekToEnd(); }
  u64 Size() const { return m_File.Size(); }
  // True when the target now holds everything written, whole.
  bool Commit();
  // Drops the temporary file; the target stays as it was.
  void Abandon();
  const std::u16string& GetTempPath() const { return m_TempPath; }

 private:
  CFileHandle m_File;
  std::u16string m_Target;
  std::u16string m_TempPath;
  u32 m_Tracked = 0;
  bool m_WriteFailed = false;
  ESync m_Sync = ESync::Rename;
};
// bytes, whole, as the new content of target, through a CAtomicFile.
bool WriteFileAtomically(std::u16string_view target, const void* bytes, u64 size, std::u16string_view kind,
                         ESync sync);

void SleepMilliseconds(u32 ms);

// Why writing a file failed, so that the message can say it. Each thread keeps the first failure
// since it last called ClearFileError, of: opening a file for writing, a write, a flush, the close
// of a written file, making a temporary file, a rename, a deletion. Reads and lookups leave it as
// it is: a missing file is an answer there, not a failure.
enum class EFileError { None, NoSpace, AccessDenied, Other };
void ClearFileError();
EFileError GetFileError();
// The same words on every system: "No space left on device", "Permission denied", "File too
// large" (past the process's file-size limit); the system's own text for any other failure;
// empty when none was kept.
std::string GetFileErrorText();
// Why this thread's last failed CFileHandle::OpenRead, Read or ListDirectory failed, in the same
// words; empty when none failed since the last ClearFileError.
std::string GetReadErrorText();

// The one fault injection of every write test: the nth write (CFileHandle::Write), rename
// (MoveFileReplacing), close of a file opened for writing (CFileHandle::Close) or deletion
// (DeleteOneFile, and the question CanDeleteFile) from now on fails as a full or failing disk
// would make it fail, with that error; the count is kept per kind, and 0 disarms. Nothing in the
// program arms it.
enum class EFileFault { Write, Rename, Close, Delete };
void InjectFileFault(EFileFault kind, u32 nth, EFileError error = EFileError::NoSpace);
// Operations of that kind since it was last armed or reset.
u32 GetFileOperationCount(EFileFault kind);
// Disarms every kind and sets the counts to 0.
void ResetFileFaults();

// An exclusive lock on a folder for as long as this process holds it: a second holder, in this
// process or another, is refused at once. The system drops the lock with the process, after a
// crash or a kill too. On Linux the folder itself is locked (flock); Windows cannot lock a
// folder, so there a file beside it, "<folder>.lock", is held open unshared and goes with the
// last handle.
class CFolderLock {
 public:
  enum class EResult { Locked, Busy, Failed };
  CFolderLock() = default;
  ~CFolderLock() { Unlock(); }
  CFolderLock(const CFolderLock&) = delete;
  CFolderLock& operator=(const CFolderLock&) = delete;

  // Busy: another holder has it. Failed: the folder cannot be locked at all (missing, or a file
  // system without locks).
  EResult TryLock(std::u16string_view folder);
  void Unlock();
  bool IsLocked() const { return m_Handle != -1; }

 private:
  std::intptr_t m_Handle = -1;  // a descriptor, or a Windows handle
};

// A whole file mapped read-only into memory.
class CMappedFile {
 public:
  CMappedFile() = default;
  ~CMappedFile() { Close(); }
  CMappedFile(const CMappedFile&) = delete;
  CMappedFile& operator=(const CMappedFile&) = delete;

  bool Open(std::u16string_view path);
  void Close();
  bool IsOpen() const { return m_IsOpen; }
  const u8* GetData() const { return m_pData; }
  u64 GetSize() const { return m_Size; }

 private:
  const u8* m_pData = nullptr;
  u64 m_Size = 0;
  bool m_IsOpen = false;
};

}  // namespace Platform
