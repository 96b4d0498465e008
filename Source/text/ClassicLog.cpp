/*
 * Connects the shared log line to one process-wide log: InstallClassicLog registers callbacks that
 * forward writes, flushes and the enabled query to the singleton. The singleton writes each line
 * to its file and, when m_Mirror is set, also appends it in memory.
 */
#include "text/ClassicLog.h"

#include "object_model/MwLog.h"

void InstallClassicLog() {
  SMwLogSink sink;
  sink.m_pWrite = [](const char* bytes, u32 length) { CClassicLog::Get().WriteLogLine(bytes, length); };
  sink.m_pFlush = [](bool force) { CClassicLog::Get().FlushLog(force); };
  sink.m_pIsEnabled = []() { return CClassicLog::Get().IsEnabled(); };
  SetLogSink(sink);
}

CClassicLog& CClassicLog::Get() {
  static CClassicLog s_Log;
  return s_Log;
}

void CClassicLog::WriteLogLine(const char* bytes, u32 length) {
  if (m_Mirror) m_MemoryText.Append(SStringParam(bytes, length));
  m_File.Write(bytes, length);
}

void CClassicLog::FlushLog(bool) { m_File.Flush(); }

bool CClassicLog::OpenLogFile(SStringParamInt folder, SStringParamInt name, bool makeCurrent) {
  m_Folder.Assign(folder);
  // With an empty name only the folder changes; an open file stays open.
  if (name.m_Length == 0) return true;
  m_FileName = m_Folder;
  m_FileName.Append(name);
  m_File.Close();
  const bool ok = m_File.Create(std::u16string_view(m_FileName.GetData(), m_FileName.GetLength()));
  m_FileIsCurrent = ok && makeCurrent;
  return ok;
}

void CClassicLog::CloseLogFile() {
  m_File.Close();
  m_FileIsCurrent = false;
}
