#pragma once
// The process-wide log line. Writers clear it, append their pieces and "\r\n", then call
// WriteLogLine. The log itself (text subsystem) becomes the sink at start-up (MwStartUp.h);
// without a sink the line goes nowhere.
#include "object_model/FastString.h"

struct SMwLogSink {
  void (*m_pWrite)(const char* bytes, u32 length) = nullptr;
  void (*m_pFlush)(bool force) = nullptr;
  bool (*m_pIsEnabled)() = nullptr;
};

CFastString& GetLogLine();
void WriteLogLine();
void FlushLog(bool force);
bool IsLogEnabled();
// Convenience: replaces the log line with text + "\r\n" and writes it.
void LogText(SStringParam text);
void SetLogSink(const SMwLogSink& sink);
const SMwLogSink& GetLogSink();
