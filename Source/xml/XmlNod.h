#pragma once
// An XML document shown as a tree of engine nodes: one wrapper per parser node. The wrappers
// read and write the parser nodes directly; the document owns the parser nodes.
#include <pugixml.hpp>

#include "object_model/MwFailure.h"
#include "object_model/MwNod.h"

class CXmlAttribute;

class CXmlNod : public CMwNod {
  MW_DECLARE_CLASS(CXmlNod, 0x14001000u)
 public:
  ~CXmlNod() override;

  // Remembers the parser node and creates one wrapper per parser child, recursively. Each child
  // gets this wrapper as parent and this wrapper's visibility, and joins UIChilds when visible.
  virtual void AttachXml(pugi::xml_node node);
  virtual bool IsVisible() const { return m_Visible; }
  // The wrapper class of a parser node kind (header wrappers make header wrappers).
  virtual u32 GetChildClassId(pugi::xml_node_type type) const;

  pugi::xml_node GetXml() const { return m_Node; }
  CXmlNod* GetParent() const { return m_pParent; }
  const CFastBuffer<CXmlNod*>& GetChilds() const { return m_Childs; }
  const CFastBuffer<CXmlNod*>& GetUIChilds() const { return m_UIChilds; }
  const CFastBuffer<CXmlAttribute*>& GetAttributes() const { return m_Attributes; }
  void SetVisible(bool visible) { m_Visible = visible; }

 protected:
  void DropWrappers();

  pugi::xml_node m_Node;                    // not owned
  CFastBuffer<CXmlNod*> m_Childs;           // counted, one per parser child
  CFastBuffer<CXmlNod*> m_UIChilds;         // counted, the visible children
  CFastBuffer<CXmlAttribute*> m_Attributes;  // counted
  CXmlNod* m_pParent = nullptr;
  bool m_Visible = true;
};

class CXmlAttribute : public CMwNod {
  MW_DECLARE_CLASS(CXmlAttribute, 0x14002000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
  pugi::xml_attribute m_Attribute;
};

class CXmlComment : public CXmlNod {
  MW_DECLARE_CLASS(CXmlComment, 0x14003000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
};

class CXmlDeclaration : public CXmlNod {
  MW_DECLARE_CLASS(CXmlDeclaration, 0x14004000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
};

class CXmlDocument : public CXmlNod {
  MW_DECLARE_CLASS(CXmlDocument, 0x14005000u)
 public:
  CXmlDocument();
  // Parses bytes into the owned document and attaches the wrappers; false with the parser's
  // description in failure when the text is not XML.
  bool Load(const void* bytes, u32 size, SMwFailure& failure);
  pugi::xml_document& GetDocument() { return m_Document; }

 protected:
  pugi::xml_document m_Document;
};

class CXmlElement : public CXmlNod {
  MW_DECLARE_CLASS(CXmlElement, 0x14006000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
};

class CXmlText : public CXmlNod {
  MW_DECLARE_CLASS(CXmlText, 0x14007000u)
 public:
  u32 GetParam(CMwStack& path, void* out) override;
  u32 SetParam(CMwStack& path, const void* value) override;
};

class CXmlUnknown : public CXmlNod {
  MW_DECLARE_CLASS(CXmlUnknown, 0x14008000u)
};

// Header files: a document with a fixed skeleton under a root element "Header".
class CHdrComment : public CXmlComment {
  MW_DECLARE_CLASS(CHdrComment, 0x14009000u)
 public:
  u32 GetChildClassId(pugi::xml_node_type type) const override;
};

class CHdrDeclaration : public CXmlDeclaration {
  MW_DECLARE_CLASS(CHdrDeclaration, 0x1400A000u)
 public:
  u32 GetChildClassId(pugi::xml_node_type type) const override;
};

class CHdrDocument : public CXmlDocument {
  MW_DECLARE_CLASS(CHdrDocument, 0x1400B000u)
 public:
  CHdrDocument() = default;
  explicit CHdrDocument(bool audio) : m_Audio(audio) {}
  // An empty document gets the skeleton; a document with children stays a header document only
  // when its first element is named "Header".
  void AttachXml(pugi::xml_node node) override;
  u32 GetChildClassId(pugi::xml_node_type type) const override;
  bool IsHeader() const { return m_IsHeader; }
  bool m_Audio = false;

 private:
  bool m_IsHeader = false;
};

class CHdrElement : public CXmlElement {
  MW_DECLARE_CLASS(CHdrElement, 0x1400C000u)
 public:
  u32 GetChildClassId(pugi::xml_node_type type) const override;
  // Inserts a child element where the header layout wants it ("Camera" before the first
  // "Models", else before the first "Audio", else last; "Models" before the first "Audio",
  // else last; anything else last) and rebuilds the child wrappers.
  pugi::xml_node InsertHeaderElement(const char* name);
  static bool IsHeaderElementName(const char* name);
};

class CHdrText : public CXmlText {
  MW_DECLARE_CLASS(CHdrText, 0x1400D000u)
 public:
  u32 GetChildClassId(pugi::xml_node_type type) const override;
};

class CHdrUnknown : public CXmlUnknown {
  MW_DECLARE_CLASS(CHdrUnknown, 0x1400E000u)
 public:
  u32 GetChildClassId(pugi::xml_node_type type) const override;
};

// Where a header element named name goes under parent (null: at the end).
pugi::xml_node FindHeaderInsertionPoint(pugi::xml_node parent, const char* name);
