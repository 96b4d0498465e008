/*
 * Checks a parameter file the way the import reads it. Missing, unreadable, oversized or
 * unparsable files give one XmlUnreadable problem and stop there. Otherwise each top-level element
 * goes through ReadXmlParam into nod, and each refused element adds an XmlParam problem with its
 * line, found through CLineIndex.
 */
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
  CFastStringInt shown;
  FormatParams(problem.m_Message, pattern, ShortenForMessage(argument, shown));
  return problem;
}

CFastStringInt Wide(const std::string& text) {
  CFastStringInt wide;
  FromUtf8(wide, SStringParam(text.data(), u32(text.size())));
  return wide;
}

}  // namespace

std::vector<SXmlCheckProblem> CheckXmlFile(SStringParamInt path, CMwNod& nod) {
  std::vector<SXmlCheckProblem> problems;
  const std::u16string_view view = TextView(path);
  if (!Platform::FileExists(view)) {
    problems.push_back(Unreadable(u"File not found : %1", Wide(Platform::ResolvePath(view))));
    return problems;
  }
  std::string bytes;
  Platform::ClearFileError();
  // Clearing first makes GetReadErrorText describe this read and not an earlier one.
  if (!Platform::ReadRegularFile(view, bytes, kXmlMaxFileBytes)) {
    // The same words as the import's reading: the system's reason, or the limit.
    std::string why = Platform::GetReadErrorText();
    Platform::SFileInfo info;
    // The size text is used only when the system gave no reason and the file is larger than
    // kXmlMaxFileBytes.
    if (why.empty() && Platform::GetFileInfo(view, info) && info.m_Size > kXmlMaxFileBytes)
      why = "file of " + std::to_string(info.m_Size) + " bytes, more than the " + std::to_string(kXmlMaxFileBytes) +
            " bytes allowed";
    if (why.empty()) why = "file could not be opened";
    problems.push_back(Unreadable(u"Could not open .xml : %1", Wide(why)));
    return problems;
  }
  // The same parser and options as the import's reading.
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_trim_pcdata);
  // Built before the parse result is tested, because the parse error offset and the element
  // offsets both need it.
  const CLineIndex lines(bytes.data(), bytes.size());
  if (!parsed) {
    CFastStringInt description;
    FromUtf8(description, parsed.description());
    problems.push_back(Unreadable(u"Could not open .xml : %1", description, lines.LineOf(size_t(parsed.offset))));
    return problems;
  }
  for (pugi::xml_node child = document.document_element().first_child(); child; child = child.next_sibling()) {
    // Comments, text and processing instructions between elements are skipped.
    if (child.type() != pugi::node_element) continue;
    SMwFailure refused;
    // An element that is refused does not end the loop; the next ones are still read into nod.
    if (ReadXmlParam(child, nod, refused)) continue;
    SXmlCheckProblem problem;
    problem.m_Message = refused.m_Message;
    problem.m_Line = lines.LineOf(size_t(child.offset_debug()));
    problems.push_back(std::move(problem));
  }
  return problems;
}
