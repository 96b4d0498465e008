#pragma once
// The process-wide log. It has no file during a normal run; lines reach a file only once one
// is opened.
#include "object_model/FastString.h"
#include "platform/LogFile.h"

class CClassicLog {
 public:
  static CClassicLog& Get();

  void WriteLogLine(const char* bytes, u32 length);
  void FlushLog(bool force);
  // Sets the folder; with a name, closes an open file and creates folder + name empty.
  bool OpenLogFile(SStringParamInt folder, SStringParamInt name, bool makeCurrent);
  void CloseLogFile();
  bool IsEnabled() const { return m_File.IsOpen(); }

  const CFastStringInt& GetFileName() const { return m_FileName; }
  const CFastStringInt& GetFolder() const { return m_Folder; }
  bool IsFileCurrent() const { return m_FileIsCurrent; }

  // Lines kept in memory when the mirror flag is set (nothing in this tool sets it).
  bool m_Mirror = false;
  CFastString m_MemoryText;

 private:
  Platform::CLogFile m_File;
  bool m_FileIsCurrent = false;
  CFastStringInt m_FileName;
  CFastStringInt m_Folder;
};

// Makes this log the sink of the shared log line (MwLog.h); a step of the start-up.
void InstallClassicLog();
