/*
 * Wraps a pugixml document in engine nodes so its attributes, children, names and texts can be
 * read and set as parameters. AttachXml walks a parser subtree and gives each child a wrapper of
 * the class its parent's GetChildClassId picks, wrapping each attribute too; DropWrappers tears
 * that tree down without deep recursion. Wrappers hold parser handles, so the parser tree must
 * outlive them: CXmlDocument owns it and drops the wrappers before reparsing. The CHdr classes
 * keep header classes throughout, and an empty header document first gets a default Header
 * skeleton whose Camera, Models and Audio elements keep that order.
 */
#include "xml/XmlNod.h"

#include <cstring>
#include <vector>

#include "object_model/MwNodRef.h"
#include "object_model/MwParam.h"
#include "xml/XmlReader.h"

MW_IMPLEMENT_CLASS(CXmlNod, CMwNod);
MW_IMPLEMENT_CLASS(CXmlAttribute, CMwNod);
MW_IMPLEMENT_CLASS(CXmlComment, CXmlNod);
MW_IMPLEMENT_CLASS(CXmlDeclaration, CXmlNod);
MW_IMPLEMENT_CLASS(CXmlDocument, CXmlNod);
MW_IMPLEMENT_CLASS(CXmlElement, CXmlNod);
MW_IMPLEMENT_CLASS(CXmlText, CXmlNod);
MW_IMPLEMENT_CLASS(CXmlUnknown, CXmlNod);
MW_IMPLEMENT_CLASS(CHdrComment, CXmlComment);
MW_IMPLEMENT_CLASS(CHdrDeclaration, CXmlDeclaration);
MW_IMPLEMENT_CLASS(CHdrDocument, CXmlDocument);
MW_IMPLEMENT_CLASS(CHdrElement, CXmlElement);
MW_IMPLEMENT_CLASS(CHdrText, CXmlText);
MW_IMPLEMENT_CLASS(CHdrUnknown, CXmlUnknown);

// Both lists are read-only from outside; m_UIChilds holds only the visible children, each with its
// own reference.
MW_PARAMS_BEGIN(CXmlNod)
  MW_PARAM_NODS(Attributes, m_Attributes, ClassBuffer, "Attribute", 0x14002000, kMwParamRO, kMwParamNoEdit)
  MW_PARAM_NODS(UIChilds, m_UIChilds, ClassBuffer, "Child", 0x14001000, kMwParamRO, kMwParamNoEdit)
MW_PARAMS_END(CXmlNod)

MW_PARAMS_BEGIN(CXmlAttribute)
  MW_PARAM_COMPUTED(Name, String, kMwParamObjRW, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Value, String, kMwParamObjRW, kMwParamNoEdit)
MW_PARAMS_END(CXmlAttribute)

MW_PARAMS_BEGIN(CXmlComment)
  MW_PARAM_COMPUTED(Comment, String, kMwParamObjRW, kMwParamNoEdit)
MW_PARAMS_END(CXmlComment)

MW_PARAMS_BEGIN(CXmlDeclaration)
  MW_PARAM_COMPUTED(Version, String, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Encoding, String, kMwParamObjRO, kMwParamNoEdit)
  MW_PARAM_COMPUTED(Standalone, String, kMwParamObjRO, kMwParamNoEdit)
MW_PARAMS_END(CXmlDeclaration)

MW_PARAMS_BEGIN(CXmlElement)
  MW_PARAM_COMPUTED(Name, String, kMwParamObjRW, kMwParamNoEdit)
MW_PARAMS_END(CXmlElement)

MW_PARAMS_BEGIN(CXmlText)
  MW_PARAM_COMPUTED(Text, String, kMwParamObjRW, kMwParamNoEdit)
MW_PARAMS_END(CXmlText)

namespace {

// Moves the path past the member and copies text into the CFastString at out; 0 is the success
// code the setters also use.
u32 Answer(CMwStack& path, void* out, const char* text) {
  path.Advance();
  *static_cast<CFastString*>(out) = text;
  return 0;
}

const char* TextOf(const void* value) { return static_cast<const CFastString*>(value)->c_str(); }

// The wrapper class of a parser node kind, in plain or in header documents.
u32 WrapperClassOf(pugi::xml_node_type type, bool header) {
  const CMwClassInfo* info;
  switch (type) {
    case pugi::node_document: info = header ? &CHdrDocument::s_ClassInfo : &CXmlDocument::s_ClassInfo; break;
    case pugi::node_element: info = header ? &CHdrElement::s_ClassInfo : &CXmlElement::s_ClassInfo; break;
    case pugi::node_comment: info = header ? &CHdrComment::s_ClassInfo : &CXmlComment::s_ClassInfo; break;
    case pugi::node_pcdata:
    case pugi::node_cdata: info = header ? &CHdrText::s_ClassInfo : &CXmlText::s_ClassInfo; break;
    case pugi::node_declaration: info = header ? &CHdrDeclaration::s_ClassInfo : &CXmlDeclaration::s_ClassInfo; break;
    default: info = header ? &CHdrUnknown::s_ClassInfo : &CXmlUnknown::s_ClassInfo; break;
  }
  return info->m_ClassId;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CXmlNod::~CXmlNod() { DropWrappers(); }

void CXmlNod::DropWrappers() {
  // Children held by nobody else give up their own children before they go, so that a deep
  // document is torn down without one nested destructor per level. Those waiting for that are
  // linked through their parent pointers: nothing is allocated, also while an exception for want
  // of memory unwinds.
  for (CXmlAttribute* a : m_Attributes) a->Release();
  m_Attributes.Free();
  CXmlNod* waiting = nullptr;
  CXmlNod* owner = this;
  for (;;) {
    // The visible list's references go; m_Childs' are taken one by one.
    for (CXmlNod* c : owner->m_UIChilds) c->Release();
    owner->m_UIChilds.Free();
    while (owner->m_Childs.GetCount()) {
      // Taken from the end, so RemoveAt shifts nothing.
      CXmlNod* child = owner->m_Childs[owner->m_Childs.GetCount() - 1];
      owner->m_Childs.RemoveAt(owner->m_Childs.GetCount() - 1);
      // Cleared first so that a child kept alive elsewhere does not point at a parent being torn
      // down.
      child->m_pParent = nullptr;
      // For a chain this → B → C held only here: B has a child, so it waits; when B becomes owner,
      // C, a leaf, is released at once, then B is released with nothing left under it.
      if (child->GetRefCount() == 1 && child->m_Childs.GetCount()) {
        child->m_pParent = waiting;  // keeps the reference owner held until its children go
        waiting = child;
      } else {
        child->Release();
      }
    }
    owner->m_Childs.Free();
    if (owner != this) owner->Release();  // its children are gone: nothing nested follows
    if (!waiting) break;
    owner = waiting;
    // The most recently queued node comes next; its parent pointer is cleared once it leaves the
    // list.
    waiting = owner->m_pParent;
    owner->m_pParent = nullptr;
  }
}

// The base picks the plain classes.
u32 CXmlNod::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, false); }

void CXmlNod::AttachXml(pugi::xml_node node) {
  // Old wrappers go first, so calling this again rebuilds the tree rather than adding to it.
  DropWrappers();
  m_Node = node;
  // Iterative, so that deeply nested documents cannot exhaust the stack.
  std::vector<CXmlNod*> work{this};
  while (!work.empty()) {
    CXmlNod* w = work.back();
    work.pop_back();
    for (pugi::xml_attribute attribute : w->m_Node.attributes()) {
      CXmlAttribute* a = MwNew<CXmlAttribute>().Detach();  // m_Attributes' reference
      a->m_Attribute = attribute;
      w->m_Attributes.Add(a);
    }
    for (pugi::xml_node child : w->m_Node.children()) {
      // The class comes from the parent's GetChildClassId, so header parents make header children;
      // a failed creation skips that child and its whole subtree.
      CXmlNod* c = MwCreate<CXmlNod>(w->GetChildClassId(child.type())).Detach();  // m_Childs' reference
      if (!c) continue;
      c->m_Node = child;
      c->m_pParent = w;
      // Visibility flows down from the parent; a visible child takes a second reference for
      // m_UIChilds, which DropWrappers releases separately.
      c->m_Visible = w->m_Visible;
      w->m_Childs.Add(c);
      if (c->IsVisible()) {
        c->AddRef();
        w->m_UIChilds.Add(c);
      }
      // Each node's lists stay in document order, because children are added as iterated even
      // though the stack visits nodes last-in first-out.
      work.push_back(c);
    }
  }
}

u32 CXmlAttribute::GetParam(CMwStack& path, void* out) {
  switch (MwCurrentMember(path, CXmlAttribute::s_ClassInfo.m_ClassId)) {
    case 0: return Answer(path, out, m_Attribute.name());
    case 1: return Answer(path, out, m_Attribute.value());
    default: return CMwNod::GetParam(path, out);
  }
}

u32 CXmlAttribute::SetParam(CMwStack& path, const void* value) {
  const s32 member = MwCurrentMember(path, CXmlAttribute::s_ClassInfo.m_ClassId);
  // A negative member belongs to a base class; an empty attribute handle fails with 1 without
  // advancing the path.
  if (member < 0 || !m_Attribute) return member < 0 ? CMwNod::SetParam(path, value) : 1;
  path.Advance();
  // Member 0 renames and any other member sets the value; pugixml's false on failure maps to 1.
  return (member == 0 ? m_Attribute.set_name(TextOf(value)) : m_Attribute.set_value(TextOf(value))) ? 0 : 1;
}

u32 CXmlComment::GetParam(CMwStack& path, void* out) {
  return MwCurrentMember(path, CXmlComment::s_ClassInfo.m_ClassId) == 0 ? Answer(path, out, m_Node.value()) : CXmlNod::GetParam(path, out);
}

u32 CXmlComment::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, CXmlComment::s_ClassInfo.m_ClassId) != 0) return CXmlNod::SetParam(path, value);
  path.Advance();
  return m_Node.set_value(TextOf(value)) ? 0 : 1;
}

u32 CXmlDeclaration::GetParam(CMwStack& path, void* out) {
  static const char* const kNames[] = {"version", "encoding", "standalone"};
  const s32 member = MwCurrentMember(path, CXmlDeclaration::s_ClassInfo.m_ClassId);
  // Members outside 0 to 2 go to the base; an absent attribute reads as pugixml's empty text.
  // There is no setter, matching the read-only declarations.
  if (member < 0 || member > 2) return CXmlNod::GetParam(path, out);
  return Answer(path, out, m_Node.attribute(kNames[member]).value());
}

u32 CXmlElement::GetParam(CMwStack& path, void* out) {
  return MwCurrentMember(path, CXmlElement::s_ClassInfo.m_ClassId) == 0 ? Answer(path, out, m_Node.name()) : CXmlNod::GetParam(path, out);
}

u32 CXmlElement::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, CXmlElement::s_ClassInfo.m_ClassId) != 0) return CXmlNod::SetParam(path, value);
  path.Advance();
  return m_Node.set_name(TextOf(value)) ? 0 : 1;
}

u32 CXmlText::GetParam(CMwStack& path, void* out) {
  return MwCurrentMember(path, CXmlText::s_ClassInfo.m_ClassId) == 0 ? Answer(path, out, m_Node.value()) : CXmlNod::GetParam(path, out);
}

u32 CXmlText::SetParam(CMwStack& path, const void* value) {
  if (MwCurrentMember(path, CXmlText::s_ClassInfo.m_ClassId) != 0) return CXmlNod::SetParam(path, value);
  path.Advance();
  return m_Node.set_value(TextOf(value)) ? 0 : 1;
}

// Attaches the still-empty parser document so the wrapper has a root before any Load; the call is
// qualified, so no override runs here.
CXmlDocument::CXmlDocument() { CXmlNod::AttachXml(m_Document); }

bool CXmlDocument::Load(const void* bytes, u32 size, SMwFailure& failure) {
  // Wrappers hold handles into m_Document, which the parse replaces, so they are dropped first.
  DropWrappers();
  // Beyond the defaults, comments, the declaration, processing instructions and the doctype are
  // kept, so each gets a wrapper, the last two of the Unknown class.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_declaration | pugi::parse_pi |
                           pugi::parse_doctype;
  const bool ok = ParseXml(m_Document, bytes, size, failure, options);
  // A failed parse leaves an empty document, which is still attached, so the wrappers never refer
  // to the failed content.
  if (!ok) m_Document.reset();
  AttachXml(m_Document);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Header documents.

namespace {
// Matches element children only, exactly and case-sensitively; an empty handle when none matches.
pugi::xml_node FirstElementNamed(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(c.name(), name) == 0) return c;
  return {};
}

pugi::xml_node InsertElement(pugi::xml_node parent, const char* name) {
  const pugi::xml_node before = FindHeaderInsertionPoint(parent, name);
  // With no insertion point the element goes last.
  return before ? parent.insert_child_before(name, before) : parent.append_child(name);
}
}  // namespace

// Keeps Camera before Models before Audio: Camera goes before Models, or before Audio when there
// is no Models, and Models goes before Audio. Any other name, or a missing sibling, gives an empty
// handle. In a Header holding only Audio, Camera lands before it.
pugi::xml_node FindHeaderInsertionPoint(pugi::xml_node parent, const char* name) {
  if (std::strcmp(name, "Camera") == 0) {
    if (pugi::xml_node models = FirstElementNamed(parent, "Models")) return models;
    return FirstElementNamed(parent, "Audio");
  }
  if (std::strcmp(name, "Models") == 0) return FirstElementNamed(parent, "Audio");
  return {};
}

// Each header class picks header wrappers for its children, so a header tree keeps header classes
// at every depth.
u32 CHdrComment::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, true); }
u32 CHdrDeclaration::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, true); }
u32 CHdrDocument::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, true); }
u32 CHdrElement::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, true); }
u32 CHdrText::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, true); }
u32 CHdrUnknown::GetChildClassId(pugi::xml_node_type type) const { return WrapperClassOf(type, true); }

void CHdrDocument::AttachXml(pugi::xml_node node) {
  // An existing document counts as a header only when its first element is Header; a comment or
  // declaration before it is passed over.
  if (node.first_child()) {
    const pugi::xml_node first = node.find_child([](pugi::xml_node c) { return c.type() == pugi::node_element; });
    m_IsHeader = first && std::strcmp(first.name(), "Header") == 0;
  } else {
    // An empty document gets a skeleton: a declaration, then Header with a comment and Camera,
    // Models and, only when m_Audio is set, Audio, in that order.
    pugi::xml_node declaration = node.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "";
    declaration.append_attribute("standalone") = "no";
    pugi::xml_node header = node.append_child("Header");
    header.append_child(pugi::node_comment).set_value(" header file ");
    InsertElement(header, "Camera");
    InsertElement(header, "Models");
    if (m_Audio) InsertElement(header, "Audio");
    m_IsHeader = true;
  }
  // Wrappers are built after the skeleton, so it is wrapped too.
  CXmlDocument::AttachXml(node);
}

// Exact and case-sensitive; Camera and Header are not among these names.
bool CHdrElement::IsHeaderElementName(const char* name) {
  return std::strcmp(name, "Audio") == 0 || std::strcmp(name, "Models") == 0 || std::strcmp(name, "Model") == 0 ||
         std::strcmp(name, "import") == 0;
}

pugi::xml_node CHdrElement::InsertHeaderElement(const char* name) {
  // After inserting into the parser tree, this element's wrappers are rebuilt from scratch so the
  // new child gets one; the parser handle, not a wrapper, is returned.
  const pugi::xml_node inserted = InsertElement(m_Node, name);
  AttachXml(m_Node);
  return inserted;
}
