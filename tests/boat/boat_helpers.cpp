/*
 * Builds the pieces shared by the boat tests: a one-time start-up of the log, object-file, XML and
 * resource-file formats, little-endian builders for expected chunk bytes, listings of chunk ids, a
 * by-name check of a class's parameter table, and an XML read that hands back the reader's error
 * text. The boat fixture calls BoatTestEnvironment from SetUpTestSuite; the other helpers keep no
 * state between calls.
 */
#include "boat/boat_helpers.h"

#include <pugixml.hpp>

#include <cstdio>

#include "object_files/ClassicArchive.h"
#include "object_files/ObjectFile.h"
#include "streams/ClassicBuffer.h"
#include "object_model/MwId.h"
#include "object_model/MwParam.h"
#include "object_model/MwStartUp.h"
#include "object_model/StringConvert.h"
#include "resources/PlugFile.h"
#include "text/ClassicLog.h"
#include "xml/XmlReader.h"

void BoatTestEnvironment() {
  // The formats and hooks of this library and those below it; the boat tests need no engine.
  static constexpr SMwStartStep kSteps[] = {
      MwInstallStep("log", &InstallClassicLog),
      MwInstallStep("object files", &InstallObjectFiles),
      MwInstallStep("xml files", &RegisterXmlFileFormat),
      MwInstallStep("resource files", &InstallPlugFiles),
  };
  // The function-local static is constructed on the first call only; each later call re-reports
  // any stored start-up failure, so every suite that depends on it fails too.
  static CMwStartUp s_Started(kSteps);
  if (s_Started.GetFailure().IsSet()) ADD_FAILURE() << s_Started.GetFailure().m_Detail.c_str();
}

void PutU32(Bytes& b, u32 v) {
  // Low byte first: 0x12345678 becomes the bytes 78 56 34 12.
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
void PutU16(Bytes& b, u16 v) {
  b.push_back(u8(v));
  b.push_back(u8(v >> 8));
}
void PutF32(Bytes& b, f32 v) {
  u32 bits;
  // memcpy copies the float's bit pattern into the u32 without reading the float through a pointer
  // of another type.
  std::memcpy(&bits, &v, 4);
  PutU32(b, bits);
}
void PutF32s(Bytes& b, std::initializer_list<f32> values) {
  for (f32 v : values) PutF32(b, v);
}

std::vector<u32> ChunkList(CMwNod& nod) {
  std::vector<u32> ids;
  for (u32 i = 0; i < nod.GetChunkCount(); ++i) ids.push_back(nod.GetChunkId(i));
  return ids;
}

std::vector<u32> IdRange(u32 first, u32 last) {
  std::vector<u32> ids;
  // Both ends are included: IdRange(5, 7) gives 5, 6 and 7.
  for (u32 id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

std::string ParamsByNameDiffer(CMwNod& nod, u32 classId, const std::vector<SParamName>& params) {
  std::string differ;
  for (u32 i = 0; i < params.size(); ++i) {
    const SMwParamInfo* info = FindParam(nod.GetClassInfo(), SStringParam(params[i].m_Name));
    char expected[64];
    // Entry i is expected at classId + i: with classId 0x0A104000, entry 2 must carry 0x0A104002.
    std::snprintf(expected, sizeof(expected), "0x%08X%s", classId + i, params[i].m_Xml ? " (XML)" : "");
    if (!info) {
      differ += std::string(params[i].m_Name) + ": not found, expected " + expected + "\n";
      continue;
    }
    if (info->m_ParamId != classId + i || info->IsXmlSettable() != params[i].m_Xml) {
      char found[64];
      std::snprintf(found, sizeof(found), "0x%08X%s", info->m_ParamId, info->IsXmlSettable() ? " (XML)" : "");
      differ += std::string(params[i].m_Name) + ": found " + found + ", expected " + expected + "\n";
    }
  }
  return differ;
}

std::string Utf8(const CFastStringInt& text) {
  CFastString out;
  ToUtf8(out, text, false);
  return out.c_str();
}

std::string ReadXmlText(CMwNod& nod, const char* xml) {
  pugi::xml_document document;
  SMwFailure failure;
  // The "parse: " prefix keeps malformed input apart from the errors that the node reader reports.
  if (!ParseXml(document, xml, u32(std::strlen(xml)), failure)) return std::string("parse: ") + failure.m_Detail.c_str();
  if (ReadXmlChildren(document.document_element(), nod, failure)) return "";
  return Utf8(failure.m_Message);
}
