/*
 * Keeps one shared log line and a sink of three optional callbacks. While the matching callback is
 * unset, writing and flushing do nothing and the enabled check answers false.
 */
#include "object_model/MwLog.h"

namespace {
SMwLogSink& Sink() {
  static SMwLogSink s_Sink;
  return s_Sink;
}
}  // namespace

CFastString& GetLogLine() {
  static CFastString s_Line;
  return s_Line;
}

void WriteLogLine() {
  const CFastString& line = GetLogLine();
  if (Sink().m_pWrite) Sink().m_pWrite(line.GetData(), line.GetLength());
}

void FlushLog(bool force) {
  if (Sink().m_pFlush) Sink().m_pFlush(force);
}

bool IsLogEnabled() { return Sink().m_pIsEnabled && Sink().m_pIsEnabled(); }

void LogText(SStringParam text) {
  CFastString& line = GetLogLine();
  line.Assign(text);
  line.Append("\r\n");
  WriteLogLine();
}

void SetLogSink(const SMwLogSink& sink) { Sink() = sink; }
const SMwLogSink& GetLogSink() { return Sink(); }
