#pragma once
// An operating-system file as a byte stream, with the safe save through the platform's atomic
// write (a temporary "lyx-saving-??????.tmp" file), the process-wide transfer accounting and the
// re-entrant-read guard.
#include "streams/ClassicBuffer.h"
#include "platform/PlatformFiles.h"

class CSystemFile : public CClassicBuffer {
 public:
  CSystemFile() = default;
  ~CSystemFile() override;

  // mode 1 reads an existing file; mode 2 writes (truncate: create or empty; otherwise create
  // when missing and append). safeSave (mode 2 only) writes a temporary file in the target's
  // folder that replaces the target at Close; the target is not touched before. overlapped and
  // shareRead have no effect here.
  bool Open(SStringParamInt path, u32 mode, bool safeSave = false, bool truncate = true, bool overlapped = false,
            bool shareRead = false);

  u32 Read(void* dst, u32 n) override;
  u32 Write(const void* src, u32 n) override;
  // False when what was written may not be stored whole: a write, the close or the replacing
  // rename failed. A safe save then leaves the target as it was (or, when it did not exist, no
  // file) and removes its temporary file.
  bool Close() override;
  u32 GetPosition() override;
  u32 GetSize() override;
  bool IsSeekable() override { return true; }
  // 0xFFFFFFFF goes to the end.
  void SetPosition(u32 pos) override;
  const char16_t* GetName() override { return m_Path.GetData(); }

  const CFastStringInt& GetPath() const { return m_Path; }
  const CFastStringInt& GetTempName() const { return m_TempName; }
  bool IsOpen() const { return m_File.IsOpen() || m_Safe.IsOpen(); }

  // Process-wide switches.
  static bool s_AccountingEnabled;  // transfer counters and long-operation bracket
  static bool s_StrictReads;        // a short read closes the file and throws code 1
  // Transfers that ran inside the long-operation bracket since the start (for diagnostics).
  static u32 GetBracketedTransferCount();
  static void ResetTransferCounters();

 private:
  Platform::CFileHandle m_File;   // reads and plain writes
  Platform::CAtomicFile m_Safe;   // a safe save
  CFastStringInt m_TempName;  // empty unless a safe save is in progress
  CFastStringInt m_Path;
  bool m_WriteFailed = false;     // a write stored less than it was given
  u64 m_Position = 0;             // kept here: readers ask for it after nearly every read
};

// A read-only file mapped whole into memory; reads copy out of the mapping.
class CSystemFileMemMapped : public CClassicBuffer {
 public:
  bool Open(SStringParamInt path);
  u32 Read(void* dst, u32 n) override;
  u32 Write(const void*, u32) override { return 0; }
  bool Close() override;
  u32 GetPosition() override { return m_Position; }
  u32 GetSize() override;
  bool IsSeekable() override { return true; }
  void SetPosition(u32 pos) override;
  const char16_t* GetName() override { return m_Path.GetData(); }
  const u8* GetData() const { return m_Map.GetData(); }

 private:
  Platform::CMappedFile m_Map;
  u32 m_Position = 0;
  CFastStringInt m_Path;
};
