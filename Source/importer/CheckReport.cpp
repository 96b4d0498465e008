/*
 * Collects check problems and renders them either as text lines or as one JSON object. The error
 * and warning counts are recomputed by scanning the list each time they are asked for. CLineIndex
 * turns byte offsets from a parser into 1-based line numbers.
 */
#include "importer/CheckReport.h"

#include <algorithm>
#include <cstdio>

#include "object_model/Json.h"

namespace {

const char* SeverityName(ECheckSeverity severity) { return severity == ECheckSeverity::Error ? "error" : "warning"; }

// Line breaks inside a message would split the one line a problem has.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

}  // namespace

std::string CheckCodeName(ECheckCode code) {
  char name[16];
  // Pads to three digits, so 101 gives "L101"; 16 bytes hold any u32 printed this way.
  std::snprintf(name, sizeof(name), "L%03u", static_cast<unsigned>(code));
  return name;
}

u32 CCheckReport::GetErrorCount() const {
  u32 n = 0;
  for (const SCheckProblem& p : m_Problems) n += p.m_Severity == ECheckSeverity::Error;
  return n;
}

// There are only two severities, so every problem that is not an error is a warning.
u32 CCheckReport::GetWarningCount() const { return u32(m_Problems.size()) - GetErrorCount(); }

std::string CCheckReport::FormatText() const {
  std::string out;
  for (const SCheckProblem& p : m_Problems) {
    out += CheckCodeName(p.m_Code) + ' ' + SeverityName(p.m_Severity) + ": " + OneLine(p.m_Message);
    // The location follows only when the line is known (non-zero).
    if (p.m_Line) out += " [" + p.m_File + " line " + std::to_string(p.m_Line) + ']';
    out += '\n';
  }
  const u32 errors = GetErrorCount(), warnings = GetWarningCount();
  out += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
         (warnings == 1 ? " warning" : " warnings") + '\n';
  return out;
}

std::string CCheckReport::FormatJson() const {
  std::string out = "{\"problems\":[";
  bool first = true;
  for (const SCheckProblem& p : m_Problems) {
    if (!first) out += ',';
    first = false;
    out += "{\"code\":";
    AppendJsonString(out, CheckCodeName(p.m_Code));
    out += ",\"severity\":";
    AppendJsonString(out, SeverityName(p.m_Severity));
    out += ",\"file\":";
    // An empty file, mesh or sail and a line of 0 are written as JSON null.
    if (p.m_File.empty()) out += "null"; else AppendJsonString(out, p.m_File);
    out += ",\"mesh\":";
    if (p.m_Mesh.empty()) out += "null"; else AppendJsonString(out, p.m_Mesh);
    out += ",\"sail\":";
    if (p.m_Sail.empty()) out += "null"; else AppendJsonString(out, p.m_Sail);
    out += ",\"line\":";
    out += p.m_Line ? std::to_string(p.m_Line) : "null";
    out += ",\"message\":";
    AppendJsonString(out, p.m_Message);
    out += '}';
  }
  out += "],\"errors\":" + std::to_string(GetErrorCount()) + ",\"warnings\":" + std::to_string(GetWarningCount()) +
         "}\n";
  return out;
}

CLineIndex::CLineIndex(const char* text, size_t size) {
  m_LineStarts.push_back(0);
  for (size_t i = 0; i < size; ++i)
    if (text[i] == '\n') m_LineStarts.push_back(i + 1);
}

u32 CLineIndex::LineOf(size_t offset) const {
  // The index of the first line start greater than offset equals the 1-based line. For "ab\ncd",
  // starts are {0,3}: offset 4 gives 2, and offset 2 (the LF) gives 1.
  return u32(std::upper_bound(m_LineStarts.begin(), m_LineStarts.end(), offset) - m_LineStarts.begin());
}
