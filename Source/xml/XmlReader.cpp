/*
 * Fills engine node parameters from XML, one parameter per child element, and serves as the ".xml"
 * file format. ReadChildren hands each element child to ReadParam, which resolves the tag to a
 * parameter path, turns text, attributes or child elements into a value and stores it. Class-typed
 * values recurse through ReadNewNod, and one SReadContext per read counts depth and created nodes
 * against the header's limits. Every failure writes a one-line message through Fail and stops the
 * walk at the first failing element. File entry points parse with pugixml, pick the class from the
 * root's ClassWrapper attribute and fill it from the root's children.
 */
#include "xml/XmlReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "file_system/SystemFid.h"
#include "file_system/SystemPath.h"
#include "object_files/ObjectFile.h"
#include "streams/SystemFile.h"
#include "object_model/FormatParams.h"
#include "object_model/MwLog.h"
#include "object_model/MwParam.h"
#include "object_model/StringConvert.h"
#include "platform/PlatformFiles.h"

namespace {

// State shared by one whole read: m_Depth is raised only while a sub-node's children are read, and
// m_Nodes grows with every ReadNewNod call and is never lowered.
struct SReadContext {
  u32 m_Depth = 0;
  u32 m_Nodes = 0;
};

CFastStringInt Wide(SStringParam utf8) {
  CFastStringInt out;
  FromUtf8(out, utf8);
  return out;
}

// A name or value of the file is shown by its first characters: the message is one line.
bool Fail(SMwFailure& failure, const char16_t* pattern, SStringParamInt arg) {
  CFastStringInt shown;
  FormatParams(failure.m_Message, SStringParamInt(pattern), ShortenForMessage(arg, shown));
  return false;
}
bool Fail(SMwFailure& failure, const char16_t* pattern, const char* arg) {
  return Fail(failure, pattern, Wide(arg));
}
// Two-argument form: the first argument is UTF-8, the second already wide, and each is shortened
// on its own.
bool Fail(SMwFailure& failure, const char16_t* pattern, const char* arg1, SStringParamInt arg2) {
  CFastStringInt shown1, shown2;
  const CFastStringInt wide1 = Wide(arg1);
  FormatParams(failure.m_Message, SStringParamInt(pattern), ShortenForMessage(wide1, shown1),
               ShortenForMessage(arg2, shown2));
  return false;
}

// A path as the system names it.
CFastStringInt ShownPath(SStringParamInt path) {
  CFastStringInt shown;
  const std::string native = Platform::ResolvePath(TextView(path));
  FromUtf8(shown, SStringParam(native.data(), u32(native.size())));
  return shown;
}

// The text of the element's first child when that child is a text node; null otherwise.
const char* FirstChildText(const pugi::xml_node& e) {
  const pugi::xml_node c = e.first_child();
  if (c && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) return c.value();
  return nullptr;
}

enum EConv { kConvNone, kDegToRad, kRadToDeg, kKnotToMs, kMsToKnot };

// Example: 180 with kDegToRad gives 3.1415927 and 10 with kKnotToMs gives 5.1444; kConvNone
// returns v unchanged.
f32 Convert(EConv conv, f32 v) {
  // Extended precision, then rounded to single precision.
  const long double x = v;
  switch (conv) {
    case kDegToRad: return f32(x * 3.1415927L / 180.0L);
    case kRadToDeg: return f32(x * 180.0L / 3.1415927L);
    case kKnotToMs: return f32(x * 0.51444L);
    case kMsToKnot: return f32(x / 0.51444L);
    default: return v;
  }
}

// A member's own handler takes precedence over the default handler of its type.
const CMwParam* HandlerOf(const SMwParamInfo& info) {
  return info.m_pHandler ? info.m_pHandler : GetParamHandler(info.m_Type);
}

// Copies path entries from..to into a fresh stack; append goes through MwAddParam and ignores
// index, otherwise index is pushed only when setByIndex. Returns 0 on success.
u32 Store(CMwNod& target, const CMwStack& path, u32 from, u32 to, const void* value, bool setByIndex, u32 index,
          bool append) {
  CMwStack sub;
  sub.PushRange(path, from, to);
  if (append) return MwAddParam(target, sub, value);
  if (setByIndex) sub.PushIndex(index);
  return MwSetParam(target, sub, value);
}

// Declared ahead because ReadNewNod and ReadParam recurse into it.
bool ReadChildren(SReadContext& ctx, const pugi::xml_node& element, CMwNod& nod, SMwFailure& failure);

// The values of a list element stored with one change of the whole list: what storing them one
// by one would leave (appended, or over the first values), taken from the list as it is. An
// exactly sized list grows by one copy of itself per value stored alone. False when the list
// will not be read or set whole (a class's own handling, a refused value): nothing changed then.
template <typename TList>
bool StoreRealListWhole(CMwNod& target, const CMwStack& path, u32 memberEntry, const std::vector<f32>& values,
                        bool append) {
  CMwStack sub;
  sub.PushRange(path, memberEntry, memberEntry + 1);
  TList current;
  if (MwGetParam(target, sub, &current) != 0) return false;
  // Rewinds the stack so the set walks the same path from its start.
  sub.SetPosition(0);
  const u32 had = current.GetCount();
  const u32 count = u32(values.size());
  // Example: current [a,b,c] with values [x,y] gives [x,y,c] when not appending and [a,b,c,x,y]
  // when appending; current is read only below had, since total covers it.
  const u32 first = append ? had : 0;
  const u32 total = std::max(had, first + count);
  TList list;
  list.SetCount(total);
  for (u32 i = 0; i < total; ++i) list[i] = i >= first && i - first < count ? values[i - first] : current[i];
  return MwSetParam(target, sub, &list) == 0;
}

// A new node of classId filled from element's children; null with failure set on failure
// (failure untouched when the class cannot be created).
CMwNodRef<CMwNod> ReadNewNod(SReadContext& ctx, const pugi::xml_node& element, u32 classId, SMwFailure& failure,
                             bool& failedInside) {
  // failedInside tells a real error (message set) from a class that could not be created (failure
  // untouched, caller words the message).
  failedInside = false;
  // Counted before creation, so refused or failed creations count too.
  if (++ctx.m_Nodes > kXmlMaxNodes) {
    Fail(failure, u"Param %1 : too many nodes in the file", element.name());
    failedInside = true;
    return {};
  }
  CMwNodRef<CMwNod> nod = classId ? CMwNodRef<CMwNod>(CreateNode(classId)) : CMwNodRef<CMwNod>();
  if (!nod) return {};
  // The depth check follows creation; the new node is dropped on this return.
  if (ctx.m_Depth >= kXmlMaxDepth) {
    Fail(failure, u"Param %1 : elements nested too deep", element.name());
    failedInside = true;
    return {};
  }
  // Depth is lowered even when the children fail, keeping the count right for siblings.
  ++ctx.m_Depth;
  const bool ok = ReadChildren(ctx, element, *nod, failure);
  --ctx.m_Depth;
  if (!ok) {
    failedInside = true;
    return {};
  }
  return nod;
}

bool ReadParam(SReadContext& ctx, const pugi::xml_node& e, CMwNod& n, SMwFailure& failure) {
  const char* tag = e.name();
  CMwStack path;
  CMwNod* target = &n;
  // ResolvePath may move target to the sub-node the path reaches; the stack's position is then the
  // member entry.
  if (BuildPath(path, n.GetClassId(), &n, SStringParam(tag)) != 0 || ResolvePath(target, path) != 0)
    return Fail(failure, u"Unknown parameter : %1", tag);
  const u32 memberEntry = path.GetPosition();
  const u32 end = path.GetCount();
  const SMwParamInfo& member = *path.GetCurrentParam();
  // Entries behind the member (an element, a component) narrow the value that is set.
  const SMwParamInfo* value = &member;
  // A non-parameter entry right after the member (such as an index) narrows to the member's
  // element type, and a later parameter entry (a component) narrows further.
  u32 k = memberEntry + 1;
  if (k < end && path.GetKind(k) != CMwStack::kParam) {
    value = member.m_pElement;
    ++k;
  }
  if (k < end) value = path.GetParamAt(k);
  if (!value || IsContainerPseudoParam(value)) return Fail(failure, u"Unknown parameter : %1", tag);

  // The id-name parameter is accepted even when not marked settable from XML.
  if (!member.IsXmlSettable() && &member != &GetIdNameParam())
    return Fail(failure, u"Param %1 : not archivable", tag);

  const u32 type = value->m_Type;
  if (type == u32(EMwParamType::Class)) {
    // Only a missing Action or "Modif" is accepted; a new node is always created and stored, never
    // an existing one changed.
    const pugi::xml_attribute action = e.attribute("Action");
    if (action && std::strcmp(action.value(), "Modif") != 0)
      return Fail(failure, u"Unknown Action attribute : %1", action.value());
    bool failedInside = false;
    CMwNodRef<CMwNod> sub = ReadNewNod(ctx, e, value->m_RefClassId, failure, failedInside);
    if (failedInside) return false;
    // Reached only when creation itself failed, since inner failures returned above.
    if (!sub) return Fail(failure, u"Param %1 : cannot create its node", tag);
    CMwNod* stored = sub.Get();
    if (Store(*target, path, memberEntry, end, &stored, false, 0, false) != 0)
      return Fail(failure, u"Param %1 : cannot set value", tag);
    return true;
  }

  EConv conv = kConvNone;
  // An unknown Conv name fails for every non-class type, though only reals, real ranges and real
  // lists use it.
  if (const pugi::xml_attribute a = e.attribute("Conv")) {
    const char* name = a.value();
    if (std::strcmp(name, "DegToRad") == 0)
      conv = kDegToRad;
    else if (std::strcmp(name, "RadToDeg") == 0)
      conv = kRadToDeg;
    else if (std::strcmp(name, "KnotToMs") == 0)
      conv = kKnotToMs;
    else if (std::strcmp(name, "MsToKnot") == 0)
      conv = kMsToKnot;
    else
      return Fail(failure, u"Unknown Conv attribute : %1", name);
  }

  if (!MwIsContainerType(type)) {
    // Actions, procedures and reference buffers take no value from XML.
    if (type == u32(EMwParamType::Action) || type == u32(EMwParamType::Proc) || type == u32(EMwParamType::RefBuffer))
      return false;
    const char* text = FirstChildText(e);
    // No text: nothing is set and the read goes on.
    if (!text) return true;
    const CMwParam* handler = HandlerOf(*value);
    CMwParamScratch scratch(handler);
    if (!scratch.Get()) return false;
    CMwStack sub;
    sub.PushRange(path, memberEntry, end);
    if (type == u32(EMwParamType::Real)) {
      f32 v = 0;
      // A non-numeric text is not an error; the parameter keeps its value.
      if (!CFastString(text).ToReal(v)) return true;  // not a number: the value stays
      *static_cast<f32*>(scratch.Get()) = Convert(conv, v);
    } else {
      // Start from the current value: components the text leaves out keep theirs.
      MwGetParam(*target, sub, scratch.Get());
      sub.SetPosition(0);
      handler->FromText(*value, SStringParam(text), scratch.Get());
      // Both ends of a range are converted.
      if (type == u32(EMwParamType::RealRange)) {
        auto& r = *static_cast<SMwRealRange*>(scratch.Get());
        r.m_Min = Convert(conv, r.m_Min);
        r.m_Max = Convert(conv, r.m_Max);
      }
    }
    if (MwSetParam(*target, sub, scratch.Get()) != 0) return Fail(failure, u"Param %1 : cannot set value", tag);
    return true;
  }

  // Containers.
  const SMwParamInfo* element = member.m_pElement;
  // A container path narrowed past the member, or a member without element info, fails without a
  // message.
  if (!element || value != &member) return false;
  const u32 elementType = MwContainerElementType(type);
  // With an add flag each value is added (MwAddParam); otherwise value i is set at index i,
  // overwriting from the start.
  const bool append = (member.m_Access & (kMwParamAddByObject | kMwParamAddable)) != 0;
  auto store = [&](const void* v, u32 index) -> bool {
    if (Store(*target, path, memberEntry, memberEntry + 1, v, true, index, append) == 0) return true;
    CFastStringInt number;
    number.FromNatFormatted(index);
    return Fail(failure, u"Param %1 : cannot set element %2", tag, number);
  };

  // Reals are whitespace-separated tokens; for "1 x 2" the token "x" is skipped and the values are
  // [1,2] at indexes 0 and 1.
  if (elementType == u32(EMwParamType::Real)) {
    // A list element without text holds no values.
    const char* text = FirstChildText(e);
    if (!text) return true;
    const u32 length = u32(std::strlen(text));
    std::vector<f32> values;
    bool tooMany = false;
    u32 i = 0;
    while (i < length) {
      while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
      const u32 start = i;
      while (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') ++i;
      // Only trailing whitespace leaves an empty token, which ends the scan.
      if (i == start) break;
      f32 v = 0;
      if (!CFastString(SStringParam(text + start, i - start)).ToReal(v)) continue;  // skipped, takes no index
      // The 10001st valid value stops the scan; the first 10000 are still stored before the
      // failure is reported.
      if (values.size() >= kXmlMaxListValues) {
        tooMany = true;
        break;
      }
      values.push_back(Convert(conv, v));
    }
    bool whole = false;
    // The whole-list store is tried only for two or more values; when it returns false, nothing
    // changed and the one-by-one loop runs instead.
    if (values.size() > 1 && type == u32(EMwParamType::RealArray))
      whole = StoreRealListWhole<CFastArray<f32>>(*target, path, memberEntry, values, append);
    else if (values.size() > 1 && type == u32(EMwParamType::RealBuffer))
      whole = StoreRealListWhole<CFastBuffer<f32>>(*target, path, memberEntry, values, append);
    // One by one, as the class takes them, and naming the first value it refuses.
    for (u32 index = 0; !whole && index < values.size(); ++index)
      if (!store(&values[index], index)) return false;
    if (tooMany) return Fail(failure, u"Param %1 : too many values", tag);
    return true;
  }

  const CMwParam* handler = HandlerOf(*element);
  u32 index = 0;
  // Each child element is one value; other children are skipped and take no index.
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (index >= kXmlMaxListValues) return Fail(failure, u"Param %1 : too many values", tag);
    if (elementType == u32(EMwParamType::Class)) {
      // Looking up an existing element by name is not supported: such an element is refused.
      if (c.attribute("Name")) return Fail(failure, u"Invalid xml param in array", "");
      bool failedInside = false;
      CMwNodRef<CMwNod> sub = ReadNewNod(ctx, c, element->m_RefClassId, failure, failedInside);
      if (failedInside) return false;
      if (!sub) return Fail(failure, u"Invalid xml param in array", "");
      CMwNod* stored = sub.Get();
      if (!store(&stored, index)) return false;
    } else {
      const char* text = FirstChildText(c);
      CMwParamScratch scratch(handler);
      // A missing text, a failed scratch or text the handler cannot parse all give the same
      // message.
      if (!text || !scratch.Get() || !handler->FromText(*element, SStringParam(text), scratch.Get()))
        return Fail(failure, u"Invalid xml param in array", "");
      if (!store(scratch.Get(), index)) return false;
    }
    ++index;
  }
  return true;
}

// Only element children are read, in order; the first false ends the loop and is returned.
bool ReadChildren(SReadContext& ctx, const pugi::xml_node& element, CMwNod& nod, SMwFailure& failure) {
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && !ReadParam(ctx, c, nod, failure)) return false;
  return true;
}

// Reads a whole stream into bytes, refusing files above the limit.
bool ReadAll(CClassicBuffer& buffer, std::unique_ptr<char[]>& bytes, u32& size, CFastString& description) {
  try {
    const u32 total = buffer.GetSize();
    const u32 position = buffer.GetPosition();
    size = total > position ? total - position : 0;
    if (size > kXmlMaxFileBytes) {
      description.Format("file of %u bytes, more than the %u bytes allowed", size, kXmlMaxFileBytes);
      return false;
    }
    bytes.reset(new char[size ? size : 1]);
    if (size && !buffer.ReadExactly(bytes.get(), size)) {
      description = "file could not be read to its end";
      return false;
    }
  } catch (const CClassicBufferException&) {
    description = "file could not be read";
    return false;
  }
  return true;
}

// Opens, reads and parses a fid's content; why receives what went wrong.
bool ParseFid(CSystemFid& fid, pugi::xml_document& document, CFastString& why) {
  CLoader* loader = fid.GetLoader();
  CClassicBuffer* buffer = loader ? loader->OpenBuffer(fid, 1, false) : nullptr;
  if (!buffer) {
    why = "file could not be opened";
    return false;
  }
  std::unique_ptr<char[]> bytes;
  u32 size = 0;
  const bool read = ReadAll(*buffer, bytes, size, why);
  // The buffer is closed before parsing, whether or not the read succeeded.
  loader->CloseBuffer(fid, buffer);
  if (!read) return false;
  SMwFailure parse;
  if (ParseXml(document, bytes.get(), size, parse)) return true;
  why = parse.m_Detail;
  return false;
}

void LogNoClass(CSystemFid& fid) {
  CFastStringInt name;
  fid.GetFullName(name, true);
  CFastString utf8;
  ToUtf8(utf8, name, false);
  GetLogLine().Format("[Xml] No usable ClassWrapper class in %s\r\n", utf8.c_str());
  WriteLogLine();
}

}  // namespace

// On failure both the narrow detail and its wide copy in m_Message are filled.
bool ParseXml(pugi::xml_document& document, const void* bytes, u32 size, SMwFailure& failure, unsigned options) {
  const pugi::xml_parse_result result = document.load_buffer(bytes, size, options);
  if (result) return true;
  failure.m_Detail = result.description();
  FromUtf8(failure.m_Message, failure.m_Detail);
  return false;
}

bool ReadXmlFile(SStringParamInt path, CMwNod& nod, SMwFailure& failure) {
  // A missing file is named by its resolved system path.
  if (!Platform::FileExists(TextView(path)))
    return Fail(failure, u"File not found : %1", ShownPath(path));
  CSystemFile file;
  std::unique_ptr<char[]> bytes;
  u32 size = 0;
  CFastString description;
  pugi::xml_document document;
  bool ok;
  // Cleared first so the read error text reflects this open only.
  Platform::ClearFileError();
  try {
    ok = file.Open(path, 1);
  } catch (const CClassicBufferException&) {
    ok = false;
  }
  if (!ok) {
    description = "file could not be opened";
    const std::string why = Platform::GetReadErrorText();
    if (!why.empty()) description.Assign(SStringParam(why.data(), u32(why.size())));
  } else {
    ok = ReadAll(file, bytes, size, description);
  }
  // Closed in every case; a failed open, read or parse all end in one "Could not open .xml"
  // message.
  file.Close();
  if (ok) {
    SMwFailure parse;
    ok = ParseXml(document, bytes.get(), size, parse);
    if (!ok) description = parse.m_Detail;
  }
  if (!ok) return Fail(failure, u"Could not open .xml : %1", description.c_str());
  SReadContext ctx;
  // Only the root's children are read; the root's own name is not checked.
  return ReadChildren(ctx, document.document_element(), nod, failure);
}

bool ReadXmlChildren(const pugi::xml_node& element, CMwNod& nod, SMwFailure& failure) {
  SReadContext ctx;
  return ReadChildren(ctx, element, nod, failure);
}

bool ReadXmlParam(const pugi::xml_node& element, CMwNod& nod, SMwFailure& failure) {
  SReadContext ctx;
  return ReadParam(ctx, element, nod, failure);
}

// Example: "0x14001000" gives 0x14001000; "0x" alone, a ninth digit, any non-hex character, a
// missing 0x prefix or a value equal to kMwNoClass give kMwNoClass.
u32 GetXmlClassWrapper(const pugi::xml_node& root) {
  const char* text = root.attribute("ClassWrapper").value();
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return kMwNoClass;
  u32 value = 0, digits = 0;
  for (const char* p = text + 2; *p; ++p, ++digits) {
    if (!FastStringDetail::IsHexDigit(u8(*p)) || digits == 8) return kMwNoClass;
    value = value << 4 | FastStringDetail::HexValue(u8(*p));
  }
  if (digits == 0 || value == kMwNoClass) return kMwNoClass;
  return value;
}

CMwNodRef<CMwNod> LoadXmlNod(CSystemFid& fid, u32, SMwFailure* failure) {
  pugi::xml_document document;
  CFastString why;
  if (!ParseFid(fid, document, why)) {
    SetLoadFailure(failure, fid, why);
    return {};
  }
  const pugi::xml_node root = document.document_element();
  const u32 classId = GetXmlClassWrapper(root);
  // The id must map to itself through MwClassOf, so only an id registered as its own class is
  // created.
  CMwNodRef<CMwNod> nod = classId == kMwNoClass || MwClassOf(classId) != classId ? CMwNodRef<CMwNod>()
                                                                                 : CMwNodRef<CMwNod>(CreateNode(classId));
  if (!nod) {
    LogNoClass(fid);
    SetLoadFailure(failure, fid, "no usable ClassWrapper class");
    return {};
  }
  SMwFailure error;
  // Errors go to a local failure so the full message can be logged and passed on as UTF-8.
  if (!ReadXmlChildren(root, *nod, error)) {
    // A half-filled node is no load: the file and its first error go to the log.
    CFastStringInt name;
    fid.GetFullName(name, true);
    CFastString utf8Name, utf8Error;
    ToUtf8(utf8Name, name, false);
    ToUtf8(utf8Error, error.m_Message, false);
    GetLogLine().Format("[Xml] %s: %s\r\n", utf8Name.c_str(), utf8Error.c_str());
    WriteLogLine();
    SetLoadFailure(failure, fid, utf8Error);
    return {};
  }
  // A wrapper hands out its loaded object, whose reference is adopted; the wrapper node itself is
  // then released.
  if (auto* wrapper = dynamic_cast<IXmlLoadedObject*>(nod.Get())) return CMwNodRef<CMwNod>::Adopt(wrapper->TakeLoadedObject());
  return nod;
}

// Parses the whole file just to read the root attribute; fid.m_ClassId changes only on success.
u32 ReadXmlClassId(CSystemFid& fid, u32, CFastBuffer<CSystemFid*>*) {
  pugi::xml_document document;
  CFastString why;
  if (!ParseFid(fid, document, why)) return kMwNoClass;
  const u32 classId = GetXmlClassWrapper(document.document_element());
  if (classId == kMwNoClass || MwClassOf(classId) != classId) {
    LogNoClass(fid);
    return kMwNoClass;
  }
  fid.m_ClassId = classId;
  return classId;
}

// No saver is set, so the format only loads and reads class ids.
void RegisterXmlFileFormat() {
  SFileFormat format;
  format.m_pName = "xml";
  format.m_Extensions = {u".xml"};
  format.m_pReadClassId = &ReadXmlClassId;
  format.m_pLoad = &LoadXmlNod;
  RegisterFileFormat(format);
}
