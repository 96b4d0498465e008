#include "importer/CheckXml.h"

#include <string>

#include "object_model/FormatParams.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"
#include "xml/XmlReader.h"

namespace {

SXmlCheckProblem Unreadable(const char16_t* pattern, SStringParamInt argument, u32 line = 0) {
  SXmlCheckProblem problem;
  problem.m_Code = ECheckCode::XmlUnreadable;
  problem.m_Line = line;
  FormatParams(problem.m_Message, pattern, argument);
  return problem;
}

}  // namespace

std::vector<SXmlCheckProblem> CheckXmlFile(SStringParamInt path, CMwNod& nod) {
  std::vector<SXmlCheckProblem> problems;
  const std::u16string_view view = TextView(path);
  if (!Platform::FileExists(view)) {
    problems.push_back(Unreadable(u"File not found : %1", path));
    return problems;
  }
  std::string bytes;
  if (!Platform::ReadRegularFile(view, bytes, kXmlMaxFileBytes)) {
    problems.push_back(Unreadable(u"Could not open .xml : %1", u"file could not be read, or is larger than allowed"));
    return problems;
  }
  // The same parser and options as the import's reading.
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_trim_pcdata);
  const CLineIndex lines(bytes.data(), bytes.size());
  if (!parsed) {
    CFastStringInt description;
    FromUtf8(description, parsed.description());
    problems.push_back(Unreadable(u"Could not open .xml : %1", description, lines.LineOf(size_t(parsed.offset))));
    return problems;
  }
  for (pugi::xml_node child = document.document_element().first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    SMwFailure refused;
    if (ReadXmlParam(child, nod, refused)) continue;
    SXmlCheckProblem problem;
    problem.m_Message = refused.m_Message;
    problem.m_Line = lines.LineOf(size_t(child.offset_debug()));
    problems.push_back(std::move(problem));
  }
  return problems;
}
