#pragma once
// The parameter file read for a check: like the import's reading, but every refused parameter
// element is reported with its line instead of the first ending the read.
#include <vector>

#include "importer/CheckReport.h"
#include "object_model/FastString.h"

class CMwNod;

struct SXmlCheckProblem {
  ECheckCode m_Code = ECheckCode::XmlParam;  // XmlUnreadable or XmlParam
  u32 m_Line = 0;                            // 0 when the file could not be read at all
  CFastStringInt m_Message;                  // the message the import would show
};

// Reads the file at path (a full disk name) into nod, one top-level element after the other;
// returns what went wrong, in file order (empty when the import would read it).
std::vector<SXmlCheckProblem> CheckXmlFile(SStringParamInt path, CMwNod& nod);
